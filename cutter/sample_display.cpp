/*
 * Shows a sample as waveform lanes under an overview strip, or level meters while recording, and
 * turns mouse actions into scrolling, zooming, locator moves, markers and block placement. The
 * visible range first_ .. last_ and unit_ feed view(), which supplies the mapping between times
 * and pixels. paintEvent keeps the lanes in a picture that DisplayPainter renders again only after
 * invalidateLanes or a size change; the strip, locator and zoom band go on top at each paint. A
 * press usually sets mouseMode_, which decides what later moves and releases do. Mouse input is
 * ignored until the first paint has set ready_.
 */
#include "cutter/sample_display.h"

#include "arrangement/arrangement.h"
#include "arrangement/switches.h"
#include "controls/time_format.h"
#include "cutter/block_dialog.h"
#include "cutter/cutter_window.h"
#include "platform/qt/control_ids.h"
#include "platform/qt/fonts.h"
#include "platform/qt/pictures.h"
#include "platform/user_interface.h"
#include "resources/string_table.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kelvane {
namespace {

const QColor stripGrey{192, 192, 192};
const QColor waveYellow{255, 255, 0};
const QColor locatorGreen{0, 255, 0};
const QColor gridGrey{100, 100, 100};
const QColor boundaryBlue{0, 50, 200};
const QColor blockRed{255, 0, 0};
const QColor panelGrey{128, 128, 128};
const QColor ledDark{128, 128, 128};

std::int32_t saturate(std::int64_t v) { return saturateTime(v); }

// The pen's trail along a lane: where the last column or point ended, so that
// the next can be joined to it while Join Dots is on.
struct LaneTrail {
    bool join = false;
    // False until something has been drawn or skipped, so the first column or point of a lane is
    // never joined to the initial 0, 0.
    bool havePrev = false;
    int prevX = 0;
    int prevY = 0;

    // A column from ya to yb at x, joined to the one before where `joinable`.
    void column(QPainter& p, int x, int ya, int yb, bool joinable)
    {
        // The joining line runs from the end of the previous column (its yb) to the start of this
        // one (ya), so the order of ya and yb matters to the picture.
        if (join && havePrev && joinable)
            p.drawLine(prevX, prevY, x, ya);
        p.drawLine(x, ya, x, yb);
        moveTo(x, yb);
    }
    // A point, joined to the one before, or else a dot of its own.
    void point(QPainter& p, int x, int y)
    {
        if (join && havePrev)
            p.drawLine(prevX, prevY, x, y);
        else
            p.drawLine(x, y, x, y + 1);
        moveTo(x, y);
    }
    // Also called on its own for columns left of the view: nothing is drawn, but the trail still
    // knows where the next column comes from.
    void moveTo(int x, int y)
    {
        havePrev = true;
        prevX = x;
        prevY = y;
    }
};

} // namespace

// Draws the lanes of one display into a picture.
class DisplayPainter {
public:
    DisplayPainter(SampleDisplay& d, QImage& image) : d_(d), image_(image) {}
    void paint();

private:
    void lane(QPainter& p, const QRect& r, int channel, int divisor);
    void laneFromData(QPainter& p, const QRect& r, const std::int16_t* values, int divisor);
    void laneFromLoopMemory(QPainter& p, const QRect& r, const std::int16_t* frames, int divisor);
    void boundaries(QPainter& p, const QRect& r);
    void grid(QPainter& p, int top, int bottom);

    // Both are references, so the painter must not outlive the display or the picture; renderLanes
    // builds it and uses it within one statement.
    SampleDisplay& d_;
    QImage& image_;
    DisplayView view_;
    int width_ = 0;
    // Frames from the loop memory, with index 0 at the display's first_. Null when they could not
    // be had, in which case lane() draws the frame and boundaries but no waveform. The painter
    // does not free them.
    const std::int16_t* loopLeft_ = nullptr;
    const std::int16_t* loopRight_ = nullptr;
};

SampleDisplay::SampleDisplay(CutterWindow* cutter, CutterFile& sample, int x, int y, int w, int h)
    : QWidget(cutter), cutter_(cutter), sample_(sample)
{
    setWindowClass(this, "sampledisplay");
    setObjectName(QStringLiteral("sampledisplay"));
    setGeometry(x, y, w, h);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the widget before painting, so paintEvent has to fill the whole exposed
    // area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    smallFont_ = programFont(QStringLiteral("ARIAL"), 12, 100);
    largeFont_ = programFont(QStringLiteral("ARIAL"), 16, 100);
    first_ = 0;
    // The display opens on the first half of the sample.
    last_ = sample_.playedLength() / 2;
    data_.framesPerValue = 32;
    if (sample_.frames() > 0)
        hasData_ = loadDisplayData(data_, sample_.sampleInfo, cutter_->state() == CutterRecording);
    // The timer has to run before updateRecordPanel first asks it for the elapsed time.
    holdTimer_.start();
}

SampleDisplay::~SampleDisplay()
{
    // The dialogs go with the display without reporting back to it.
    if (blockDialog_) {
        blockDialog_->detach();
        delete blockDialog_.data();
    }
    if (markerDialog_) {
        markerDialog_->detach();
        delete markerDialog_.data();
    }
    // Dialogs that are still children are deleted later by Qt's base class destructor, when this
    // object's own members are already gone, so they have to be detached here.
    for (auto* d : findChildren<BlockDialog*>())
        d->detach();
    for (auto* d : findChildren<MarkerDialog*>())
        d->detach();
}

bool SampleDisplay::recording() const { return cutter_->state() == CutterRecording; }
bool SampleDisplay::loopMode() const
{
    const int s = cutter_->state();
    return s == CutterLoopIdle || s == CutterLoopPlaying;
}
int SampleDisplay::cutterWindowState() const { return cutter_->state(); }
void SampleDisplay::cutterWindowStatus(int number) { cutter_->setStatusText(number); }

bool SampleDisplay::standardIdle() const { return cutter_->state() == CutterIdle; }

// Built anew from the current width and range on each call. A copy held across setView, scrollTo
// or a resize still maps the old range.
DisplayView SampleDisplay::view() const
{
    DisplayView v;
    v.first = first_;
    v.last = last_;
    v.unit = unit_;
    v.scale = DisplayView::scaleFor(width(), unit_, first_, last_);
    return v;
}

