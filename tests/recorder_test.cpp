// The Cutter's recorders on the file card's lock-step clock: takes from
// in.wav into new and existing samples, kept and refused, with PAUSE, a full
// disk, a slow disk and every refusal of the preparation.

#include "tests/sample_test_support.h"

#include "cutterengine/cutter_engine.h"
#include "cutterengine/take_writer.h"
#include "sampleproc/display_data.h"
#include "script/interrupted_take.h"

#include <filesystem>

using namespace kelvane;
using namespace kelvane::test;

namespace {

// The record information panel as the windows would show it.
class PanelDisplay : public CutterDisplay {
public:
    void recordInformation(std::int16_t l, std::int16_t r, std::int32_t left, std::int32_t recorded) override
    {
        ++calls;
        lastLeft = l;
        lastRight = r;
        framesLeft = left;
        framesRecorded = std::max(framesRecorded, recorded);
    }
    int calls = 0;
    std::int16_t lastLeft = 0, lastRight = 0;
    std::int32_t framesLeft = 0, framesRecorded = 0;
};

int answerChannel(void* context) { return *static_cast<int*>(context); }

class RecorderTest : public EngineTest {
protected:
    // A RAM area of 15 x 64 KB: a ring of 245760 frames per channel.
    RecorderTest() : EngineTest(true, 2 * megabyte)
    {
        ui.boxes.clear();
        cutterEngineState().runFlag = true;
        installChannelQuestion(answerChannel, &channel);
        // STOP once the DAT has played all of in.wav, as a user would.
        ui.onDispatch = [](void* self) {
            auto* t = static_cast<RecorderTest*>(self);
            ++t->dispatches;
            if (t->onDispatch)
                t->onDispatch(t->dispatches);
            if (cardAudioInputEnded())
                cutterStop();
        };
        ui.dispatchContext = this;
    }
    ~RecorderTest() override
    {
        installChannelQuestion(nullptr, nullptr);
        cutterEngineState().runFlag = true;
    }

    // A new, empty sample whose data file is DIR/NAME.tds|tdm.
    std::unique_ptr<CutterFile> newSample(const std::string& name, bool stereo)
    {
        auto c = std::make_unique<CutterFile>(0);
        c->sampleInfo.name = name;
        c->sampleInfo.path = dir.file(name + (stereo ? ".tds" : ".tdm"));
        c->sampleInfo.stereo = stereo ? 1 : 0;
        c->sampleInfo.rate = 48000;
        return c;
    }
    // The display data file a Cutter would build from the data itself.
    std::string rebuiltDisplayData(const SampleInfo& info)
    {
        TempDir other;
        SampleInfo copy = info;
        copy.path = other.file(std::filesystem::path(info.path).filename().string());
        std::filesystem::copy_file(info.path, copy.path);
        DisplayData data;
        EXPECT_TRUE(loadDisplayData(data, copy, false));
        return readFile(displayDataPath(copy));
    }
    // Frames [from, from + n) of the input as a take holds them: both
    // channels (0), or the left (1) or the right one (2) of a mono take.
    static Frames take(const Frames& f, std::size_t from, std::size_t n, int channel = 0)
    {
        Frames out;
        for (std::size_t i = from; i < from + n; ++i) {
            out.left.push_back(channel == 2 ? f.right[i] : f.left[i]);
            out.right.push_back(channel == 0 ? f.right[i] : out.left.back());
        }
        return out;
    }
    static Frames joined(const Frames& a, const Frames& b)
    {
        Frames out = a;
        out.left.insert(out.left.end(), b.left.begin(), b.left.end());
        out.right.insert(out.right.end(), b.right.begin(), b.right.end());
        return out;
    }
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    int channel = 1;
    int dispatches = 0;
    std::function<void(int)> onDispatch;
    PanelDisplay display;
};

} // namespace

