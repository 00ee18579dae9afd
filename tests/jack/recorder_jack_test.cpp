// The Cutter's standard recorder on the device card, on the test JACK server:
// what another JACK client sends into the card's input is the take on disk,
// frame for frame.

#include "tests/sample_test_support.h"

#include "cutterengine/cutter_engine.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace kelvane {
namespace {

// A ramp in steps of 8 that repeats every 4000 frames, negated on the right
// channel: distinct through the float conversion of JACK.
std::int16_t ramp(std::uint64_t frame) { return static_cast<std::int16_t>((frame % 4000) * 8 + 8); }

// A JACK client that sends the ramp on two outputs.
class Sender {
public:
    bool open()
    {
        jack_status_t status{};
        client_ = jack_client_open("kelvane-test-sender", JackNoStartServer, &status);
        if (!client_)
            return false;
        out_[0] = jack_port_register(client_, "out_0", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        out_[1] = jack_port_register(client_, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &Sender::process, this);
        return jack_activate(client_) == 0;
    }
    ~Sender()
    {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    bool connect(const char* mine, const char* theirs)
    {
        std::string from = std::string(jack_get_client_name(client_)) + ":" + mine;
        return jack_connect(client_, from.c_str(), theirs) == 0;
    }
    std::uint64_t sent() const { return sent_.load(std::memory_order_acquire); }

private:
    static int process(jack_nframes_t frames, void* self)
    {
        auto* s = static_cast<Sender*>(self);
        const std::uint64_t at = s->sent_.load(std::memory_order_relaxed);
        for (int c = 0; c < 2; ++c) {
            auto* out = static_cast<float*>(jack_port_get_buffer(s->out_[c], frames));
            for (jack_nframes_t k = 0; k < frames; ++k)
                out[k] = (c == 0 ? 1 : -1) * ramp(at + k) / 32768.0f;
        }
        s->sent_.store(at + frames, std::memory_order_release);
        return 0;
    }
    jack_client_t* client_ = nullptr;
    jack_port_t* out_[2] = {};
    std::atomic<std::uint64_t> sent_{0};
};

class RecorderJackTest : public test::ScriptedTest {
protected:
    FreshEngineState freshEngine_; // this test's own engine state, dropped with it
    void SetUp() override
    {
        if (!sender.open())
            GTEST_SKIP() << "no JACK server " << (std::getenv("JACK_DEFAULT_SERVER") ? std::getenv("JACK_DEFAULT_SERVER") : "")
                         << " (ctest starts one)";
        std::string error;
        ASSERT_TRUE(selectCard("device", &error)) << error;
        ASSERT_EQ(cardStatus().audioApi, "jack");
        resetLockedMemory();
        overrideLockableMemory(2 * test::megabyte);
        ASSERT_EQ(startUp(home.path()), 0);
        ui.boxes.clear();
        currentArrangement().globals.mtfreq = 48000;
        cutterRunFlag = 1;
    }
    void TearDown() override
    {
        VORTAN_STOP(-1);
        VORTAN_MIDI_EXIT();
        shutDown();
        resetLockedMemory();
        freeDecibelTable();
        overrideLockableMemory(std::nullopt);
        selectCard("null", nullptr);
    }
    Sender sender;
    test::TempDir home;
};

TEST_F(RecorderJackTest, TheTakeHoldsWhatWasSentIn)
{
    ASSERT_TRUE(sender.connect("out_0", "Kelvane:inport 0"));
    ASSERT_TRUE(sender.connect("out_1", "Kelvane:inport 1"));
    // The connections take effect with the server's next graph.
    const std::uint64_t from = sender.sent();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sender.sent() < from + 4096 && std::chrono::steady_clock::now() < deadline)
        cardWait();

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
    const std::uint64_t xrunsBefore = cardStatus().deviceXruns;
    CutterDisplay display;
    ASSERT_EQ(recordStandard(sample, display), 0) << (ui.boxes.empty() ? "" : ui.boxes[0].request.text);
    ASSERT_GE(sample.frames(), 8 * 8192);

    const test::Frames take = test::readData(sample.sampleInfo.path, true, sample.frames());
    std::size_t first = 0;
    while (first < take.size() && take.left[first] == 0)
        ++first;
    EXPECT_LT(first, 1024u) << "the connection stood before the take started";
    ASSERT_LT(first, take.size());
    // The take follows the signal; it may restart where the server reported
    // an xrun to the card meanwhile (a period the server dropped on a busy
    // machine: the sender's, the card's, or both, so twice for each), and
    // break nowhere else.
    const std::uint64_t xruns = 2 * (cardStatus().deviceXruns - xrunsBefore);
    std::size_t at = first;
    for (std::uint64_t restarts = 0; at < take.size(); ++restarts) {
        if (restarts > xruns)
            break;
        while (at < take.size() && take.left[at] == 0)
            ++at;
        if (at >= take.size())
            break;
        const int phase = (take.left[at] - 8 + 4) / 8;
        std::size_t run = 0;
        for (std::size_t k = at; k < take.size(); ++k, ++run) {
            const int expected = ramp(static_cast<std::uint64_t>(phase) + run);
            if (std::abs(take.left[k] - expected) > 2 || std::abs(take.right[k] + expected) > 2)
                break;
        }
        at += run;
    }
    EXPECT_GE(at, take.size()) << "the take breaks at frame " << at << " (from frame " << first << ", " << xruns
                               << " xruns)";
}

} // namespace
} // namespace kelvane
