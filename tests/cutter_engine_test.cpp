// The Cutter's players on the file card's lock-step clock: what reaches
// out.wav, where the locator points, the loop memory and every way out.

#include "tests/sample_test_support.h"

#include "cutterengine/cutter_engine.h"
#include "engine/playback.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Stands in for the Cutter's window. The position is stored before check runs, so a check can
// already look at it in the list.
class LocatorDisplay : public CutterDisplay {
public:
    void moveLocator(std::int32_t position) override
    {
        positions.push_back(position);
        if (check)
            check(position);
    }
    std::vector<std::int32_t> positions;
    std::function<void(std::int32_t)> check;
};

// The players do not return until they are stopped or finish, so a test acts from inside them,
// through a hook that runs on each pass of the message queue. The constructor opens one Cutter and
// the destructor closes it.
class CutterEngineTest : public EngineTest {
protected:
    CutterEngineTest()
    {
        cutterOpened();
        // The hook is a plain function with a context pointer, so the lambda captures nothing and
        // gets the fixture through dispatchContext. The count goes up before the test's own
        // function is called, so the first pass is number 1.
        ui.onDispatch = [](void* self) {
            auto* t = static_cast<CutterEngineTest*>(self);
            ++t->dispatches;
            if (t->onDispatch)
                t->onDispatch(t->dispatches);
        };
        ui.dispatchContext = this;
        source = pattern(50000, true);
        sample = makeSample(dir.path(), "loop", source, true);
        // With the sample placed at 0, locator positions equal times in the sample until a test
        // sets another start.
        recordPlacementStart(sample.get(), 0);
    }
    ~CutterEngineTest() override { cutterClosed(); }

    // A fresh out.wav.
    void freshCard()
    {
        std::string error;
        ASSERT_TRUE(selectCard("file:" + cardDir.path() + ",clock=step", &error)) << error;
        // Counting starts again with each card, so a stopAfter that is still set applies to the
        // next run too.
        dispatches = 0;
    }
    // The frames the card played (out.wav after its header).
    Frames played()
    {
        VORTAN_STOP(-1);
        std::string bytes = readFile(cardDir.file("out.wav"));
        Frames f;
        // Skips the 44-byte wave header and then reads four bytes a frame, left before right. An
        // incomplete frame at the end is dropped.
        for (std::size_t i = 44; i + 3 < bytes.size(); i += 4) {
            auto v = [&](std::size_t at) {
                return static_cast<std::int16_t>(static_cast<unsigned char>(bytes[at]) |
                                                 (static_cast<unsigned char>(bytes[at + 1]) << 8));
            };
            f.left.push_back(v(i));
            f.right.push_back(v(i + 2));
        }
        return f;
    }
    // STOP after `n` passes of the message queue.
    void stopAfter(int n)
    {
        // n is captured by value because the function is called long after stopAfter has returned.
        // With >= the stop is asked for again on later passes, so one that came too early is not
        // lost.
        onDispatch = [n](int d) {
            if (d >= n)
                cutterStop();
        };
    }

    // As a member this is built before the constructor body calls cutterOpened, and it outlives
    // the cutterClosed in the destructor body.
    FreshCutterEngineState cutterEngine;
    Frames source;
    std::unique_ptr<CutterFile> sample;
    LocatorDisplay display;
    int dispatches = 0;
    std::function<void(int)> onDispatch;
};

} // namespace

TEST_F(CutterEngineTest, TheFirstCutterSetsTheCardUp)
{
    // The fixture's constructor has already opened one Cutter.
    EXPECT_TRUE(cutterEngineState().cutterReady);
    EXPECT_EQ(cutterEngineState().openCutters, 1);
    cutterOpened();
    EXPECT_EQ(cutterEngineState().openCutters, 2);
    cutterClosed();
    cutterClosed();
    EXPECT_EQ(cutterEngineState().openCutters, 0);

    FreshCutterEngineState beforeTheFirstCutter;
    // The card is reported as not ready just while the Cutter opens. It is ready again before
    // playLoop, so the refusal below comes from the Cutter's own flag.
    engineState().cardReady = false;
    cutterOpened();
    engineState().cardReady = true;
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Player not initialised !!"});
    EXPECT_FALSE(cutterEngineState().cutterReady);
    // Cutters that could not set the card up play nothing.
    EXPECT_EQ(playLoop(display, *sample, 0, 1000, 0, 1000), 0);
    EXPECT_FALSE(engineState().engineBusy);
    cutterClosed();
    cutterOpened();
}