// in.wav holds 30000 frames; when the card has played them all, STOP: the
// take is the three whole blocks before the card's position (the recorder
// stops with less than one block left, whatever the position).
TEST_F(RecorderTest, AStandardTakeIntoANewSampleIsKeptOnYes)
{
    const Frames input = pattern(30000, true);
    struct Case {
        const char* name;
        bool stereo;
        int channel;
    };
    for (const Case& c : {Case{"stereo", true, 0}, Case{"mono left", false, 1}, Case{"mono right", false, 2}}) {
        SCOPED_TRACE(c.name);
        useInput(input, true);
        ui.boxes.clear();
        channel = c.channel;
        engineState().globalLocator = 1000;
        auto sample = newSample("take", c.stereo);
        ui.answer(BoxAnswer::yes);
        ASSERT_EQ(recordStandard(*sample, display), 0);
        EXPECT_FALSE(engineState().engineBusy);
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].request.caption, "Question");
        EXPECT_EQ(ui.boxes[0].request.text, "Save the Sample ?");
        EXPECT_EQ(ui.boxes[0].request.buttons, BoxButtons::yesNo);

        const SampleInfo& info = sample->sampleInfo;
        EXPECT_EQ(sample->frames(), 24576);
        EXPECT_EQ(sample->playedLength(), 24576);
        EXPECT_EQ(info.length, 24576 * (c.stereo ? 4 : 2));
        EXPECT_EQ(info.maxval, 0);
        EXPECT_EQ(info.fadeoutloc, 24576);
        EXPECT_EQ(recordedPlacementStart(sample.get()), 1000);
        const std::string data = readFile(info.path);
        EXPECT_EQ(data, dataBytes(take(input, 0, 24576, c.channel), c.stereo));
        EXPECT_EQ(readFile(displayDataPath(info)), rebuiltDisplayData(info));
        auto written = readCutterFile(dir.file("take.cut"));
        ASSERT_TRUE(written);
        EXPECT_EQ(cutterFileText(*written), cutterFileText(*sample));
        EXPECT_GE(info.logvol, 8192);
        EXPECT_GT(display.calls, 0);
        EXPECT_EQ(display.framesRecorded, 24576);
        for (const auto& f : files())
            std::filesystem::remove(dir.file(f));
    }
}

TEST_F(RecorderTest, ATakeRefusedAtTheQuestionLeavesNoFile)
{
    for (bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "loop" : "standard");
        useInput(pattern(30000, true), true);
        auto sample = newSample("take", true);
        ui.answer(BoxAnswer::no);
        EXPECT_EQ(loop ? recordLoop(*sample, display) : recordStandard(*sample, display), -12);
        EXPECT_FALSE(engineState().engineBusy);
        EXPECT_EQ(files(), std::vector<std::string>{});
        EXPECT_EQ(sample->sampleInfo.length, 0);
    }
}