std::int32_t SampleDisplay::overviewStep() const
{
    // Frames per pixel of the overview strip: 441000 frames over 900 pixels give 490. It is at
    // least 1 because callers divide by it.
    return std::max<std::int32_t>(1, playedLength() / std::max(1, width()));
}

QRect SampleDisplay::overviewBox() const
{
    const std::int32_t step = overviewStep();
    const int left = static_cast<int>(first_ / step);
    // However far the view is zoomed in, the box stays at least 15 pixels wide, so its two edges
    // remain apart for the mouse. overviewMove holds to the same 15 pixels as its smallest range.
    const int right = std::max(left + 15, static_cast<int>(last_ / step));
    return QRect(QPoint(left, 2), QPoint(right, overviewHeight - 3));
}

QRect SampleDisplay::lane(int i) const
{
    const int h = height();
    const bool stereo = sample_.sampleInfo.stereo != 0;
    // The top 22 rows belong to the overview. In stereo a height of 422 gives bottom1 = 222: lane
    // 0 covers rows 22 to 221 and lane 1 rows 224 to 421, with two rows left between them. In mono
    // lane 1 has no area, so callers must look at the stereo flag before using it.
    const int bottom1 = stereo ? 22 + (h - 22) / 2 : h;
    if (i == 0)
        return QRect(QPoint(0, 22), QPoint(width() - 1, bottom1 - 1));
    return QRect(QPoint(0, bottom1 + 2), QPoint(width() - 1, h - 1));
}

void SampleDisplay::setView(std::int32_t first, std::int32_t last)
{
    const std::int32_t length = playedLength();
    first_ = std::clamp(first, 0, std::max(0, length));
    // Limited against the new first_, not against 0, so a reversed range collapses to an empty
    // one, for which the scale is 0.
    last_ = std::clamp(last, first_, std::max(0, length));
    invalidateLanes();
}

void SampleDisplay::setSelection(std::int32_t start, std::int32_t end)
{
    block_.start = start;
    block_.end = end;
    selectionChanged();
}

void SampleDisplay::clearSelection()
{
    // Equal ends mean that there is no selection, and the painting code tests for that. The
    // negative value also keeps the pair away from any time in the sample.
    block_.start = block_.end = -100;
    block_.node = nullptr;
    invalidateLanes();
}

// Chooses between stored values of 32 frames and single frames from the loop memory. In 800 pixels
// the limit is a span of 25600 frames: below it an idle loop goes to single frames, above it the
// display goes back to 32, and at exactly 25600 the unit stays as it is in loop mode. Outside loop
// mode the unit is always taken back to 32.
void SampleDisplay::prepareScale()
{
    const int w = width();
    const std::int32_t span = last_ - first_;
    if (unit_ == 1) {
        if (span <= 0 || static_cast<double>(w) * 32 / span < 1.0 || !loopMode())
            unit_ = 32;
    } else if (cutter_->state() == CutterLoopIdle && DisplayView::scaleFor(w, unit_, first_, last_) > 1.0) {
        unit_ = 1;
    }
    // The played length may have shrunk since the range was set, so the end is trimmed again
    // before drawing.
    last_ = std::min(last_, playedLength());
}

// Has to be called after a change to anything drawn in the lanes, such as the range, the
// selection, markers or Join Dots. With update() alone paintEvent would copy the old picture
// again.
void SampleDisplay::invalidateLanes()
{
    lanesValid_ = false;
    update();
    if (cutter_)
        cutter_->redrawVolumeWindow();
}

void SampleDisplay::redraw()
{
    userInterface().setWaitCursor(true);
    invalidateLanes();
    // invalidateLanes only queues a paint. repaint() does the work at once, while the wait cursor
    // is still up.
    repaint();
    userInterface().setWaitCursor(false);
}

void SampleDisplay::renderLanes(QImage& image)
{
    // Comes first because it may change unit_ and last_, from which the painter then takes its
    // view.
    prepareScale();
    DisplayPainter(*this, image).paint();
}

int SampleDisplay::locatorX() const { return view().toX(locator_); }

void SampleDisplay::updateColumn(int x) { update(QRect(x - 1, 0, 3, height())); }

void SampleDisplay::setLocator(std::int32_t p)
{
    // Times outside 0 .. playedLength() - 1 are dropped, not clamped, so a caller that wants the
    // locator to stop at an end has to clamp them itself.
    if (recording() || p < 0 || p >= playedLength() || !hasData_)
        return;
    const std::int32_t span = last_ - first_;
    // The view follows once the locator has passed four fifths of it. With a view of 0 .. 10000
    // and a locator at 8001 the shift is 6000, so the view becomes 6000 .. 16000 and the locator
    // stands about one fifth in. While the user drags the locator the view stays put, so it can't
    // slide away under the pointer.
    if (arrangerSwitches().cutterFollowLocator && !loopMode() && mouseMode_ != mouseLocator &&
        p > first_ + static_cast<std::int64_t>(span) * 4 / 5 && last_ + 2 <= playedLength()) {
        // Near the end of the sample the shift is cut to what is left, so the span stays the same.
        const std::int32_t shift = std::min<std::int32_t>(span * 3 / 5, playedLength() - last_);
        locator_ = p;
        setView(first_ + shift, last_ + shift);
    } else {
        // The old places have to be worked out before locator_ changes; otherwise the previous
        // line would stay on the screen. Only narrow stripes around the old and new lines are
        // repainted, and the lanes picture is left as it is.
        const int oldX = locatorX();
        const int oldStrip = static_cast<int>(locator_ / overviewStep());
        locator_ = p;
        updateColumn(oldX);
        updateColumn(locatorX());
        update(QRect(oldStrip - 1, 0, 3, overviewHeight));
        update(QRect(static_cast<int>(locator_ / overviewStep()) - 1, 0, 3, overviewHeight));
    }
    cutter_->showLocatorText(locator_, true, nullptr);
}

void SampleDisplay::moveLocator(std::int32_t position)
{
    // The engine adds the sample's start in the arrangement; the locator is
    // a time of the sample.
    setLocator(saturate(static_cast<std::int64_t>(position) - recordedPlacementStart(&sample_)));
}

void SampleDisplay::scrollTo(std::int32_t p, bool repaintNow)
{
    const std::int32_t span = last_ - first_;
    if (p < 0)
        p = 0;
    // Moves the start back so that the span is kept: with length 50000 and span 10000, p = 45000
    // becomes 40000. The sum is taken in 64 bits because p may be a saturated time near the 32-bit
    // limit.
    if (static_cast<std::int64_t>(p) + span > playedLength())
        p = std::max(0, playedLength() - span);
    first_ = p;
    last_ = p + span;
    invalidateLanes();
    if (repaintNow)
        repaint();
}

