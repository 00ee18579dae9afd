/*
 * Edits cut lists and checks what they then play. A cut list is a chain of nodes from head to
 * tail, each saying at which source frame play leaves (ifloc) and where it goes on (setloc).
 * playOrder flattens that chain into the source frames heard, and the tests compare the result
 * with ranges worked out by hand. Snapshots add the file text, which also shows nodes that make no
 * audible difference. Where a removal must bring back the earlier state, the snapshot is taken
 * before the edit and often compared on a clone, so that one edited list serves several removals.
 */
#include "script/cut_edit.h"
#include "script/cutter_file.h"
#include "tests/test_support.h"

#include <algorithm>
#include <climits>
#include <vector>

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Source frames in the order the cut list plays them.
std::vector<int> playOrder(const CutterFile& c)
{
    std::vector<int> out;
    // Play runs from a node's setloc up to, but not including, the next node's ifloc. A stretch
    // whose end lies at or before its start adds nothing. The tail has no next node, so the walk
    // must stop before it.
    for (const CutNode* n = c.head(); n != c.tail(); n = n->next)
        for (int f = n->setloc; f < n->next->ifloc; ++f)
            out.push_back(f);
    return out;
}

struct Snapshot {
    std::vector<int> order;
    std::string text;
};

class CutEditTest : public ScriptedTest {
protected:
    // A mono sample of `frames` frames with no jumps.
    std::unique_ptr<CutterFile> sample(int frames)
    {
        auto c = std::make_unique<CutterFile>(frames);
        // The length is in bytes, two for each mono 16-bit frame, so 5000 frames give 10000.
        c->sampleInfo.length = frames * 2;
        c->sampleInfo.stereo = 0;
        c->sampleInfo.rate = 48000;
        c->sampleInfo.path = dir.file("s.tdm");
        c->sampleInfo.quantloc = 0;
        return c;
    }
    Snapshot snap(CutterFile& c)
    {
        // Markers are nodes of the same list, so they come out before the text is written and are
        // put back afterwards. This is why snap needs a list it may change.
        removeMarkers(c);
        Snapshot s{playOrder(c), cutterFileText(c)};
        refreshMarkers(c);
        return s;
    }
    static std::vector<int> range(int from, int to) // [from, to)
    {
        std::vector<int> v;
        for (int i = from; i < to; ++i)
            v.push_back(i);
        return v;
    }
    static std::vector<int> join(std::initializer_list<std::vector<int>> parts)
    {
        std::vector<int> v;
        for (const auto& p : parts)
            v.insert(v.end(), p.begin(), p.end());
        return v;
    }
};

} // namespace

TEST_F(CutEditTest, InsertThenRemoveRestoresEveryTime)
{
    auto c = sample(5000);
    insertJump(*c, 1000, 3000);
    // Time 1500 is 500 frames past the jump to 3000, so play leaves the source at 3000 + 500 =
    // 3500. The list now lasts 1000 + 500 + 4800 = 6300 frames.
    CutNode* back = insertJump(*c, 1500, 200);
    EXPECT_EQ(back->ifloc, 3500);
    std::vector<int> times;
    for (CutNode* n = c->head(); n; n = n->next)
        times.push_back(n->time);
    // The new jump lands between the two others and shifts the times after it, which makes the
    // later comparison of times meaningful.
    CutNode* extra = insertJump(*c, 1200, 4000);
    EXPECT_NE(c->playedLength(), times.back());
    removeNode(*c, extra);
    std::vector<int> after;
    for (CutNode* n = c->head(); n; n = n->next)
        after.push_back(n->time);
    EXPECT_EQ(after, times);
    // Head and tail cannot be removed. The count stays at 4: both ends and the two jumps.
    removeNode(*c, c->head());
    removeNode(*c, c->tail());
    EXPECT_EQ(c->nodeCount(), 4);
}

TEST_F(CutEditTest, DeleteRegionInsertsADeletionAndMovesTheEnvelope)
{
    auto c = sample(10000);
    VolumePoint* p = c->volumes.insertPoint(1500); // inside: pushed onto its predecessor
    p->vol = 100;
    p = c->volumes.insertPoint(5000);
    p->vol = 200;
    CutNode* d = deleteRegion(*c, 1000, 1999);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->labelKind, labelDeletion);
    EXPECT_EQ(d->time, 1000);
    EXPECT_EQ(d->ifloc, 1000);
    EXPECT_EQ(d->setloc, 1999);
    // The end frame 1999 is the first one to play again, so the deletion takes 999 frames and not
    // 1000.
    EXPECT_EQ(c->playedLength(), 10000 - 999);
    EXPECT_EQ(playOrder(*c), join({range(0, 1000), range(1999, 10000)}));
    // The point set at 5000 moves with the sound it belongs to, to 5000 - 999 = 4001.
    EXPECT_EQ(c->volumes.pointAt(4001)->time, 4001);
    EXPECT_EQ(c->volumes.pointAt(4001)->vol, 200);
    EXPECT_EQ(c->volumes.pointCount(), 4); // the point at 1500 moved to 501 and stays
}

