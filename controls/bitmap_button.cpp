/*
 * Turns mouse events and timer ticks into a pressed state, a redraw and a notification. A mouse
 * press sets mouseButton_ and goes through press(), which decides by kind; leftRelease() and
 * rightRelease() undo it where the kind allows. Painting asks the subclass's pictureName() for the
 * current picture, so the state has to be set before repaint() is called. Only BitmapButton sets
 * disabled_, which the shared mouse handlers obey.
 */
#include "controls/bitmap_button.h"

#include "platform/qt/control_ids.h"
#include "platform/qt/pictures.h"
#include "platform/qt/window_messages.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>

namespace kelvane {

// Any interval other than 0 overrides the kind asked for. A negative one does so too but is stored
// as 0, so that button does not repeat.
PressButton::PressButton(QWidget* parent, int id, const QString& bitmapName, ButtonKind kind, int repeatMs,
                         bool bothButtons)
    : QWidget(parent), id_(id), bitmapName_(bitmapName), kind_(repeatMs != 0 ? ButtonKind::pressAndRelease : kind),
      repeatMs_(std::max(0, repeatMs)), bothButtons_(bothButtons)
{
    setControlId(this, id);
    setWindowClass(this, "BUTTON");
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_NoSystemBackground);
}

void PressButton::setPressed(bool flag)
{
    pressed_ = flag;
    repaint();
}

void PressButton::paintEvent(QPaintEvent*)
{
    // The picture covers the whole button; every state is drawn at the button's size.
    QPainter painter(this);
    painter.drawPixmap(0, 0, loadPicture(pictureName(), size(), devicePixelRatioF()));
}

void PressButton::press(ButtonMessage cause, bool mayRepeat)
{
    // With repeat the press itself does not notify; the first notification comes from a tick or
    // the release. repeatTick() runs an interval of 20 at 55 ms.
    if (mayRepeat && repeatMs_ != 0 && !pressed_) {
        repeatTimer_.start(repeatTick(), Qt::PreciseTimer, this);
        pressed_ = true;
        repaint();
        return;
    }
    if (pressed_ && kind_ == ButtonKind::latch)
        return;
    // False only for a toggle that is already pressed. A push button goes down here but stays
    // silent until its release.
    pressed_ = !(kind_ == ButtonKind::toggle && pressed_);
    repaint();
    if (kind_ != ButtonKind::push)
        notify(cause);
}

void PressButton::mousePressEvent(QMouseEvent* event)
{
    // The mouse stays with the button until the release (Qt's implicit grab).
    if (event->button() == Qt::LeftButton) {
        if (disabled_)
            return;
        // Set before press(), which may notify from inside: a receiver can read mouseButton()
        // during that call.
        mouseButton_ = 1;
        down_ = true;
        press(ButtonMessage::leftPress, true);
    } else if (event->button() == Qt::RightButton && bothButtons_) {
        if (disabled_)
            return;
        mouseButton_ = 2;
        down_ = true;
        press(ButtonMessage::rightPress, false);
    }
}

void PressButton::leftRelease()
{
    if (disabled_)
        return;
    mouseButton_ = 0;
    down_ = false;
    if (repeatMs_ != 0 && pressed_) {
        repeatTimer_.stop();
    } else if (kind_ == ButtonKind::toggle || kind_ == ButtonKind::latch) {
        return;
    }
    pressed_ = false;
    repaint();
    notify(ButtonMessage::leftRelease);
}

void PressButton::rightRelease()
{
    if (disabled_)
        return;
    mouseButton_ = 0;
    down_ = false;
    if (kind_ == ButtonKind::toggle || kind_ == ButtonKind::latch)
        return;
    pressed_ = false;
    repaint();
    notify(ButtonMessage::rightRelease);
}

void PressButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        leftRelease();
    else if (event->button() == Qt::RightButton && bothButtons_)
        rightRelease();
}

void PressButton::mouseDoubleClickEvent(QMouseEvent*)
{
    // A double click does not press again; the release after it acts as a release.
}

void PressButton::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != repeatTimer_.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    // setPressed(false) leaves the timer running, so a tick that finds the button released says
    // nothing.
    if (repeatMs_ != 0 && pressed_)
        notify(ButtonMessage::leftPress);
}

BitmapButton::BitmapButton(QWidget* parent, int id, const QString& bitmapName, int x, int y, int width, int height,
                           int statusText, ButtonKind kind, int repeatMs)
    : PressButton(parent, id, bitmapName, kind, repeatMs, true), statusText_(statusText)
{
    setGeometry(x, y, width, height);
    // Without tracking, Qt sends moves only while a mouse button is down, and the status text
    // would not follow the pointer.
    setMouseTracking(true);
    show();
}

void BitmapButton::setDisabled(bool flag)
{
    // Set first, because both branches redraw at once and pictureName() looks at disabled_.
    disabled_ = flag;
    if (flag) {
        // A disabled button is not held: its repeat must not tick on into a later press.
        stopRepeat();
        PressButton::setPressed(false);
    } else {
        repaint();
    }
}

QString BitmapButton::pictureName() const
{
    if (disabled_)
        return bitmapName() + QLatin1String("_D");
    return isPressed() ? bitmapName() + QLatin1String("_P") : bitmapName();
}

void BitmapButton::mouseMoveEvent(QMouseEvent*)
{
    postMessage(parentWidget(), StatusTextMessage, disabled_ ? 0 : statusText_, 0);
}

void BitmapButton::changeEvent(QEvent* event)
{
    // One flag means enabled and the other disabled, so equal values show that the two disagree.
    // The setDisabled() called is this class's own and leaves the QWidget state alone, so it
    // causes no further change event.
    if (event->type() == QEvent::EnabledChange && QWidget::isEnabled() == disabled_)
        setDisabled(!QWidget::isEnabled());
    PressButton::changeEvent(event);
}

PictureButton::PictureButton(QWidget* parent, int id, const QString& bitmapName, int x, int y, int width, int height,
                             ButtonKind kind, int repeatMs)
    : PressButton(parent, id, bitmapName, kind, repeatMs, false)
{
    setGeometry(x, y, width, height);
    show();
}

PictureButton::PictureButton(QWidget* dialog, int id, const QString& bitmapName, ButtonKind kind, int repeatMs)
    : PressButton(dialog, id, bitmapName, kind, repeatMs, false)
{
    // No position is set and show() is not called in this constructor; both are left to
    // replaceControl().
    replaceControl(dialog, id, this);
}

QString PictureButton::pictureName() const { return isPressed() ? bitmapName() + QLatin1String("_P") : bitmapName(); }

} // namespace kelvane
