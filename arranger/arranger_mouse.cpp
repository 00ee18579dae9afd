// The Arranger's mouse: selecting placed samples, dragging them in time and
// between tracks, the locator, the track locator and the RAM area with its
// margins, the zoom and selection bands, the bar display, double clicks and
// the texts and cursors shown while the mouse hovers. Every drag confines
// the pointer to the track area until its button is released.

#include "arranger/arranger_window.h"

#include "arrangement/engine_globals.h"
#include "arrangement/startup.h"
#include "arranger/cutter_link.h"
#include "arranger/sample_moves.h"
#include "controls/time_scroller.h"
#include "controls/time_window.h"
#include "platform/qt/menus.h"
#include "platform/qt/pictures.h"
#include "platform/qt/pointer_clip.h"
#include "resources/string_table.h"

#include <QCursor>

#include <algorithm>
#include <cstdlib>

namespace kelvane {
namespace {

// Client pixel rows, both ends included. The locator is caught in the first strip, and a press on
// an empty spot of the second can move the track locator.
constexpr int hdTop = 133;
constexpr int hdBottom = 174;
constexpr int sampleTracksTop = 224;
constexpr int sampleTracksBottom = 384;

bool inBarDisplay(QPoint pos) { return pos.y() >= 43 && pos.y() <= 63 && pos.x() >= 360 && pos.x() <= 446; }

// Counts four bytes to a frame, so 4,000,000 bytes give 1,000,000 frames. dragRamMargin takes this
// as the limit for the width of the RAM area.
std::int32_t lockedFrames() { return startUpState().ramPlaybackBytes / 4; }

// The text that names the status bar's field at `x`; -1 between the fields.
int statusFieldText(int x)
{
    // Both ends belong to a field. At x = 46, between 44 and 47, no field matches and the result
    // is -1.
    static const struct {
        int left, right, text;
    } fields[] = {{4, 44, texts::minutes},
                  {47, 87, texts::seconds},
                  {90, 130, texts::thousandths},
                  {145, 185, texts::bars},
                  {188, 228, texts::beats},
                  {243, 283, texts::numberOfSamples},
                  {289, 339, texts::actualFrequency},
                  {344, 635, texts::status}};
    for (const auto& f : fields)
        if (x >= f.left && x <= f.right)
            return f.text;
    return -1;
}

} // namespace

// Tells whether a time is within one pixel of a line. At 100 samples per pixel, a line at 5000 is
// caught from 4900 to 5100. A line outside the view cannot be caught, nor can a negative time.
bool ArrangerWindow::nearLine(std::int32_t time, std::int32_t line) const
{
    if (line < s_.view.viewStart || line > s_.view.viewEnd || time < 0)
        return false;
    // Subtracting as double keeps two distant positions from overflowing 32 bits.
    return std::abs(static_cast<double>(time) - line) <= s_.view.samplesPerPixel;
}

// Each drag mode set by a press calls this first. The pointer is given back by releasePointer in
// leftRelease and rightRelease, so a new drag mode needs both ends.
void ArrangerWindow::confineToTracks()
{
    confinePointer(client_, screenRect(client_, QPoint(53, 133), QPoint(632, 385)));
}

// Returns the first sample in the track's list whose span contains the time under the pointer,
// both ends included. Where samples overlap, list order therefore decides. Outside the tracks the
// result is null, which also keeps the array index from being negative.
PlacedSample* ArrangerWindow::hitSample(QPoint pos) const
{
    const std::int32_t t = xToTime(s_.view, pos.x());
    const int track = yToTrack(pos.y(), true, -1);
    if (track < 0 || t < 0)
        return nullptr;
    for (PlacedSample* p = currentArrangement().tracks[track].first; p; p = p->trackNext) {
        // A sample with no played length gets the width of one pixel, so it can still be clicked.
        // The sum is made in double to avoid overflow.
        const double end = p->playedLength > 0 ? static_cast<double>(p->startloc) + p->playedLength
                                               : static_cast<double>(p->startloc) + s_.view.samplesPerPixel;
        if (p->startloc <= t && t <= end)
            return p;
    }
    return nullptr;
}

void ArrangerWindow::setDragImages(bool on)
{
    // Only while fast redraw is off: with it on, the boxes are drawn as they are.
    m_.dragImages = on && !arrangerSwitches().fastRedraw;
    updateTrackArea();
}

// Prepares and repaints the Cutters of the selected samples. Several placements can share one
// window, so the windows already handled are remembered and the first selected placement stands
// for the rest.
void ArrangerWindow::refreshCutters()
{
    std::vector<void*> told;
    for (PlacedSample* p = currentArrangement().samples; p; p = p->next) {
        if (!p->selected || !p->cutterWindow || std::find(told.begin(), told.end(), p->cutterWindow) != told.end())
            continue;
        told.push_back(p->cutterWindow);
        preparePlacement(*p);
        repaintCutter(*p);
    }
}

// Keeps the stored position, the mirrored locator and the scroller in step, so changes should go
// through here. It does not limit the position: callers keep it between the RAM margins.
void ArrangerWindow::moveTrackLocatorTo(std::int32_t position)
{
    s_.trackLocator = position;
    mirrorLocator(position);
    scroller_->setTrackLocator(position);
    updateTrackArea();
}

// The locator is also held in the engine state and shown in the time window, so both are set here
// along with the scroller.
void ArrangerWindow::moveLocatorTo(std::int32_t position)
{
    s_.locator = engineState().globalLocator = position;
    mirrorLocator(position);
    scroller_->setLocator(position);
    timeWindow_->setLocator(position);
    updateTrackArea();
}

// Sets both margins together and keeps the track locator between them. With an area from 1000 to
// 5000, a track locator at 7000 is 6000 from the left and 2000 from the right, so it goes to 5000.
void ArrangerWindow::moveRamArea(std::int32_t left, std::int32_t right)
{
    s_.leftRamMargin = left;
    s_.rightRamMargin = right;
    // A track locator outside the area goes to the nearer margin.
    if (s_.trackLocator < left || s_.trackLocator > right) {
        // The differences are taken in 64 bits so they cannot overflow. On a tie the left margin
        // wins.
        const std::int32_t to = std::abs(static_cast<std::int64_t>(s_.trackLocator) - left) <=
                std::abs(static_cast<std::int64_t>(s_.trackLocator) - right)
            ? left
            : right;
        moveTrackLocatorTo(to);
    }
    scroller_->setMargins(left, right);
    updateTrackArea();
}

// Call this after samples or their selection change. The remove button follows whether there are
// samples, and mixing needs at least two selected. Without samples, the menu items listed here are
// left as they were.
void ArrangerWindow::setSampleItems()
{
    Arrangement& a = currentArrangement();
    const bool any = a.samples != nullptr;
    button(arrangerButton::remove)->setDisabled(!any);
    if (any)
        for (int id : {arrangerCommand::removeSample, arrangerCommand::deleteSample, arrangerCommand::duplicateSample,
                       arrangerCommand::exportSample, arrangerCommand::saveSample, arrangerCommand::spareSampleItem,
                       arrangerCommand::freezeSample})
            setMenuEnabled(id, true);
    setSampleButtons();
    int selected = 0;
    for (const PlacedSample* p = a.samples; p; p = p->next)
        selected += p->selected ? 1 : 0;
    button(arrangerButton::mix)->setDisabled(selected < 2);
}

// Needs a sample in m_.hit. A plain press leaves that sample alone selected, even if it was one of
// several. With Shift the others stay selected and the pressed one is toggled.
void ArrangerWindow::selectHit(bool shift)
{
    Arrangement& a = currentArrangement();
    if (!shift)
        for (PlacedSample* p = a.samples; p; p = p->next)
            p->selected = false;
    // How far into the sample it was grabbed: a press at 5300 on a sample starting at 5000 gives
    // 300. dragSamples uses it to keep the same point under the pointer.
    m_.grabOffset = m_.pressTime - m_.hit->startloc;
    int selected = 0;
    for (const PlacedSample* p = a.samples; p; p = p->next)
        selected += p->selected ? 1 : 0;
    // With exactly one sample selected, the pressed one ends up selected whichever it is, so Shift
    // cannot clear the last selection.
    m_.hit->selected = selected == 1 || !m_.hit->selected;
    updateTrackArea();
}

// Changes the bar values, up or down by the button used, and returns whether the click was in the
// display. A click between the two numbers, from x = 401 to 405, changes neither but still counts
// as handled.
bool ArrangerWindow::barDisplayClick(QPoint pos, bool up)
{
    if (!inBarDisplay(pos))
        return false;
    ArrangementGlobals& g = currentArrangement().globals;
    if (pos.x() <= 400) {
        // Goes up or down by one within 1 to 99.
        g.mtbar[0] = static_cast<std::int16_t>(std::clamp(g.mtbar[0] + (up ? 1 : -1), 1, 99));
    } else if (pos.x() >= 406) {
        // Doubles or halves, so the value steps through 1, 2, 4, 8 and 16. At the ends the clamp
        // holds it: 16 doubled is 32 and returns to 16, and 1 halved is 0 and returns to 1.
        const int d = up ? g.mtbar[1] * 2 : g.mtbar[1] / 2;
        g.mtbar[1] = static_cast<std::int16_t>(std::clamp(d, 1, 16));
    }
    timeWindow_->setTimeBase({g.mtfreq, g.mtbpm, g.mtbar[0], g.mtbar[1]});
    client_->update(QRect(QPoint(360, 43), QPoint(446, 63)));
    refreshGrid();
    return true;
}

// ---- presses --------------------------------------------------------------------

void ArrangerWindow::mousePressed(QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    // All four mouse handlers drop their events during playback.
    if (s_.playing)
        return;
    if (button == Qt::LeftButton)
        leftPress(pos, modifiers);
    else if (button == Qt::RightButton)
        rightPress(pos, modifiers);
}

// Records where the press fell, then picks the drag mode by the first test that matches. The lines
// come before the sample beneath them, so a margin or locator lying over a sample can still be
// grabbed.
void ArrangerWindow::leftPress(QPoint pos, Qt::KeyboardModifiers modifiers)
{
    const int x = pos.x();
    const int y = pos.y();
    m_.ctrlAtPress = modifiers & Qt::ControlModifier;
    m_.buttonDown = true;
    m_.mouseTime = m_.pressTime = xToTime(s_.view, x);
    m_.pressTrack = yToTrack(y, true, -1);
    m_.hit = hitSample(pos);
    if (x >= trackAreaLeft && x <= trackAreaRight && y > trackAreaTop && y < trackAreaBottom) {
        const std::int32_t t = m_.mouseTime;
        // With the zoom tool on, a press in the track area starts the band, whatever lies under
        // it.
        if (s_.zoomInTool) {
            confineToTracks();
            m_.bandLeft = m_.bandRight = x;
            m_.bandTop = m_.bandBottom = y;
            client_->setCursor(loadCursor(QStringLiteral("A_ZOOMIN_CUR")));
            m_.mode = DragMode::zoomBand;
        } else if (nearLine(t, s_.locator) && y >= hdTop && y <= hdBottom) {
            confineToTracks();
            m_.mode = DragMode::locator;
        } else if (nearLine(t, s_.leftRamMargin)) {
            confineToTracks();
            m_.mode = DragMode::moveByLeftMargin;
        } else if (nearLine(t, s_.rightRamMargin)) {
            confineToTracks();
            m_.mode = DragMode::moveByRightMargin;
        } else if (nearLine(t, s_.trackLocator)) {
            confineToTracks();
            m_.mode = DragMode::trackLocator;
        } else if (m_.hit) {
            selectHit(modifiers & Qt::ShiftModifier);
            confineToTracks();
            m_.mode = DragMode::sample;
            // Set at the first real movement, so that a plain click does not make leftRelease
            // refresh the Cutters.
            m_.sampleMoved = false;
        } else if (t >= s_.leftRamMargin && t <= s_.rightRamMargin && y >= sampleTracksTop && y <= sampleTracksBottom) {
            // On an empty spot inside the RAM area the track locator jumps to the press and is
            // dragged from there.
            moveTrackLocatorTo(t);
            confineToTracks();
            m_.mode = DragMode::trackLocator;
        } else if (y >= hdTop && y <= hdBottom) {
            moveLocatorTo(t);
            confineToTracks();
            m_.mode = DragMode::locator;
        }
    }
    barDisplayClick(pos, false);
    // A grabbed sample shows its own position, including quantloc. Otherwise the counter shows the
    // mouse time, held at zero because the pointer can stand for a negative time.
    s_.counterPosition =
        m_.mode == DragMode::sample && m_.hit ? m_.hit->startloc + m_.hit->quantloc : std::max(0, m_.mouseTime);
    updateCounters();
    setSampleItems();
}

// Handles the first match of bar display, RAM margin and sample; an empty spot in the tracks
// starts a selection band. A margin caught here is resized, while the left button moves the whole
// area by it.
void ArrangerWindow::rightPress(QPoint pos, Qt::KeyboardModifiers modifiers)
{
    if (barDisplayClick(pos, true))
        return;
    const int x = pos.x();
    const int y = pos.y();
    const std::int32_t t = xToTime(s_.view, x);
    const bool inTracks = x >= trackAreaLeft && x <= trackAreaRight && y > trackAreaTop && y < trackAreaBottom;
    const bool realTime = arrangerSwitches().realTimeMix;
    // A RAM margin caught is dragged, unless the mix is made in real time.
    auto catchMargin = [&](int refusedText, DragMode mode, int text) {
        // With the real-time mix on, moveSelection stretches the margins over the whole length as
        // it grows, so dragging one is refused.
        if (realTime) {
            showStatusText(refusedText, true);
            return;
        }
        confineToTracks();
        m_.mode = mode;
        showStatusText(text);
    };
    if (inTracks && nearLine(t, s_.leftRamMargin)) {
        catchMargin(texts::cannotChangeLeftRam, DragMode::resizeLeftMargin, texts::changeLeftRam);
        return;
    }
    if (inTracks && nearLine(t, s_.rightRamMargin)) {
        catchMargin(texts::cannotChangeRightRam, DragMode::resizeRightMargin, texts::changeRightRam);
        return;
    }
    Arrangement& a = currentArrangement();
    if (!a.samples || !inTracks)
        return;
    PlacedSample* clicked = hitSample(pos);
    if (clicked) {
        // The count covers the whole arrangement. With exactly one sample selected, the settings
        // of the clicked sample open; otherwise the group volume is adjusted.
        int selected = 0;
        for (const PlacedSample* p = a.samples; p; p = p->next)
            selected += p->selected ? 1 : 0;
        if (selected == 1)
            openSampleSettings(*clicked);
        else
            adjustGroupVolume();
        return;
    }
    m_.hit = nullptr;
    // Without Shift the old selection is cleared first. With Shift it is kept and the band adds to
    // it.
    if (!(modifiers & Qt::ShiftModifier)) {
        for (PlacedSample* p = a.samples; p; p = p->next)
            if (p->selected && !m_.hit)
                m_.hit = p;
        for (PlacedSample* p = a.samples; p; p = p->next)
            p->selected = false;
    }
    m_.bandLeft = m_.bandRight = x;
    m_.bandTop = m_.bandBottom = y;
    confineToTracks();
    m_.mode = DragMode::selectionBand;
    updateTrackArea();
}

// ---- moves ------------------------------------------------------------------------

void ArrangerWindow::mouseMoved(QPoint pos, Qt::KeyboardModifiers modifiers)
{
    if (s_.playing)
        return;
    const int x = pos.x();
    const int y = pos.y();
    m_.mouseTime = xToTime(s_.view, x);
    m_.mouseTrack = s_.currentTrack = yToTrack(y, true, m_.mouseTrack);

    // Samples move before the switch below, whose sample case is therefore empty, and before the
    // counter is read from the new position.
    if (m_.mode == DragMode::sample && m_.mouseTrack != -1 && m_.hit && m_.mouseTime >= 0)
        dragSamples(x, modifiers);
    if (s_.zoomInTool && m_.mode == DragMode::none)
        client_->setCursor(loadCursor(QStringLiteral("A_ZOOMIN_CUR")));

    // Over the status bar only the field under the mouse is named.
    if (y >= 418 && y <= 437) {
        if (const int text = statusFieldText(x); text >= 0)
            showStatusText(text);
        return;
    }

    const std::int32_t t = m_.mouseTime;
    const QCursor hand = loadCursor(QStringLiteral("A_HAND_CUR"));
    switch (m_.mode) {
    case DragMode::zoomBand:
    case DragMode::selectionBand: dragBand(pos); break;
    case DragMode::locator:
        // Near an edge of the track area the view scrolls instead. If the scroll took place, this
        // move is used up; if it did not, the locator follows the pointer as usual.
        if (x <= 71 ? scrollLeft() : x > 610 ? scrollRight() : false)
            break;
        client_->setCursor(hand);
        if (t >= 0)
            moveLocatorTo(t);
        break;
    case DragMode::trackLocator:
        client_->setCursor(hand);
        showStatusText(texts::movingTrackLocator);
        if (x <= 71 ? scrollLeft() : x > 610 ? scrollRight() : false)
            break;
        // The clamp keeps the track locator inside the RAM area however far the pointer goes.
        if (t >= 0)
            moveTrackLocatorTo(std::clamp(t, s_.leftRamMargin, s_.rightRamMargin));
        break;
    case DragMode::resizeLeftMargin:
    case DragMode::resizeRightMargin:
        if (t >= 0)
            dragRamMargin(t);
        break;
    case DragMode::moveByLeftMargin:
        if (t < 0)
            break;
        client_->setCursor(hand);
        dragRamAreaStart(t);
        break;
    case DragMode::moveByRightMargin:
        if (t < 0)
            break;
        showStatusText(texts::movingRamArea);
        client_->setCursor(hand);
        dragRamAreaEnd(t);
        break;
    case DragMode::sample: break;
    case DragMode::none:
        if (const PlacedSample* under = hitSample(pos))
            showStatusText((under->freeze ? "[frozen] Sample: " : "Sample: ") + under->name);
        break;
    }
    // Runs after the switch so that the text and cursor for a line under the pointer replace those
    // set there.
    hoverTexts(pos);

    // While a sample is dragged the counter follows the sample, which may sit on the grid, and not
    // the pointer. At a negative time outside such a drag the counter keeps its last value.
    if (m_.mode == DragMode::sample && m_.hit)
        s_.counterPosition = m_.hit->startloc + m_.hit->quantloc;
    else if (m_.mouseTime >= 0)
        s_.counterPosition = m_.mouseTime;
    timeWindow_->showPosition(s_.counterPosition, false);
    updateCounters();
}

// Turns the pointer's distance from the press point into a shift in frames and tracks and hands it
// to moveSelection. The press point is then reset to where the grabbed sample landed, so the next
// move counts from there.
void ArrangerWindow::dragSamples(int x, Qt::KeyboardModifiers modifiers)
{
    bool scrolled = false;
    if (x < 72)
        scrolled = scrollLeft();
    else if (x > 610)
        scrolled = scrollRight();
    // The press point is not reset here, so the next move that does not scroll also covers the
    // distance scrolled.
    if (scrolled) {
        setDragImages(true);
        return;
    }
    if (!m_.sampleMoved) {
        m_.sampleMoved = true;
        // A Shift press may have just unselected the grabbed sample. It is selected again so that
        // it moves with the others.
        if (!m_.hit->selected)
            m_.hit->selected = true;
        setDragImages(true);
    }
    std::int32_t delta = 0;
    const GridBase grid = gridBase();
    const std::int32_t d = m_.mouseTime - m_.pressTime;
    if (grid.quantsPerBeat > 0) {
        // Rightwards only after a whole grid step, leftwards at once;
        // a move straight up or down keeps the time.
        const std::int32_t step = gridStepFrames(grid);
        // With a step of 1000, a distance of 2300 gives 2000, 900 gives 0 and -1500 gives -1000.
        // From -1000 to -1 the request is a single frame to the left, and moveSelection passes the
        // grid along in its rules.
        if (d > 0 || d < -step)
            delta = d - d % step;
        else if (d < 0)
            delta = -1;
    } else if (!m_.ctrlAtPress && !(modifiers & Qt::ControlModifier)) {
        // With no grid, Ctrl held at the press or now leaves the shift at zero, so the samples
        // change tracks but keep their time.
        delta = d;
    }
    const int tracks = m_.mouseTrack - m_.pressTrack;
    if (delta != 0 || tracks != 0)
        moveSelection(delta, tracks, true);
    // If the grabbed sample did not move, or moved less than asked, the rest of the distance stays
    // for the next event. With a grab offset of 300 and a start now at 8000, the press time
    // becomes 8300.
    m_.pressTrack = m_.hit->tracknr;
    m_.pressTime = m_.hit->startloc + m_.grabOffset;
}

void ArrangerWindow::dragBand(QPoint pos)
{
    const int x = pos.x();
    const int y = pos.y();
    if (m_.mode == DragMode::zoomBand)
        client_->setCursor(Qt::SizeHorCursor);
    if (x <= trackAreaLeft || x >= trackAreaRight)
        return;
    // Keeps bandLeft at or below bandRight whichever way the pointer goes. From a press at 200,
    // moving to 260 gives 200 to 260, and moving to 150 gives 150 to 200. The rows below work the
    // same way.
    if (m_.bandLeft < x)
        m_.bandRight = x;
    else
        m_.bandLeft = x;
    if (m_.bandTop < y)
        m_.bandBottom = y;
    else
        m_.bandTop = y;
    // The scroller shows the range while the band is drawn; zoomToRange is called later, in
    // leftRelease.
    if (m_.mode == DragMode::zoomBand)
        scroller_->setView(xToTime(s_.view, m_.bandLeft), xToTime(s_.view, m_.bandRight));
    updateTrackArea();
}

// Moves one margin while the other stays, limiting the width by lockedFrames and keeping the
// margins at least the whole samples of one pixel apart. The sound must be mixed again after any
// such change, hence the flag.
void ArrangerWindow::dragRamMargin(std::int32_t t)
{
    engineState().remixNeeded = true;
    const std::int32_t limit = lockedFrames();
    const auto spp = static_cast<std::int32_t>(s_.view.samplesPerPixel);
    if (m_.mode == DragMode::resizeLeftMargin) {
        std::int32_t left =
            std::abs(static_cast<std::int64_t>(t) - s_.rightRamMargin) < limit ? t : s_.rightRamMargin - limit;
        // With the right margin at 100000, a limit of 40000 and 100 samples per pixel, a pointer
        // at 30000 gives 60000, and one at 99950 gives 99900.
        s_.leftRamMargin = std::max(0, std::min(left, s_.rightRamMargin - spp));
        scroller_->setMargins(s_.leftRamMargin, s_.rightRamMargin);
        // The left margin pushes the track locator ahead of it, so the locator does not fall
        // outside the area.
        if (s_.trackLocator < s_.leftRamMargin)
            moveTrackLocatorTo(s_.leftRamMargin);
    } else {
        std::int32_t right =
            std::abs(static_cast<std::int64_t>(t) - s_.leftRamMargin) < limit ? t : s_.leftRamMargin + limit;
        s_.rightRamMargin = std::max(right, s_.leftRamMargin + spp);
        scroller_->setMargins(s_.leftRamMargin, s_.rightRamMargin);
        if (s_.trackLocator > s_.rightRamMargin)
            moveTrackLocatorTo(s_.leftRamMargin);
    }
    updateTrackArea();
}

// Moves the whole area by its left margin, keeping its width. The start stays at or after the
// view's start, unless the end would pass maxLength: with a width of 4000 and a length of 10000, a
// pointer at 8000 gives 6000 to 10000.
void ArrangerWindow::dragRamAreaStart(std::int32_t t)
{
    const std::int32_t width = s_.rightRamMargin - s_.leftRamMargin;
    std::int32_t start = std::max(t, s_.view.viewStart);
    std::int32_t end = start + width;
    if (end > s_.maxLength) {
        end = s_.maxLength;
        start = std::max(0, end - width);
    }
    moveRamArea(start, end);
}

// Here the pointer sets the end. With a width of 4000, a pointer at 3000 would put the start at
// -1000, so the area becomes 0 to 4000.
void ArrangerWindow::dragRamAreaEnd(std::int32_t t)
{
    const std::int32_t width = s_.rightRamMargin - s_.leftRamMargin;
    std::int32_t end = t;
    std::int32_t start = end - width;
    if (start < 0) {
        start = 0;
        end = width;
    }
    moveRamArea(start, end);
}

// Names the line under the pointer and shows the sizing cursor for it, except while that line is
// itself being dragged, when the hand cursor from mouseMoved stays.
void ArrangerWindow::hoverTexts(QPoint pos)
{
    const int y = pos.y();
    const std::int32_t t = m_.mouseTime;
    bool sizing = false;
    if (y >= hdTop && y <= 214 && nearLine(t, s_.locator)) {
        sizing = m_.mode != DragMode::locator;
        showStatusText(texts::locator);
    } else if (y >= sampleTracksTop && y <= sampleTracksBottom) {
        if (nearLine(t, s_.trackLocator)) {
            sizing = m_.mode != DragMode::trackLocator;
            showStatusText(texts::trackLocator);
        } else if (nearLine(t, s_.leftRamMargin)) {
            sizing = m_.mode != DragMode::moveByLeftMargin && m_.mode != DragMode::resizeLeftMargin;
            showStatusText(texts::leftRamMargin);
        } else if (nearLine(t, s_.rightRamMargin)) {
            sizing = m_.mode != DragMode::moveByRightMargin && m_.mode != DragMode::resizeRightMargin;
            showStatusText(texts::rightRamMargin);
        }
    }
    if (sizing)
        client_->setCursor(Qt::SizeHorCursor);
    else if (m_.mode == DragMode::none)
        client_->setCursor(s_.zoomInTool ? loadCursor(QStringLiteral("A_ZOOMIN_CUR")) : QCursor());
}

// ---- releases and double clicks -------------------------------------------------

void ArrangerWindow::mouseReleased(QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers)
{
    if (s_.playing)
        return;
    if (button == Qt::LeftButton) {
        // The press has already changed the bar values. The open Cutters of selected samples are
        // refreshed and the arrangement is marked modified here, on release, with either button.
        if (inBarDisplay(pos)) {
            refreshCutters();
            s_.modified = true;
        }
        leftRelease();
    } else if (button == Qt::RightButton) {
        if (inBarDisplay(pos)) {
            refreshCutters();
            s_.modified = true;
        }
        rightRelease();
    }
}

void ArrangerWindow::leftRelease()
{
    if (m_.mode == DragMode::sample && m_.sampleMoved) {
        setDragImages(false);
        refreshCutters();
    }
    // The mode is kept aside because it is reset before the zoom band is examined. The two resize
    // modes and the selection band belong to the right button, so they are left for rightRelease
    // to end.
    const DragMode was = m_.mode;
    m_.ctrlAtPress = false;
    m_.buttonDown = false;
    m_.sampleMoved = false;
    if (was != DragMode::resizeLeftMargin && was != DragMode::resizeRightMargin && was != DragMode::selectionBand)
        m_.mode = DragMode::none;
    releasePointer();
    // The zoom tool works for one press: it is switched off here whether or not a band was drawn.
    // A band without width does not zoom.
    if (s_.zoomInTool) {
        s_.zoomInTool = false;
        button(arrangerButton::zoomIn)->setPressed(false);
        client_->setCursor(QCursor());
        if (was == DragMode::zoomBand && m_.bandRight != m_.bandLeft) {
            const ViewRange before = s_.view;
            const auto timeOf = [&before](int x) {
                // Turns a pixel into a time. At 100 samples per pixel and a view starting at 5000,
                // a point 50 pixels into the track area is at 10000.
                return static_cast<std::int32_t>((x - trackAreaLeft) * before.samplesPerPixel + before.viewStart);
            };
            zoomToRange(timeOf(m_.bandLeft), timeOf(m_.bandRight));
            button(arrangerButton::zoomOut)->setDisabled(false);
        }
        updateTrackArea();
        refreshGrid();
    }
    setSampleItems();
}

void ArrangerWindow::rightRelease()
{
    Arrangement& a = currentArrangement();
    // Ends the selection band or a margin resize. The margins were already set during the drag, so
    // for a resize there is just the pointer and the mode to reset.
    if (m_.mode == DragMode::selectionBand) {
        releasePointer();
        m_.mode = DragMode::none;
        const auto timeOf = [this](int x) {
            return static_cast<std::int32_t>((x - trackAreaLeft) * s_.view.samplesPerPixel + s_.view.viewStart);
        };
        const std::int32_t t1 = timeOf(m_.bandLeft);
        const std::int32_t t2 = timeOf(m_.bandRight);
        const int top = yToTrack(m_.bandTop, false, m_.mouseTrack);
        const int bottom = yToTrack(m_.bandBottom, false, m_.mouseTrack);
        // A sample needs to overlap the band, not lie within it. For a band from 1000 to 2000, one
        // from 500 to 1200 is taken, but one starting at 2000 is not. Samples already selected
        // stay so.
        for (PlacedSample* p = a.samples; p; p = p->next)
            if (t1 < p->startloc + p->playedLength && p->startloc < t2 && p->tracknr >= std::min(top, bottom) &&
                p->tracknr <= std::max(top, bottom))
                p->selected = true;
        // If the band caught nothing and nothing was selected before, the first sample is
        // selected, so an arrangement with samples does not end up without a selection.
        bool any = false;
        for (const PlacedSample* p = a.samples; p; p = p->next)
            any = any || p->selected;
        if (a.samples && !any)
            a.samples->selected = true;
        setSampleItems();
        updateTrackArea();
    } else if (m_.mode == DragMode::resizeLeftMargin || m_.mode == DragMode::resizeRightMargin) {
        releasePointer();
        m_.mode = DragMode::none;
    }
}

// Opens the Cutter of a sample, or zooms to the RAM area from one of its margins. Qt reports the
// second press of a quick pair as a double click, so the bar display is handled here too and fast
// clicking still counts.
void ArrangerWindow::mouseDoubleClicked(QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers)
{
    if (s_.playing)
        return;
    if (button == Qt::RightButton) {
        if (barDisplayClick(pos, true))
            refreshCutters();
        return;
    }
    if (button != Qt::LeftButton)
        return;
    m_.buttonDown = true;
    if (PlacedSample* p = hitSample(pos)) {
        preparePlacement(*p);
        openCutter(*p);
        return;
    }
    if (barDisplayClick(pos, false))
        return;
    const std::int32_t t = xToTime(s_.view, pos.x());
    // The area must be longer than a thousandth of the rate, which at 44100 is 44 frames, so that
    // the zoom does not close in on almost nothing.
    if ((nearLine(t, s_.leftRamMargin) || nearLine(t, s_.rightRamMargin)) &&
        s_.rightRamMargin - s_.leftRamMargin > currentArrangement().globals.mtfreq / 1000)
        zoomToRange(s_.leftRamMargin, s_.rightRamMargin);
}

// ---- moving the selection -----------------------------------------------------------

bool ArrangerWindow::moveSelection(std::int32_t deltaFrames, int deltaTracks, bool dragging)
{
    Arrangement& a = currentArrangement();
    // The grid, snapping and overlap tolerance go to moveSelectedSamples, which does the move and
    // reports the outcome. Results other than moved return false, before the saved state, the
    // counter and the view are touched.
    MoveRules rules;
    rules.grid = gridBase();
    rules.snapToSample = arrangerSwitches().snapToSample;
    rules.tolerance = engineState().overlapTolerance;
    const SelectionMove m = moveSelectedSamples(a, deltaFrames, deltaTracks, rules, s_.maxLength);
    if (dragging)
        setDragImages(true);
    updateTrackArea();
    switch (m.result) {
    case SelectionMove::Result::nothing: return false;
    case SelectionMove::Result::frozen:
        if (m.taken.size() > 1)
            showStatusText(texts::sampleFrozen);
        else
            showStatusText("sample " + m.frozen->name + " is frozen", true);
        return false;
    case SelectionMove::Result::refused: showStatusText(texts::invalidPosition, true); return false;
    case SelectionMove::Result::moved: break;
    }
    bool first = true;
    for (PlacedSample* p : m.taken) {
        if (p->infoDialog && sampleMoved)
            sampleMoved(*p);
        if (p->cutterWindow) {
            // Samples on hdTrack go by the locator, the others by the track locator. The Cutter is
            // told the position from the sample's start: a locator at 7000 over a sample starting
            // at 5000 gives 2000. A locator outside the played part is not passed on.
            const std::int32_t at = p->tracknr == hdTrack ? s_.locator : s_.trackLocator;
            if (p->startloc <= at && at <= p->startloc + p->playedLength)
                cutterLocatorMoved(*p, at - p->startloc);
        }
        // The arrangement grows when a sample ends beyond it. With a length of 10000, an end at
        // 10001 still fits, while an end at 10500 makes the length 10501. With the real-time mix
        // on, the margins are stretched to match.
        if (p->startloc + p->playedLength > s_.maxLength + 1) {
            s_.maxLength = p->startloc + p->playedLength + 1;
            scroller_->setMaxLength(s_.maxLength);
            if (arrangerSwitches().realTimeMix) {
                s_.leftRamMargin = 0;
                s_.rightRamMargin = s_.maxLength;
                scroller_->setMargins(s_.leftRamMargin, s_.rightRamMargin);
            }
            button(arrangerButton::zoomOut)->setDisabled(false);
        }
        // The view turns at most one page for a move, however many samples were taken, and does so
        // when the moved group lies wholly to one side of it.
        if (first) {
            first = false;
            if (s_.view.viewStart > m.latest)
                pageLeft();
            else if (s_.view.viewEnd < m.earliest)
                pageRight();
        }
    }
    // A lone sample shows its end in the counter. During a drag, mouseMoved then replaces this
    // with its start plus quantloc.
    if (m.taken.size() == 1) {
        showStatusText(m.taken.front()->name);
        s_.counterPosition = m.taken.front()->startloc + m.taken.front()->playedLength;
        updateCounters();
    }
    setMenuEnabled(arrangerCommand::saveAs, true);
    s_.modified = true;
    return true;
}

} // namespace kelvane
