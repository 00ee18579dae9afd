/*
 * Turns mouse actions on a strip into changes of its own frame positions and tells the parent
 * about them. takeMouse() records the mouse of a press or move in pixels and in frames.
 * leftPress() finds what was hit and keeps it in drag_, mouseMoveEvent() applies the matching
 * drag, and mouseReleaseEvent() ends it. Drawing, hit tests and mouse times all convert through
 * scale_, which is derived from maxLength_ and must be renewed with it. Positions are stored
 * before a message goes out, because the parent reads them back while handling it.
 */
#include "controls/time_scroller.h"

#include "platform/qt/control_ids.h"
#include "platform/qt/fonts.h"
#include "platform/qt/frames.h"
#include "platform/qt/pointer_clip.h"
#include "platform/qt/window_messages.h"
#include "platform/user_interface.h"
#include "resources/string_table.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvane {
namespace {

const QColor framePen{128, 128, 128};
const QColor marginPen{0, 0, 255};
const QColor locatorPen{255, 0, 0};
const QColor trackLocatorPen{0, 255, 0};

// Limits the value first, since converting a double outside the 32-bit range to an integer is
// undefined.
std::int32_t toFrames(double value)
{
    const double t = std::trunc(value);
    if (t <= std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    if (t >= std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(t);
}

} // namespace

TimeScroller::TimeScroller(QWidget* parent, int x, int y, int width, int height, const ScrollerPositions& p)
    : QWidget(parent), font_(programFont(QStringLiteral("ARIAL"), 14, 400))
{
    setWindowClass(this, "KVX Scroller");
    if (width == 0) {
        userInterface().showBox(
            {"Error", "Scroller Creation failed\nUsing Defaults", BoxIcon::hand, BoxButtons::ok, false});
        width = defaultWidth;
    }
    setGeometry(x, y, width, height);
    fillWithFace(this);
    // Without tracking, Qt delivers moves only while a button is held, and neither the hover texts
    // nor the mouse time would follow a free mouse.
    setMouseTracking(true);

    sliderStart_ = p.viewStart;
    sliderWidth_ = p.viewEnd - p.viewStart;
    maxLength_ = p.maxLength;
    scale_ = scaleFor(maxLength_);
    // A thousandth of the length, but at least 578: 1,000,000 frames give 1000, 100,000 give 578.
    minWidth_ = std::max<std::int32_t>(rulerPixels, p.maxLength / 1000);
    leftMargin_ = p.leftMargin;
    rightMargin_ = p.rightMargin;
    locator_ = p.locator;
    trackLocator_ = p.trackLocator;
    rate_ = p.rate;
    computeText();
    show();
}

// The division is in whole numbers, so the scale is a whole count of frames per pixel: 1,000,000 /
// 578 gives 1730, which puts the end at x = 578.
double TimeScroller::scaleFor(std::int32_t length)
{
    return static_cast<double>(std::max<std::int32_t>(length, rulerPixels) / rulerPixels);
}

int TimeScroller::xOf(std::int32_t p) const { return static_cast<int>(std::trunc(p / scale_)); }

// Compares in pixels, so a mark is equally easy to grab at every scale. Truncation towards zero
// makes the reach just under 2 pixels to either side.
bool TimeScroller::near(std::int32_t p) const
{
    const double distance = std::trunc(mouseX_ - p / scale_);
    return distance >= -1 && distance <= 1;
}

// Keeps the time of the last press or move as well, because dragSliderEdge() reads the direction
// of the drag from the two.
void TimeScroller::takeMouse(int x)
{
    previousMouseTime_ = mouseTime_;
    mouseX_ = x;
    mouseTime_ = toFrames(x * scale_);
}

// At rate 48000 a minute is 2,880,000 frames, so a view of 4,320,000 frames gives 1 minute and
// 1,440,000 / 48000 = 30 seconds, "1:30". The product is 64-bit because a high rate times 60 can
// pass 32 bits.
void TimeScroller::computeText()
{
    const std::int64_t perMinute = static_cast<std::int64_t>(rate_) * 60;
    if (rate_ <= 0) {
        // No rate, no length to show (and nothing to divide by).
        sliderText_.clear();
    } else {
        const std::int64_t minutes = sliderWidth_ / perMinute;
        const std::int64_t seconds = (sliderWidth_ % perMinute) / rate_;
        sliderText_ = QString::asprintf("%ld:%02ld", static_cast<long>(minutes), static_cast<long>(seconds));
    }
}

void TimeScroller::status(int number)
{
    sendMessage(parentWidget(), StatusTextMessage, static_cast<WParam>(number), 0);
}

void TimeScroller::send(int message, std::intptr_t lParam) { sendMessage(parentWidget(), message, 0, lParam); }

void TimeScroller::viewChanged() { send(viewChangedMessage); }

// Sends no viewChangedMessage, so the parent can call it while handling one without starting a
// loop. An empty view (end == start) is accepted.
int TimeScroller::setView(std::int32_t start, std::int32_t end)
{
    if (end < start)
        return -1;
    sliderStart_ = start;
    sliderWidth_ = end - start;
    computeText();
    repaint();
    return 0;
}

void TimeScroller::setMaxLength(std::int32_t length)
{
    // A view reaching past the new end is replaced by the whole length, and the parent is told.
    // The sum is 64-bit so that it cannot wrap.
    if (sliderStart_ + static_cast<std::int64_t>(sliderWidth_) > length) {
        sliderStart_ = 0;
        sliderWidth_ = length;
        computeText();
        viewChanged();
    }
    // Forgets the view saved by a double click, which might lie beyond the new length.
    wholeView_ = false;
    maxLength_ = length;
    scale_ = scaleFor(length);
    update();
}

void TimeScroller::setRate(std::int32_t rate)
{
    rate_ = rate;
    update();
}

void TimeScroller::setMargins(std::int32_t left, std::int32_t right)
{
    leftMargin_ = left;
    rightMargin_ = right;
    update();
}

int TimeScroller::setLocator(std::int32_t p) { return placeMark(locator_, p); }

int TimeScroller::setTrackLocator(std::int32_t p) { return placeMark(trackLocator_, p); }

// Accepts p equal to maxLength_. Unlike a drag, it sends the parent nothing.
int TimeScroller::placeMark(std::int32_t& mark, std::int32_t p)
{
    if (p > maxLength_)
        return -1;
    mark = p;
    update();
    return 0;
}

void TimeScroller::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int w = width(), h = height();
    drawFrame(p, 0, 0, w - 2, h - 3, framePen, colors::white);

    // The slider: raised, sunken while it is being moved.
    const int x1 = xOf(sliderStart_);
    const int x2 = xOf(sliderStart_ + sliderWidth_);
    if (drag_ == Drag::movingSlider)
        drawFrame(p, x1, 3, x2, h - 6, framePen, colors::white);
    else
        drawFrame(p, x1, 3, x2, h - 6, colors::white, framePen);
    // An empty text means there was no positive rate when it was last computed; setRate() may have
    // supplied one since.
    if (sliderText_.isEmpty())
        computeText();
    p.setFont(font_);
    const int textWidth = QFontMetrics(font_).horizontalAdvance(sliderText_);
    // The text needs 2 pixels to spare. A slider from 100 to 200 with a text 40 wide puts it at
    // 130 to 170; nameWhatIsUnder() uses this range, and (0, 0) matches no x there.
    if (!sliderText_.isEmpty() && x2 - x1 >= textWidth + 2) {
        textLeft_ = x1 + (x2 - x1 - textWidth) / 2;
        textRight_ = textLeft_ + textWidth;
        p.setPen(colors::black);
        drawTextAt(p, textLeft_, 4, sliderText_);
    } else {
        textLeft_ = textRight_ = 0;
    }

    // The RAM area's brackets.
    const int top = 4, bottom = h - 7;
    p.setPen(QPen(marginPen, 1));
    // Keeps the bracket off the frame line at x = 0 when the margin is at the start.
    const int l = std::max(1, xOf(leftMargin_));
    p.drawLine(l, top, l, bottom);
    p.drawLine(l, top, l + 2, top);
    p.drawLine(l, bottom, l + 2, bottom);
    const int r = std::max(1, xOf(rightMargin_));
    p.drawLine(r, top, r, bottom);
    p.drawLine(r - 2, top, r, top);
    p.drawLine(r - 2, bottom, r, bottom);

    p.setPen(QPen(locatorPen, 1));
    p.drawLine(xOf(locator_), top, xOf(locator_), bottom);
    p.setPen(QPen(trackLocatorPen, 1));
    p.drawLine(xOf(trackLocator_), top, xOf(trackLocator_), bottom);
}

void TimeScroller::leftPress(QPoint pos)
{
    confinePointer(this,
                   screenRect(parentWidget(), geometry().topLeft() + QPoint(1, 2),
                              geometry().topLeft() + QPoint(width() - 1, height() - 2)));
    // Also set by a page click, which leaves drag_ at none. Until the left release it holds back
    // the hover texts and the right button's length dialog.
    dragging_ = true;
    takeMouse(pos.x());
    const std::int32_t end = sliderStart_ + sliderWidth_;
    // Marks can overlap, and the first match wins: an edge of the slider is taken before a locator
    // or margin at the same place.
    if (near(end) || near(sliderStart_)) {
        drag_ = Drag::resizing;
        // The next double click then saves the resized view instead of restoring the older one.
        wholeView_ = false;
        status(texts::changingSliderWidth);
    } else if (near(locator_)) {
        drag_ = Drag::movingLocator;
        status(texts::movingLocator);
    } else if (near(leftMargin_)) {
        drag_ = Drag::movingLeftMargin;
        status(texts::movingRamArea);
    } else if (near(rightMargin_)) {
        drag_ = Drag::movingRightMargin;
        status(texts::movingRamArea);
    } else if (near(trackLocator_)) {
        drag_ = Drag::movingTrackLocator;
        status(texts::movingTrackLocator);
    } else if (mouseTime_ > sliderStart_ && mouseTime_ < end) {
        drag_ = Drag::movingSlider;
        // Keeps the grabbed point under the mouse: pressed at 5000 with the slider at 2000, the
        // offset is 3000, and a move to 7000 puts the start at 4000.
        grabOffset_ = mouseTime_ - sliderStart_;
        status(texts::movingSlider);
        update();
    } else if (mouseTime_ > end) {
        status(texts::movingSlider);
        // Pages by one slider width and stops flush with the end: with length 10000, start 5000
        // and width 3000, 11000 passes the end, so the start becomes 7000.
        if (sliderStart_ + 2 * static_cast<std::int64_t>(sliderWidth_) >= maxLength_)
            sliderStart_ = maxLength_ - sliderWidth_;
        else
            sliderStart_ += sliderWidth_;
        viewChanged();
        update();
    } else if (mouseTime_ < sliderStart_) {
        status(texts::movingSlider);
        sliderStart_ = std::max<std::int32_t>(0, sliderStart_ - sliderWidth_);
        viewChanged();
        update();
    }
}

void TimeScroller::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        leftPress(event->position().toPoint());
}