// The loop [1000, 1999] with its end included: the card plays it over and
// over, and the locator shows the frame it plays, whatever the wraps.
TEST_F(CutterEngineTest, LoopPlayRepeatsTheInclusiveRangeAndTheLocatorFollowsTheCard)
{
    freshCard();
    recordPlacementStart(sample.get(), 500);
    // Frames are counted from here, so the check does not depend on the card's counter starting at
    // 0.
    const std::uint64_t base = cardStatus().framesPlayed;
    int checked = 0;
    display.check = [&](std::int32_t position) {
        const std::uint64_t done = cardStatus().framesPlayed - base;
        if (done == 0)
            return;
        // After 2345 frames the loop has wrapped twice and stands at 345, so the locator must show
        // 500 + 1000 + 345 = 1845.
        EXPECT_EQ(position, static_cast<std::int32_t>(500 + 1000 + done % 1000));
        ++checked;
    };
    stopAfter(400);
    EXPECT_EQ(playLoop(display, *sample, 1000, 1999, 1000, 1999), 0);
    EXPECT_FALSE(engineState().engineBusy);
    // The check skips calls made before the first frame is played, so this makes sure it compared
    // often enough to mean something.
    EXPECT_GT(checked, 100);
    EXPECT_EQ(display.positions.front(), 1500);
    const Frames out = played();
    ASSERT_GT(out.size(), 5000u);
    // With frame 1999 included the period is 1000. An end taken as exclusive would repeat after
    // 999 frames and fail on the first wrap.
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out.left[i], source.left[1000 + i % 1000]) << i;
        ASSERT_EQ(out.right[i], source.right[1000 + i % 1000]) << i;
    }
}

TEST_F(CutterEngineTest, TheLoopMemoryIsRenderedOnceUntilARecordingTakesTheArea)
{
    freshCard();
    stopAfter(20);
    ASSERT_EQ(playLoop(display, *sample, 0, 9999, 0, 5000), 0);
    // Rendering changes the wait cursor, so this counter tells whether the loop memory was filled
    // again.
    const int renders = ui.waitCursorChanges;
    EXPECT_GT(renders, 0);
    freshCard();
    stopAfter(20);
    // The first pair of times is the range to be held in memory and the second the loop within it.
    // Range 2000 to 8000 lies inside the 0 to 9999 already rendered.
    ASSERT_EQ(playLoop(display, *sample, 2000, 8000, 3000, 4000), 0);
    EXPECT_EQ(ui.waitCursorChanges, renders) << "a range inside the rendered one is not rendered again";
    EXPECT_EQ(renderLoopMemory(*sample, 100, 9000), 0);
    EXPECT_EQ(ui.waitCursorChanges, renders);
    // Frame 9999 was the last one rendered, so 10000 is the first that forces a new rendering.
    EXPECT_EQ(renderLoopMemory(*sample, 100, 10000), 0);
    EXPECT_GT(ui.waitCursorChanges, renders) << "one frame more is";

    // A recording (here one that is refused) overwrites the RAM area.
    useInput(pattern(20000, true), true);
    auto other = std::make_unique<CutterFile>(0);
    other->sampleInfo.path = dir.file("other.tds");
    other->sampleInfo.stereo = 1;
    // This replaces the fixture's hook, so passes are no longer counted. The recording is stopped
    // once the card has used up its input.
    ui.onDispatch = [](void*) {
        if (cardAudioInputEnded())
            cutterStop();
    };
    ui.answer(BoxAnswer::no);
    CutterDisplay none;
    // The no given to the box makes the recording return -12, yet the memory counts as overwritten
    // all the same.
    EXPECT_EQ(recordStandard(*other, none), -12);
    EXPECT_TRUE(recordingChangedLoopMemory());
    const int before = ui.waitCursorChanges;
    // The range 100 to 9000 was served from memory before, so it is the recording's flag that
    // causes this rendering, and the rendering clears the flag.
    EXPECT_EQ(renderLoopMemory(*sample, 100, 9000), 0);
    EXPECT_GT(ui.waitCursorChanges, before);
    EXPECT_FALSE(recordingChangedLoopMemory());
}