void SampleDisplay::zoomInMode()
{
    if (!ready_)
        return;
    mouseMode_ = mouseZoomIn;
    setCursor(loadCursor(QStringLiteral("ZOOM_CUR")));
}

void SampleDisplay::zoomOutMode()
{
    if (!ready_)
        return;
    mouseMode_ = mouseZoomOut;
    setCursor(loadCursor(QStringLiteral("ZOOM_CUR")));
}

void SampleDisplay::normalMode()
{
    // While the block dialog holds the mouse mode, it can't be ended from here.
    if (mouseMode_ == mouseBlockDialog)
        return;
    mouseMode_ = mouseNone;
    setCursor(Qt::ArrowCursor);
}

void SampleDisplay::flagMode(int kind)
{
    if (!ready_ || markerDialog_)
        return;
    mouseMode_ = mouseFlag;
    flagKind_ = kind;
    setCursor(loadCursor(QStringLiteral("FLAG_CUR")));
}

void SampleDisplay::toggleDotJoin()
{
    ArrangerSwitches& sw = arrangerSwitches();
    sw.dotJoin = !sw.dotJoin;
    invalidateLanes();
}

// ---- painting -----------------------------------------------------------------

void SampleDisplay::resizeEvent(QResizeEvent*) { invalidateLanes(); }

void SampleDisplay::paintEvent(QPaintEvent* e)
{
    ready_ = true;
    QPainter p(this);
    if (recording() || recordPanel_) {
        if (recording()) {
            drawRecordPanel(p);
            return;
        }
        // The flag outlives the recording. The first paint after it clears the flag here and goes
        // on to draw the lanes.
        recordPanel_ = false;
    }
    p.fillRect(e->rect(), stripGrey);
    if (!hasData_ || width() <= 0)
        return;
    // The picture is rendered again only when marked invalid or when its size no longer fits.
    // Other paints, such as those for a moving locator, copy just the exposed part of it.
    if (!lanesValid_ || lanes_.size() != size()) {
        if (lanes_.size() != size())
            lanes_ = QImage(size(), QImage::Format_RGB32);
        renderLanes(lanes_);
        lanesValid_ = true;
    }
    p.drawImage(e->rect().topLeft(), lanes_, e->rect());
    drawOverview(p);

    // What the program draws over the lanes by exclusive or.
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    const int bottom = height() - 1;
    // Drawn on the widget and never into lanes_, so copying the picture again is enough to remove
    // the line. By exclusive or the green stays green on black, while on the yellow waveform (255,
    // 255, 0) it turns into (255, 0, 0).
    if (locator_ >= first_ && locator_ <= last_) {
        const int x = locatorX();
        p.setPen(locatorGreen);
        p.drawLine(x, 22, x, bottom);
    }
    if (markerLine_ && markerLineTime_ >= first_ && markerLineTime_ <= last_) {
        const int x = view().toX(markerLineTime_);
        p.setPen(QColor(255, 255, 255));
        p.drawLine(x, 22, x, bottom);
    }
    if (zoomBand_) {
        QPen dotted(QColor(255, 255, 255));
        dotted.setStyle(Qt::DotLine);
        p.setPen(dotted);
        // Dragging up or to the left gives the rectangle a negative size, which normalized() turns
        // round.
        p.drawRect(zoomRect_.normalized());
    }
}

void SampleDisplay::drawOverview(QPainter& p)
{
    const int w = width();
    p.fillRect(QRect(0, 0, w, overviewHeight + 1), stripGrey);
    const QRect box = overviewBox();
    p.setPen(Qt::white);
    p.drawLine(box.left(), box.top(), box.right(), box.top());
    p.drawLine(box.left(), box.top(), box.left(), box.bottom());
    p.setPen(Qt::black);
    p.drawLine(box.right(), box.top(), box.right(), box.bottom());
    p.drawLine(box.left(), box.bottom(), box.right(), box.bottom());
    const std::int32_t step = overviewStep();
    if (block_.start != block_.end && block_.start >= 0) {
        const int a = static_cast<int>(block_.start / step);
        // At least 3 pixels, so that a short selection can still be seen in the overview.
        const int b = std::max(a + 3, static_cast<int>(block_.end / step));
        p.fillRect(QRect(QPoint(a, 2), QPoint(b, 18)), blockRed);
    }
    p.setFont(smallFont_);
    const QString length = formatTime(last_ - first_, currentArrangement().globals.mtfreq);
    const int tw = p.fontMetrics().horizontalAdvance(length);
    // The length text is drawn only where it fits into the box with some room to spare.
    if (tw < box.width() - 4) {
        p.setPen(Qt::black);
        p.drawText(QRect(box.left(), box.top(), box.width(), box.height()), Qt::AlignCenter, length);
    }
    // Exclusive or is meant for the locator line only; save and restore keep it from reaching what
    // the caller paints next.
    p.save();
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.setPen(locatorGreen);
    const int lx = static_cast<int>(locator_ / step);
    p.drawLine(lx, 2, lx, 18);
    p.restore();
}

void SampleDisplay::drawRecordPanel(QPainter& p)
{
    const QRect r = rect();
    p.fillRect(r, stripGrey);
    p.setFont(largeFont_);
    p.setPen(Qt::black);
    // During recording the current state no longer tells whether it was started from a loop, so
    // the previous one is asked. A recording from a loop shows one time, any other shows two.
    const bool loop = cutter_->previousState() == CutterLoopIdle;
    p.drawText(QRect(r.left(), r.top() + 10, r.width(), 20), Qt::AlignHCenter,
               loop ? QStringLiteral("Ram Record Info") : QStringLiteral("Record Info"));
    drawTextAt(p, r.left() + 10, r.top() + 40,
               loop ? QStringLiteral("Holding in Ram") : QStringLiteral("Remain Time   :"));
    if (!loop)
        drawTextAt(p, r.left() + 10, r.top() + 55, QStringLiteral("Recorded Time :"));
    drawTextAt(p, r.left() + 130, r.top() + 40, panelTimes_[0]);
    if (!loop)
        drawTextAt(p, r.left() + 130, r.top() + 55, panelTimes_[1]);
    auto raised = [&p](const QRect& f) {
        p.setPen(Qt::white);
        p.drawLine(f.topLeft(), f.topRight());
        p.drawLine(f.topLeft(), f.bottomLeft());
        p.setPen(panelGrey);
        p.drawLine(f.bottomLeft(), f.bottomRight());
        p.drawLine(f.topRight(), f.bottomRight());
    };
    raised(r.adjusted(0, 0, -1, -1));
    raised(QRect(QPoint(r.left() + 10, r.bottom() - 115), QPoint(r.right() - 10, r.bottom() - 45)));
    drawMeters(p);
}

