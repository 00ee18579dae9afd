/*
 * Paints a rotary knob and a horizontal fader and turns mouse and arrow-key input into a value
 * posted to the parent. A change goes through markerMoved or moveThumb, which collect the damaged
 * area in markerOnly_ or thumbOnly_, request its repaint and report the value. The next paint
 * compares its region with that area: if it covers no more, the value was reported already,
 * otherwise the paint reports it. Code that moves a handle therefore has to put both its old and
 * its new place into the area.
 */
#include "controls/value_controls.h"

#include "platform/qt/control_ids.h"
#include "platform/qt/frames.h"
#include "platform/qt/pictures.h"
#include "platform/qt/pointer_clip.h"
#include "platform/qt/window_messages.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kelvane {
namespace {

constexpr double pi = 3.141592;
const QColor stockDarkGrey{64, 64, 64};
const QColor red{255, 0, 0};

double radians(double degrees) { return degrees * pi / 180.0; }
double degrees(double radians) { return radians * 180.0 / pi; }

// Truncates, so 12.349 becomes 1234; wholeHundredths drops the fraction first and gives 1200.
long hundredths(double v) { return static_cast<long>(std::trunc(v * 100)); }
long wholeHundredths(double v) { return static_cast<long>(std::trunc(v)) * 100; }

// A disc in the bounding box (x1, y1) .. (x2, y2), right and bottom excluded.
void disc(QPainter& p, int x1, int y1, int x2, int y2, const QColor& pen, const QColor& brush)
{
    p.setPen(QPen(pen, 1));
    p.setBrush(brush);
    p.drawEllipse(QRectF(x1 + 0.5, y1 + 0.5, x2 - x1 - 1, y2 - y1 - 1));
}

// Whether a paint covers nothing but `only`.
bool paintsOnly(const QPaintEvent* event, const QRegion& only)
{
    // QRegion::contains is already true on a partial overlap, so the subtraction makes the strict
    // test. With an empty `only` no move is pending and the paint counts as a full one.
    return !only.isEmpty() && only.contains(event->rect()) && (event->region() - only).isEmpty();
}

} // namespace

// --- RotaryControl ---------------------------------------------------------------

RotaryControl::RotaryControl(QWidget* dialog, int id, int diameter, double value, double limit)
    : QWidget(dialog), id_(id), diameter_(diameter), limit_(std::clamp(limit, 0.0, 100.0))
{
    replaceControl(dialog, id, this);
    setUp(value);
}

RotaryControl::RotaryControl(QWidget* parent, int id, int x, int y, int width, int height, int diameter, double value,
                             double limit)
    : QWidget(parent), id_(id), diameter_(diameter), limit_(std::clamp(limit, 0.0, 100.0))
{
    setControlId(this, id);
    setGeometry(x, y, width, height);
    setUp(value);
    show();
}

void RotaryControl::setUp(double value)
{
    setWindowClass(this, "KVX Control");
    fillWithFace(this);
    setFocusPolicy(Qt::StrongFocus);
    // The knob starts where it was made to stand, even above its limit (it
    // then shows red): refusing it would leave the marker in the middle.
    value_ = std::clamp(value, 0.0, 100.0);
    placeMarker();
    markerMoved();
}

double RotaryControl::angleOf(double value) { return 225.0 - value * 2.7; }

void RotaryControl::placeMarker()
{
    // The marker runs 7 pixels inside the knob's edge, and the sine is negated because widget y
    // grows downwards. With diameter 60 and value 0, rm is 23 and the offset (-16, 16), at the
    // lower left.
    const int rm = diameter_ / 2 - 7;
    const double a = radians(angleOf(value_));
    marker_ = QPoint(static_cast<int>(std::trunc(std::cos(a) * rm)), static_cast<int>(std::trunc(-std::sin(a) * rm)));
}

int RotaryControl::setValue(double v)
{
    if (v < 0 || v > limit_)
        return 0;
    const QPoint old = marker_;
    value_ = v;
    placeMarker();
    // The old place has to be repainted too, or the marker would stay visible there.
    markerOnly_ += markerRect(old);
    markerMoved();
    return 1;
}

void RotaryControl::setLimit(double limit)
{
    limit_ = std::clamp(limit, 0.0, 100.0);
    // With the area emptied the repaint counts as a full one and posts the value again. The value
    // itself stays as it is, even above the new limit.
    markerOnly_ = QRegion();
    repaint();
}

QRect RotaryControl::markerRect(QPoint offset) const
{
    const QPoint c = centre() + offset;
    return QRect(c.x() - 4, c.y() - 4, 9, 9);
}

void RotaryControl::report(bool flag, double shown)
{
    postMessage(parentWidget(), id_, flag ? 1 : 0, hundredths(shown));
}

void RotaryControl::markerMoved()
{
    markerOnly_ += markerRect(marker_);
    update(markerOnly_);
    report(value_ > limit_, value_);
}