TEST_F(CutterEngineTest, AMovedLoopEndTakesEffectAtOnce)
{
    freshCard();
    onDispatch = [](int d) {
        // The end moves while the card is playing the loop, from 1999 to 1499, which shortens the
        // period from 1000 to 500 frames.
        if (d == 100)
            moveLoopRange(1000, 1499);
        if (d == 300)
            cutterStop();
    };
    ASSERT_EQ(playLoop(display, *sample, 1000, 1999, 1000, 1999), 0);
    const Frames out = played();
    ASSERT_GT(out.size(), 30000u);
    // The end of what played cycles through the shorter loop.
    const std::size_t tail = out.size() - 3000;
    std::size_t at = 0;
    // The tail can begin anywhere in the loop, so the search looks for the value at the loop's
    // start. One full period of 500 frames must contain it.
    while (at < 500 && out.left[tail + at] != source.left[1000])
        ++at;
    ASSERT_LT(at, 500u);
    for (std::size_t i = tail + at; i < out.size(); ++i)
        ASSERT_EQ(out.left[i], source.left[1000 + (i - tail - at) % 500]) << i;
}

TEST_F(CutterEngineTest, PausedLoopPlayWaitsAndAMidiKeyPlaysItOnce)
{
    // STOP while PAUSE is down.
    freshCard();
    // A cleared runFlag is the PAUSE button held down: the player waits without starting, and STOP
    // then makes it return -1.
    cutterEngineState().runFlag = false;
    stopAfter(10);
    EXPECT_EQ(playLoop(display, *sample, 1000, 1999, 1000, 1999), -1);
    EXPECT_FALSE(engineState().engineBusy);

    // A key on the MIDI input: the loop plays once and the player returns by itself.
    freshCard();
    cutterEngineState().runFlag = false;
    onDispatch = [](int d) {
        if (d == 5) {
            // A note-on for key 60 with velocity 100 on the first MIDI channel.
            const std::uint8_t note[] = {0x90, 60, 100};
            cardMidiInput(note, sizeof note);
        }
        if (d == 5000)
            cutterStop(); // never reached when the one-shot ends by itself
    };
    EXPECT_EQ(playLoop(display, *sample, 1000, 1999, 1000, 1999), 0);
    EXPECT_LT(dispatches, 5000);
    const Frames out = played();
    // The range is played exactly once, 1000 frames with the end included, and what the card plays
    // after that must be silence.
    ASSERT_GE(out.size(), 1000u);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out.left[i], i < 1000 ? source.left[1000 + i] : 0) << i;
}

