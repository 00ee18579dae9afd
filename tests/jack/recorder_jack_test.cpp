// The Cutter's standard recorder on the device card, on the test JACK server:
// what another JACK client sends into the card's input is the take on disk,
// frame for frame.

#include "tests/sample_test_support.h"

#include "cutterengine/cutter_engine.h"

#include "tests/jack/jack_peer.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kelvane {
namespace {

class RecorderJackTest : public test::ScriptedTest {
protected:
    FreshEngineState freshEngine_;   // this test's own engine state, dropped with it
    FreshLockedMemory lockedMemory_; // its own locked memory, released with it
    void SetUp() override
    {
        if (!sender.open("kelvane-test-sender", {.audioOut = 2}))
            GTEST_SKIP() << "no JACK server "
                         << (std::getenv("JACK_DEFAULT_SERVER") ? std::getenv("JACK_DEFAULT_SERVER") : "")
                         << " (ctest starts one)";
        std::string error;
        ASSERT_TRUE(selectCard("device", &error)) << error;
        ASSERT_EQ(cardStatus().audioApi, "jack");
        overrideLockableMemory(2 * test::megabyte);
        ASSERT_EQ(startUp(home.path()), 0);
        ui.boxes.clear();
        currentArrangement().globals.mtfreq = 48000;
        cutterEngineState().runFlag = true;
    }
    void TearDown() override
    {
        VORTAN_STOP(-1);
        VORTAN_MIDI_EXIT();
        shutDown();
        freeDecibelTable();
        selectCard("null", nullptr);
    }
    test::JackPeer sender;
    test::TempDir home;
};

TEST_F(RecorderJackTest, TheTakeHoldsWhatWasSentIn)
{
    ASSERT_TRUE(sender.connect(sender.port("out_0"), "Kelvane:inport 0"));
    ASSERT_TRUE(sender.connect(sender.port("out_1"), "Kelvane:inport 1"));
    // The connections take effect with the server's next graph.
    sender.runFrames(4096);

    CutterFile sample(0);
    sample.sampleInfo.name = "jack take";
    sample.sampleInfo.path = dir.file("take.tds");
    sample.sampleInfo.stereo = 1;
    sample.sampleInfo.rate = 48000;
    // STOP after two seconds of card time.
    static std::uint64_t startFrames;
    startFrames = cardStatus().framesRecorded;
    ui.onDispatch = [](void*) {
        if (cardStatus().framesRecorded - startFrames >= 96000)
            cutterStop();
    };
    ui.answer(BoxAnswer::yes);
    const int xrunsBefore = sender.xruns();
    CutterDisplay display;
    ASSERT_EQ(recordStandard(sample, display), 0) << (ui.boxes.empty() ? "" : ui.boxes[0].request.text);
    ASSERT_GE(sample.frames(), 8 * 8192);

    const test::Frames take = test::readData(sample.sampleInfo.path, true, sample.frames());
    test::Stereo recorded;
    recorded.left.assign(take.left.begin(), take.left.end());
    recorded.right.assign(take.right.begin(), take.right.end());
    const std::size_t first = test::rampRunFrom(recorded, 0).first;
    EXPECT_LT(first, 1024u) << "the connection stood before the take started";
    ASSERT_LT(first, recorded.size());
    // The take follows the ramp; it may restart where the server reported an
    // xrun meanwhile (a period the server dropped on a busy machine: the
    // sender's, the card's, or both, so twice for each), and break nowhere
    // else.
    const int xruns = 2 * (sender.xruns() - xrunsBefore);
    int restarts = 0;
    const std::size_t gap = test::unexplainedBreak(recorded, first, [&](std::size_t) { return restarts++ < xruns; });
    EXPECT_EQ(gap, recorded.size()) << "the take breaks at frame " << gap << " (from frame " << first << ", " << xruns
                                    << " xruns)";
}

} // namespace
} // namespace kelvane
