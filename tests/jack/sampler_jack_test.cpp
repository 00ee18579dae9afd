// The MIDI sampler on the device card with a real JACK server (the server
// "kelvane-test" of the CTest fixture): notes that jack_midiseq sends into the
// card's MIDI input are heard, as their key samples at their velocity, by
// another JACK client connected to the card's output.

#include "arrangement/engine_globals.h"
#include "arrangement/locked_memory.h"
#include "arrangement/startup.h"
#include "card/card.h"
#include "driver/vortan.h"
#include "keys/key_sample.h"
#include "keys/sampler.h"
#include "platform/scripted_ui.h"
#include "script/volume_list.h"

#include "tests/jack/jack_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace kelvane {
namespace {

// The longest run of frames within 3 of `value`.
std::size_t longestRun(const test::JackPeer& capture, int value)
{
    std::size_t best = 0, run = 0;
    for (std::size_t k = 0; k < capture.capturedFrames(); ++k) {
        run = std::abs(capture.sample(0, k) - value) <= 3 ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

class SamplerJackTest : public ::testing::Test {
protected:
    FreshEngineState freshEngine_;   // this test's own engine state, dropped with it
    FreshLockedMemory lockedMemory_; // its own locked memory, released with it
    void SetUp() override
    {
        if (!capture.open("kelvane-sampler-peer", {.audioIn = 1, .captureFrames = 48000 * 30}))
            GTEST_SKIP() << "no JACK server (ctest starts one)";
        installed = std::make_unique<ScopedUserInterface>(ui);
        std::string error;
        ASSERT_TRUE(selectCard("device", &error)) << error;
        CardStatus status = cardStatus();
        ASSERT_EQ(status.audioApi, "jack");
        ASSERT_EQ(status.midiApi, "jack") << status.midiNote;
        overrideLockableMemory(5 * 1048576);
        dir = std::filesystem::temp_directory_path() / ("kelvane-sampler-jack-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        ASSERT_EQ(startUp((dir / "home").string()), 0);
        ui.boxes.clear(); // start-up's question about the decibel table
    }
    void TearDown() override
    {
        shutDown();
        freeDecibelTable();
        selectCard("null", nullptr);
        installed.reset();
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }

    test::JackPeer capture;
    ScriptedUserInterface ui;
    std::unique_ptr<ScopedUserInterface> installed;
    std::filesystem::path dir;
};

TEST_F(SamplerJackTest, NotesSentThroughJackMidiAreHeard)
{
    // Key 60: 3000 frames at +16000; key 63: 3000 frames at -16000 (mono).
    std::vector<std::int16_t> data(2 * 8192, 0);
    for (int i = 0; i < 3000; ++i) {
        data[i] = 16000;
        data[8192 + i] = -16000;
    }
    std::ofstream(dir / "set.mkm", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * 2));
    std::ofstream(dir / "set.key") << ".data\n length = 32768\n stereo = 0\n rate = 48000\n.key\n"
                                      "   keynum 1\n     midikey = 60\n     startloc = 0\n     endloc = 3000\n"
                                      "     keyname = \"up\"\n"
                                      "   keynum 2\n     midikey = 63\n     startloc = 8192\n     endloc = 11192\n"
                                      "     keyname = \"down\"\n.end\n";
    auto set = load_keysam((dir / "set.key").string());
    ASSERT_TRUE(set);
    ASSERT_TRUE(capture.connect("Kelvane:outport 0", capture.port("in_0")));

    // A note the server drops a period of is not heard whole: where it did,
    // the notes are played again.
    const std::string wrong = test::retriedAfterXrun(capture, [&]() -> std::string {
        capture.restartCapture();
        // A loop of 12000 frames: key 60 at its start, key 63 half-way; velocity 64.
        const char* args[] = {"jack_midiseq", "kelvane-sampler-seq", "12000", "0", "60", "2000", "6000", "63", "2000",
                              nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, KELVANE_JACK_MIDISEQ, nullptr, nullptr, const_cast<char**>(args), environ) != 0)
            return "jack_midiseq did not start";
        bool connected = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        SamplerOptions options;
        options.arrangementRate = 48000;
        options.keepRunning = [&]() {
            if (!connected)
                connected = capture.connect("kelvane-sampler-seq:out", "Kelvane MIDI In:Kelvane MIDI In");
            const SamplerCounters& c = midiSampler().counters();
            // Two rounds of the loop heard in full.
            if (c.voicesStarted >= 5 && midiSampler().activeVoices() == 0)
                return false;
            return std::chrono::steady_clock::now() < deadline;
        };
        setSamplerStopRequest(false);
        const int result = runMidiSampler(*set, options);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        if (result != 0)
            return "the sampler ended with " + std::to_string(result);
        if (!connected)
            return "jack_midiseq could not be connected to the card";
        if (!ui.boxes.empty())
            return ui.boxes[0].request.text;
        const SamplerCounters& c = midiSampler().counters();
        if (c.voicesStarted < 5)
            return std::to_string(c.voicesStarted) + " voices started";
        if (c.matched != c.triggers)
            return std::to_string(c.matched) + " of " + std::to_string(c.triggers) + " triggers matched a key";
        if (c.underrunStops != 0)
            return std::to_string(c.underrunStops) + " voices stopped by an underrun";
        // Velocity 64 plays with a shift of 3: +2000 and -2000, each for the
        // whole key sample.
        for (int value : {2000, -2000})
            if (const std::size_t run = longestRun(capture, value); run < 3000)
                return "the key at " + std::to_string(value) + " is heard for " + std::to_string(run) + " frames";
        return "";
    });
    EXPECT_EQ(wrong, "");
}

} // namespace
} // namespace kelvane