TEST_F(RecorderTest, AppendingContinuesAtTheSamplesLastFrameAndNoGivesEverythingBack)
{
    const Frames input = pattern(30000, true, 5);
    for (bool stereo : {true, false}) {
        SCOPED_TRACE(stereo ? "stereo" : "mono");
        // 10048 frames: the last run is padded (mono: with garbage after the frames).
        const Frames old = pattern(10048, stereo, 2);
        auto sample = makeSample(dir.path(), "old", old, stereo);
        const std::string dataPath = sample->sampleInfo.path;
        if (!stereo)
            writeFile(dataPath, readFile(dataPath) + std::string(16384 - 20096 % 16384, '\x7f'));
        DisplayData shown;
        ASSERT_TRUE(loadDisplayData(shown, sample->sampleInfo, false));
        const std::string data = readFile(dataPath), cut = readFile(dir.file("old.cut"));
        const std::string displayBytes = readFile(displayDataPath(sample->sampleInfo));
        const std::string before = cutterFileText(*sample);
        channel = 1;

        useInput(input, true);
        ui.answer(BoxAnswer::no);
        EXPECT_EQ(recordStandard(*sample, display), -12);
        EXPECT_EQ(readFile(dataPath), data);
        EXPECT_EQ(readFile(dir.file("old.cut")), cut);
        EXPECT_EQ(readFile(displayDataPath(sample->sampleInfo)), displayBytes);
        EXPECT_EQ(cutterFileText(*sample), before);

        useInput(input, true);
        ui.answer(BoxAnswer::yes);
        ASSERT_EQ(recordStandard(*sample, display), 0);
        EXPECT_EQ(sample->frames(), 10048 + 24576);
        EXPECT_EQ(sample->playedLength(), 10048 + 24576);
        EXPECT_EQ(readData(dataPath, stereo, sample->frames()), joined(old, take(input, 0, 24576, stereo ? 0 : 1)));
        EXPECT_EQ(static_cast<std::int64_t>(readFile(dataPath).size()),
                  stereo ? (10048 + 24576 + 8191) / 8192 * 32768 : 2 * (10048 + 24576));
        EXPECT_EQ(readFile(displayDataPath(sample->sampleInfo)), rebuiltDisplayData(sample->sampleInfo));
        for (const auto& f : files())
            std::filesystem::remove(dir.file(f));
    }
}

TEST_F(RecorderTest, PauseKeepsTheCardRunningWithoutWriting)
{
    const Frames input = pattern(60000, true);
    // PAUSE down from the start, then STOP: nothing written, nothing asked.
    useInput(input, true);
    cutterEngineState().runFlag = false;
    auto sample = newSample("paused", true);
    EXPECT_EQ(recordStandard(*sample, display), 0);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(files(), std::vector<std::string>{});
    EXPECT_FALSE(engineState().engineBusy);

    // PAUSE released after a while: the take starts there, on a block of the input.
    useInput(input, true);
    dispatches = 0;
    onDispatch = [](int n) {
        if (n == 100)
            cutterEngineState().runFlag = true;
    };
    engineState().globalLocator = 0;
    ui.answer(BoxAnswer::yes);
    ASSERT_EQ(recordStandard(*sample, display), 0);
    const std::int32_t frames = sample->frames();
    ASSERT_GT(frames, 0);
    ASSERT_LT(frames, 57344);
    const std::int32_t skipped = 57344 - frames;
    EXPECT_EQ(skipped % 8192, 0);
    EXPECT_EQ(readData(sample->sampleInfo.path, true, frames),
              take(input, static_cast<std::size_t>(skipped), static_cast<std::size_t>(frames)));
    // The take lies where it was recorded.
    EXPECT_EQ(recordedPlacementStart(sample.get()), skipped);
}

TEST_F(RecorderTest, AFullDiskEndsTheTakeAtItsLastWholeBlock)
{
    settings().cutDisplay = false;
    struct Case {
        const char* name;
        FileFaults faults;
    };
    FileFaults fail, shortWrite;
    fail.failWriteAt = 3;
    shortWrite.shortWriteAt = 4;
    for (const Case& c : {Case{"failed write", fail}, Case{"short write", shortWrite}}) {
        SCOPED_TRACE(c.name);
        ui.boxes.clear();
        useInput(pattern(60000, true), true);
        auto sample = newSample("full", true);
        setFileFaults(c.faults);
        ui.answer(BoxAnswer::ok);
        ui.answer(BoxAnswer::yes);
        EXPECT_EQ(recordStandard(*sample, display), 0);
        clearFileFaults();
        EXPECT_EQ(boxTexts(), (std::vector<std::string>{"Disk is full !!", "Save the Sample ?"}));
        EXPECT_EQ(sample->frames(), 8192);
        EXPECT_EQ(readFile(sample->sampleInfo.path).size(), 32768u);
        EXPECT_EQ(readData(sample->sampleInfo.path, true, 8192), take(pattern(60000, true), 0, 8192));
        EXPECT_FALSE(engineState().engineBusy);
        for (const auto& f : files())
            std::filesystem::remove(dir.file(f));
    }
}

