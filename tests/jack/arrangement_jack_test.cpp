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

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace kelvane {
namespace {

constexpr std::int32_t materialFrames = 12000;

// A ramp in steps of 8 that stays exact through the 16-bit to float
// conversion and back, negated on the right channel.
std::int16_t pattern(std::int32_t frame) { return static_cast<std::int16_t>((frame % 4000) * 8 + 8); }

// A JACK client that captures two input ports; its buffers are made before
// it activates and the process callback only copies.
class Capture {
public:
    static constexpr std::size_t capacity = 48000 * 20;

    bool open()
    {
        jack_status_t status{};
        client_ = jack_client_open("kelvane-arrangement-peer", JackNoStartServer, &status);
        if (!client_)
            return false;
        for (int c = 0; c < 2; ++c) {
            in_[c] = jack_port_register(client_, ("in_" + std::to_string(c)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsInput, 0);
            captured_[c].assign(capacity, 0.0f);
        }
        jack_set_process_callback(client_, &Capture::process, this);
        return in_[0] && in_[1] && jack_activate(client_) == 0;
    }
    ~Capture()
    {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    bool connectToCard()
    {
        const std::string me = jack_get_client_name(client_);
        return jack_connect(client_, "Kelvane:outport 0", (me + ":in_0").c_str()) == 0 &&
               jack_connect(client_, "Kelvane:outport 1", (me + ":in_1").c_str()) == 0;
    }
    void restart() { count_.store(0, std::memory_order_release); }
    std::size_t frames() const { return count_.load(std::memory_order_acquire); }
    int sample(int channel, std::size_t frame) const
    {
        return static_cast<int>(std::lround(captured_[channel][frame] * 32768.0f));
    }

private:
    static int process(jack_nframes_t frames, void* self) { return static_cast<Capture*>(self)->run(frames); }
    int run(jack_nframes_t frames)
    {
        std::size_t at = count_.load(std::memory_order_relaxed);
        std::size_t n = std::min<std::size_t>(frames, capacity - at);
        for (int c = 0; c < 2; ++c) {
            auto* in = static_cast<const float*>(jack_port_get_buffer(in_[c], frames));
            std::copy(in, in + n, captured_[c].begin() + static_cast<std::ptrdiff_t>(at));
        }
        count_.store(at + n, std::memory_order_release);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* in_[2] = {};
    std::vector<float> captured_[2];
    std::atomic<std::size_t> count_{0};
};

class ArrangementJackTest : public ::testing::Test {
protected:
    FreshEngineState freshEngine_; // this test's own engine state, dropped with it
    void SetUp() override
    {
        if (!capture.open())
            GTEST_SKIP() << "no JACK server (ctest starts one)";
        installed = std::make_unique<ScopedUserInterface>(ui);
        std::string error;
        ASSERT_TRUE(selectCard("device", &error)) << error;
        ASSERT_EQ(cardStatus().audioApi, "jack");
        ASSERT_TRUE(capture.connectToCard());
        resetLockedMemory();
        overrideLockableMemory(5 * 1048576);
        settings() = Settings{};
        dir = std::filesystem::temp_directory_path() / ("kelvane-arrangement-jack-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        ASSERT_EQ(startUp((dir / "home").string()), 0);
        ui.boxes.clear(); // start-up's question about the decibel table

        // One stereo sample: the pattern left, negated right.
        std::vector<std::int16_t> data;
        for (std::int32_t b = 0; b < materialFrames; b += 8192)
            for (int channel = 0; channel < 2; ++channel)
                for (std::int32_t i = b; i < b + 8192; ++i)
                    data.push_back(i < materialFrames ? static_cast<std::int16_t>(channel ? -pattern(i) : pattern(i))
                                                      : 0);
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
        resetLockedMemory();
        freeDecibelTable();
        overrideLockableMemory(std::nullopt);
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
        s->selected = 1;
        return s;
    }

    // The captured stream holds the whole sample once, frame for frame.
    void expectHeard()
    {
        // What the card played is still on its way through the server.
        const std::size_t before = capture.frames();
        for (int i = 0; i < 200 && capture.frames() < before + 9600; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::size_t start = 0;
        while (start < capture.frames() && capture.sample(0, start) == 0)
            ++start;
        ASSERT_LT(start + materialFrames, capture.frames()) << "nothing heard";
        for (std::int32_t i = 0; i < materialFrames; ++i) {
            ASSERT_EQ(capture.sample(0, start + i), pattern(i)) << i;
            ASSERT_EQ(capture.sample(1, start + i), -pattern(i)) << i;
        }
        for (std::size_t k = start + materialFrames; k < capture.frames(); ++k)
            ASSERT_EQ(capture.sample(0, k), 0) << k;
    }

    Capture capture;
    ScriptedUserInterface ui;
    std::unique_ptr<ScopedUserInterface> installed;
    std::filesystem::path dir;
    Arrangement a;
    PlaybackReports reports;
};

TEST_F(ArrangementJackTest, HdTrackPlayerIsHeard)
{
    ASSERT_NE(place(1000, hdTrack), nullptr);
    capture.restart();
    ASSERT_EQ(playHdTrack(a, 0, reports), 0);
    expectHeard();
}

TEST_F(ArrangementJackTest, RamPlayerIsHeard)
{
    ASSERT_NE(place(0, 2), nullptr);
    capture.restart();
    ASSERT_EQ(playRamMix(a, 0, materialFrames, reports, 0), 0);
    expectHeard();
}

TEST_F(ArrangementJackTest, RealtimeMixerIsHeard)
{
    ASSERT_NE(place(0, 2), nullptr);
    capture.restart();
    ASSERT_EQ(playRealtimeMix(a, 0, reports), 0);
    expectHeard();
}

TEST_F(ArrangementJackTest, TriggeredSampleIsHeard)
{
    PlacedSample* s = place(0, 4);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(preloadSample(a, *s, reports), 0);
    capture.restart();
    ASSERT_EQ(startTriggeredSample(a, *s, reports), 0);
    expectHeard();
}

} // namespace
} // namespace kelvane
