#include "tests/ui/ui_test_support.h"

#include "controls/bitmap_button.h"
#include "controls/popup_list.h"
#include "platform/qt/menus.h"
#include "platform/qt/pictures.h"

#include <algorithm>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QMenu>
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

namespace {

// The actions from the menu bar down to the item `id`: the title's, each
// submenu's, the item's. Empty when no menu has the item.
bool pathTo(const QList<QAction*>& actions, int id, std::vector<QAction*>& path)
{
    for (QAction* a : actions) {
        path.push_back(a);
        if (a->menu() ? pathTo(a->menu()->actions(), id, path) : a->property("commandId").toInt() == id)
            return true;
        path.pop_back();
    }
    return false;
}

// A left click delivered at once, the event loop left alone: a timer armed
// to answer the dialog the click opens still waits for the dialog. A menu
// that has just opened is clicked as soon as it is shown, before the
// offscreen platform has told it that it is on the screen (which would take
// a turn of the event loop).
void clickAtOnce(QWidget* w, QPoint p)
{
    QWindow* window = w->window()->windowHandle();
    if (!window || !w->window()->isVisible())
        qFatal("a menu click on %s before it was shown", w->metaObject()->className());
    const QPointF local = inWindow(w, p);
    const QPointF global = w->mapToGlobal(QPointF(p));
    QCursor::setPos(global.toPoint()); // the menus read where the pointer is
    QTest::lastMouseTimestamp += 1;
    qt_handleMouseEvent(window, local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, Qt::NoModifier,
                        QTest::lastMouseTimestamp);
    qt_handleMouseEvent(window, local, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, Qt::NoModifier,
                        QTest::lastMouseTimestamp);
    QTest::lastMouseTimestamp += QTest::mouseDoubleClickInterval; // the next click is no double click
}

// Closes every open menu with Escape, as a user backs out of them.
void closeMenus()
{
    for (int i = 0; i < 5 && QApplication::activePopupWidget(); ++i)
        key(QApplication::activePopupWidget(), Qt::Key_Escape);
}

} // namespace

bool chooseFromMenu(QWidget* window, int id)
{
    auto* bar = window->findChild<CommandMenuBar*>();
    std::vector<QAction*> path;
    if (!bar || !pathTo(bar->actions(), id, path)) {
        qWarning("no menu item %d in the menu bar of %s", id, window->metaObject()->className());
        return false;
    }
    bool given = false;
    const QMetaObject::Connection heard =
        QObject::connect(path.back(), &QAction::triggered, [&given] { given = true; });
    // The title in the bar opens the first menu; each later click is in the
    // menu that opened last. A menu opens on the click itself; the event loop
    // runs only if it has not, since a timer armed to answer the command's
    // dialog must wait for the dialog.
    clickAtOnce(bar, bar->actionGeometry(path.front()).center());
    for (std::size_t i = 1; i < path.size(); ++i) {
        QMenu* menu = path[i - 1]->menu();
        const bool open = menu->isVisible() || QTest::qWaitFor([menu] { return menu->isVisible(); }, 2000);
        if (!open || !path[i]->isEnabled())
            break;
        clickAtOnce(menu, menu->actionGeometry(path[i]).center());
    }
    QObject::disconnect(heard);
    if (!given)
        closeMenus();
    return given && !QApplication::activePopupWidget();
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
