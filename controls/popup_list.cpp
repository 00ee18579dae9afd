/*
 * Lets the user pick one text from a drop-down list and sends the pick to the parent. The button
 * runs toggleOpen(), which enlarges the widget over its rows and takes the mouse, so the list's
 * own handlers follow the pointer from then on. rowAt() turns the pointer's y into a row and
 * highlight() copies that row's text into current_, so the choice is already made before the
 * release. mouseReleaseEvent() closes the list and then reports current_. paintEvent() must place
 * the rows where rowAt() looks for them.
 */
#include "controls/popup_list.h"

#include "controls/bitmap_button.h"
#include "platform/qt/control_ids.h"
#include "platform/qt/fonts.h"
#include "platform/qt/frames.h"
#include "platform/qt/pointer_clip.h"
#include "resources/string_table.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace kelvane {
namespace {

const QColor framePen{128, 128, 128};

// Null becomes an empty string; longer texts are cut to their first 255 bytes.
std::string truncated(const char* text)
{
    std::string s = text ? text : "";
    if (s.size() > PopupList::maxTextLength)
        s.resize(PopupList::maxTextLength);
    return s;
}

} // namespace

// The header is 3 pixels lower than the given height: a height of 20 gives header_ 17, and
// closedHeight() adds the 3 back.
PopupList::PopupList(QWidget* parent, int x, int y, int width, int height, int notificationMessage,
                     const char* firstItem)
    : QWidget(parent), x_(x), y_(y), width_(width), header_(height - 3), message_(notificationMessage),
      font_(programFont(QStringLiteral("ARIAL"), 14, 400))
{
    setWindowClass(this, "KVX PopUp");
    setGeometry(x, y, width, height);
    fillWithFace(this);
    button_ = new BitmapButton(this, buttonId, QStringLiteral("A_POP_BMP"), width - 20, 2, 15, 15,
                               texts::openSelectionBox, ButtonKind::push, 0);
    button_->setDisabled(true);
    connect(button_, &BitmapButton::notified, this, [this](int, ButtonMessage cause) {
        if (cause == ButtonMessage::leftRelease)
            toggleOpen();
    });
    // Has to follow the creation of button_, which addItem() enables.
    if (firstItem)
        addItem(firstItem);
    show();
}

void PopupList::addItem(const char* text)
{
    if (!text)
        return;
    items_.insert(items_.begin(), truncated(text));
    button_->setDisabled(false);
    if (items_.size() == 1) {
        current_ = items_.front();
        update();
    }
}

void PopupList::setCurrentText(const char* text)
{
    current_ = truncated(text);
    update();
}

QStringList PopupList::items() const
{
    QStringList list;
    for (const std::string& item : items_)
        list << QString::fromLatin1(item.c_str());
    return list;
}

void PopupList::toggleOpen()
{
    if (open_) {
        close();
        return;
    }
    open_ = true;
    // Opens downwards over its siblings, which must not cover the rows.
    resize(width_, openHeight());
    raise();
    grabMouse();
    // Worked out after resize(), so height() is already the open height and the area takes in the
    // rows.
    confinePointer(this,
                   screenRect(parentWidget(), QPoint(x_ + 1, y_ + 2), QPoint(x_ + width() - 1, y_ + height() - 3)));
    update();
}

void PopupList::close()
{
    resize(width_, closedHeight());
    releasePointer();
    // A release on the header also gets here with the list closed, so the grab is given up only if
    // this widget holds it.
    if (QWidget::mouseGrabber() == this)
        releaseMouse();
    open_ = false;
    highlighted_ = false;
    update();
}

// With header_ 17 the rows start below y = 20: y 21 to 37 is row 0, y 38 is (38 - 20) / 18 = row
// 1.
int PopupList::rowAt(int y) const
{
    if (y <= header_ + 3 || items_.empty())
        return -1;
    // The pointer is confined to the list; a row past its end is the last one.
    return std::min((y - header_ - 3) / rowHeight, count() - 1);
}

// Indexes items_ unchecked, so row must be 0 to count() - 1; callers drop the -1 of rowAt() first.
void PopupList::highlight(int row)
{
    currentRow_ = row;
    highlighted_ = true;
    current_ = items_[static_cast<std::size_t>(row)];
    update();
}

void PopupList::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !button_->isEnabled())
        return;
    tracking_ = true;
    lastY_ = clampToConfinement(this, event->position().toPoint()).y();
    const int row = rowAt(lastY_);
    if (row >= 0)
        highlight(row);
}

void PopupList::mouseMoveEvent(QMouseEvent* event)
{
    lastY_ = clampToConfinement(this, event->position().toPoint()).y();
    if (!tracking_)
        return;
    const int row = rowAt(lastY_);
    // The highlighted_ test matters for row 0: currentRow_ goes back to 0 after a release, so
    // comparing rows alone would miss a drag onto the top row.
    if (row >= 0 && (row != currentRow_ || !highlighted_))
        highlight(row);
}

void PopupList::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !button_->isEnabled())
        return;
    tracking_ = false;
    currentRow_ = 0;
    close();
    // A copy, so the address sent stays valid even if the parent calls setCurrentText() while
    // handling the message.
    const std::string chosen = current_;
    sendMessage(parentWidget(), message_, 0, textParam(chosen.c_str()));
}

void PopupList::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

LParam PopupList::windowMessage(const WindowMessage& message)
{
    // The button's hover text is the list's own, whatever the button sent.
    if (message.number == StatusTextMessage)
        sendMessage(parentWidget(), StatusTextMessage, texts::openSelectionBox, 0);
    return 0;
}

bool PopupList::event(QEvent* event)
{
    if (dispatchWindowMessage(event))
        return true;
    return QWidget::event(event);
}

void PopupList::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int w = width();
    p.setFont(font_);
    drawFrame(p, 0, 0, w - 2, header_, framePen, colors::white);
    p.setPen(colors::black);
    p.save();
    // Cuts a long text off before the button, which starts at width - 20.
    p.setClipRect(QRect(1, 1, w - 22, header_ - 1));
    drawTextAt(p, 5, 3, QString::fromLatin1(current_.c_str()));
    p.restore();
    if (!open_)
        return;

    const int n = count();
    drawFrame(p, 0, header_ + 3, w - 2, header_ + n * rowHeight + 3, framePen, colors::white);
    for (int i = 0; i < n; ++i) {
        p.setPen(colors::black);
        drawTextAt(p, 5, header_ + i * rowHeight + 4, QString::fromLatin1(items_[i].c_str()));
    }
    // Frames one pixel high serve as the grooves between rows; n rows need n - 1 of them.
    for (int i = 1; i < n; ++i)
        drawFrame(p, 0, header_ + i * rowHeight + 3, w - 2, header_ + i * rowHeight + 4, colors::white, framePen);
    // Drawn only with the button down, so an open list shows no marked row until it is pressed.
    if (tracking_ && highlighted_) {
        const int b = header_ + currentRow_ * rowHeight;
        drawFrame(p, 3, b + 6, w - 5, b + 18, framePen, colors::white);
    }
}

} // namespace kelvane