void SampleDisplay::drawMeters(QPainter& p)
{
    const QRect r = rect();
    for (int row = 0; row < 2; ++row) {
        const int y = r.bottom() - (row == 0 ? 100 : 70);
        for (int i = 0; i < meterLeds; ++i) {
            const QRect led(r.left() + 15 + 15 * i, y, 15, 10);
            if (i < shown_[row]) {
                // The last four LEDs are red. With the thresholds of meterCount the first of them
                // lights above a level of 29000.
                p.fillRect(led, i < 12 ? ledDark : blockRed);
                if (i < 12) {
                    p.setPen(Qt::black);
                    p.drawRect(led.adjusted(0, 0, -1, -1));
                }
            } else {
                p.fillRect(led, stripGrey);
            }
        }
    }
}

void SampleDisplay::showRecordPanel()
{
    recordPanel_ = true;
    holds_[0] = holds_[1] = 0;
    shown_[0] = shown_[1] = 0;
    // With the texts empty, the first update differs from them and so always leads to a paint.
    panelTimes_[0].clear();
    panelTimes_[1].clear();
    update();
}

void SampleDisplay::updateRecordPanel(int level1, int level2, std::int32_t time1, std::int32_t time2)
{
    const int counts[2] = {meterCount(level1), meterCount(level2)};
    // One timer serves both rows: a held peak falls by one LED per 200 ms at most, and only when a
    // report comes in.
    const bool drop = holdTimer_.elapsed() >= 200;
    if (drop)
        holdTimer_.restart();
    bool changed = false;
    for (int row = 0; row < 2; ++row) {
        // The hold is lowered after this value is taken, so a drop shows with the next report. A
        // peak of 12 LEDs followed by silence shows 12, then 11, then 10, one step for each drop.
        const int shown = std::max(counts[row], holds_[row]);
        holds_[row] = shown;
        if (drop && holds_[row] > 0)
            --holds_[row];
        if (shown != shown_[row]) {
            shown_[row] = shown;
            changed = true;
        }
    }
    // A sample without a rate of its own is timed by the arrangement's. The result is a divisor,
    // hence the lower limit of 1.
    const std::int32_t rate =
        std::max(1, sample_.sampleInfo.rate > 0 ? sample_.sampleInfo.rate : currentArrangement().globals.mtfreq);
    auto timeText = [rate](std::int32_t frames) {
        const std::int32_t seconds = std::max(0, frames) / rate;
        // 4000000 frames at 44100 are 90 whole seconds, shown as 1 : 30.
        return QString::asprintf("%3d : %02d    ", seconds / 60, seconds % 60);
    };
    const QString t0 = timeText(time1), t1 = timeText(time2);
    if (t0 != panelTimes_[0] || t1 != panelTimes_[1]) {
        panelTimes_[0] = t0;
        panelTimes_[1] = t1;
        changed = true;
    }
    if (changed)
        update();
}

void SampleDisplay::recordInformation(std::int16_t leftLevel, std::int16_t rightLevel, std::int32_t framesLeft,
                                      std::int32_t framesRecorded)
{
    // The first report of a recording opens the panel, so callers need no separate start call.
    if (!recordPanel_)
        showRecordPanel();
    updateRecordPanel(leftLevel, rightLevel, framesLeft, framesRecorded);
}

// ---- the lanes ---------------------------------------------------------------

void DisplayPainter::paint()
{
    QPainter p(&image_);
    image_.fill(QColor(192, 192, 192));
    width_ = image_.width();
    view_ = d_.view();
    const CutterFile& s = d_.sample_;
    // Nothing to draw leaves the picture plain grey, and paintEvent then keeps that as a valid
    // result.
    if (d_.first_ >= d_.last_ || s.sampleInfo.maxval == 0 || !d_.hasData_ || d_.recording())
        return;
    const bool stereo = s.sampleInfo.stereo != 0;
    const QRect lanes[2] = {d_.lane(0), d_.lane(1)};
    const int amplitude = d_.cutter_->amplitude();
    // Sample units per pixel, used for both lanes. The 20 rows taken off leave about 10 free above
    // and below: amplitude 32767 in a lane of 200 rows gives 65534 / 180 = 364, so a full-scale
    // value lies 90 pixels from the middle.
    const int divisor = std::max(1, std::abs(2 * amplitude / std::max(1, lanes[0].height() - 20)));
    if (view_.unit == 1) {
        // A result other than 0 counts as failure and skips the second call. Both pointers are
        // then cleared together, so testing loopLeft_ alone is enough in lane().
        if (renderLoopMemory(d_.sample_, d_.first_, d_.last_) != 0 ||
            !loopMemoryFrames(d_.sample_, d_.first_, d_.last_, loopLeft_, loopRight_)) {
            loopLeft_ = loopRight_ = nullptr;
        }
    }
    for (int i = 0; i < (stereo ? 2 : 1); ++i) {
        const QRect& r = lanes[i];
        p.fillRect(r, Qt::black);
        // The selection is filled before the lane is drawn, so boundaries and waveform lie on top
        // of it. Ends outside the view are cut to its edges, and the fill is at least 3 pixels
        // wide unless it runs to the right edge.
        if (d_.block_.start != d_.block_.end && d_.block_.end > d_.first_ && d_.block_.start < d_.last_) {
            const int a = d_.block_.start < d_.first_ ? 0 : view_.toX(d_.block_.start);
            const int b = d_.block_.end > d_.last_ ? width_ - 1 : std::max(a + 3, view_.toX(d_.block_.end));
            p.fillRect(QRect(QPoint(a, r.top() + 1), QPoint(b, r.bottom() - 1)), blockRed);
        }
        lane(p, r, i, divisor);
    }
    grid(p, lanes[0].top(), stereo ? lanes[1].bottom() : lanes[0].bottom());
    // The value 0 stands for no such position, so a mark at the very start of the sample is not
    // drawn.
    const std::int32_t q = s.sampleInfo.quantloc;
    if (q != 0 && q >= d_.first_ && q <= d_.last_) {
        const int x = view_.toX(q);
        p.setPen(boundaryBlue);
        p.drawLine(x, lanes[0].top(), x, (stereo ? lanes[1] : lanes[0]).bottom());
        p.setFont(d_.smallFont_);
        p.setPen(Qt::white);
        p.setBackground(Qt::black);
        p.setBackgroundMode(Qt::OpaqueMode);
        drawTextAt(p, x + 2, lanes[0].top() + 1, QStringLiteral("Q"));
        p.setBackgroundMode(Qt::TransparentMode);
    }
}

