// Editing in the sample display: the right button selects, resizes and
// undeletes blocks and drags markers, the left button places flags and
// copied or moved blocks, and the results of the block and marker dialogs
// are applied to the sample's cut list, envelope and named positions.

#include "cutter/sample_display.h"

#include "arrangement/arrangement.h"
#include "arrangement/switches.h"
#include "cutter/block_dialog.h"
#include "cutter/cutter_window.h"
#include "platform/qt/pictures.h"
#include "resources/string_table.h"
#include "script/cut_edit.h"
#include "script/message_boxes.h"

#include <QApplication>
#include <QMouseEvent>

#include <algorithm>
#include <climits>

namespace kelvane {
namespace {

std::string tableText(int number) { return std::string(stringTableText(number)); }

// The partner test lets callers that pass this check follow `partner` without a null test of their
// own.
bool isBracketKind(const CutNode* n) { return n && n->partner && (n->open || n->close); }

// Whether the press at `p` catches the position `a`, `c` frames either side.
bool isNear(std::int32_t p, std::int32_t a, std::int32_t c) { return std::abs(static_cast<std::int64_t>(p) - a) <= c; }

} // namespace

// Finds the block a press at `t` means. A loop around `t` comes first and gives its whole played
// range; otherwise an opening or closing bracket within catching distance gives the range between
// the pair. When neither fits, `found` stays unset.
SampleDisplay::FoundBlock SampleDisplay::blockAt(std::int32_t t) const
{
    FoundBlock b;
    if (CutNode* loop = loopAt(sample_, t)) {
        b.found = true;
        b.start = loop->time;
        b.end = loop->partner->time;
        b.name = loop->name;
        b.node = loop;
        b.loops = loop->count;
        return b;
    }
    // The distance is fixed in pixels, so in frames it grows as the view is zoomed out.
    const std::int32_t c = view().framesIn(catchPixels);
    CutNode* n = sample_.nodeAt(t);
    auto near = [&](const CutNode* m) {
        return m && m != sample_.tail() && std::abs(static_cast<std::int64_t>(m->time) - t) <= c && isBracketKind(m);
    };
    // The bracket may lie on either side of the press, so when the node that nodeAt gives does not
    // fit, its successor is tried.
    if (!near(n))
        n = n ? n->next : nullptr;
    if (!near(n))
        return b;
    // Either bracket may have been caught; the range is always built from the opening one. The
    // name may sit on just one of the pair, so the partner's serves when the opening one has none.
    CutNode* opening = n->open ? n : n->partner;
    b.found = true;
    b.start = opening->time;
    b.end = opening->partner->time;
    b.name = opening->name.empty() ? opening->partner->name : opening->name;
    b.node = opening;
    return b;
}

void SampleDisplay::selectionChanged()
{
    if (blockDialog_)
        blockDialog_->showPositions();
    // While the player is running, its loop range follows the selection. The test on `start` keeps
    // out the cleared selection, whose two ends are both -100.
    if (!standardIdle() && block_.start >= 0 && block_.start != block_.end)
        moveLoopRange(block_.start, block_.end);
    invalidateLanes();
}

// Common end of edits that change the played length. The view is pulled back inside the sample:
// with a view of 8000 to 10000 and a new length of 6000, last_ becomes 6000, first_ now lies
// behind it and returns to 0.
void SampleDisplay::editsChanged(bool notifyLength)
{
    refreshMarkers(sample_);
    last_ = std::min(last_, playedLength());
    if (first_ >= last_)
        first_ = 0;
    cutter_->setModified();
    // The main window hears `saved` so that the placements of this sample take the new length.
    if (notifyLength)
        cutter_->notifyMain(cutterEvent::saved);
    invalidateLanes();
}

void SampleDisplay::showMarkerLine(bool on, std::int32_t time)
{
    markerLine_ = on;
    markerLineTime_ = time;
    update();
}

// ---- the right button ---------------------------------------------------------

void SampleDisplay::lanesRightPress(QPoint pos)
{
    // The tests below run in a fixed order and the first that fits takes the press: the marker
    // being edited, the selection, a deletion, a block, and last a new selection.
    mouseMode_ = mouseNone;
    const std::int32_t p = positionAt(pos.x());
    const std::int32_t c = view().framesIn(catchPixels);
    if (grabEditedMarker(p) || pressOnSelection(p, c))
        return;
    // pressOnSelection returns false for a press on an edge too, having only set the mode, so the
    // mode is tested here. An open block dialog also ends the press here, which keeps its block
    // from being replaced.
    if (blockDialog_ || mouseMode_ == mouseStartEdge || mouseMode_ == mouseEndEdge)
        return;
    if (restoreDeletionNear(p, c))
        return;
    // A block under the press is selected; else a new selection starts.
    const FoundBlock b = blockAt(p);
    if (b.found) {
        block_.start = b.start;
        block_.end = b.end;
        block_.name = b.name.empty() ? "untitled" : b.name;
        block_.node = b.node;
        block_.loops = b.loops;
        selectionChanged();
        return;
    }
    // The fresh descriptor has no node, so dragging the new selection leaves the cut list alone
    // until it is given an action.
    block_ = BlockDescriptor{};
    block_.start = std::max(0, snap(p));
    block_.end = block_.start + 1;
    mouseMode_ = mouseEndEdge;
    resizeSelection(snap(p));
}

// Starts dragging the marker whose dialog is open; other markers are not caught. The entry leaves
// the list for the length of the drag and is kept in `dragged_`, from which lanesRightRelease adds
// it again at the new place.
bool SampleDisplay::grabEditedMarker(std::int32_t p)
{
    if (!markerDialog_ || !marker_.current)
        return false;
    const NameHit hit = nameAt(p);
    const NamedPosition* np = sample_.positions.find(marker_.currentName);
    if (hit.position != marker_.position || !np)
        return false;
    mouseMode_ = mouseMarkerDrag;
    dragged_ = *np;
    sample_.positions.remove(marker_.currentName);
    refreshMarkers(sample_);
    showMarkerLine(true, marker_.position);
    setCursor(Qt::SizeHorCursor);
    invalidateLanes();
    return true;
}

// True means the press is used up. With a selection of 1000 to 5000 and a catch of 40 frames, a
// press at 3000 opens the dialog, while one at 1030 takes the start edge and returns false. An
// edge scrolled out of view does not count for the inside test, so a press near it still opens the
// dialog.
bool SampleDisplay::pressOnSelection(std::int32_t p, std::int32_t c)
{
    const bool selected = block_.start != block_.end && block_.start >= 0;
    const bool startVisible = block_.start >= first_ && block_.start <= last_;
    const bool endVisible = block_.end >= first_ && block_.end <= last_;
    // Inside the selection: its dialog.
    if (selected && p > block_.start && p < block_.end && !(startVisible && isNear(p, block_.start, c)) &&
        !(endVisible && isNear(p, block_.end, c))) {
        if (!blockDialog_) {
            openBlockDialog();
            mouseMode_ = mouseBlockDialog;
        }
        return true;
    }
    // On an edge: resizing.
    if (selected) {
        // The end edge is tested first, so it wins when the selection is so short that both edges
        // are within reach.
        if (isNear(p, block_.end, c))
            mouseMode_ = mouseEndEdge;
        else if (isNear(p, block_.start, c))
            mouseMode_ = mouseStartEdge;
    }
    return false;
}

// Undeletes the region whose cut lies near `p`, selects it and opens its dialog. Returns false,
// with the cut list as it was, when there is no such cut.
bool SampleDisplay::restoreDeletionNear(std::int32_t p, std::int32_t c)
{
    CutNode* n = sample_.nodeAt(p);
    if (n == sample_.head() || !isNear(p, n->time, c))
        n = n->next;
    if (!n || n == sample_.tail() || n == sample_.head() || !isNear(p, n->time, c))
        return false;
    if (!n->labelText)
        n->labelText = std::to_string(n->time);
    // A deletion jumps forward from ifloc to setloc; one that jumps backward is not a region to
    // bring back.
    if (n->labelKind != labelDeletion || n->ifloc > n->setloc)
        return false;
    const std::int32_t before = playedLength();
    const std::int32_t start = n->time;
    // The length of the removed region is setloc - ifloc: a cut at time 3000 that jumps from 3000
    // to 5000 comes back as the block 3000 to 5000.
    const std::int32_t end = saturateTime(static_cast<std::int64_t>(start) + n->setloc - n->ifloc);
    block_ = BlockDescriptor{};
    block_.name = n->name.empty() ? "untitled" : n->name;
    removeNode(sample_, n);
    recomputeTimes(sample_);
    // The envelope points behind the cut move by the frames regained. That is why the old length
    // is taken before the node goes, and the new one only after recomputeTimes.
    sample_.volumes.shiftVolumes(start, playedLength() - before, sample_.sampleInfo.quantloc, playedLength());
    block_.start = start;
    block_.end = end;
    editsChanged(true);
    openBlockDialog();
    mouseMode_ = mouseBlockDialog;
    return true;
}

// Moves the edge named by mouseMode_ to `p`. When one edge is dragged past the other they change
// roles: with 1000 to 2000 and the end dragged to 800, the old start becomes the end and the
// result is 800 to 1000.
void SampleDisplay::resizeSelection(std::int32_t p)
{
    if (block_.start > block_.end)
        std::swap(block_.start, block_.end);
    if (mouseMode_ == mouseEndEdge && p < block_.start) {
        block_.end = block_.start;
        mouseMode_ = mouseStartEdge;
    } else if (mouseMode_ == mouseStartEdge && p > block_.end) {
        block_.start = block_.end;
        mouseMode_ = mouseEndEdge;
    }
    CutNode* node = block_.node;
    // Only plain named blocks can be resized by dragging; a node of another kind, such as a loop,
    // ends the drag.
    if (node && node->labelKind != labelN) {
        mouseMode_ = mouseNone;
        return;
    }
    if (arrangerSwitches().snapToMarker) {
        // An edge dragged onto another block stops one frame short of it.
        const FoundBlock other = blockAt(p);
        if (other.found && other.node != node) {
            // With a selection starting at 1000 and another block at 5000 to 7000, the end stops
            // at 4999. If the other block starts at or before the selection, as 500 to 9000 does,
            // the end stops inside it at 8999. The start edge mirrors this.
            if (mouseMode_ == mouseEndEdge)
                p = other.start > block_.start ? other.start - 1 : other.end - 1;
            else
                p = other.end < block_.end ? other.end + 1 : other.start + 1;
        }
    }
    if (mouseMode_ == mouseEndEdge)
        block_.end = std::min(p, playedLength());
    else
        block_.start = std::max(0, p);
    // A named block's brackets cannot just be moved: both are removed and the naming action makes
    // a new pair at the new edges. The node must be cleared first, or nameBlock would rename the
    // removed one instead.
    if (node && node->partner && (node->time != block_.start || node->partner->time != block_.end)) {
        CutNode* partner = node->partner;
        removeNode(sample_, partner);
        removeNode(sample_, node);
        recomputeTimes(sample_);
        block_.node = nullptr;
        BlockDescriptor named = block_;
        named.action = blockAction::name;
        applyBlockAction(named);
    }
    selectionChanged();
}

void SampleDisplay::lanesRightMove(QPoint pos)
{
    const std::int32_t p = positionAt(std::max(0, pos.x()));
    if (mouseMode_ == mouseMarkerDrag) {
        const ArrangementGlobals& a = currentArrangement().globals;
        const CutterGrid grid = cutterGrid(a.mtfreq, a.mtbpm, a.mtbar[0], a.mtbar[1], a.quantsperbeat);
        // Grid snapping may give a position outside the sample, so the clamp comes last and keeps
        // the marker on a played frame.
        const std::int32_t t =
            std::clamp(arrangerSwitches().snapToGrid ? gridPosition(grid, p, recordedPlacementStart(&sample_)) : p, 0,
                       std::max(0, playedLength() - 1));
        marker_.position = t;
        showMarkerLine(true, t);
        // With no selection the loop range shrinks to the marker's position; a selection keeps its
        // own range.
        if (block_.start == block_.end)
            moveLoopRange(t, t);
        if (markerDialog_)
            markerDialog_->showPosition();
        return;
    }
    resizeSelection(snap(p));
}

void SampleDisplay::lanesRightRelease()
{
    if (mouseMode_ == mouseMarkerDrag) {
        showMarkerLine(false, 0);
        // Named positions are stored as places in the source, not as played times, so the time is
        // translated through the cuts.
        const std::int32_t source = sample_.sourceAt(marker_.position);
        if (!sample_.positions.add(dragged_.name, source)) {
            showError(tableText(texts::mustGiveUniqueName));
            // With `current` cleared, applyMarkerAction no longer replaces or removes an entry by
            // currentName.
            marker_.current = false;
        } else {
            marker_.currentName = dragged_.name;
            refreshMarkers(sample_);
            cutter_->setModified();
        }
        mouseMode_ = mouseNone;
        setCursor(Qt::ArrowCursor);
        invalidateLanes();
        return;
    }
    // This is the release of the press that opened the dialog; the selection must stay for the
    // dialog to work on.
    if (mouseMode_ == mouseBlockDialog)
        return;
    // A selection under 3 frames counts as a mere click and is dropped: 1000 to 1002 goes, 1000 to
    // 1003 stays. Both ends at -100 mean no selection.
    if (block_.start >= 0 && block_.end - block_.start < 3 && !blockDialog_) {
        block_.start = block_.end = -100;
        block_.node = nullptr;
        invalidateLanes();
    }
    mouseMode_ = mouseNone;
}

// ---- copy and move --------------------------------------------------------------

void SampleDisplay::moveMode()
{
    mouseMode_ = mouseMoveBlock;
    setCursor(loadCursor(QStringLiteral("TO_CUR")));
}

void SampleDisplay::copyMode()
{
    mouseMode_ = mouseCopyBlock;
    setCursor(loadCursor(QStringLiteral("TO_CUR")));
}

// Inserts a copy of the selection at `p`; a move then deletes the original. A target inside the
// selection or on another block is refused with a beep, and the mode stays on so that another
// place can be pressed.
void SampleDisplay::placeBlock(std::int32_t p)
{
    const std::int32_t a = block_.start, b = block_.end;
    if ((p >= a && p <= b) || blockAt(p).found) {
        QApplication::beep();
        return;
    }
    const std::int32_t length = b - a;
    CutNode* copy = copyRegion(sample_, a, b, p, false);
    if (copy)
        copy->name = block_.name;
    if (mouseMode_ == mouseCopyBlock) {
        // The selection stays on the original, which an insertion before it pushes back by the
        // block's length.
        if (p < a) {
            block_.start += length;
            block_.end += length;
        }
    } else {
        std::int32_t from = a, to = b;
        // Moving 2000 to 3000 to 500 first puts the copy at 500 to 1500, which pushes the original
        // to 3000 to 4000; that is the range to delete.
        if (p < a) {
            from += length;
            to += length;
        }
        if (CutNode* d = deleteRegion(sample_, from, to))
            d->name = block_.name;
        if (p < a) {
            // The selection follows the moved block. In the example above the end becomes 3000 +
            // 500 - 2000 = 1500; it is worked out before the start it depends on is overwritten.
            // Moving the same block to 5000 instead gives 4000 to 5000, as deleting the original
            // draws the copy forward by 1000.
            block_.end += p - block_.start;
            block_.start = p;
        } else {
            block_.start += p - block_.end;
            block_.end = p;
        }
        block_.node = nullptr;
    }
    mouseMode_ = mouseNone;
    setCursor(Qt::ArrowCursor);
    if (blockDialog_)
        mouseMode_ = mouseBlockDialog;
    editsChanged(true);
}

// ---- the block dialog's results -------------------------------------------------

void SampleDisplay::openBlockDialog()
{
    if (blockDialog_)
        return;
    blockDialog_ = new BlockDialog(this);
    blockDialog_->show();
}

void SampleDisplay::blockDialogClosed()
{
    blockDialog_ = nullptr;
    mouseMode_ = mouseNone;
    setFocus();
}

void SampleDisplay::markerDialogClosed()
{
    markerDialog_ = nullptr;
    mouseMode_ = mouseNone;
    showMarkerLine(false, 0);
    setFocus();
}

// Carries out the action in the descriptor. `d` may be block_ itself, which then needs no copying.
// A refused loop returns before the sample is marked as modified; the main window is told only
// when the action reports a change.
void SampleDisplay::applyBlockAction(const BlockDescriptor& d)
{
    if (&d != &block_) {
        block_ = d;
        refreshMarkers(sample_);
    }
    const std::int32_t before = playedLength();
    bool changed = false;
    switch (block_.action) {
    case blockAction::name: changed = nameBlock(); break;
    case blockAction::loops:
        if (!loopBlock(before))
            return; // refused
        changed = true;
        break;
    case blockAction::unmark: changed = unmarkBlock(); break;
    case blockAction::skip: changed = skipBlock(before); break;
    case blockAction::cancel:
        block_.start = block_.end = -100;
        block_.node = nullptr;
        mouseMode_ = mouseNone;
        last_ = std::min(last_, playedLength());
        break;
    default: break;
    }
    cutter_->setModified();
    refreshMarkers(sample_);
    if (changed)
        cutter_->notifyMain(cutterEvent::saved);
    invalidateLanes();
    if (blockDialog_)
        blockDialog_->showPositions();
}

// Renames both brackets of an existing block, or makes a pair for a selection that has none. A
// selection still called "untitled", or one with a loop count of 2 or more, gets no brackets here.
bool SampleDisplay::nameBlock()
{
    if (block_.start == block_.end)
        return false;
    if (block_.node) {
        block_.node->name = block_.name;
        if (block_.node->partner)
            block_.node->partner->name = block_.name;
        return true;
    }
    if (block_.loops < 2 && block_.name != "untitled") {
        block_.node = makeBlock(sample_, block_.start, block_.end, block_.name);
        return true;
    }
    return false;
}

// Makes, changes or removes a loop. `loops` counts the repeats after the first play, so 3 repeats
// make a loop of 4 plays and 0 leaves the single block. An existing loop is taken away first and
// made anew.
bool SampleDisplay::loopBlock(std::int32_t before)
{
    const int v = std::clamp<int>(block_.loops, 0, 99);
    CutNode* node = block_.node;
    if (node && !node->name.empty())
        block_.name = node->name;
    CutNode* loop = node && node->labelKind == labelLoop ? (node->open ? node : node->partner) : nullptr;
    std::int32_t start = block_.start, end = block_.end;
    int oldPlays = 1;
    if (loop && loop->partner) {
        // The single block: the loop's length over its own play count.
        oldPlays = std::max<int>(1, loop->count);
        start = loop->time;
        // A loop from 1000 to 5000 with 4 plays has a single block of 1000 frames, so the end
        // becomes 2000.
        end = start + (loop->partner->time - start) / oldPlays;
    }
    // A loop whose played length would pass 2^31 - 1 frames is refused.
    const std::int64_t single = static_cast<std::int64_t>(end) - start + 1;
    // Takes off the old repeats and adds the new ones, in 64 bits so that the sum itself cannot
    // overflow. The check comes before removeLoop, so a refusal leaves the cut list as it was.
    const std::int64_t grown = static_cast<std::int64_t>(before) - (oldPlays - 1) * single + v * single + 2;
    if (v > 0 && grown > INT32_MAX) {
        showError("The loop would be longer than the longest sample");
        return false;
    }
    if (loop) {
        removeLoop(sample_, loop);
        block_.node = nullptr;
        block_.start = start;
        block_.end = end;
    }
    if (v > 0 && end > start) {
        if (CutNode* made = makeLoop(sample_, start, end, v + 1)) {
            made->name = block_.name;
            if (made->partner)
                made->partner->name = block_.name;
            // Looking in the middle of the new loop lets blockAt find the loop itself, and the
            // selection then covers all its plays.
            const FoundBlock b = blockAt(made->time + (made->partner ? (made->partner->time - made->time) / 2 : 0));
            if (b.found) {
                block_.start = b.start;
                block_.end = b.end;
                block_.node = b.node;
                block_.loops = b.loops;
            }
        }
    } else {
        block_.loops = 0;
    }
    // The end of the view moves by as much as the sample grew or shrank, but not past the sample's
    // end.
    last_ = std::min(saturateTime(static_cast<std::int64_t>(last_) + playedLength() - before), playedLength());
    return true;
}

// Removes the marks and keeps the sound: a loop goes back to a single play, a named block loses
// both brackets.
bool SampleDisplay::unmarkBlock()
{
    bool changed = false;
    if (CutNode* node = block_.node) {
        if (node->labelKind == labelLoop)
            removeLoop(sample_, node);
        else {
            // The partner is read before the node is removed from the list.
            CutNode* partner = node->partner;
            removeNode(sample_, node);
            if (partner)
                removeNode(sample_, partner);
            recomputeTimes(sample_);
        }
        changed = true;
    }
    block_.start = block_.end = -100;
    block_.node = nullptr;
    last_ = std::min(last_, playedLength());
    return changed;
}

bool SampleDisplay::skipBlock(std::int32_t before)
{
    bool changed = false;
    if (block_.start != block_.end) {
        // The name is kept on the deletion's node, where restoreDeletionNear finds it when the
        // region is brought back.
        if (CutNode* d = deleteRegion(sample_, block_.start, block_.end))
            d->name = block_.name;
        changed = true;
    }
    block_.start = block_.end = -100;
    block_.node = nullptr;
    last_ = std::min(saturateTime(static_cast<std::int64_t>(last_) + playedLength() - before), playedLength());
    // When the view has shrunk to nothing, the whole sample is shown.
    if (last_ <= first_) {
        first_ = 0;
        last_ = playedLength();
    }
    return changed;
}

// Silences the block through the envelope and leaves the cuts alone. For 1000 to 2000 it sets the
// old gain at 1000, zero at 1001 and 1999, and the old gain at 2000, so the sound outside keeps
// its level.
void SampleDisplay::muteBlock()
{
    const std::int32_t a = block_.start, b = block_.end;
    if (a < 0 || b <= a)
        return;
    VolumeList& v = sample_.volumes;
    const std::int32_t played = playedLength();
    const std::int32_t volScale = sample_.sampleInfo.volScale;
    // The gains at the edges must be read before the inner points go, since those help to shape
    // them.
    const std::int32_t gainA = v.volumeAt(a, played), gainB = v.volumeAt(b, played);
    // Points inside the block would make it sound again: they go.
    for (VolumePoint* p = v.first()->next; p && p != v.endPoint();) {
        // The successor is fetched first because `p` may be removed.
        VolumePoint* next = p->next;
        if (p->time > a && p->time < b)
            v.removePoint(p);
        p = next;
    }
    auto put = [&](std::int32_t t, std::int32_t gain) {
        VolumePoint* p = v.insertPoint(t);
        if (!p)
            return;
        p->gain = gain;
        p->type = 0;
        v.setPointGain(p, volScale);
    };
    put(a, gainA);
    put(b, gainB);
    // With 3 frames or more, the two zero points fall on different frames between the edges and do
    // not overwrite the edge gains.
    if (b - a > 2) {
        put(a + 1, 0);
        put(b - 1, 0);
    }
    v.clearCache();
    cutter_->setModified();
    // The length is unchanged, so `levelChanged` is sent and not `saved`.
    cutter_->notifyMain(cutterEvent::levelChanged);
    block_.start = block_.end = -100;
    block_.node = nullptr;
    invalidateLanes();
}

// ---- markers ----------------------------------------------------------------------

void SampleDisplay::newMarkerAt(std::int32_t t)
{
    // Opens the marker dialog for the marker at `t`, or for a new one. A new marker enters the
    // list at once as "untitled", so cancelling has to take it out again; markerHasCopy_ tells the
    // two cases apart later.
    const NameHit hit = nameAt(t);
    marker_ = MarkerRecord{};
    marker_.kind = hit.kind;
    marker_.position = hit.kind != NameHit::none ? hit.position : t;
    marker_.name = hit.markerName.empty() ? "untitled" : hit.markerName;
    if (marker_.name != "untitled") {
        // The name that was hit may not belong to the named positions; then no dialog opens.
        if (!sample_.positions.find(marker_.name))
            return;
        marker_.current = true;
        marker_.currentName = marker_.name;
        markerCopy_ = marker_;
        markerHasCopy_ = true;
    } else {
        marker_.position = t;
        if (!sample_.positions.add("untitled", sample_.sourceAt(t))) {
            showError(tableText(texts::mustGiveUniqueName));
            return;
        }
        refreshMarkers(sample_);
        marker_.current = true;
        marker_.currentName = "untitled";
        markerHasCopy_ = false;
        invalidateLanes();
    }
    markerDialog_ = new MarkerDialog(this);
    markerDialog_->show();
}

void SampleDisplay::applyMarkerAction()
{
    NamedPositions& list = sample_.positions;
    const bool isNew = !markerHasCopy_;
    switch (marker_.action) {
    case markerAction::ok:
        // An existing marker that keeps its name needs nothing here, as a drag has already stored
        // its place on release. A new marker must be given a name not yet in the list; otherwise
        // its "untitled" entry is removed.
        if (list.find(marker_.name)) {
            if (isNew) {
                showError(tableText(texts::mustGiveUniqueName));
                list.remove("untitled");
            }
        } else if (marker_.current) {
            // A rename is a removal and an addition, and also takes over the marker's current
            // position.
            list.remove(marker_.currentName);
            list.add(marker_.name, sample_.sourceAt(marker_.position));
            marker_.currentName = marker_.name;
        }
        break;
    case markerAction::cancel:
        if (isNew) {
            list.remove("untitled");
        } else if (marker_.current) {
            // The copy taken when the dialog opened brings back both name and position, undoing
            // any drags made since.
            list.remove(marker_.currentName);
            list.add(markerCopy_.name, sample_.sourceAt(markerCopy_.position));
        }
        break;
    case markerAction::remove:
        // The entry under its current name is tried first, then the name in the dialog; the error
        // appears only when neither is in the list.
        if (!(marker_.current && list.remove(marker_.currentName)) && !list.remove(marker_.name))
            showError(tableText(texts::markerNameNotFound));
        break;
    default: break;
    }
    refreshMarkers(sample_);
    cutter_->setModified();
    invalidateLanes();
}

} // namespace kelvane