TEST_F(RecorderTest, ADiskThatCannotKeepUpEndsTheTake)
{
    // The card runs 4.8 s ahead in one wait: within 64 KB of the unread data.
    useInput(pattern(300000, false), false);
    ASSERT_TRUE(setCardFaults("stall=4800ms"));
    auto sample = newSample("slow", false);
    ui.answer(BoxAnswer::ok);
    ui.answer(BoxAnswer::yes);
    EXPECT_EQ(recordStandard(*sample, display), 0);
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"Too Slow Harddisk !!", "Save the Sample ?"}));
    EXPECT_EQ(sample->frames(), 28 * 8192);
}

TEST_F(RecorderTest, TheLoopRecorderKeepsTheLastRingLessOneBlock)
{
    struct Case {
        std::int32_t inputFrames;
        std::size_t firstKept;
        std::int32_t kept;
    };
    // Less than one ring: from the ring start. More: from one block past the card.
    for (const Case& c : {Case{30000, 0, 24576}, Case{300000, 57344, 237568}}) {
        SCOPED_TRACE(c.inputFrames);
        const Frames input = pattern(c.inputFrames, true);
        useInput(input, true);
        auto sample = newSample("loop", true);
        ui.boxes.clear();
        ui.answer(BoxAnswer::yes);
        ASSERT_EQ(recordLoop(*sample, display), 0);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{"Save the Sample ?"});
        EXPECT_EQ(sample->frames(), c.kept);
        EXPECT_EQ(readData(sample->sampleInfo.path, true, c.kept),
                  take(input, c.firstKept, static_cast<std::size_t>(c.kept)));
        EXPECT_FALSE(fileExists(displayDataPath(sample->sampleInfo)));
        // Before the last block: more than one block, less than two of the ring left.
        EXPECT_GE(display.framesLeft, 8192);
        EXPECT_LT(display.framesLeft, 16384);
        for (const auto& f : files())
            std::filesystem::remove(dir.file(f));
    }
}

TEST_F(RecorderTest, RefusalsBeforeTheTakeLeaveEverythingAsItWas)
{
    struct Case {
        const char* name;
        std::function<void(CutterFile&)> setUp;
        bool loop;
        int result;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {"region",
         [](CutterFile& c) { c.sampleInfo.isregion = 1; },
         false,
         -12,
         {"Sample is a region\n cannot append data"}},
        {"no input",
         [this](CutterFile&) {
             std::filesystem::remove(cardDir.file("in.wav"));
             selectCard("file:" + cardDir.path() + ",clock=step", nullptr);
         },
         false,
         -12,
         {"The vortanboard could not detect any selected frequence !\n Please check your DAT !"}},
        {"no input, loop",
         [this](CutterFile&) {
             std::filesystem::remove(cardDir.file("in.wav"));
             selectCard("file:" + cardDir.path() + ",clock=step", nullptr);
         },
         true,
         -12,
         {"The vortanboard could not detect any selected frequence!\nPlease check your DAT !"}},
        {"other rate on the input",
         [this](CutterFile&) { useInput(pattern(1000, true), true, 44100); },
         false,
         -12,
         {"The frequence defined in arranger is not the same as the detected frequence"}},
        {"card busy", [](CutterFile&) { engineState().engineBusy = true; }, false, -12, {}},
        {"card busy, loop", [](CutterFile&) { engineState().engineBusy = true; }, true, 0, {}},
        {"set-up refused",
         [](CutterFile&) { setCardFaults("setup=-2"); },
         false,
         -1,
         {"An error occurred while initializing the vortanboard:\nDMA not available"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useInput(pattern(30000, true), true);
        ui.boxes.clear();
        auto sample = newSample("refused", true);
        c.setUp(*sample);
        const bool busyBefore = engineState().engineBusy;
        const int result = c.loop ? recordLoop(*sample, display) : recordStandard(*sample, display);
        // The card stays with whoever had it; the recorder leaves it free.
        const bool busy = engineState().engineBusy != busyBefore;
        engineState().engineBusy = false;
        clearCardFaults();
        EXPECT_EQ(result, c.result);
        EXPECT_FALSE(busy);
        std::vector<std::string> texts = boxTexts();
        if (std::string(c.name) == "set-up refused") {
            ASSERT_FALSE(texts.empty());
            EXPECT_EQ(ui.boxes[0].request.caption, "Fatal Error");
            continue;
        }
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(files(), std::vector<std::string>{});
    }

    // A sample at another rate than the arrangement takes no take.
    auto other = makeSample(dir.path(), "other", pattern(8192, true), true, 44100);
    const std::string data = readFile(other->sampleInfo.path);
    ui.boxes.clear();
    EXPECT_EQ(recordStandard(*other, display), -12);
    EXPECT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].request.caption, "ERROR");
    EXPECT_EQ(readFile(other->sampleInfo.path), data);
}

