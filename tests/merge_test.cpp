// Merging placed samples into a new one, and shrinking a sample to what its
// cut list plays.

#include "engine/playback.h"
#include "tests/sample_test_support.h"

#include "engine/mixdown.h"
#include "engine/mixing_core.h"
#include "platform/file_lock.h"
#include "sampleproc/display_data.h"
#include "sampleproc/export.h"
#include "sampleproc/merge_shrink.h"
#include "script/cut_edit.h"

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <set>

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Crossfading is switched off here, so overlapping samples simply add up and mixOf can predict the
// result. A test that needs crossfades turns the setting on itself.
class MergeTest : public EngineTest {
protected:
    MergeTest() : EngineTest(false) { settings().mixCrossSamples = false; }
    // Frees the placed samples together with the cutter files that place() released into the
    // arrangement.
    ~MergeTest() override { clearArrangement(arrangement); }

    // Places a new sample (owned by the arrangement from now on).
    PlacedSample* place(const std::string& name, const Frames& f, bool stereo, std::int32_t at, std::int16_t track = 2)
    {
        CutterFile* cutter = makeSample(dir.path(), name, f, stereo).release();
        PlacedSample* s = placeSample(arrangement, *cutter, at, track);
        // Merging takes selected samples only; a test that wants one left out clears this again.
        s->selected = true;
        return s;
    }

    Arrangement arrangement;
};

// Frames [at, at + n) of the time line, as the sum of the placed signals.
Frames mixOf(const std::vector<std::pair<std::int32_t, Frames>>& parts, std::int32_t n)
{
    // Starts from silence, so gaps between parts stay 0. Each part must end by frame n, since the
    // loop below does not check: 8000 frames at 5000 just fit into 13000.
    Frames out;
    out.left.assign(static_cast<std::size_t>(n), 0);
    out.right.assign(static_cast<std::size_t>(n), 0);
    for (const auto& [at, f] : parts)
        for (std::size_t i = 0; i < f.size(); ++i) {
            // The sum is narrowed without clipping, so overlapping parts must be quiet enough to
            // stay within 16 bits.
            out.left[static_cast<std::size_t>(at) + i] =
                static_cast<std::int16_t>(out.left[static_cast<std::size_t>(at) + i] + f.left[i]);
            out.right[static_cast<std::size_t>(at) + i] =
                static_cast<std::int16_t>(out.right[static_cast<std::size_t>(at) + i] + f.right[i]);
        }
    return out;
}

} // namespace

TEST_F(MergeTest, AMixdownSplitAtAWindowStartGivesTheSameWindows)
{
    PlacedSample* a = place("a", pattern(30000, true, 1), true, 0);
    PlacedSample* b = place("b", pattern(20000, true, 2), true, 9000, 3);
    MixdownSettings mix;
    mix.windowFrames = 4096;
    mix.wholeWindows = false;
    // Collects what the sink gets, window after window.
    auto collect = [](std::vector<std::int16_t>& into) {
        // Appends a window's left frames and then its right ones. The order of the collected
        // values therefore depends on where windows begin, and two equal collections also had
        // equal window borders.
        return [&into](std::int32_t, std::int32_t frames, const std::int16_t* left, const std::int16_t* right) {
            into.insert(into.end(), left, left + frames);
            into.insert(into.end(), right, right + frames);
            return 0;
        };
    };
    std::vector<std::int16_t> whole, parts;
    ASSERT_EQ(mixdown({a, b}, 100, 29000, mix, collect(whole)), 0);
    // The whole run has windows starting at 100, 4196, 8292 and 12388. Splitting at 100 + 3 * 4096
    // = 12388 lets the second part continue on the same grid; another split point would shift its
    // windows.
    ASSERT_EQ(mixdown({a, b}, 100, 100 + 3 * 4096, mix, collect(parts)), 0);
    ASSERT_EQ(mixdown({a, b}, 100 + 3 * 4096, 29000, mix, collect(parts)), 0);
    EXPECT_EQ(parts, whole);
    // 28900 frames with two channels: the last, shorter window is delivered at its true length
    // because wholeWindows is off.
    EXPECT_EQ(whole.size(), 2u * (29000 - 100));
}

