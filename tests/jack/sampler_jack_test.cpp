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

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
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

// A JACK client that captures one input port. Its buffer is made before it
// activates; the process callback only copies.
class Capture {
public:
    static constexpr std::size_t capacity = 48000 * 30;

    bool open()
    {
        jack_status_t status{};
        client_ = jack_client_open("kelvane-sampler-peer", JackNoStartServer, &status);
        if (!client_)
            return false;
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        captured_.assign(capacity, 0.0f);
        jack_set_process_callback(client_, &Capture::process, this);
        return in_ && jack_activate(client_) == 0;
    }
    ~Capture()
    {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    bool connect(const std::string& from, const std::string& to)
    {
        return jack_connect(client_, from.c_str(), to.c_str()) == 0;
    }
    std::string port() const { return std::string(jack_get_client_name(client_)) + ":in"; }
    std::size_t frames() const { return count_.load(std::memory_order_acquire); }
    int sample(std::size_t frame) const { return static_cast<int>(std::lround(captured_[frame] * 32768.0f)); }

private:
    static int process(jack_nframes_t frames, void* self) { return static_cast<Capture*>(self)->run(frames); }
    int run(jack_nframes_t frames)
    {
        std::size_t at = count_.load(std::memory_order_relaxed);
        std::size_t n = std::min<std::size_t>(frames, capacity - at);
        auto* in = static_cast<const float*>(jack_port_get_buffer(in_, frames));
        std::copy(in, in + n, captured_.begin() + static_cast<std::ptrdiff_t>(at));
        count_.store(at + n, std::memory_order_release);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    std::vector<float> captured_;
    std::atomic<std::size_t> count_{0};
};

// The longest run of frames within 3 of `value`.
std::size_t longestRun(const Capture& capture, int value)
{
    std::size_t best = 0, run = 0;
    for (std::size_t k = 0; k < capture.frames(); ++k) {
        run = std::abs(capture.sample(k) - value) <= 3 ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

class SamplerJackTest : public ::testing::Test {
protected:
    FreshEngineState freshEngine_; // this test's own engine state, dropped with it
    void SetUp() override
    {
        if (!capture.open())
            GTEST_SKIP() << "no JACK server (ctest starts one)";
        installed = std::make_unique<ScopedUserInterface>(ui);
        std::string error;
        ASSERT_TRUE(selectCard("device", &error)) << error;
        CardStatus status = cardStatus();
        ASSERT_EQ(status.audioApi, "jack");
        ASSERT_EQ(status.midiApi, "jack") << status.midiNote;
        resetLockedMemory();
        overrideLockableMemory(5 * 1048576);
        dir = std::filesystem::temp_directory_path() / ("kelvane-sampler-jack-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        ASSERT_EQ(startUp((dir / "home").string()), 0);
        ui.boxes.clear(); // start-up's question about the decibel table
    }
    void TearDown() override
    {
        shutDown();
        resetLockedMemory();
        freeDecibelTable();
        overrideLockableMemory(std::nullopt);
        selectCard("null", nullptr);
        installed.reset();
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }

    Capture capture;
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
    ASSERT_TRUE(capture.connect("Kelvane:outport 0", capture.port()));

    // A loop of 12000 frames: key 60 at its start, key 63 half-way; velocity 64.
    const char* args[] = {"jack_midiseq", "kelvane-sampler-seq", "12000", "0", "60", "2000", "6000", "63", "2000",
                          nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, KELVANE_JACK_MIDISEQ, nullptr, nullptr, const_cast<char**>(args), environ), 0);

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
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(connected);
    EXPECT_TRUE(ui.boxes.empty()) << ui.boxes[0].request.text;

    const SamplerCounters& c = midiSampler().counters();
    EXPECT_GE(c.voicesStarted, 5u);
    EXPECT_EQ(c.matched, c.triggers);
    EXPECT_EQ(c.underrunStops, 0u);
    // Velocity 64 plays with a shift of 3: +2000 and -2000, each for the
    // whole key sample.
    EXPECT_GE(longestRun(capture, 2000), 3000u);
    EXPECT_GE(longestRun(capture, -2000), 3000u);
}

} // namespace
} // namespace kelvane