TEST_F(CutterEngineTest, SlowPlayStretchesTheSourceAndRunsOnSilently)
{
    struct Case {
        int factor;
        bool backward;
        std::int32_t from, to;
    };
    // Both cases cover 500 frames. The backward one starts at the higher time, so from is greater
    // than to.
    for (const Case& c : {Case{2, false, 1000, 1499}, Case{4, true, 1499, 1000}}) {
        SCOPED_TRACE(c.factor);
        freshCard();
        stopAfter(200);
        EXPECT_EQ(playSlow(display, *sample, 0, 9999, c.from, c.to, c.factor, c.backward), 0);
        EXPECT_EQ(display.positions.back(), c.to);
        const Frames out = played();
        const std::size_t stretched = 500u * static_cast<std::size_t>(c.factor);
        // Asking for 1000 frames more than the stretched sound makes sure the loop below also
        // checks the silence after it.
        ASSERT_GT(out.size(), stretched + 1000);
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Each source frame is repeated factor times. Backward at factor 4, output frames 0 to
            // 3 give 1499 and frame 4 gives 1498.
            const std::int32_t t =
                c.from + (c.backward ? -1 : 1) * static_cast<std::int32_t>(i / static_cast<std::size_t>(c.factor));
            ASSERT_EQ(out.left[i], i < stretched ? source.left[static_cast<std::size_t>(t)] : 0) << i;
            ASSERT_EQ(out.right[i], i < stretched ? source.right[static_cast<std::size_t>(t)] : 0) << i;
        }
    }
    // Stopped before `to`.
    freshCard();
    // Three passes are far too few for 40001 frames at factor 4, so STOP arrives before the end
    // and the result is -12 instead of 0.
    stopAfter(3);
    EXPECT_EQ(playSlow(display, *sample, 0, 49999, 0, 40000, 4, false), -12);
    EXPECT_FALSE(engineState().engineBusy);
}

TEST_F(CutterEngineTest, APlayerHeldUpTooLongGivesUp)
{
    struct Case {
        bool slow;
        const char* message;
    };
    // The two messages differ in capitals alone, which tells which of the two players gave up.
    for (const Case& c : {Case{false, "Too SLOW CPU !!"}, Case{true, "Too slow CPU !!"}}) {
        SCOPED_TRACE(c.message);
        freshCard();
        ui.boxes.clear();
        ASSERT_TRUE(setCardFaults("stall=2s"));
        // A fallback that ends the test if the player never gives up. The result would then not be
        // -4.
        stopAfter(1000);
        const int result = c.slow ? playSlow(display, *sample, 0, 49999, 0, 40000, 2, false)
                                  : playLoop(display, *sample, 0, 40000, 0, 40000);
        EXPECT_EQ(result, -4);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{c.message});
        EXPECT_FALSE(engineState().engineBusy);
    }
}

TEST_F(CutterEngineTest, StandardPlayStreamsTheCutListFromTheLocator)
{
    freshCard();
    recordPlacementStart(sample.get(), 2000);
    onDispatch = [](int) {
        // The sample has 20000 frames left from 30000 on, so this limit lies far beyond its end
        // and the whole remainder is heard.
        if (cardStatus().framesPlayed > 200000)
            cutterStop();
    };
    EXPECT_EQ(playStandard(display, *sample, 30000), 0);
    const Frames out = played();
    ASSERT_GE(out.size(), 20000u);
    for (std::size_t i = 0; i < 20000; ++i)
        ASSERT_EQ(out.left[i], source.left[30000 + i]) << i;
    ASSERT_FALSE(display.positions.empty());
    // The locator adds the placement, so play from 30000 starts at 32000 or later and must not
    // pass the last frame, 2000 + 49999 = 51999.
    EXPECT_GE(display.positions.front(), 32000);
    EXPECT_LE(display.positions.back(), 2000 + 49999);

    // PAUSE down until STOP: the card never starts.
    freshCard();
    cutterEngineState().runFlag = false;
    stopAfter(10);
    EXPECT_EQ(playStandard(display, *sample, 0), -12);
    // Frames are counted after the header, so zero means that not even silence was played.
    EXPECT_EQ(played().size(), 0u);
}

TEST_F(CutterEngineTest, ABusyCardPlaysNothing)
{
    // The flag is set by hand as if another player held the card. The calls return 0, the same
    // value as a normal stop, so a caller cannot tell a refusal from the result.
    engineState().engineBusy = true;
    EXPECT_EQ(playLoop(display, *sample, 0, 1000, 0, 1000), 0);
    EXPECT_EQ(playSlow(display, *sample, 0, 1000, 0, 1000, 2, false), 0);
    EXPECT_EQ(renderLoopMemory(*sample, 0, 1000), 0);
    // A refused player must leave the flag set, since it belongs to whoever is using the card.
    EXPECT_TRUE(engineState().engineBusy);
    engineState().engineBusy = false;
    EXPECT_TRUE(display.positions.empty());
}