TEST_F(MergeTest, AMixdownOnSeveralCoresGivesWhatOneCoreGives)
{
    // Smoothed cuts, crossfading neighbours, an envelope, pan, a mono sample,
    // and four loud samples together that overflow (clipped without asking).
    settings().mixSmoothCuts = true;
    settings().mixCrossSamples = true;
    settings().mixClipOvers = true;
    auto edited = [](CutterFile& c) {
        deleteRegion(c, 70000, 90000);
        copyRegion(c, 10000, 30000, 150000, false);
        VolumePoint* p = c.volumes.insertPoint(120000);
        p->vol = 2000;
        p->type = 1;
    };
    CutterFile* cut = makeSample(dir.path(), "a", pattern(300000, true, 1), true, 48000, edited).release();
    PlacedSample* a = placeSample(arrangement, *cut, 0, 2);
    // Starts 5000 frames before the end of a on the same track, which gives the two a stretch to
    // crossfade in.
    PlacedSample* b = place("b", pattern(200000, true, 2), true, a->playedLength - 5000, 2);
    PlacedSample* c = place("c", pattern(150000, false, 3), false, 100000, 3);
    c->pan = 3000;
    std::vector<PlacedSample*> all = {a, b, c};
    // All four lie at frame 500000, on tracks 4 to 7, so their signals pile up and exceed 16 bits.
    for (std::int16_t track = 4; track < 8; ++track)
        all.push_back(place("loud" + std::to_string(track), pattern(30000, true, track), true, 500000, track));

    // Everything a mixdown leaves behind that could depend on the number of threads: the frames,
    // the order of progress calls, the fades noted on the samples and the overflow record.
    struct Run {
        std::vector<std::int16_t> frames;
        std::vector<std::pair<std::string, std::int64_t>> progress;
        std::vector<int> fades;
        OverflowState overflows;
    };
    auto run = [&](int threads) {
        Run r;
        MixdownSettings mix;
        mix.windowFrames = 3 * 65536 + 1000;
        mix.wholeWindows = false;
        mix.threads = threads;
        mix.progress = [&](const PlacedSample& p, std::int64_t w) { r.progress.emplace_back(p.name, w); };
        // The overflow record is shared state and would otherwise carry over from the run before.
        overflowState() = OverflowState{};
        // The marker 7 replaces what the last run noted, so a run that fails to set the fades
        // cannot pass with old values.
        for (PlacedSample* p : all)
            p->mixedFadeIn = p->mixedFadeOut = 7;
        EXPECT_EQ(mixdown(all, 1234, 560000, mix,
                          [&](std::int32_t, std::int32_t n, const std::int16_t* left, const std::int16_t* right) {
                              r.frames.insert(r.frames.end(), left, left + n);
                              r.frames.insert(r.frames.end(), right, right + n);
                              return 0;
                          }),
                  0);
        for (PlacedSample* p : all)
            r.fades.insert(r.fades.end(), {p->mixedFadeIn, p->mixedFadeOut});
        r.overflows = overflowState();
        return r;
    };
    // The run on one thread is the reference for the others.
    const Run one = run(1);
    ASSERT_EQ(one.frames.size(), 2u * (560000 - 1234));
    EXPECT_TRUE(one.overflows.hasFirst);
    // Fades are stored in pairs in the order of the samples, so index 0 is the fade-in of a and
    // index 1 its fade-out.
    EXPECT_EQ(one.fades[1], 1); // a fades out into b
    for (int threads : {2, 3, 4}) {
        const Run many = run(threads);
        // Compared as a bool, so a failure does not print more than a million values.
        EXPECT_TRUE(many.frames == one.frames) << threads << " threads";
        EXPECT_EQ(many.progress, one.progress) << threads << " threads";
        EXPECT_EQ(many.fades, one.fades) << threads << " threads";
        EXPECT_EQ(many.overflows.firstPosition, one.overflows.firstPosition);
        EXPECT_EQ(many.overflows.seenByStatus, one.overflows.seenByStatus);
    }
    MixdownSettings four;
    four.windowFrames = 3 * 65536 + 1000;
    four.threads = 4;
    // A window of 197608 frames split in four would give parts of 49402, below the minimum; three
    // parts of about 65869 are the most that fit.
    EXPECT_EQ(mixdownThreads(four), 3); // no part shorter than 65536 frames
}