// Killed between writing a take's journal and cutting the data file to the
// take's start: the padding of the sample's last run pair is still there and
// is no take.
TEST_F(RecorderTest, ATakeKilledBeforeItsFileWasCutGivesTheSampleBackUnasked)
{
    auto sample = makeSample(dir.path(), "s", pattern(10048, true, 2), true);
    const std::string dataPath = sample->sampleInfo.path, cutPath = dir.file("s.cut");
    writeFile(dataPath, readFile(dataPath) + std::string(65536 - readFile(dataPath).size(), '\x7f'));
    const std::string data = readFile(dataPath), cut = readFile(cutPath);
    TakeStart start;
    start.cutterPath = cutPath;
    start.dataPath = dataPath;
    start.stereo = true;
    start.frames = 10048;
    start.keepFrom = 4 * 8192;
    start.originalSize = static_cast<std::int64_t>(data.size());
    start.saved.assign(data.begin() + start.keepFrom, data.end());
    {
        TakeJournal journal;
        ASSERT_TRUE(journal.start(start));
    }
    ui.boxes.clear();
    ui.answer(BoxAnswer::yes);
    EXPECT_EQ(offerInterruptedTake(cutPath), 0);
    ui.answers.clear();
    EXPECT_TRUE(ui.boxes.empty()) << ui.boxes[0].request.text;
    EXPECT_TRUE(readFile(dataPath) == data);
    EXPECT_EQ(readFile(cutPath), cut);
    EXPECT_EQ(files(), (std::vector<std::string>{"s.cut", "s.tds"})) << "the journal is gone";
}