void RotaryControl::paintEvent(QPaintEvent* event)
{
    const bool markerMove = paintsOnly(event, markerOnly_);
    markerOnly_ = QRegion();

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int d = diameter_;
    const QPoint c = centre();
    p.fillRect(rect(), colors::lightGrey);
    disc(p, 12, 12, d + 12, d + 12, colors::darkGrey, stockDarkGrey);
    disc(p, 10, 10, d + 10, d + 10, colors::white, colors::lightGrey);

    // A marker move has already posted 1234 for 12.34; posting here as well would follow it with
    // 1200.
    if (!markerMove)
        postMessage(parentWidget(), id_, 0, wholeHundredths(value_));
    const QPoint m = c + marker_;
    disc(p, m.x() - 3, m.y() - 3, m.x() + 3, m.y() + 3, colors::darkGrey, value_ > limit_ ? red : colors::darkGrey);

    const int r = d / 2 + 6;
    auto dot = [&](double v, const QColor& fill) {
        const double a = radians(angleOf(v));
        const int x = c.x() + static_cast<int>(std::trunc(std::cos(a) * r));
        const int y = c.y() + static_cast<int>(std::trunc(-std::sin(a) * r));
        disc(p, x - 2, y - 2, x + 2, y + 2, colors::darkGrey, fill);
    };
    for (int v = 0; v <= 100; v += 10)
        dot(v, colors::darkGrey);
    // Drawn after the grey dots, so a limit on a multiple of ten still shows red.
    if (limit_ > 0 && limit_ < 100)
        dot(limit_, red);
}

void RotaryControl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    confinePointer(this, screenRect(this, QPoint(12, 12), QPoint(width() - 12, height() - 12)));
    dragging_ = true;
    mouse_ = event->position().toPoint();
    activateWindow();
    setFocus(Qt::MouseFocusReason);
}

void RotaryControl::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_)
        return;
    mouse_ = clampToConfinement(this, event->position().toPoint());
    const QPoint old = marker_;
    const double dx = mouse_.x() - centre().x();
    const double dy = mouse_.y() - centre().y();
    // The floor of 1 avoids a division by zero at the exact centre. There the angle comes out as
    // 270 degrees, which lies in the dead zone.
    const double d = std::max(1.0, std::sqrt(dx * dx + dy * dy));
    const double across = degrees(std::acos(std::clamp(dx / d, -1.0, 1.0)));
    const double angle = dy < 0 ? across : 360.0 - across;
    // Angles above 225 continue the scale from its other end: 315 gives 100, and 360 gives 83.3,
    // the same as 0 does in the first branch. Between 225 and 315 the result exceeds 100 and so
    // fails the limit test below.
    const double v = angle <= 225.0 ? (225.0 - angle) / 2.7 : (585.0 - angle) / 2.7;
    if (v > limit_) {
        // With a limit of 80, a knob at 30 falls to 0 and one at 50 goes to 80. Both targets lie
        // in the range setValue accepts.
        setValue(value_ <= limit_ / 2 ? 0.0 : limit_);
        return;
    }
    value_ = v;
    const double rm = diameter_ / 2 - 7.0;
    // Follows the direction of the mouse directly; dy already points down, so it is not negated as
    // in placeMarker.
    marker_ = QPoint(static_cast<int>(std::trunc(dx * rm / d)), static_cast<int>(std::trunc(dy * rm / d)));
    markerOnly_ += markerRect(old);
    markerMoved();
}

void RotaryControl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    dragging_ = false;
    // value_ keeps its fraction: a knob left at 37.8 posts 3700 here.
    postMessage(parentWidget(), id_, 1, wholeHundredths(value_));
    releasePointer();
}

void RotaryControl::keyPressEvent(QKeyEvent* event)
{
    // Raised before use, so a held arrow moves the value by 1.5, 2, 2.5 and so on. A step that
    // would leave 0 .. limit is refused by setValue and the knob stays put.
    acceleration_ += 0.5;
    if (event->key() == Qt::Key_Left)
        setValue(value_ + keyStep_ * acceleration_);
    else if (event->key() == Qt::Key_Right)
        setValue(value_ - keyStep_ * acceleration_);
    else
        QWidget::keyPressEvent(event);
}

void RotaryControl::keyReleaseEvent(QKeyEvent* event)
{
    // Held keys repeat their presses; only the real release ends the acceleration.
    if (!event->isAutoRepeat())
        acceleration_ = 1.0;
    QWidget::keyReleaseEvent(event);
}

// --- FaderControl ----------------------------------------------------------------

FaderControl::FaderControl(QWidget* dialog, int id, double value)
    : QWidget(dialog), id_(id), value_(std::clamp(value, 0.0, 100.0))
{
    replaceControl(dialog, id, this);
    setUp();
}