void DisplayPainter::lane(QPainter& p, const QRect& r, int channel, int divisor)
{
    p.setPen(Qt::black);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    // Boundaries go under the waveform and the dotted middle line goes over it, so the order of
    // these steps decides what stays visible.
    boundaries(p, r);
    p.setPen(waveYellow);
    if (view_.unit == 1) {
        if (loopLeft_)
            laneFromLoopMemory(p, r, channel == 0 ? loopLeft_ : loopRight_, divisor);
    } else {
        const auto& values = d_.data_.channel[channel];
        if (!values.empty())
            laneFromData(p, r, values.data(), divisor);
    }
    QPen zero(gridGrey);
    zero.setStyle(Qt::DotLine);
    p.setPen(zero);
    const int y0 = (r.top() + r.bottom()) / 2;
    p.drawLine(r.left(), y0, r.right(), y0);
}

void DisplayPainter::laneFromData(QPainter& p, const QRect& r, const std::int16_t* values, int divisor)
{
    CutterFile& s = d_.sample_;
    const std::int32_t count = d_.data_.valueCount;
    const std::int32_t fpv = std::max<std::int32_t>(1, d_.data_.framesPerValue);
    const int y0 = (r.top() + r.bottom()) / 2;
    const std::int64_t k128 = static_cast<std::int64_t>(divisor) * 128;
    const std::int32_t played = s.playedLength();
    const ColumnStep step = columnStep(view_.scale);
    auto yOf = [&](std::int32_t v, std::int32_t gain) {
        // A gain of 8192 leaves the value unchanged: 8192 / 64 = 128 cancels the 128 in k128, and
        // 4096 halves it. Gains below 64 come out as 0. The product is taken in 64 bits, and the
        // row is kept off the lane's border lines.
        const std::int64_t y = y0 + (static_cast<std::int64_t>(v) * (gain / 64)) / k128;
        return static_cast<int>(std::clamp<std::int64_t>(y, r.top() + 1, r.bottom() - 1));
    };
    LaneTrail trail{arrangerSwitches().dotJoin};
    std::int32_t gainStep = 0;
    // Each node starts a piece that lasts until the next node. The piece takes its source from the
    // node's setloc up to the next node's ifloc, so neighbouring pieces may come from quite
    // different places in the data.
    for (CutNode* n = s.nodeAt(d_.first_); n && n != s.tail(); n = n->next) {
        const CutNode* next = n->next;
        if (n->time >= d_.last_)
            break;
        if (next->time <= d_.first_ || next->time <= n->time)
            continue;
        const std::int32_t from = std::max(d_.first_, n->time);
        // Turns a time of the edited sample into a place in the source. A node at time 64000 with
        // setloc 96000 and a view starting at 70400 gives 102400, which is value 3200 at 32 frames
        // each.
        const std::int64_t sourceFrom = static_cast<std::int64_t>(from) - n->time + n->setloc;
        const std::int64_t sourceEnd = next->ifloc;
        std::int64_t v = sourceFrom / fpv;
        // Rounded up, so a last value that the piece only partly uses is still drawn, and limited
        // to the values that exist.
        const std::int64_t vEnd = std::min<std::int64_t>(count, (sourceEnd + fpv - 1) / fpv);
        // The way back from a value's index to its time: 3200 x 32 - 96000 + 64000 = 70400.
        auto timeOf = [&](std::int64_t index) { return saturate(index * fpv - n->setloc + n->time); };
        if (view_.scale < 1.0) {
            int x = view_.toX(from);
            std::int64_t column = 0;
            while (v < vEnd && x < width_) {
                // The last group stops at the end of the piece, so values from beyond the cut
                // never get into its column.
                const auto group = static_cast<std::int32_t>(std::min<std::int64_t>(step.perColumn, vEnd - v));
                const auto [a, b] = findExtremes(values + v, std::max(1, group));
                // One gain serves the whole column, taken at the time of its first value.
                const std::int32_t gain = s.volumes.volumeAt(timeOf(v), played, &gainStep);
                const int ya = yOf(a, gain), yb = yOf(b, gain);
                // A piece may begin in the column where the one before it ended. Joining only when
                // x has moved on avoids a line within the same column or backwards.
                if (x >= 0)
                    trail.column(p, x, ya, yb, trail.prevX < x);
                else
                    trail.moveTo(x, yb);
                v += group;
                ++column;
                // Between measurements x simply counts on. Measuring it from the time every few
                // columns keeps a long piece in step with the boundaries and the locator.
                x = step.measureAt(column) ? view_.toX(timeOf(v)) : x + 1;
            }
        } else {
            // At this scale a value is at least one pixel wide. Going two values past the right
            // edge lets the joining line run out of the picture instead of stopping short.
            const double limit = width_ + 2 * view_.scale;
            for (; v < vEnd; ++v) {
                const std::int32_t t = timeOf(v);
                const int x = view_.toX(t);
                if (x > limit)
                    break;
                const std::int32_t gain = s.volumes.volumeAt(t, played, &gainStep);
                trail.point(p, x, yOf(values[v], gain));
            }
        }
    }
}