TEST_F(MergeTest, MonoSamplesMergeIntoATdmAndOneStereoSampleMakesItStereo)
{
    const Frames a = pattern(10000, false, 1), b = pattern(8000, false, 2), c = pattern(3000, true, 3);
    place("a", a, false, 0);
    place("b", b, false, 5000, 3);
    // Starts at 0 and is 50000 frames long, so taking it in by mistake would change both the sum
    // and the length of 13000.
    place("unselected", pattern(50000, false), false, 0)->selected = false;
    // Set to a valid mix first, so that the change to stale can be seen.
    engineState().ramContentsState = ramContentsArrangementMix;
    ASSERT_EQ(mergeSamples(arrangement, dir.file("mix"), "Mix"), 0);
    // The merge used the RAM area: the arrangement's mix must be made again.
    EXPECT_EQ(engineState().ramContentsState, ramContentsStale);
    EXPECT_EQ(ui.statusTexts.back(), "Merging done .");
    EXPECT_EQ(ui.statusTexts.front(), "Merged   0 % , Sample = b");
    // 13000 frames end at 5000 + 8000 and need two runs of 8192 frames. The file is filled up to
    // whole runs, at 2 bytes a frame.
    EXPECT_EQ(readFile(dir.file("mix.tdm")).size(), 2u * 16384);
    EXPECT_FALSE(fileExists(dir.file("mix.tds")));
    EXPECT_EQ(readData(dir.file("mix.tdm"), false, 13000), mixOf({{0, a}, {5000, b}}, 13000));
    auto merged = readCutterFile(dir.file("mix.cut"));
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->sampleInfo.name, "Mix");
    EXPECT_EQ(merged->sampleInfo.stereo, 0);
    // Counted in bytes, not frames: 13000 mono frames of 2 bytes.
    EXPECT_EQ(merged->sampleInfo.length, 26000);
    EXPECT_EQ(merged->sampleInfo.maxval, 1);
    EXPECT_EQ(merged->playedLength(), 13000);

    // The first two samples are still placed and selected, so this merge takes all three. It runs
    // to 23000, with silence between 13000 and 20000, and the mono parts appear on both channels.
    place("c", c, true, 20000, 4);
    ASSERT_EQ(mergeSamples(arrangement, dir.file("mix2"), "Mix2"), 0);
    Frames monoAsStereo = a;
    // 23000 frames need three runs, each 8192 frames of 4 bytes.
    EXPECT_EQ(readFile(dir.file("mix2.tds")).size(), 3u * 32768);
    EXPECT_EQ(readData(dir.file("mix2.tds"), true, 23000), mixOf({{0, a}, {5000, b}, {20000, c}}, 23000));
    EXPECT_EQ(readCutterFile(dir.file("mix2.cut"))->sampleInfo.stereo, 1);
}

