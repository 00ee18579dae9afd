// Undo and redo of descriptions: a sequence of edits of a cutter file and of
// an arrangement, undone to the start, gives the files byte for byte as they
// were; redone, as they were after.

#include "tests/sample_test_support.h"

#include "script/cut_edit.h"
#include "script/undo_history.h"

using namespace kelvane;
using namespace kelvane::test;

TEST(UndoHistory, StepsBackAndOnAndForgetsTheRedoOfAnotherEdit)
{
    // The opening state is the base and not an edit: there is nothing to undo yet, and recording
    // the same text again is refused.
    UndoHistory h("opened");
    EXPECT_FALSE(h.canUndo());
    EXPECT_FALSE(h.record("opened", "Nothing"));
    EXPECT_TRUE(h.record("a", "Move"));
    EXPECT_TRUE(h.record("b", "Delete"));
    EXPECT_EQ(h.undoName(), "Delete");
    // undo() returns the state stepped back to, while the names tell which edit it would be. After
    // Delete is undone the state is "a", and Delete is the name to redo.
    EXPECT_EQ(h.undo(), "a");
    EXPECT_EQ(h.redoName(), "Delete");
    EXPECT_EQ(h.undo(), "opened");
    EXPECT_FALSE(h.canUndo());
    EXPECT_EQ(h.redo(), "a");
    // Recorded after one of two steps was redone, so "c" takes the place of "b". The history is
    // then opened, a, c: a depth of 2.
    EXPECT_TRUE(h.record("c", "Add"));
    EXPECT_FALSE(h.canRedo()) << "the redo of Delete is gone";
    EXPECT_EQ(h.depth(), 2u);
    EXPECT_EQ(h.undo(), "a");
    EXPECT_EQ(h.redo(), "c");
}

class UndoTest : public EngineTest {
protected:
    UndoTest() : EngineTest(false) {}
};