void TimeScroller::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = clampToConfinement(this, event->position().toPoint());
    takeMouse(pos.x());
    switch (drag_) {
    case Drag::resizing: dragSliderEdge(); break;
    case Drag::movingSlider: {
        std::int32_t start = mouseTime_ - grabOffset_;
        start = std::min(start, maxLength_ - sliderWidth_);
        // The lower limit comes last, so a slider wider than the material stays at 0 instead of
        // getting a negative start.
        sliderStart_ = std::max<std::int32_t>(0, start);
        if (fastRedraw_)
            viewChanged();
        update();
        break;
    }
    case Drag::movingLeftMargin:
    case Drag::movingRightMargin: dragRamArea(); break;
    case Drag::movingLocator:
        locator_ = mouseTime_;
        send(locatorDraggedMessage);
        update();
        break;
    case Drag::movingTrackLocator:
        // std::clamp is undefined when its upper bound is below the lower, hence the std::max for
        // a right margin left of the left one.
        trackLocator_ = std::clamp(mouseTime_, leftMargin_, std::max(leftMargin_, rightMargin_));
        send(trackLocatorMessage);
        update();
        break;
    case Drag::none:
        // A button held after a page click drags nothing and names nothing.
        if (!dragging_)
            nameWhatIsUnder(pos);
        break;
    }
    // Sent last, so the parent has already handled the message of the drag itself.
    send(mouseTimeMessage, mouseTime_);
}