FaderControl::FaderControl(QWidget* parent, int id, int x, int y, int width, int height, double value)
    : QWidget(parent), id_(id), value_(std::clamp(value, 0.0, 100.0))
{
    setControlId(this, id);
    setGeometry(x, y, width, height);
    setUp();
    show();
}

// Reports nothing itself; the first paint is a full one and posts the starting value.
void FaderControl::setUp()
{
    setWindowClass(this, "KVX Fader");
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    hand_ = loadCursor(QStringLiteral("A_HAND_CUR"));
}

QRect FaderControl::track() const { return QRect(QPoint(10, 20), QPoint(width() - 10, 25)); }

QRect FaderControl::thumb() const
{
    const QRect t = track();
    // right() is inclusive, so this is the distance between the end positions, one less than
    // width(). A control 220 wide has its track from 10 to 210 and the thumb for 50 centred on
    // 110.
    const int trackWidth = t.right() - t.left();
    const int x = static_cast<int>(std::trunc(t.left() + trackWidth * value_ / 100.0));
    return QRect(QPoint(x - 5, t.top() - 6), QPoint(x + 5, t.bottom() + 6));
}

void FaderControl::report() { postMessage(parentWidget(), id_, 0, hundredths(value_)); }

// thumb() is computed from value_, so the old place is collected before the value changes. Press
// and release pass the unchanged value to redraw the thumb and report once more.
void FaderControl::moveThumb(double value)
{
    thumbOnly_ += thumb().adjusted(-1, -1, 1, 1);
    value_ = value;
    thumbOnly_ += thumb().adjusted(-1, -1, 1, 1);
    update(thumbOnly_);
    report();
}

void FaderControl::paintEvent(QPaintEvent* event)
{
    const bool thumbMove = paintsOnly(event, thumbOnly_);
    thumbOnly_ = QRegion();

    QPainter p(this);
    const QRect t = track();
    const int left = t.left(), right = t.right(), top = t.top(), bottom = t.bottom();
    p.fillRect(rect(), colors::lightGrey);
    drawSunkenFrame(p, left - 8, top - 8, right + 8, bottom + 8);

    const int trackWidth = right - left;
    p.setPen(QPen(colors::darkGrey, 1));
    for (int i = 0; i <= 10; ++i) {
        // Multiplying before dividing puts the last tick exactly on right: on a track of 205, ten
        // rounded steps of 20 would end at 200.
        const int x = left + trackWidth * i / 10;
        const int reach = (i == 0 || i == 5 || i == 10) ? 4 : 2;
        p.drawLine(x, top - reach, x, bottom + reach);
    }
    p.fillRect(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)), stockDarkGrey);

    if (!thumbMove)
        report();
    const QRect th = thumb();
    p.fillRect(th, colors::lightGrey);
    drawRaisedFrame(p, th.left(), th.top(), th.right(), th.bottom());
    p.setPen(QPen(colors::black, 1));
    const int x = th.left() + 5;
    p.drawLine(x, top - 5, x, bottom + 5);
}

void FaderControl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    const QPoint pos = event->position().toPoint();
    const QRect th = thumb();
    if (pos.y() < th.top() || pos.y() > th.bottom())
        return;
    if (pos.x() >= th.left() && pos.x() <= th.right()) {
        const QRect t = track();
        confinePointer(this, screenRect(this, QPoint(t.left() - 5, th.top()), QPoint(t.right() + 6, th.bottom() + 1)));
        dragging_ = true;
        moveThumb(value_);
        return;
    }
    // Rounds to the nearest ten and goes one ten further: from 37, a click left of the thumb gives
    // 30 and one right of it 50. Results outside 0 to 100 are ignored.
    const double nearestTen = std::trunc((value_ + 5) / 10) * 10;
    const double v = pos.x() < th.left() ? nearestTen - 10 : nearestTen + 10;
    if (v >= 0 && v <= 100)
        moveThumb(v);
}

void FaderControl::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = clampToConfinement(this, event->position().toPoint());
    if (dragging_) {
        const QRect t = track();
        const double v = static_cast<double>(pos.x() - t.left()) / (t.right() - t.left()) * 100.0;
        // The confinement reaches half a thumb past both ends, where v leaves the range; the thumb
        // then keeps its last place.
        if (v >= 0 && v <= 100)
            moveThumb(v);
        return;
    }
    if (thumb().contains(pos))
        setCursor(hand_);
    else
        unsetCursor();
}

void FaderControl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (dragging_)
        moveThumb(value_);
    dragging_ = false;
    releasePointer();
}

void FaderControl::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Left) {
        // The margin of one key step keeps the value above 0 without clamping, as 99.9 keeps it
        // below 100 on the other side.
        if (value_ > 0.1)
            moveThumb(value_ - keyStep_);
    } else if (event->key() == Qt::Key_Right) {
        if (value_ < 99.9)
            moveThumb(value_ + keyStep_);
    } else {
        QWidget::keyPressEvent(event);
    }
}

} // namespace kelvane