// Runs each edit on one cutter file, records its text after each, then walks the history to both
// ends and compares the written files.
TEST_F(UndoTest, CutterEditsUndoneGiveTheFileAsItWasAndRedoneAsAfter)
{
    makeSample(dir.path(), "take", pattern(60000, true), true);
    const std::string path = dir.file("take.cut");
    auto cutter = readCutterFile(path);
    ASSERT_TRUE(cutter);
    // Written once before anything is compared, so that opened holds the writer's own form of the
    // file and later differences come from the edits alone.
    ASSERT_EQ(writeCutterFile(*cutter, path), 0);
    const std::string opened = readFile(path);
    UndoHistory history(cutterFileState(*cutter));
    // The recorded state and the file on disk are the same text, which is why history states can
    // be compared with file contents below.
    EXPECT_EQ(history.current(), opened);

    // The Cutter's edits: cut list and envelope.
    const std::vector<std::pair<const char*, std::function<void()>>> edits = {
        {"Delete", [&] { deleteRegion(*cutter, 1000, 5000); }},
        {"Loop", [&] { makeLoop(*cutter, 8000, 12000, 3); }},
        {"Copy", [&] { copyRegion(*cutter, 20000, 24000, 30000, false); }},
        {"Block", [&] { makeBlock(*cutter, 2000, 3000, "verse"); }},
        {"Envelope", [&] { cutter->volumes.setPointGain(cutter->volumes.insertPoint(15000), 4096); }},
        {"Envelope", [&] { cutter->volumes.removePoint(cutter->volumes.insertPoint(40000)); }},
    };
    std::vector<std::string> after;
    for (const auto& [what, edit] : edits) {
        edit();
        // The result is not checked here because the last edit puts a point in and takes it out
        // again. The text is unchanged, so record() refuses it and six edits give a depth of 5.
        history.record(cutterFileState(*cutter), what);
        after.push_back(history.current());
    }
    ASSERT_EQ(history.depth(), edits.size() - 1) << "inserting and removing a point is no edit";
    const std::string edited = after.back();

    CutterFile* const object = cutter.get();
    while (history.canUndo())
        ASSERT_TRUE(restoreCutterFile(*cutter, history.undo()));
    EXPECT_EQ(cutter.get(), object);
    ASSERT_EQ(writeCutterFile(*cutter, path), 0);
    EXPECT_EQ(readFile(path), opened);

    while (history.canRedo())
        ASSERT_TRUE(restoreCutterFile(*cutter, history.redo()));
    ASSERT_EQ(writeCutterFile(*cutter, path), 0);
    EXPECT_EQ(readFile(path), edited);
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(UndoTest, ArrangerEditsUndoneGiveTheArrangementAsItWasAndRedoneAsAfter)
{
    makeSample(dir.path(), "bass", pattern(20000, false), false);
    makeSample(dir.path(), "pad", pattern(30000, true, 2), true);
    const std::string path = dir.file("song.arg");
    writeFile(path,
              ".globals\n\t mtname = \"song\"\n.samples\n\t.sample 1\n\t\tcutterfile =\"" + dir.file("bass.cut") +
                  "\"\n\t\tstartloc =0\n\t\ttracknr =2\n\t\tvol =8192\n\t\tpan =16383\n.end\n");
    Arrangement a;
    ASSERT_EQ(readArrangement(a, path), 0);
    ASSERT_EQ(writeArrangement(a, path), 0);
    const std::string opened = readFile(path);
    UndoHistory history(arrangementText(a));
    EXPECT_EQ(history.current(), opened);

    CutterFile* const bass = a.samples->cutter;
    // This use belongs to the test and is given back by releaseCutterFile at the end. With it,
    // bass may still be used after the arrangement has been cleared.
    ++bass->sampleInfo.useCount; // a Cutter holds it open
    auto pad = readCutterFile(dir.file("pad.cut"));
    ASSERT_TRUE(pad);
    // The edits run once each and in this order. Add gives up pad's ownership through release(),
    // so pad is empty afterwards, and Remove takes off whatever sample is last in the list by
    // then.
    const std::vector<std::pair<const char*, std::function<void()>>> edits = {
        {"Move", [&] { moveSample(a, *a.samples, 4000, 3); }},
        {"Add", [&] { placeSample(a, *pad.release(), 10000, 4); }},
        {"Duplicate", [&] { placeSample(a, *a.samples->cutter, 50000, 4); }},
        {"Volume", [&] { a.samples->vol = 4000; }},
        {"Remove",
         [&] {
             PlacedSample* last = a.samples;
             while (last->next)
                 last = last->next;
             removePlacedSample(a, last);
         }},
    };
    for (const auto& [what, edit] : edits) {
        edit();
        ASSERT_TRUE(history.record(arrangementText(a), what)) << what;
    }
    const std::string edited = history.current();
    // Each state brought back writes exactly its text.
    for (std::size_t i = 0; i < 3; ++i) {
        // The list names cutters already in use, so the restored arrangement takes up the bass
        // object itself and does not read a second one from its file.
        ASSERT_EQ(restoreArrangement(a, history.undo(), path, {bass}), 0);
        EXPECT_EQ(arrangementText(a), history.current()) << i;
    }
    // Moves the history alone; the arrangement stays as it was after Add. The first restore of the
    // next loop therefore goes from there straight to the state after Volume, so a restore need
    // not start from a neighbouring state.
    while (history.canRedo())
        history.redo();

    while (history.canUndo())
        ASSERT_EQ(restoreArrangement(a, history.undo(), path, {bass}), 0);
    EXPECT_EQ(a.samples->cutter, bass) << "the sample in use stays the same object";
    ASSERT_EQ(writeArrangement(a, path), 0);
    EXPECT_EQ(readFile(path), opened);

    while (history.canRedo())
        ASSERT_EQ(restoreArrangement(a, history.redo(), path), 0);
    ASSERT_EQ(writeArrangement(a, path), 0);
    EXPECT_EQ(readFile(path), edited);
    // The arrangement drops its samples first; then the use taken at the start is given back.
    clearArrangement(a);
    releaseCutterFile(bass);
}