TEST_F(MergeTest, WindowsWriteWholeRunsAndTheLastOneItsShare)
{
    // One window holds as many stereo frames of 4 bytes as the RAM area has room for. It must be a
    // multiple of 8192, or the run counts below would not hold.
    const std::int32_t window = ramBytes() / 4;
    ASSERT_EQ(window % 8192, 0);
    struct Case {
        std::int32_t frames;
        std::size_t runs;
    };
    // The first length fills one window exactly and must not add an empty run. The second leaves
    // 100 frames for another window, which still take a whole run on disk.
    for (const Case& c : {Case{window, static_cast<std::size_t>(window / 8192)},
                          Case{window + 100, static_cast<std::size_t>(window / 8192 + 1)}}) {
        SCOPED_TRACE(c.frames);
        // Removes the sample of the case before, which would otherwise be mixed in as well.
        clearArrangement(arrangement);
        const Frames f = pattern(c.frames, false);
        place("long", f, false, 0);
        ASSERT_EQ(mergeSamples(arrangement, dir.file("w"), "w"), 0);
        EXPECT_EQ(readFile(dir.file("w.tdm")).size(), c.runs * 16384);
        // Reading the frames back also shows that nothing is lost or doubled at the window border.
        EXPECT_EQ(readData(dir.file("w.tdm"), false, c.frames), f);
    }
}

namespace {
// Answers the overflow dialog with "cancel action".
class CancellingUi final : public UserInterface {
public:
    // Keeps a reference and passes boxes, status texts and the wait cursor on, so they are still
    // recorded by the inner interface, which must outlive this object.
    explicit CancellingUi(UserInterface& inner) : inner_(inner) {}
    BoxAnswer showBox(const BoxRequest& box) override { return inner_.showBox(box); }
    void showStatus(const std::string& text) override { inner_.showStatus(text); }
    bool dispatchOneMessage() override { return inner_.dispatchOneMessage(); }
    void releaseCursorClip() override {}
    void setWaitCursor(bool on) override { inner_.setWaitCursor(on); }
    int askOverflow(const OverflowQuestion&) override
    {
        // Counted so that the test can tell whether the merge stopped at the first question.
        ++asked;
        return 5;
    }
    int asked = 0;

private:
    UserInterface& inner_;
};
} // namespace

TEST_F(MergeTest, FailedMergesLeaveNoSample)
{
    Frames loud;
    // Two of these at the same place sum to 60000, far above 32767, so the very first frame
    // overflows.
    loud.left.assign(20000, 30000);
    loud.right = loud.left;
    place("one", loud, false, 0);
    place("two", loud, false, 0, 3);

    // "cancel action" at the first overflow ends the merge.
    settings().mixClipOvers = false;
    {
        CancellingUi cancel(ui);
        // Declared after the interface it installs and so destroyed before it; the installation
        // never outlives the object.
        ScopedUserInterface installed(cancel);
        EXPECT_EQ(mergeSamples(arrangement, dir.file("m"), "m"), -12);
        // All 20000 frames overflow, yet a single question is asked, so the cancel took effect at
        // once.
        EXPECT_EQ(cancel.asked, 1);
    }
    EXPECT_FALSE(fileExists(dir.file("m.tdm")));
    EXPECT_FALSE(fileExists(dir.file("m.cut")));

    // With clipping on the same merge clips silently.
    settings().mixClipOvers = true;
    ASSERT_EQ(mergeSamples(arrangement, dir.file("m"), "m"), 0);
    EXPECT_EQ(readData(dir.file("m.tdm"), false, 1).left[0], 32767);
    // The good merge left its files. They must go, or the checks below could not tell that a
    // failed merge leaves none.
    std::filesystem::remove(dir.file("m.tdm"));
    std::filesystem::remove(dir.file("m.cut"));

    struct Case {
        const char* name;
        FileFaults faults;
        const char* message;
    };
    FileFaults data;
    // The second write falls short, so the failure comes after some data has already been written.
    data.shortWriteAt = 2;
    FileFaults description;
    description.failCreate = true;
    for (const Case& c : {Case{"data", data, "Error: Disk may be full !"},
                          Case{"cutter file", description, "Cant create cutterfile !"}}) {
        SCOPED_TRACE(c.name);
        ui.boxes.clear();
        // Faults stay set until cleared, so they are lifted right after the call, before the test
        // touches files again.
        setFileFaults(c.faults);
        EXPECT_EQ(mergeSamples(arrangement, dir.file("m"), "m"), -11);
        clearFileFaults();
        EXPECT_EQ(boxTexts(), std::vector<std::string>{c.message});
        EXPECT_FALSE(fileExists(dir.file("m.tdm")));
        EXPECT_FALSE(fileExists(dir.file("m.cut")));
    }

    ui.boxes.clear();
    for (PlacedSample* s = arrangement.samples; s; s = s->next)
        s->selected = false;
    // Returns -12 like a cancelled merge; here the box tells the reason.
    EXPECT_EQ(mergeSamples(arrangement, dir.file("m"), "m"), -12);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Merge: no sample is selected !"});
}