TEST_F(CutEditTest, DeleteRegionThatPlaysNothingOrEndsBeforeItStarts)
{
    auto c = sample(10000);
    Snapshot before = snap(*c);
    // An empty range returns null and adds no node. The text is compared because a leftover node
    // that jumps nowhere would not change the play order.
    EXPECT_EQ(deleteRegion(*c, 5, 5), nullptr);
    EXPECT_EQ(snap(*c).text, before.text);
    // Clamped to the played length, the start lies after the end.
    EXPECT_EQ(deleteRegion(*c, 20000, 30000), nullptr);
    EXPECT_EQ(deleteRegion(*c, 800, 700), nullptr);
    EXPECT_EQ(snap(*c).text, before.text);
}

TEST_F(CutEditTest, DeleteAcrossABlockKeepsItsPairValid)
{
    auto c = sample(10000);
    makeBlock(*c, 500, 3000, "verse");
    // The deletion swallows time 3000, where the block closes. The closing bracket has to survive
    // in some place, or the opening one would be left with a dangling partner.
    deleteRegion(*c, 2000, 4000);
    CutNode* open = c->head()->next;
    ASSERT_TRUE(open->open);
    ASSERT_NE(open->partner, nullptr);
    EXPECT_EQ(open->partner->partner, open);
    // The block itself changes nothing audible, so the deletion alone accounts for this order.
    EXPECT_EQ(playOrder(*c), join({range(0, 2000), range(4000, 10000)}));
}

TEST_F(CutEditTest, CopyRegionPlaysTheCopyAndRemovingItRestores)
{
    auto c = sample(2000);
    deleteRegion(*c, 1000, 1099); // a jump inside the copied range's future neighbourhood
    Snapshot before = snap(*c);
    // The 100 frames from time 0 are inserted at time 500 and push the rest back. The return value
    // is the closing bracket of the copy, and its partner is the opening one.
    CutNode* close = copyRegion(*c, 0, 100, 500, false);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->labelKind, labelCopy);
    ASSERT_NE(close->partner, nullptr);
    EXPECT_EQ(close->partner->labelKind, labelCopy);
    EXPECT_EQ(c->playedLength(), static_cast<int>(before.order.size()) + 100);
    EXPECT_EQ(playOrder(*c), join({range(0, 500), range(0, 100), range(500, 1000), range(1099, 2000)}));

    // Either bracket may be handed to removeBlock. Each round works on its own clone because the
    // removal changes the list.
    for (bool useOpen : {false, true}) {
        auto copy = cloneCutterFile(*c, dir.file("x.cut"));
        CutNode* n = copy->head();
        // Walking from the head meets the opening bracket first, so n->partner is the closing one.
        while (n && n->labelKind != labelCopy)
            n = n->next;
        ASSERT_NE(n, nullptr);
        removeBlock(*copy, useOpen ? n : n->partner);
        EXPECT_EQ(snap(*copy).order, before.order);
        // The comparison starts at .seq, so the text before it may differ in the clone.
        EXPECT_EQ(snap(*copy).text.substr(snap(*copy).text.find(".seq")), before.text.substr(before.text.find(".seq")));
    }
}

TEST_F(CutEditTest, CopyingARangeWithJumpsCopiesThem)
{
    auto c = sample(3000);
    deleteRegion(*c, 100, 199); // plays 0-99, 199-...
    copyRegion(*c, 50, 150, 2000, false);
    // Times 50..149 play source 50-99 then 199-248.
    std::vector<int> copied = join({range(50, 100), range(199, 249)});
    std::vector<int> order = playOrder(*c);
    // The iterators below reach 2100 frames into the order, so a shorter one must end the test
    // here.
    ASSERT_GE(order.size(), 2100u);
    EXPECT_EQ(std::vector<int>(order.begin() + 2000, order.begin() + 2100), copied);
}

