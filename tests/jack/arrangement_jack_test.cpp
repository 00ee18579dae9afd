// The arrangement players on the device card with a real JACK server (the
// server "kelvane-test" of the CTest fixture): what each player plays arrives
// at another JACK client connected to the card's output, frame for frame.

#include "arrangement/arrangement.h"
#include "arrangement/engine_globals.h"
#include "arrangement/locked_memory.h"
#include "arrangement/settings.h"
#include "arrangement/startup.h"
#include "card/card.h"
#include "engine/playback.h"
#include "platform/scripted_ui.h"
#include "script/volume_list.h"

#include "tests/jack/jack_peer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kelvane {
namespace {

constexpr std::int32_t materialFrames = 12000;

class ArrangementJackTest : public ::testing::Test {
protected:
    FreshEngineState freshEngine_;     // this test's own engine state, dropped with it
    FreshLockedMemory lockedMemory_;   // its own locked memory, released with it
    FreshInstance<Settings> settings_; // the settings' defaults
    void SetUp() override
    {
        if (!capture.open("kelvane-arrangement-peer", {.audioIn = 2, .captureFrames = 48000 * 20}))
            GTEST_SKIP() << "no JACK server (ctest starts one)";
        installed = std::make_unique<ScopedUserInterface>(ui);
        std::string error;
        ASSERT_TRUE(selectCard("device", &error)) << error;
        ASSERT_EQ(cardStatus().audioApi, "jack");
        ASSERT_TRUE(capture.connect("Kelvane:outport 0", capture.port("in_0")));
        ASSERT_TRUE(capture.connect("Kelvane:outport 1", capture.port("in_1")));
        overrideLockableMemory(5 * 1048576);
        dir = std::filesystem::temp_directory_path() / ("kelvane-arrangement-jack-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        ASSERT_EQ(startUp((dir / "home").string()), 0);
        ui.boxes.clear(); // start-up's question about the decibel table

        // One stereo sample: the ramp left, negated right.
        std::vector<std::int16_t> data;
        for (std::int32_t b = 0; b < materialFrames; b += 8192)
            for (int channel = 0; channel < 2; ++channel)
                for (std::int32_t i = b; i < b + 8192; ++i)
                    data.push_back(
                        i < materialFrames ? static_cast<std::int16_t>(channel ? -test::ramp(i) : test::ramp(i)) : 0);
        std::ofstream((dir / "ramp.tds").string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * 2));
        std::ofstream((dir / "ramp.cut").string())
            << ".data\n file = \"" << (dir / "ramp").string() << "\"\n length = " << materialFrames * 4
            << "\n stereo = 1\n rate = 48000\n name = \"ramp\"\n.end\n";
    }
    void TearDown() override
    {
        clearArrangement(a);
        shutDown();
        freeDecibelTable();
        invalidateRamMix();
        selectCard("null", nullptr);
        installed.reset();
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }

    PlacedSample* place(std::int32_t startloc, std::int16_t track)
    {
        auto cutter = readCutterFile((dir / "ramp.cut").string());
        if (!cutter)
            return nullptr;
        PlacedSample* s = placeSample(a, *cutter.release(), startloc, track);
        s->selected = true;
        return s;
    }

    // The captured stream holds the whole sample once, frame for frame: the
    // ramp from its first frame to its last, then silence. A server without
    // real-time rights may drop a period when the machine is busy and says so
    // with an xrun: the stream may break at the start of such a period, going
    // on from wherever the player is. Any other break is the player's.
    void expectHeard()
    {
        // What the card played is still on its way through the server.
        capture.runFrames(9600, 5);
        const test::Stereo heard = test::captured(capture, capture.capturedFrames());
        const test::RampRun start = test::rampRunFrom(heard, 0);
        ASSERT_LT(start.first, heard.size()) << "nothing heard";
        EXPECT_TRUE(start.phase == 0 || capture.gapAtServerXrun(start.first))
            << "the sample is heard from its frame " << start.phase;
        const auto endOfSample = [&](std::size_t at) {
            if (heard.left[at - 1] != test::ramp(materialFrames - 1))
                return false;
            for (std::size_t k = at; k < heard.size(); ++k)
                if (heard.left[k] != 0 || heard.right[k] != 0)
                    return false;
            return true;
        };
        int serverGaps = 0;
        const std::size_t gap = test::unexplainedBreak(heard, start.first, [&](std::size_t at) {
            if (endOfSample(at))
                return true;
            serverGaps += capture.gapAtServerXrun(at);
            return capture.gapAtServerXrun(at);
        });
        EXPECT_EQ(gap, heard.size()) << "what is heard breaks at frame " << gap - start.first << " of the sample ("
                                     << capture.xruns() << " server xruns)";
        if (serverGaps > 0)
            std::printf("%d gaps at the server's xruns (%d xruns)\n", serverGaps, capture.xruns());
    }

    test::JackPeer capture;
    ScriptedUserInterface ui;
    std::unique_ptr<ScopedUserInterface> installed;
    std::filesystem::path dir;
    Arrangement a;
    PlaybackReports reports;
};

TEST_F(ArrangementJackTest, HdTrackPlayerIsHeard)
{
    ASSERT_NE(place(1000, hdTrack), nullptr);
    capture.restartCapture();
    ASSERT_EQ(playHdTrack(a, 0, reports), 0);
    expectHeard();
}

TEST_F(ArrangementJackTest, RamPlayerIsHeard)
{
    ASSERT_NE(place(0, 2), nullptr);
    capture.restartCapture();
    ASSERT_EQ(playRamMix(a, 0, materialFrames, reports, 0), 0);
    expectHeard();
}

TEST_F(ArrangementJackTest, RealtimeMixerIsHeard)
{
    ASSERT_NE(place(0, 2), nullptr);
    capture.restartCapture();
    ASSERT_EQ(playRealtimeMix(a, 0, reports), 0);
    expectHeard();
}

TEST_F(ArrangementJackTest, TriggeredSampleIsHeard)
{
    PlacedSample* s = place(0, 4);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(preloadSample(a, *s, reports), 0);
    capture.restartCapture();
    ASSERT_EQ(startTriggeredSample(a, *s, reports), 0);
    expectHeard();
}

} // namespace
} // namespace kelvane