// The edge that moves follows from direction and position, not from the edge pressed. For a slider
// from 2000 to 6000, moving left to 5900 pulls the right edge in and to 1900 pushes the left edge
// out; moving right to 6100 pushes the right edge out and to 2100 pulls the left edge in, if
// minWidth_ allows.
void TimeScroller::dragSliderEdge()
{
    const std::int32_t end = sliderStart_ + sliderWidth_;
    if (mouseTime_ < previousMouseTime_) {
        if (mouseTime_ > sliderStart_) {
            sliderWidth_ = mouseTime_ - sliderStart_;
        } else {
            sliderWidth_ = end - mouseTime_;
            sliderStart_ = mouseTime_;
        }
    } else if (mouseTime_ > previousMouseTime_) {
        if (mouseTime_ > end) {
            sliderWidth_ = mouseTime_ - sliderStart_;
        } else if (end - mouseTime_ >= minWidth_) {
            sliderWidth_ = end - mouseTime_;
            sliderStart_ = mouseTime_;
        }
    }
    // Widens to the right, since the start stays: with minWidth_ 1000, a width of 300 becomes
    // 1000.
    sliderWidth_ = std::max(sliderWidth_, minWidth_);
    computeText();
    if (fastRedraw_)
        viewChanged();
    update();
}