TEST_F(CutEditTest, LoopsCopyTheirBlockAndRemoveCleanly)
{
    // The second round starts the loop at time 0, where its opening bracket stands right beside
    // the head.
    for (int a : {100, 0}) {
        auto c = sample(5000);
        Snapshot before = snap(*c);
        const int b = a + 200;
        CutNode* open = makeLoop(*c, a, b, 3);
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->labelKind, labelLoop);
        EXPECT_EQ(open->count, 3);
        EXPECT_EQ(open->time, a);
        ASSERT_NE(open->partner, nullptr);
        // For a = 100 and b = 300 this is 300 + 402 + 2 = 704. Successive copies lie 201 frames
        // apart though each lengthens play by 200, because one frame of what follows the loop sits
        // between them.
        EXPECT_EQ(open->partner->time, b + 2 * (b - a + 1) + 2);
        std::string text = snap(*c).text;
        EXPECT_NE(text.find("[B3]"), std::string::npos);
        int copies = 0;
        // A copy's label in the text carries the start time of the loop, [L100] or [L0]. A count
        // of 3 includes the block itself, so two copies are expected.
        for (auto at = text.find("[L" + std::to_string(a) + "]"); at != std::string::npos;
             at = text.find("[L" + std::to_string(a) + "]", at + 1))
            ++copies;
        EXPECT_EQ(copies, 2);
        EXPECT_EQ(c->playedLength(), 5000 + 2 * (b - a));
        // Frame 0 plays once before the loop, even for a loop at time 0.
        std::vector<int> order = playOrder(*c);
        EXPECT_EQ(std::count(order.begin(), order.begin() + b + 1, a), 1);
        std::vector<int> firstCopy(order.begin() + b + 1, order.begin() + b + 1 + (b - a));
        EXPECT_EQ(firstCopy, range(a, b));
        // The copies are numbered within their group.
        int ordinal = 0;
        // The number a copy carries is its place in the group, 1 and then 2 here, whereas on the
        // opening bracket the same field holds the number of plays.
        for (CutNode* n = c->head(); n; n = n->next) {
            if (n->labelKind == labelLoopCopy) {
                EXPECT_EQ(n->count, ++ordinal);
            }
        }

        for (bool fromClose : {false, true}) {
            auto copy = cloneCutterFile(*c, dir.file("x.cut"));
            // loopAt finds the loop from a time inside it, and both its brackets must do for the
            // removal.
            CutNode* bracket = loopAt(*copy, a + 10);
            ASSERT_NE(bracket, nullptr);
            removeLoop(*copy, fromClose ? bracket->partner : bracket);
            EXPECT_EQ(snap(*copy).order, before.order) << "a=" << a;
            // The play order alone would not reveal nodes left behind that jump nowhere, so the
            // list must be just head and tail again.
            EXPECT_EQ(copy->head()->next, copy->tail());
        }
    }
}

TEST_F(CutEditTest, LoopsAreRefusedWhenTheyCannotBePlayed)
{
    auto c = sample(1000000);
    // A loop played once would have no copies, and it is refused along with a range that ends
    // before it starts.
    EXPECT_EQ(makeLoop(*c, 0, 500000, 1), nullptr);
    EXPECT_EQ(makeLoop(*c, 500, 400, 3), nullptr);
    // The 4999 copies of 500000 frames come to 2499500000, more than the 2147483647 a 32-bit time
    // can hold.
    EXPECT_EQ(makeLoop(*c, 0, 500000, 5000), nullptr); // beyond 2^31 - 1 frames
    // A refusal must come before the first node is inserted, so the list is still empty.
    EXPECT_EQ(c->head()->next, c->tail());
    EXPECT_EQ(loopAt(*c, 10), nullptr);
}

TEST_F(CutEditTest, BracketsThatDoNotMatchAreWarnedAbout)
{
    auto c = sample(1000);
    // A jump from 100 to 100 plays straight on, which makes it a plain node whose bracket flags
    // can be set by hand.
    CutNode* n = insertJump(*c, 100, 100);
    n->close = 1;
    matchBrackets(*c);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].request.caption, "Warning !");
    EXPECT_EQ(ui.boxes[0].request.text, "To few open brackets !");
    EXPECT_EQ(n->partner, nullptr);
    n->close = 0;
    n->open = 1;
    matchBrackets(*c);
    // The warning from the first call is still in the list, so the newest box is the last one.
    EXPECT_EQ(ui.boxes.back().request.text, "To few closing brackets !");
}

TEST_F(CutEditTest, TwoBlocksOverTheSameTimesMerge)
{
    auto c = sample(1000);
    makeBlock(*c, 100, 300, "a");
    makeBlock(*c, 100, 300, "b");
    int brackets = 0;
    for (CutNode* n = c->head(); n; n = n->next)
        brackets += n->open + n->close;
    // One pair remains of the two, with one open and one close, and play is unaffected.
    EXPECT_EQ(brackets, 2);
    EXPECT_EQ(playOrder(*c), range(0, 1000));
}

