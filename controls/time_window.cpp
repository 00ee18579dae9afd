/*
 * Draws a two-row ruler over a range of frames and turns presses on it into a locator position.
 * The mapping between frames and pixels rests on viewStart_ and scale_, so setView replaces both
 * before it repaints. paintEvent has rulers() compute the marks afresh from the view and base_,
 * then lays the locator and the shown position over them. The press handler decides between
 * setting and dragging the locator, and the move handler acts on that choice until the release
 * clears it. The parent is told of locator changes made by the mouse, not of those made through
 * setLocator.
 */
#include "controls/time_window.h"

#include "controls/time_format.h"
#include "platform/qt/control_ids.h"
#include "platform/qt/fonts.h"
#include "platform/qt/frames.h"
#include "platform/qt/pointer_clip.h"
#include "platform/qt/window_messages.h"
#include "resources/string_table.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kelvane {
namespace {

const QColor darkGrey{128, 128, 128};
const QColor red{255, 0, 0};

// Enough for any label spacing the rulers choose; a bound on the loops.
constexpr int maxMarks = 2000;

// Whole frames per pixel, rounded down: 480000 frames over 578 pixels give 830. The length is
// formed in 64 bits because two distant 32-bit ends could overflow. The lower bounds of 1 rule out
// a division by zero, here for a width of 0 and later in xOf for an empty view.
std::int32_t viewScale(std::int32_t start, std::int32_t end, int rulerWidth)
{
    const std::int64_t length = static_cast<std::int64_t>(end) - start;
    return static_cast<std::int32_t>(std::max<std::int64_t>(1, length / std::max(1, rulerWidth)));
}

} // namespace

TimeWindow::TimeWindow(QWidget* parent, int x, int y, int width, int height, std::int32_t locator,
                       std::int32_t viewStart, std::int32_t viewEnd, int rulerWidth)
    : QWidget(parent), viewStart_(viewStart), viewEnd_(viewEnd), rulerWidth_(rulerWidth), locator_(locator),
      smallFont_(programFont(QStringLiteral("ARIAL"), 10, 400)),
      largeFont_(programFont(QStringLiteral("ARIAL"), 14, 400))
{
    setWindowClass(this, "Time_Window");
    setGeometry(x, y, width, height);
    fillWithFace(this);
    // Without tracking, Qt reports moves only while a button is down, and the hover cursor and the
    // mouse time would stop.
    setMouseTracking(true);
    scale_ = viewScale(viewStart, viewEnd, rulerWidth_);
    show();
}

// With the view starting at 48000 and a scale of 830, frame 96000 lies 57.8 pixels in and gets x
// 107. The subtraction is done in double so that it cannot overflow.
int TimeWindow::xOf(std::int32_t p) const
{
    return static_cast<int>(std::trunc((p - static_cast<double>(viewStart_)) / scale_ + rulerLeft));
}

// Inverts xOf except for the fraction lost there: x 107 gives 95310, not the 96000 drawn at it.
// The mouse code therefore compares times with a tolerance of one pixel's frames.
std::int32_t TimeWindow::timeAt(int x) const
{
    return static_cast<std::int32_t>(std::trunc((x - rulerLeft) * scale_ + viewStart_));
}

void TimeWindow::setLocator(std::int32_t p)
{
    locator_ = p;
    repaint();
}

void TimeWindow::showPosition(std::int32_t p, bool skip)
{
    if (skip || p == shown_)
        return;
    shown_ = p;
    repaint();
}

void TimeWindow::setView(std::int32_t start, std::int32_t end)
{
    viewStart_ = start;
    viewEnd_ = end;
    scale_ = viewScale(start, end, rulerWidth_);
    refresh();
}

void TimeWindow::refresh() { repaint(); }

void TimeWindow::setTimeBase(const TimeBase& base)
{
    base_ = base;
    refresh();
}

void TimeWindow::status(int number) { sendMessage(parentWidget(), StatusTextMessage, static_cast<WParam>(number), 0); }