void DisplayPainter::laneFromLoopMemory(QPainter& p, const QRect& r, const std::int16_t* frames, int divisor)
{
    const int y0 = (r.top() + r.bottom()) / 2;
    // Values are only divided, without volumeAt, unlike in laneFromData.
    auto yOf = [&](int v) { return std::clamp(y0 + v / divisor, r.top() + 1, r.bottom() - 1); };
    const std::int32_t span = d_.last_ - d_.first_;
    LaneTrail trail{arrangerSwitches().dotJoin};
    if (view_.scale < 1.0) {
        const ColumnStep step = columnStep(view_.scale);
        std::int64_t i = 0;
        int x = 0;
        std::int64_t column = 0;
        // The range includes both ends, so span + 1 frames are read and the loop memory has to
        // hold them all.
        while (i <= span && x < width_) {
            const auto group = static_cast<std::int32_t>(std::min<std::int64_t>(step.perColumn, span + 1 - i));
            const auto [a, b] = findExtremes(frames + i, std::max(1, group));
            // The frames form one unbroken run without cuts, so a column can always be joined to
            // the one before.
            trail.column(p, x, yOf(a), yOf(b), true);
            i += group;
            ++column;
            x = step.measureAt(column) ? view_.toX(d_.first_ + i) : x + 1;
        }
        return;
    }
    const double limit = width_ + 2 * view_.scale;
    for (std::int64_t i = 0; i <= span; ++i) {
        const int x = view_.toX(d_.first_ + i);
        if (x > limit)
            break;
        trail.point(p, x, yOf(frames[i]));
    }
}

void DisplayPainter::boundaries(QPainter& p, const QRect& r)
{
    const CutterFile& s = d_.sample_;
    p.setFont(d_.smallFont_);
    // Blocks that reach into the view: two red lines along each edge.
    for (CutNode* n = s.head()->next; n && n != s.tail(); n = n->next) {
        // Only the opening node of a pair draws, so each block is outlined once. The walk starts
        // at the head of the list because a block that begins before the view may still reach into
        // it.
        if (!n->open || !n->partner)
            continue;
        const std::int32_t a = n->time, b = n->partner->time;
        if (b < d_.first_ || a > d_.last_)
            continue;
        // An end outside the view is put at the picture's edge, so the lines run right across.
        const int xa = a < d_.first_ ? 0 : view_.toX(a);
        const int xb = b > d_.last_ ? width_ - 1 : view_.toX(b);
        p.setPen(blockRed);
        for (int dy : {1, 2}) {
            p.drawLine(xa, r.top() + dy, xb, r.top() + dy);
            p.drawLine(xa, r.bottom() - dy, xb, r.bottom() - dy);
        }
    }
    for (CutNode* n = s.nodeAt(d_.first_); n && n != s.tail(); n = n->next) {
        if (n->time > d_.last_)
            break;
        if (n == s.head() || n->time < d_.first_)
            continue;
        const int x = view_.toX(n->time);
        // Nodes that belong to a pair are red, single cuts and markers are blue.
        p.setPen(n->partner ? blockRed : boundaryBlue);
        p.drawLine(x, r.top(), x, r.bottom());
        QString label;
        if (n->labelKind == labelLoopCopy)
            label = QString::asprintf("%i", n->count);
        else if (n->labelKind == labelMarker)
            label = QStringLiteral("M");
        if (!label.isEmpty()) {
            p.setPen(Qt::white);
            p.setBackground(Qt::black);
            p.setBackgroundMode(Qt::OpaqueMode);
            drawTextAt(p, x + 2, r.top() + 3, label);
            p.setBackgroundMode(Qt::TransparentMode);
        }
    }
}

void DisplayPainter::grid(QPainter& p, int top, int bottom)
{
    const ArrangementGlobals& g = currentArrangement().globals;
    const CutterGrid grid = cutterGrid(g.mtfreq, g.mtbpm, g.mtbar[0], g.mtbar[1], g.quantsperbeat);
    // No grid is drawn unless its steps are more than 10 pixels apart. A step of 5512 frames at
    // unit 32 is 8.6 pixels at scale 0.05 and is left out; at 0.1 it is 17.2 and is drawn.
    if (!grid.on() || grid.step * view_.scale / view_.unit <= 10.0)
        return;
    const std::int64_t offset = recordedPlacementStart(&d_.sample_);
    // How far into a bar of the arrangement the view begins. With the sample placed at 10000, a
    // bar of 88200 and a view from 0, the phase is 10000 and the next bar line falls at 78200.
    std::int64_t phase = (offset + d_.first_) % grid.bar;
    if (phase < 0)
        phase += grid.bar;
    QPen dotted(gridGrey);
    dotted.setStyle(Qt::DotLine);
    // Begins with the bar that contains the view's start and skips lines outside the view. Steps
    // are counted afresh in each bar, so the rounding of the step does not add up over a long
    // sample.
    for (std::int64_t barStart = d_.first_ - phase; barStart <= d_.last_; barStart += grid.bar)
        for (std::int64_t at = 0; at < grid.bar; at += grid.step) {
            const std::int64_t pos = barStart + at;
            if (pos < d_.first_ || pos > d_.last_)
                continue;
            const int x = view_.toX(pos);
            p.setPen(at == 0 ? QPen(Qt::white) : dotted);
            p.drawLine(x, top, x, bottom);
        }
}

// ---- names, snapping, the mouse ---------------------------------------------------

NameHit SampleDisplay::nameAt(std::int32_t p) const
{
    NameHit hit;
    // The catch distance is fixed in pixels, so it covers fewer frames the further the view is
    // zoomed in. With an empty view it is 0 and only exact hits count.
    const std::int32_t c = view().framesIn(catchPixels);
    const std::int32_t length = playedLength();
    auto near = [&](std::int32_t at) { return std::abs(static_cast<std::int64_t>(p) - at) <= c; };
    if (near(0)) {
        hit.kind = NameHit::sampleStart;
        hit.position = 0;
        hit.text = QStringLiteral("sample start");
    }
    if (near(length)) {
        hit.kind = NameHit::sampleEnd;
        hit.position = length;
        hit.text = QStringLiteral("sample end");
    }
    const std::int32_t q = sample_.sampleInfo.quantloc;
    // Later tests overwrite earlier ones: where several are within reach, the quantisation mark
    // wins over the sample end and the end over the start. Any of the three wins over the nodes
    // below.
    if (q > 0 && near(q)) {
        hit.kind = NameHit::quantisation;
        hit.position = q;
        hit.text = QStringLiteral("quantation");
    }
    if (hit.kind != NameHit::none) {
        hit.iBeam = true;
        hit.status = texts::positioningMarkers;
        return hit;
    }
    CutNode* n = sample_.nodeAt(p);
    // The node found for p is tried first and then the one after it. Head and tail never count as
    // hits, since the sample's ends were dealt with above.
    if (n == sample_.head() || !near(n->time))
        n = n->next;
    if (!n || n == sample_.tail() || n == sample_.head() || !near(n->time))
        return hit;
    hit.kind = NameHit::entry;
    hit.node = n;
    hit.position = n->time;
    QString text;
    if (n->open)
        text += QStringLiteral("{ ");
    if (n->close)
        text += QStringLiteral("} ");
    switch (n->labelKind) {
    case labelLoopCopy: text += QStringLiteral("LOOP "); break;
    case labelDeletion: text += QStringLiteral("D:"); break;
    case labelLoop: text += QStringLiteral("L:"); break;
    case labelMarker: text += QStringLiteral("M:"); break;
    default: break;
    }
    // A node of a pair that has no name of its own shows its partner's, so both edges of a block
    // can read the same.
    const std::string& name = !n->name.empty() || !n->partner ? n->name : n->partner->name;
    text += QString::fromStdString(name);
    hit.text = text;
    if (n->labelKind == labelMarker && !n->name.empty())
        hit.markerName = n->name;
    if (n->partner) {
        hit.iBeam = true;
        hit.status = texts::selectBlock;
    } else if (n->labelKind == labelDeletion) {
        hit.status = texts::undeleteBlock;
    }
    return hit;
}