TEST_F(CutEditTest, MergingTwoBlocksKeepsWhatTheInnerCloseSkipped)
{
    // Both blocks open at time 100 and close at time 200; the inner close
    // jumps from 8100 to 9000 and a plain node stands between the closes.
    auto c = sample(20000);
    insertJump(*c, 100, 5000)->open = 1;
    insertJump(*c, 100, 8000)->open = 1;
    insertJump(*c, 200, 9000)->close = 1;
    insertJump(*c, 200, 9000);
    insertJump(*c, 200, 9000)->close = 1;
    const std::vector<int> played = join({range(0, 100), range(8000, 8100), range(9000, 20000)});
    // This checks the setup before anything merges. The jump to 5000 plays nothing because the
    // jump to 8000 stands at the same time, and the later nodes at time 200 go from 9000 to 9000.
    ASSERT_EQ(playOrder(*c), played);
    matchBrackets(*c);
    int brackets = 0;
    for (CutNode* n = c->head(); n; n = n->next)
        brackets += n->open + n->close;
    EXPECT_EQ(brackets, 2);
    // If the merge dropped the inner close together with its jump, play would run on from 8100
    // instead of going to 9000.
    EXPECT_EQ(playOrder(*c), played);
}

TEST_F(CutEditTest, MarkersFollowNamedPositionsAndStayInsideTheData)
{
    auto c = sample(1000);
    c->positions.add("Mid", 500);
    c->positions.add("beyond", 5000);
    CutNode* jump = insertJump(*c, 800, 400); // plays 400.. again
    jump->ifloc = 900;                        // a position past F is clamped by the refresh
    // The tail's setloc is pushed past the 1000 frames as well, so the refresh has to clamp both
    // fields.
    c->tail()->setloc = 5000;
    refreshMarkers(*c);
    int markers = 0;
    for (CutNode* n = c->head(); n; n = n->next) {
        EXPECT_LE(n->ifloc, 1000);
        EXPECT_LE(n->setloc, 1000);
        if (n->nodeType == nodeMarker) {
            ++markers;
            EXPECT_EQ(n->name, "mid");
        }
    }
    // Frame 500 plays twice, once before the jump and again after play returns to 400, so it gets
    // two markers. The position at 5000 lies outside the data and gets none. The marker carries
    // the name in lower case.
    EXPECT_EQ(markers, 2);
}

TEST_F(CutEditTest, ExportRegionWritesASampleThatSharesTheData)
{
    auto c = sample(10000);
    // The 10000 mono frames need 20000 bytes of data.
    writeFile(c->sampleInfo.path, std::string(20000, '\0'));
    c->sampleInfo.name = "orig";
    VolumePoint* p = c->volumes.insertPoint(5000);
    p->vol = 0;
    p->type = 0;
    c->volumes.applyVolScale(8192);
    ASSERT_EQ(exportRegion(*c, 2500, 7500, dir.file("part"), "Part"), 1);
    // The part is read back from disk, so the checks cover the file written and not an object in
    // memory.
    auto part = readCutterFile(dir.file("part.cut"));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->sampleInfo.isregion, 1);
    EXPECT_EQ(part->sampleInfo.name, "Part");
    // The region names the same data file as the original, so deleting or changing that file
    // affects both.
    EXPECT_EQ(part->sampleInfo.path, c->sampleInfo.path);
    // Frame 0, then 2499..7500 (a deletion keeps the frame at its end), then
    // the two last frames.
    EXPECT_EQ(playOrder(*part), join({{0}, range(2499, 7501), {9998, 9999}}));
    // The envelope starts and ends at the volumes found at 2500 and 7500.
    EXPECT_EQ(part->volumes.first()->vol, 4096);
    EXPECT_EQ(part->volumes.endPoint()->vol, 4096);
    // The export gives its own name to the part and must leave the original's alone.
    EXPECT_EQ(c->sampleInfo.name, "orig");
}

TEST_F(CutEditTest, LoopsThatGrowPastAJumpOrCrossABlockAreRemovedWhole)
{
    // Each copy leaves one frame of what follows the loop before the next
    // one, so twenty copies grow past the jump five frames after it.
    for (int plays : {20, 300}) {
        auto c = sample(5000);
        deleteRegion(*c, 1000, 1999);
        Snapshot before = snap(*c);
        ASSERT_NE(makeLoop(*c, 990, 995, plays), nullptr);
        // The loop is looked up afresh by time 992, inside the first pass, where the copies have
        // not shifted anything.
        removeLoop(*c, loopAt(*c, 992));
        EXPECT_EQ(snap(*c).order, before.order) << plays;
    }
    // A block that closes at the loop's start pairs with the loop's brackets
    // crosswise; removing the loop then must not touch freed nodes (ASan).
    for (int plays : {2, 3}) {
        auto c = sample(10000);
        ASSERT_NE(makeLoop(*c, 3000, 3200, plays), nullptr);
        // The block's closing bracket lands on time 3000, the same time as the loop's opening one.
        ASSERT_NE(makeBlock(*c, 500, 3000, "b"), nullptr);
        removeLoop(*c, loopAt(*c, 3000));
        // Writing the text walks the whole remaining list, so a link to a freed node would be
        // followed here. Reaching .end shows that the walk came through.
        std::string text = snap(*c).text;
        EXPECT_NE(text.find(".end"), std::string::npos);
    }
}