TimeWindow::Rulers TimeWindow::rulers() const
{
    Rulers result;
    if (base_.rate <= 0)
        return result;
    const double r = base_.rate / 1000.0; // frames per millisecond
    const double viewMs = (static_cast<double>(viewEnd_) - viewStart_) / r;
    const double pixelsPerMs = r / scale_;

    // Time ruler: steps of 1, 2, 5, 10, 20, 50, ... ms, about ten labels per view.
    {
        // A view of 10 seconds has a span of 1000, and the factors lead the step through 1, 2, 5,
        // 10 and on to 1000, the first of the series that is not below the span.
        const double span = viewMs / 10;
        double step = 1;
        const double factors[] = {2, 2.5, 2};
        for (int i = 0; step < span; i = (i + 1) % 3)
            step *= factors[i];
        const auto wholeStep = static_cast<std::int64_t>(step);
        // v is how far the view start lies past the last multiple of the step. A view from 1500 ms
        // with a step of 1000 has v = 500, so its first tick stands 500 ms in and is labelled as 2
        // seconds.
        const std::int64_t v = static_cast<std::int64_t>(viewStart_ / r) % wholeStep;
        for (int g = 0; viewMs > g * step && g < maxMarks; ++g) {
            const double e = step - v + g * step;
            const auto frame = static_cast<std::int32_t>(r * (step - v) + r * g * step + viewStart_);
            result.timeTicks.push_back({static_cast<int>(e * pixelsPerMs + rulerLeft), formatTime(frame, base_.rate)});
        }
    }

    // Bars ruler: one label per bar, or per 2, 4, ... bars when bars are narrow.
    if (base_.tempo > 0 && base_.numerator > 0 && base_.denominator > 0) {
        // Milliseconds per bar: at tempo 120, 4/4 gives 2000 and 6/8 gives 1500.
        const double bar = 60000.0 / base_.tempo * base_.numerator / base_.denominator * 4.0;
        const double span = viewMs / 24;
        double step = bar;
        int perLabel = 1;
        while (step < span) {
            step *= 2;
            perLabel *= 2;
        }
        const bool grouped = perLabel > 1;
        result.barsPerLabel = perLabel;
        const double startMs = viewStart_ / r;
        // The first line is the next step boundary after the view start, and bars count from 1.
        // From 5000 ms with bars of 2000 ms, k is 2, e0 is 1000 and the label is 4, the bar that
        // begins at 6000 ms.
        long label = static_cast<long>(std::trunc(startMs / step + 1)) * perLabel + 1;
        const double k = std::trunc(startMs / step);
        const double e0 = step - (startMs - k * step);
        auto beatX = [&](double e) { return static_cast<int>(e * pixelsPerMs + rulerLeft); };
        if (!grouped) {
            // Beats of the bar already running at the view start, counted back from the first bar
            // line. Some can fall left of the ruler, where the clipping in paintEvent hides them.
            for (int j = 1; j < base_.numerator && j < maxMarks; ++j)
                result.beatLines.push_back(beatX(e0 - j * step / base_.numerator));
        }
        for (int b = 0; viewMs > b * step && b < maxMarks; ++b) {
            const double e = e0 + b * step;
            result.barLines.push_back({beatX(e), QString::number(label)});
            if (!grouped) {
                for (int j = 1; j < base_.numerator && j < maxMarks; ++j)
                    result.beatLines.push_back(beatX(e + j * step / base_.numerator));
            }
            label += perLabel;
        }
    }
    return result;
}

void TimeWindow::drawPositionLine(QPainter& p, std::int32_t position) const
{
    const int h = height();
    const int x = xOf(position);
    p.drawLine(x, 3, x, h / 2 - 3);
    p.drawLine(x, h / 2 + 1, x, h - 6);
}

void TimeWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int w = width(), h = height();
    drawSunkenFrame(p, 0, 2, 47, h / 2 - 2);
    drawSunkenFrame(p, 0, h / 2, 47, h - 6);
    drawSunkenFrame(p, 49, 2, w - 2, h / 2 - 2);
    drawSunkenFrame(p, 49, h / 2, w - 2, h - 6);

    p.setPen(colors::black);
    p.setFont(largeFont_);
    p.drawText(QRect(QPoint(5, 7), QPoint(45, h / 2 - 2)), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("TIME:"));
    p.drawText(QRect(QPoint(5, h / 2 + 5), QPoint(45, h - 2)), Qt::AlignHCenter | Qt::AlignTop,
               QStringLiteral("BARS:"));

    const Rulers marks = rulers();
    p.setFont(smallFont_);
    const QFontMetrics metrics(smallFont_);
    // Labels are centred on their line. One that would cross the end of the
    // ruler is moved inwards when there is room beside the label before it,
    // and left out otherwise, so that no label is cut or drawn over another.
    int previousRight = rulerLeft;
    // In a width of 631, a 40-pixel text has last = 588: a label that would start at 595 moves
    // there if the one before it ended by 584. The pen is left black, so the loops set their line
    // pen after each call.
    auto drawLabel = [&](int x, int top, const QString& text) {
        const int textWidth = metrics.horizontalAdvance(text);
        int left = x - textWidth / 2;
        const int last = w - 3 - textWidth;
        if (left > last) {
            left = last;
            if (left < previousRight + 4)
                return;
        }
        if (left < rulerLeft + 1)
            left = rulerLeft + 1;
        p.setPen(colors::black);
        drawTextAt(p, left, top, text);
        previousRight = left + textWidth;
    };

    p.save();
    p.setClipRect(QRect(QPoint(50, 3), QPoint(w - 3, h / 2 - 3)));
    for (const Mark& tick : marks.timeTicks) {
        drawLabel(tick.x, 3, tick.label);
        p.setPen(QPen(colors::white, 1));
        p.drawLine(tick.x, 12, tick.x, h / 2 - 2);
    }
    p.restore();

    // The bar labels form a row of their own; without this reset the last time label could
    // suppress them.
    previousRight = rulerLeft;
    p.save();
    p.setClipRect(QRect(QPoint(50, h / 2 + 1), QPoint(w - 3, h - 7)));
    p.setPen(QPen(colors::white, 1));
    for (int x : marks.beatLines)
        p.drawLine(x, h / 2 + 12, x, h - 8);
    for (const Mark& line : marks.barLines) {
        drawLabel(line.x, h / 2 + 3, line.label);
        p.setPen(QPen(darkGrey, 1));
        p.drawLine(line.x, h / 2 + 12, line.x, h - 8);
    }
    p.restore();

    if (locator_ >= viewStart_ && locator_ <= viewEnd_) {
        p.setPen(QPen(red, 1));
        drawPositionLine(p, locator_);
    }
    // shown_ is -1 until showPosition first changes it, which keeps the dotted line out of a view
    // that starts at 0 or later.
    if (shown_ >= viewStart_ && shown_ <= viewEnd_) {
        p.setPen(QPen(darkGrey, 1, Qt::DotLine));
        drawPositionLine(p, shown_);
    }
}

void TimeWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // geometry() is in the parent's coordinates, hence the parent as reference. Confinement and
    // dragging_ also apply to a press left of the ruler, and the release undoes both.
    confinePointer(this,
                   screenRect(parentWidget(), geometry().topLeft() + QPoint(rulerLeft, 2),
                              geometry().topLeft() + QPoint(width(), height() - 2)));
    dragging_ = true;
    const int x = event->position().toPoint().x();
    if (x < rulerLeft)
        return;
    previousMouseTime_ = mouseTime_;
    mouseX_ = x;
    mouseTime_ = timeAt(x);
    // With a scale of 830 and the locator at 96000, a press at x 107 gives 95310 and grabs it,
    // while x 106 gives 94480 and sets it anew. After setting, movingLocator_ stays false, so
    // moving on with the button held does not drag.
    const double reach = std::trunc(scale_);
    if (std::abs(static_cast<double>(mouseTime_) - locator_) > reach) {
        locator_ = mouseTime_;
        repaint();
        sendMessage(parentWidget(), timeWindowLocatorMessage);
    } else {
        movingLocator_ = true;
        status(texts::movingLocator);
    }
}

void TimeWindow::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = clampToConfinement(this, event->position().toPoint());
    previousMouseTime_ = mouseTime_;
    mouseX_ = pos.x();
    mouseTime_ = timeAt(pos.x());
    if (!dragging_) {
        const bool onLocator = std::abs(static_cast<double>(mouseTime_) - locator_) <= std::trunc(scale_);
        setCursor(onLocator ? Qt::SizeHorCursor : Qt::ArrowCursor);
        status(onLocator ? texts::locator : 0);
    } else if (movingLocator_ && pos.x() < width() - 2) {
        locator_ = mouseTime_;
        repaint();
        sendMessage(parentWidget(), timeWindowLocatorMessage);
    }
    if (pos.x() >= rulerLeft)
        sendMessage(parentWidget(), mouseTimeMessage, 0, mouseTime_);
}

void TimeWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    dragging_ = false;
    movingLocator_ = false;
    releasePointer();
    status(0);
}

} // namespace kelvane