std::int32_t SampleDisplay::namedOrPosition(std::int32_t p) const
{
    const NameHit hit = nameAt(p);
    // Without snapping to markers the name is ignored and only negative times are corrected.
    if (hit.kind != NameHit::none && arrangerSwitches().snapToMarker)
        return hit.position;
    return std::max(0, p);
}

std::int32_t SampleDisplay::snap(std::int32_t p) const
{
    std::int32_t g = p;
    if (arrangerSwitches().snapToGrid) {
        const ArrangementGlobals& a = currentArrangement().globals;
        const CutterGrid grid = cutterGrid(a.mtfreq, a.mtbpm, a.mtbar[0], a.mtbar[1], a.quantsperbeat);
        const std::int32_t q = gridPosition(grid, p, recordedPlacementStart(&sample_));
        // The grid pulls only within the catch distance; further away p stays where it is.
        if (std::abs(static_cast<std::int64_t>(q) - p) <= view().framesIn(catchPixels))
            g = q;
    }
    const std::int32_t named = namedOrPosition(p);
    // Equality means that no name took hold, or that one lies exactly at p, and then the grid
    // decides.
    if (named == std::max(0, p))
        return std::max(0, g);
    if (g == p)
        return named;
    // With both in reach the nearer wins, and the name wins a tie: for p = 10000, a name at 9900
    // and a grid line at 10050 give 10050.
    return std::abs(static_cast<std::int64_t>(named) - p) <= std::abs(static_cast<std::int64_t>(g) - p) ? named : g;
}

void SampleDisplay::mousePressEvent(QMouseEvent* e)
{
    if (!ready_)
        return;
    setFocus();
    const QPoint pos = e->position().toPoint();
    pressPos_ = pos;
    if (e->button() == Qt::RightButton) {
        if (pos.y() > overviewHeight && !recording())
            lanesRightPress(pos);
        return;
    }
    if (e->button() != Qt::LeftButton || recording())
        return;
    // Tested before the overview strip, so in a zoom mode a band may also start up there.
    if (mouseMode_ == mouseZoomIn || mouseMode_ == mouseZoomOut) {
        zoomBand_ = true;
        zoomRect_ = QRect(pos, pos);
        update();
        return;
    }
    if (mouseMode_ == mouseMoveBlock || mouseMode_ == mouseCopyBlock) {
        placeBlock(snap(positionAt(pos.x())));
        return;
    }
    if (mouseMode_ == mouseFlag) {
        // One click sets one flag. The mode is dropped before anything else is done, so the next
        // click moves the locator again unless newMarkerAt changes that.
        mouseMode_ = mouseNone;
        setCursor(Qt::ArrowCursor);
        const std::int32_t p = snap(positionAt(pos.x()));
        if (flagKind_ == flagChoice::quantisation) {
            if (p >= first_ && p <= last_) {
                sample_.sampleInfo.quantloc = p;
                cutter_->setModified();
                invalidateLanes();
            }
            cutter_->notifyMain(cutterEvent::saved);
        } else {
            newMarkerAt(p);
        }
        return;
    }
    if (pos.y() <= overviewHeight) {
        if (!loopMode())
            overviewPress(pos);
        return;
    }
    if (mouseMode_ == mouseBlockDialog)
        return;
    mouseMode_ = mouseLocator;
    setLocator(positionAt(pos.x()));
}

void SampleDisplay::overviewPress(QPoint pos)
{
    const QRect box = overviewBox();
    if (std::abs(pos.x() - box.left()) <= 5) {
        mouseMode_ = mouseOverviewLeft;
    } else if (std::abs(pos.x() - box.right()) <= 5) {
        mouseMode_ = mouseOverviewRight;
    } else {
        mouseMode_ = mouseOverviewMove;
        // The box's own top row is passed in, so only the x of the pointer counts. The grab offset
        // keeps the box from jumping; a press beside the box scrolls there first and then drags on
        // with offset 0.
        if (box.contains(QPoint(pos.x(), box.top())))
            grabOffset_ = pos.x() - box.left();
        else {
            grabOffset_ = 0;
            scrollTo(saturate(static_cast<std::int64_t>(pos.x()) * overviewStep()), true);
        }
    }
}

void SampleDisplay::overviewMove(QPoint pos)
{
    const std::int32_t step = overviewStep();
    const std::int32_t length = playedLength();
    if (mouseMode_ == mouseOverviewMove) {
        scrollTo(saturate(static_cast<std::int64_t>(std::max(0, pos.x() - grabOffset_)) * step), true);
        return;
    }
    const std::int32_t at = std::clamp(saturate(static_cast<std::int64_t>(pos.x()) * step), 0, length);
    const std::int32_t minWidth = saturate(static_cast<std::int64_t>(15) * step);
    if (mouseMode_ == mouseOverviewRight) {
        // Once the pointer passes the fixed edge, the other edge takes over from the next move on;
        // this move changes nothing.
        if (at < first_) {
            mouseMode_ = mouseOverviewLeft;
            return;
        }
        if (at - first_ >= minWidth)
            last_ = at;
    } else {
        if (at > last_) {
            mouseMode_ = mouseOverviewRight;
            return;
        }
        if (last_ - at >= minWidth)
            first_ = at;
    }
    // Only the strip follows while an edge is dragged. The lanes keep their old picture until the
    // release, or until the pointer leaves the widget.
    update(QRect(0, 0, width(), overviewHeight + 1));
}

