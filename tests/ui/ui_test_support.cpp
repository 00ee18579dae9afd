#include "tests/ui/ui_test_support.h"

#include "controls/bitmap_button.h"
#include "controls/popup_list.h"
#include "platform/qt/pictures.h"

#include <algorithm>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QTest>

namespace kelvane::test {

std::vector<std::pair<std::string, std::function<QObject*()>>>& uiSuites()
{
    static std::vector<std::pair<std::string, std::function<QObject*()>>> suites;
    return suites;
}

UiSuite::UiSuite(const char* name, std::function<QObject*()> make) { uiSuites().emplace_back(name, std::move(make)); }

MessageRecorder::MessageRecorder(int width, int height)
{
    resize(width, height);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(192, 192, 192));
    setPalette(grey);
    setAutoFillBackground(true);
    textMessages = {inputListMessage, gridListMessage};
}

LParam MessageRecorder::windowMessage(const WindowMessage& message)
{
    Received r{message.number, message.wParam, message.lParam, {}};
    const bool carriesText =
        std::find(textMessages.begin(), textMessages.end(), message.number) != textMessages.end() ||
        (message.number == StatusTextMessage && message.wParam == 0 && message.lParam != 0);
    if (carriesText && message.lParam != 0)
        r.text = paramText(message.lParam);
    received.push_back(r);
    return 0;
}

std::vector<MessageRecorder::Received> MessageRecorder::of(int number) const
{
    std::vector<Received> list;
    for (const Received& r : received) {
        if (r.number == number)
            list.push_back(r);
    }
    return list;
}

std::vector<WParam> MessageRecorder::statusNumbers() const
{
    std::vector<WParam> numbers;
    for (const Received& r : of(StatusTextMessage))
        numbers.push_back(r.wParam);
    return numbers;
}

bool MessageRecorder::event(QEvent* event)
{
    if (dispatchWindowMessage(event))
        return true;
    return QWidget::event(event);
}

void deliverPosted()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void choose(PopupList* list, const QString& item)
{
    const int row = list->items().indexOf(item);
    QVERIFY2(row >= 0, qPrintable(item));
    click(list->popupButton(), QPoint(7, 7));
    QVERIFY(list->isOpen());
    const QPoint at(30, list->headerHeight() + 3 + row * PopupList::rowHeight + 9);
    press(list, at);
    release(list, at);
    deliverPosted();
}

bool showAndWait(QWidget* window)
{
    window->show();
    return QTest::qWaitForWindowExposed(window);
}

QString screenshotDir() { return QStringLiteral(KELVANE_SCREENSHOT_DIR); }

QString saveScreenshot(QWidget* widget, const QString& name, qreal scale)
{
    QDir().mkpath(screenshotDir());
    QPixmap picture = widget->grab();
    if (scale != 1.0)
        picture = picture.scaled(picture.size() * scale, Qt::KeepAspectRatio, Qt::FastTransformation);
    const QString path = screenshotDir() + QLatin1Char('/') + name + QStringLiteral(".png");
    picture.save(path);
    return path;
}

} // namespace kelvane::test