// Moves both margins and keeps their distance: an area of 1000 to 4000 grabbed by its left bracket
// and taken to 2000 becomes 2000 to 5000. If the other bracket would leave the material, neither
// moves.
void TimeScroller::dragRamArea()
{
    const std::int32_t length = rightMargin_ - leftMargin_;
    const bool byLeft = drag_ == Drag::movingLeftMargin;
    const std::int32_t left = byLeft ? mouseTime_ : mouseTime_ - length;
    const std::int32_t right = byLeft ? mouseTime_ + length : mouseTime_;
    if (byLeft ? right <= maxLength_ : left >= 0) {
        leftMargin_ = left;
        rightMargin_ = right;
    }
    // The track locator is carried along to stay inside the area. The margins are already stored,
    // so the parent reads the new ones on this message too.
    if (trackLocator_ < leftMargin_) {
        trackLocator_ = leftMargin_;
        send(trackLocatorMessage);
    } else if (trackLocator_ > rightMargin_) {
        trackLocator_ = rightMargin_;
        send(trackLocatorMessage);
    }
    update();
    send(ramAreaMovedMessage);
}

void TimeScroller::nameWhatIsUnder(QPoint pos)
{
    const std::int32_t end = sliderStart_ + sliderWidth_;
    bool sizing = true;
    // Stays 0 over an empty part of the strip, which clears the status text.
    int text = 0;
    if (near(end) || near(sliderStart_))
        text = texts::changingDisplayedTimeArea;
    else if (near(locator_))
        text = texts::locator;
    else if (near(trackLocator_))
        text = texts::trackLocator;
    else if (near(rightMargin_))
        text = texts::rightRamMargin;
    else if (near(leftMargin_))
        text = texts::leftRamMargin;
    else {
        sizing = false;
        if (textLeft_ < pos.x() && pos.x() < textRight_ && pos.y() > 0 && pos.y() < height())
            text = texts::displayedTimeArea;
    }
    setCursor(sizing ? Qt::SizeHorCursor : Qt::ArrowCursor);
    status(text);
}

void TimeScroller::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        if (!dragging_)
            send(lengthDialogMessage);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // Must run before drag_ is reset, as it decides whether there is a view to report.
    if ((drag_ == Drag::movingSlider || drag_ == Drag::resizing) && !fastRedraw_)
        viewChanged();
    dragging_ = false;
    drag_ = Drag::none;
    grabOffset_ = 0;
    releasePointer();
    update();
    status(0);
}

void TimeScroller::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Double clicks alternate: one inside the slider saves the view and shows everything, the next
    // brings the saved view back.
    if (wholeView_) {
        sliderStart_ = savedStart_;
        sliderWidth_ = savedWidth_;
        wholeView_ = false;
    } else {
        const double frame = event->position().toPoint().x() * scale_;
        if (frame >= sliderStart_ && frame <= sliderStart_ + static_cast<double>(sliderWidth_)) {
            savedStart_ = sliderStart_;
            savedWidth_ = sliderWidth_;
            sliderStart_ = 0;
            sliderWidth_ = maxLength_;
            wholeView_ = true;
        }
    }
    computeText();
    update();
    viewChanged();
}

} // namespace kelvane