// A program killed mid-take: the take writer stops where it is, with its
// journal, and the take is offered back when the sample is opened next.
TEST_F(RecorderTest, AKilledTakeIsOfferedBackWhenTheSampleIsOpened)
{
    struct Case {
        const char* name;
        bool stereo;
        std::int32_t oldFrames; // 0: a new sample
        int blocks;             // blocks written before the kill
        bool keep;
        std::int32_t keptFrames; // frames of the take on Yes
        bool afterKeep = false;  // killed once the take was written, before it was described
    };
    // 10048 frames: the last run pair holds 1856 frames, which the first
    // pair of the take writes again.
    const std::vector<Case> cases = {
        {"new stereo, kept", true, 0, 3, true, 24576},
        {"new mono, given back", false, 0, 2, false, 0},
        {"stereo, kept", true, 10048, 3, true, 3 * 8192 - 1856},
        {"stereo, given back", true, 10048, 3, false, 0},
        {"stereo, killed before a block", true, 10048, 0, true, 0},
        // The last pair, padded, is in the file: the take keeps its exact frames.
        {"stereo, killed after the last pair", true, 10048, 3, true, 3 * 8192, true},
        {"mono, kept", false, 10048, 2, true, 2 * 8192},
        {"mono, given back", false, 10048, 2, false, 0},
    };
    const Frames input = pattern(4 * 8192, true, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.boxes.clear();
        const Frames old = pattern(c.oldFrames, c.stereo, 2);
        std::unique_ptr<CutterFile> sample =
            c.oldFrames ? makeSample(dir.path(), "s", old, c.stereo) : newSample("s", c.stereo);
        const std::string dataPath = sample->sampleInfo.path, cutPath = dir.file("s.cut");
        if (c.oldFrames && !c.stereo)
            writeFile(dataPath, readFile(dataPath) + std::string(16384 - 20096 % 16384, '\x7f'));
        const std::string data = c.oldFrames ? readFile(dataPath) : std::string();
        const std::string cut = c.oldFrames ? readFile(cutPath) : std::string();
        {
            TakeWriter writer;
            ASSERT_EQ(writer.open(sample->sampleInfo), TakeWriter::OpenResult::ok);
            ASSERT_TRUE(writer.startJournal(cutPath, "s", 48000));
            for (int b = 0; b < c.blocks; ++b)
                ASSERT_TRUE(writer.writeBlock(input.left.data() + 8192 * b, input.right.data() + 8192 * b));
            writer.checkpoint();
            if (c.afterKeep)
                writer.keep();
            // Killed here: neither described nor given back.
        }
        ui.answers.clear();
        ui.answer(c.keep ? BoxAnswer::yes : BoxAnswer::no);
        const int offered = offerInterruptedTake(cutPath);
        ui.answers.clear();
        if (c.blocks == 0) {
            EXPECT_EQ(offered, 0);
            EXPECT_TRUE(ui.boxes.empty()) << "nothing of the take reached the disk: nothing to ask";
        } else {
            ASSERT_EQ(ui.boxes.size(), 1u);
            char text[100];
            std::snprintf(text, sizeof text, "a recording was interrupted: keep the %.1f seconds recorded ?",
                          (c.keep ? c.keptFrames : (c.stereo && c.oldFrames ? 3 * 8192 - 1856 : 8192 * c.blocks)) /
                              48000.0);
            EXPECT_EQ(ui.boxes[0].request.text, text);
        }
        if (c.keptFrames > 0) {
            EXPECT_EQ(offered, 1);
            auto kept = readCutterFile(cutPath);
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->frames(), c.oldFrames + c.keptFrames);
            EXPECT_EQ(kept->playedLength(), c.oldFrames + c.keptFrames);
            EXPECT_TRUE(readData(dataPath, c.stereo, kept->frames()) ==
                        joined(old, take(input, 0, static_cast<std::size_t>(c.keptFrames), c.stereo ? 0 : 1)));
        } else if (c.oldFrames) {
            EXPECT_TRUE(readFile(dataPath) == data) << "the data file is as before the take";
            EXPECT_EQ(readFile(cutPath), cut);
        }
        std::vector<std::string> expected;
        if (c.oldFrames || c.keptFrames)
            expected = {"s.cut", c.stereo ? "s.tds" : "s.tdm"};
        EXPECT_EQ(files(), expected) << "the journal is gone";
        // Opening again asks nothing more, and the sample takes a new take.
        ui.boxes.clear();
        EXPECT_EQ(offerInterruptedTake(cutPath), -1);
        auto again = c.oldFrames || c.keptFrames ? readCutterFile(cutPath) : newSample("s", c.stereo);
        ASSERT_TRUE(again);
        useInput(input, true);
        channel = 1;
        ui.answer(BoxAnswer::yes);
        EXPECT_EQ(recordStandard(*again, display), 0) << (ui.boxes.empty() ? "" : ui.boxes[0].request.text);
        for (const auto& f : files())
            std::filesystem::remove(dir.file(f));
    }
}