// --- shrink -----------------------------------------------------------------

namespace {

class ShrinkTest : public EngineTest {
protected:
    ShrinkTest() : EngineTest(false) {}

    // The played sample, rendered with smoothing on (the WAVE export's frames).
    std::string played(CutterFile& sample, const std::string& name)
    {
        // The render goes to the fixture's folder, not beside the sample, so tests that count the
        // files in a sample's own folder are not disturbed.
        const std::string wave = dir.file(name + ".wav");
        EXPECT_EQ(exportWave(sample, wave), 0);
        // Skips the 44 bytes of WAVE header, leaving just the frames to compare.
        return readFile(wave).substr(44);
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> plan(const CutterFile& sample)
    {
        // Turns the plan into plain pairs that compare directly with a list. A pair includes its
        // first frame and excludes its end.
        std::vector<std::pair<std::int32_t, std::int32_t>> out;
        for (const KeptRange& k : shrinkPlan(sample))
            out.emplace_back(k.first, k.end);
        return out;
    }
};

// Where two renders part (npos when they are the same).
std::size_t firstDifference(const std::string& a, const std::string& b)
{
    if (a == b)
        return std::string::npos;
    // When one render is the start of the other, the result is the length of the shorter. It is an
    // offset in bytes, not in frames.
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return i;
}

} // namespace

TEST_F(ShrinkTest, APlainSampleHasNothingToDo)
{
    auto sample = makeSample(dir.path(), "plain", pattern(20000, true), true);
    const std::string before = readFile(dir.file("plain.tds"));
    // Empty paths mean shrinking in place, onto the sample's own files.
    EXPECT_EQ(shrinkSample(*sample, "", ""), -12);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Shrink Sample: Found nothing to do ..."});
    EXPECT_EQ(ui.boxes[0].request.caption, "Warning !");
    EXPECT_EQ(readFile(dir.file("plain.tds")), before);
}

TEST_F(ShrinkTest, CutOutStretchesKeep200FramesOnEachSide)
{
    using Plan = std::vector<std::pair<std::int32_t, std::int32_t>>;
    struct Case {
        const char* name;
        std::function<void(CutterFile&)> edit;
        Plan kept;
    };
    // A stretch loses what lies more than 200 frames from both its edges. Cutting 1000 to 1401
    // keeps up to 1200 and again from 1201, so one frame goes; with 400 frames the two margins
    // meet and nothing can be dropped.
    const std::vector<Case> cases = {
        {"401 frames", [](CutterFile& c) { deleteRegion(c, 1000, 1401); }, {{0, 1200}, {1201, 20000}}},
        {"400 frames", [](CutterFile& c) { deleteRegion(c, 1000, 1400); }, {{0, 20000}}},
        {"two stretches",
         [](CutterFile& c) {
             // The later region goes first, so the numbers of the earlier one still match the
             // frames of the data when it is cut.
             deleteRegion(c, 5000, 9000);
             deleteRegion(c, 100, 600);
         },
         {{0, 300}, {400, 5200}, {8800, 20000}}},
        // A jump to the end of the data fades in from the 200 frames before it.
        {"at the end", [](CutterFile& c) { insertJump(c, 15000, 20000); }, {{0, 15200}, {19800, 20000}}},
        // Nothing plays after a stretch at the end and nothing lands there: it goes whole.
        {"cut off",
         [](CutterFile& c) {
             insertJump(c, 15000, 15000);
             // The tail is moved by hand, so the times of the cut list have to be worked out again
             // afterwards.
             c.tail()->ifloc = 15000;
             recomputeTimes(c);
         },
         {{0, 15000}}},
        // The first range keeps 200 frames before what plays.
        {"at the start", [](CutterFile& c) { insertJump(c, 0, 3000); }, {{2800, 20000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.boxes.clear();
        auto sample = makeSample(dir.path(), "cut", pattern(20000, false), false, 48000, c.edit);
        EXPECT_EQ(plan(*sample), c.kept);
        std::int64_t keptFrames = 0;
        for (const auto& [a, b] : c.kept)
            keptFrames += b - a;
        // A plan that keeps all 20000 frames must be refused as nothing to do, and there is no
        // shrunk file to look at.
        if (keptFrames == 20000) {
            EXPECT_EQ(shrinkSample(*sample, "", ""), -12);
            continue;
        }
        // Has to be rendered before the shrink, which replaces the data and the cut list it is
        // made from.
        const std::string before = played(*sample, "before");
        ASSERT_EQ(shrinkSample(*sample, "", ""), 0) << (ui.boxes.empty() ? "" : ui.boxes[0].request.text);
        EXPECT_EQ(sample->frames(), keptFrames);
        // Rounds up to whole runs of 8192 mono frames: 19999 frames give 28190 / 8192 = 3 runs, or
        // 49152 bytes.
        EXPECT_EQ(readFile(dir.file("cut.tdm")).size(), static_cast<std::size_t>((keptFrames + 8191) / 8192 * 16384));
        EXPECT_EQ(firstDifference(played(*sample, "after"), before), std::string::npos);
        auto reread = readCutterFile(dir.file("cut.cut"));
        ASSERT_TRUE(reread);
        // The cutter file on disk and the sample in memory must describe the same cut list after
        // the shrink.
        EXPECT_EQ(cutterFileText(*reread), cutterFileText(*sample));
    }
}

TEST_F(ShrinkTest, TheShrunkSamplePlaysTheSameFramesAtTheSameTimes)
{
    for (bool stereo : {false, true}) {
        SCOPED_TRACE(stereo ? "stereo" : "mono");
        auto sample = makeSample(dir.path(), "edit", pattern(100000, stereo), stereo, 48000, [](CutterFile& c) {
            deleteRegion(c, 10000, 30000);
            copyRegion(c, 50000, 52000, 5000, false);
            makeLoop(c, 60000, 61000, 3);
            deleteRegion(c, 70000, 75000);
            c.positions.add("early", 2000);
            // Frame 20000 lies deep inside the deleted stretch 10000 to 30000, so its frame does
            // not survive the shrink.
            c.positions.add("cut out", 20000);
            c.positions.add("late", 99500);
        });
        // Display data made from the old frames would no longer fit the shrunk ones, so the shrink
        // has to remove the file.
        writeFile(displayDataPath(sample->sampleInfo), "stale display data");
        const std::int32_t playedLength = sample->playedLength();
        const std::string before = played(*sample, "before");
        ASSERT_EQ(shrinkSample(*sample, "", ""), 0);
        EXPECT_LT(sample->frames(), 100000);
        // Fewer frames are stored, but the playing time may not change.
        EXPECT_EQ(sample->playedLength(), playedLength);
        EXPECT_EQ(firstDifference(played(*sample, "after"), before), std::string::npos);
        EXPECT_FALSE(fileExists(displayDataPath(sample->sampleInfo)));
        // Positions move with their frames; one in a cut-out stretch lands where it was cut.
        const Frames after = readData(sample->sampleInfo.path, stereo, sample->frames());
        const Frames source = pattern(100000, stereo);
        for (const char* name : {"early", "late"}) {
            const std::int32_t p = sample->positions.positionOf(name);
            ASSERT_GE(p, 0) << name;
            // The frame now found at the moved position must equal the one at the old position in
            // the source: 2000 for the first name, 99500 for the other.
            EXPECT_EQ(after.left[static_cast<std::size_t>(p)], source.left[name[0] == 'e' ? 2000 : 99500]) << name;
        }
        EXPECT_GE(sample->positions.positionOf("cut out"), 0);
        ui.boxes.clear();
    }
}

TEST_F(ShrinkTest, NewPathsLeaveTheOldFilesAndRegionsAskFirst)
{
    auto sample = makeSample(dir.path(), "orig", pattern(50000, true), true, 48000,
                             [](CutterFile& c) { deleteRegion(c, 1000, 40000); });
    const std::string oldData = readFile(dir.file("orig.tds")), oldCut = readFile(dir.file("orig.cut"));
    sample->sampleInfo.isregion = 1;
    // The answer is queued before the call that asks. Declining returns -10 and must happen before
    // any file is created.
    ui.answer(BoxAnswer::no);
    EXPECT_EQ(shrinkSample(*sample, dir.file("new.cut"), dir.file("new.tds")), -10);
    EXPECT_EQ(ui.boxes[0].request.text,
              "Warning: This Sample is only a region !\nOriginal sample may trash\nContinue anyway ?");
    EXPECT_FALSE(fileExists(dir.file("new.tds")));

    ui.answer(BoxAnswer::yes);
    ASSERT_EQ(shrinkSample(*sample, dir.file("new.cut"), dir.file("new.tds")), 0);
    EXPECT_EQ(readFile(dir.file("orig.tds")), oldData);
    EXPECT_EQ(readFile(dir.file("orig.cut")), oldCut);
    // The sample in memory now refers to the new files. The cutter path is kept in lower case,
    // while the data path stays as given.
    EXPECT_EQ(sample->sampleInfo.path, dir.file("new.tds"));
    EXPECT_EQ(sample->sampleInfo.cutterPath, lowerCopy(dir.file("new.cut")));
    EXPECT_EQ(readFile(dir.file("new.tds")).size(), 2u * 32768);
    // Cutting 1000 to 40000 keeps 0 to 1200 and 39800 to 50000. These 11400 frames explain the two
    // stereo runs above.
    EXPECT_EQ(sample->frames(), 1200 + 10200);
}

TEST_F(ShrinkTest, AnyFailureLeavesBothFilesAndTheSampleAsTheyWere)
{
    struct Case {
        const char* name;
        FileFaults faults;
        bool truncateData;
        const char* message;
    };
    FileFaults write;
    write.shortWriteAt = 2;
    FileFaults cutter;
    cutter.failCreate = true;
    const std::vector<Case> cases = {
        {"data write", write, false, "Error: Disk may be full !"},
        {"cutter file", cutter, false, "Cant create cutterfile !"},
        {"data file shorter than the sample", {}, true, "Shrink Sample: Cant read the sample data !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.boxes.clear();
        // A folder of its own for each case, so the file count at the end sees nothing from other
        // cases.
        TempDir here;
        auto sample = makeSample(here.path(), "s", pattern(60000, true), true, 48000,
                                 [](CutterFile& s) { deleteRegion(s, 1000, 30000); });
        // 40000 bytes are 10000 stereo frames, far fewer than the 60000 the cutter file describes,
        // so reading the kept range after the cut must fail.
        if (c.truncateData)
            writeFile(here.file("s.tds"), readFile(here.file("s.tds")).substr(0, 40000));
        // Taken after the truncation, because the shortened file is the state the failed shrink
        // has to leave.
        const std::string data = readFile(here.file("s.tds")), description = readFile(here.file("s.cut"));
        // The cut list in memory is compared too: a failure may not leave it pointing at positions
        // in data that was never put in place.
        const std::string inMemory = cutterFileText(*sample);
        setFileFaults(c.faults);
        EXPECT_EQ(shrinkSample(*sample, "", ""), -6);
        clearFileFaults();
        EXPECT_EQ(boxTexts(), std::vector<std::string>{c.message});
        EXPECT_EQ(readFile(here.file("s.tds")), data);
        EXPECT_EQ(readFile(here.file("s.cut")), description);
        EXPECT_EQ(cutterFileText(*sample), inMemory);
        int entries = 0;
        for (const auto& e : std::filesystem::directory_iterator(here.path()))
            entries += e.is_regular_file() ? 1 : 0;
        // The two are the data file and the cutter file.
        EXPECT_EQ(entries, 2) << "no temporary file is left";
    }

    // A disk too small for the new data.
    const std::string small = dir.file("small");
    std::filesystem::create_directories(small);
    // The skip leaves the test here, after the cases above have run. Mounting needs root, and the
    // 128k limit is what makes the disk too small.
    if (::geteuid() != 0 || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=128k") != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    // Unmounts however the test body ends. The object is created after the mount has succeeded and
    // goes before the fixture's folder does.
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount(at.c_str()); }
    } unmount{small};
    ui.boxes.clear();
    // The sample itself lies outside the small disk; only the new files go there. The kept 171400
    // stereo frames need over 680000 bytes, against 131072 available.
    auto sample = makeSample(dir.path(), "big", pattern(200000, true), true, 48000,
                             [](CutterFile& s) { deleteRegion(s, 1000, 30000); });
    EXPECT_EQ(shrinkSample(*sample, small + "/big.cut", small + "/big.tds"), -6);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Shrink Sample: Not enought diskspace for tempfile !"});
    EXPECT_TRUE(std::filesystem::is_empty(small));
}

TEST_F(ShrinkTest, ACommitCutShortIsFinishedOrUndoneWhenTheSampleIsOpened)
{
    struct Case {
        const char* name;
        FileFaults faults;
        bool shrunk; // what the sample is once opened again
    };
    // The journal decides the outcome. Interrupted before it, the old files stay; from the journal
    // on, opening the sample completes the shrink. A rename that fails is undone, even when it is
    // the second file's.
    const std::vector<Case> cases = {
        {"killed before the journal", {.interruptCommitAt = 1}, false},
        {"killed after the journal", {.interruptCommitAt = 2}, true},
        {"killed after the data", {.interruptCommitAt = 3}, true},
        {"killed after both", {.interruptCommitAt = 4}, true},
        {"the data's rename fails", {.failRenameAt = 2}, false},
        {"the cutter file's rename fails", {.failRenameAt = 3}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir here;
        auto sample = makeSample(here.path(), "s", pattern(60000, true), true, 48000,
                                 [](CutterFile& s) { deleteRegion(s, 1000, 30000); });
        const std::string data = readFile(here.file("s.tds")), description = readFile(here.file("s.cut"));
        const std::string before = played(*sample, "before");
        setFileFaults(c.faults);
        // Reported as a failure in every case, including those where opening the sample later
        // finishes the shrink.
        EXPECT_NE(shrinkSample(*sample, "", ""), 0);
        clearFileFaults();

        // Opening comes before the files are inspected, since it is the step that finishes or
        // undoes the commit.
        auto opened = readCutterFile(here.file("s.cut"));
        ASSERT_TRUE(opened);
        if (c.shrunk) {
            EXPECT_LT(readFile(here.file("s.tds")).size(), data.size());
            // Data and cutter file must change together; new data with an old cut list would play
            // the wrong frames.
            EXPECT_NE(readFile(here.file("s.cut")), description);
        } else {
            EXPECT_EQ(readFile(here.file("s.tds")), data);
            EXPECT_EQ(readFile(here.file("s.cut")), description);
        }
        // Whichever way the commit ended, the opened sample has to play exactly what it did
        // before.
        EXPECT_EQ(firstDifference(played(*opened, "after"), before), std::string::npos);
        // What the commit left aside goes when the folder is next written.
        cleanStaleFiles(here.path());
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(here.path()))
            names.insert(e.path().filename().string());
        // Comparing names rather than a count also shows that the journal and any temporary files
        // are gone.
        EXPECT_EQ(names, (std::set<std::string>{"s.cut", "s.tds"}));
    }
}