void SampleDisplay::mouseMoveEvent(QMouseEvent* e)
{
    if (!ready_)
        return;
    const QPoint pos = e->position().toPoint();
    switch (mouseMode_) {
    case mouseOverviewMove:
    case mouseOverviewLeft:
    case mouseOverviewRight:
        if (!rect().contains(pos)) {
            const bool edge = mouseMode_ != mouseOverviewMove;
            mouseMode_ = mouseNone;
            // An edge drag has repainted just the strip, so the lanes have to catch up here.
            // Moving the whole box has already redrawn them through scrollTo.
            if (edge)
                invalidateLanes();
            return;
        }
        overviewMove(pos);
        return;
    case mouseZoomIn:
    case mouseZoomOut:
        if (zoomBand_) {
            zoomRect_.setBottomRight(pos);
            update();
        }
        return;
    case mouseLocator:
        // Stops at the last frame because setLocator would ignore anything beyond it. The inner
        // limit of 0 keeps the clamp's bounds in order for an empty sample.
        if (e->buttons() & Qt::LeftButton)
            setLocator(std::clamp(positionAt(std::max(0, pos.x())), 0, std::max(0, playedLength() - 1)));
        return;
    case mouseStartEdge:
    case mouseEndEdge:
    case mouseMarkerDrag: lanesRightMove(pos); return;
    default: break;
    }
    if (pos.y() <= overviewHeight) {
        const QRect box = overviewBox();
        if (std::abs(pos.x() - box.left()) <= 5 || std::abs(pos.x() - box.right()) <= 5) {
            setCursor(Qt::SizeHorCursor);
            cutter_->setStatusText(texts::changingSliderWidth);
        } else {
            setCursor(Qt::ArrowCursor);
            if (box.contains(QPoint(pos.x(), box.top())))
                cutter_->setStatusText(texts::movingSlider);
        }
        return;
    }
    if (mouseMode_ == mouseNone || mouseMode_ == mouseBlockDialog)
        hoverLanes(pos);
}

void SampleDisplay::hoverLanes(QPoint pos)
{
    const std::int32_t p = positionAt(pos.x());
    const NameHit hit = nameAt(p);
    if (hit.kind != NameHit::none) {
        cutter_->showLocatorText(hit.position, false, &hit.text);
        if (hit.status)
            cutter_->setStatusText(hit.status);
    } else {
        const QString none;
        cutter_->showLocatorText(p, false, &none);
    }
    Qt::CursorShape shape = hit.iBeam ? Qt::IBeamCursor : Qt::ArrowCursor;
    // Comes after the name's cursor and status text, so an edge of the selection overrides both.
    if (block_.start != block_.end) {
        const std::int32_t c = view().framesIn(catchPixels);
        if (std::abs(static_cast<std::int64_t>(p) - block_.start) <= c ||
            std::abs(static_cast<std::int64_t>(p) - block_.end) <= c) {
            shape = Qt::SizeHorCursor;
            const bool fixed =
                block_.node && (block_.node->labelKind == labelCopy || block_.node->labelKind == labelLoopCopy);
            cutter_->setStatusText(fixed ? texts::blockUnresizeable : texts::resizeBlock);
        }
    }
    // With the block dialog open the texts still follow the pointer, but the cursor is left alone.
    if (mouseMode_ == mouseNone)
        setCursor(shape);
}

void SampleDisplay::mouseReleaseEvent(QMouseEvent* e)
{
    if (!ready_)
        return;
    if (e->button() == Qt::RightButton) {
        lanesRightRelease();
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    switch (mouseMode_) {
    case mouseZoomIn:
    case mouseZoomOut: {
        if (!zoomBand_)
            return;
        zoomBand_ = false;
        const QRect r = zoomRect_.normalized();
        const int left = std::max(0, r.left()), right = std::min(width(), r.right());
        // A click without a drag leaves both sides equal and changes no range.
        if (left < right) {
            const DisplayView v = view();
            if (mouseMode_ == mouseZoomIn) {
                // From 5 pixels per value on, zooming in does nothing more. In 800 pixels at unit
                // 32, a view of 0 .. 51200 has scale 0.5, and a band from 200 to 400 gives 12800
                // .. 25600.
                if (v.scale < 5.0) {
                    const std::int32_t a = v.toPosition(left), b = v.toPosition(right);
                    if (b > a)
                        setView(a, b);
                }
            } else {
                // Zooming out shrinks the present view into the band. s2 is the scale at which its
                // span just fills the band: 12800 .. 25600 with a band from 200 to 400 gives 0.5,
                // so the new range in 800 pixels is 0 .. 51200.
                const double s2 = static_cast<double>(unit_) * (right - left) / std::max(1, last_ - first_);
                const double a = first_ - left * unit_ / s2;
                const double b = (width() - right) * unit_ / s2 + last_;
                // A narrow band can give very large values, so they are limited while still
                // double, before the conversion to 32 bits.
                setView(static_cast<std::int32_t>(std::max(0.0, a)),
                        static_cast<std::int32_t>(std::min<double>(b, playedLength())));
            }
        }
        // Needed even when the range stays the same, to take the band off the screen. The zoom
        // mode remains on, so another band can follow at once.
        invalidateLanes();
        return;
    }
    case mouseOverviewLeft:
    case mouseOverviewRight:
        mouseMode_ = mouseNone;
        invalidateLanes();
        return;
    case mouseOverviewMove:
    case mouseLocator: mouseMode_ = mouseNone; return;
    default: return;
    }
}

void SampleDisplay::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (!ready_ || e->button() != Qt::LeftButton)
        return;
    const QPoint pos = e->position().toPoint();
    if (pos.y() <= overviewHeight) {
        if (loopMode() || !overviewBox().contains(QPoint(pos.x(), overviewBox().top())))
            return;
        // A double click on the box shows the whole sample and remembers the range; the next one,
        // if the whole is still shown, brings that range back.
        if (first_ == 0 && last_ == playedLength()) {
            setView(rememberedFirst_, rememberedLast_);
        } else {
            rememberedFirst_ = first_;
            rememberedLast_ = last_;
            setView(0, playedLength());
        }
        return;
    }
    if (recording() || markerDialog_)
        return;
    mouseMode_ = mouseNone;
    newMarkerAt(snap(positionAt(pos.x())));
}

void SampleDisplay::leaveEvent(QEvent*)
{
    if (mouseMode_ == mouseOverviewMove)
        mouseMode_ = mouseNone;
}

} // namespace kelvane
