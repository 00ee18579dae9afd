// The device card on a real JACK server (the server "kelvane-test" that the
// CTest fixture starts with the dummy driver): what the card plays arrives at
// another JACK client in order and without gaps, what another client sends
// into the card's input lands in the buffers the same way, the check tone has
// its frequency, and notes from jack_midiseq arrive in the MIDI-in ring.

#include "card/card.h"
#include "card/card_tone.h"
#include "driver/vortan.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace kelvane {
namespace {

// The pattern: a ramp in steps of 8 that repeats every 4000 frames, negated
// on the right channel. Steps of 8 stay distinct through the 16-bit to float
// conversion and back.
std::int16_t pattern(std::uint64_t frame) { return static_cast<std::int16_t>((frame % 4000) * 8 + 8); }

// A JACK client of the test's own: two inputs that capture, two outputs that
// send the pattern. Its buffers are made before it activates. It counts the
// server's xruns (through the server's own report) and notes, for every
// period it captures, the frame it starts at and the xruns reported by then,
// so that a gap the server made can be told from one the card made. It also
// counts the clients named "Kelvane" that register after it.
class TestClient {
public:
    static constexpr std::size_t capacity = 48000 * 4;
    static constexpr std::size_t maxPeriods = capacity / 16;
    struct Period {
        std::size_t firstFrame;
        int xruns;
    };

    bool open()
    {
        jack_status_t status{};
        client_ = jack_client_open("kelvane-test-peer", JackNoStartServer, &status);
        if (!client_)
            return false;
        for (int c = 0; c < 2; ++c) {
            std::string n = std::to_string(c);
            in_[c] = jack_port_register(client_, ("in_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            out_[c] = jack_port_register(client_, ("out_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            captured_[c].assign(capacity, 0.0f);
        }
        periods_.assign(maxPeriods, Period{0, 0});
        jack_set_process_callback(client_, &TestClient::process, this);
        jack_set_xrun_callback(client_, &TestClient::xrun, this);
        jack_set_client_registration_callback(client_, &TestClient::registration, this);
        return jack_activate(client_) == 0;
    }
    ~TestClient()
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
    std::string port(const char* name) const { return std::string(jack_get_client_name(client_)) + ":" + name; }
    std::size_t capturedFrames() const { return captured_count_.load(std::memory_order_acquire); }
    // The captured sample as the card's 16-bit value.
    int sample(int channel, std::size_t frame) const
    {
        return static_cast<int>(std::lround(captured_[channel][frame] * 32768.0f));
    }
    void startCapture() { capturing_.store(true, std::memory_order_release); }
    int xruns() const { return xruns_.load(std::memory_order_acquire); }
    int cardRegistrations() const { return cardRegistrations_.load(std::memory_order_acquire); }
    // Whether a gap at `frame` of the capture lies at the start of a period
    // around which the server reported an xrun (the report may come a period
    // or two late).
    bool gapAtServerXrun(std::size_t frame) const
    {
        const std::size_t n = periodCount_.load(std::memory_order_acquire);
        for (std::size_t p = 0; p < n; ++p) {
            if (periods_[p].firstFrame != frame)
                continue;
            const int before = p > 0 ? periods_[p - 1].xruns : 0;
            const int after = periods_[std::min(n - 1, p + 3)].xruns;
            return after > before || xruns() > before;
        }
        return false;
    }

private:
    static int process(jack_nframes_t frames, void* self) { return static_cast<TestClient*>(self)->run(frames); }
    static int xrun(void* self)
    {
        static_cast<TestClient*>(self)->xruns_.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    }
    static void registration(const char* name, int registered, void* self)
    {
        if (registered && std::string(name).rfind("Kelvane", 0) == 0)
            static_cast<TestClient*>(self)->cardRegistrations_.fetch_add(1, std::memory_order_acq_rel);
    }
    int run(jack_nframes_t frames)
    {
        for (int c = 0; c < 2; ++c) {
            auto* out = static_cast<float*>(jack_port_get_buffer(out_[c], frames));
            for (jack_nframes_t k = 0; k < frames; ++k)
                out[k] = (c == 0 ? 1 : -1) * pattern(sent_ + k) / 32768.0f;
        }
        sent_ += frames;
        if (capturing_.load(std::memory_order_acquire)) {
            std::size_t at = captured_count_.load(std::memory_order_relaxed);
            const std::size_t p = periodCount_.load(std::memory_order_relaxed);
            if (p < maxPeriods && at < capacity) {
                periods_[p] = Period{at, xruns_.load(std::memory_order_acquire)};
                periodCount_.store(p + 1, std::memory_order_release);
            }
            std::size_t n = std::min<std::size_t>(frames, capacity - at);
            for (int c = 0; c < 2; ++c) {
                auto* in = static_cast<const float*>(jack_port_get_buffer(in_[c], frames));
                std::copy(in, in + n, captured_[c].begin() + static_cast<std::ptrdiff_t>(at));
            }
            captured_count_.store(at + n, std::memory_order_release);
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* in_[2] = {};
    jack_port_t* out_[2] = {};
    std::vector<float> captured_[2];
    std::atomic<std::size_t> captured_count_{0};
    std::atomic<bool> capturing_{false};
    std::uint64_t sent_ = 0;
    std::vector<Period> periods_;
    std::atomic<std::size_t> periodCount_{0};
    std::atomic<int> xruns_{0};
    std::atomic<int> cardRegistrations_{0};
};

// How long a run of frames follows the pattern from its first frame on, on
// both channels; `first` gets where it starts (the first frame not silent at
// or after `from`).
std::size_t patternRun(const std::vector<int>& left, const std::vector<int>& right, std::size_t& first,
                       std::size_t from = 0)
{
    first = from;
    while (first < left.size() && left[first] == 0)
        ++first;
    if (first == left.size())
        return 0;
    // The phase of the pattern at the first frame.
    int phase = (left[first] - 8 + 4) / 8;
    std::size_t run = 0;
    for (std::size_t k = first; k < left.size(); ++k, ++run) {
        int expected = pattern(static_cast<std::uint64_t>(phase) + run);
        if (std::abs(left[k] - expected) > 2 || std::abs(right[k] + expected) > 2)
            break;
    }
    return run;
}

class CardJackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!peer.open())
            GTEST_SKIP() << "no JACK server " << (std::getenv("JACK_DEFAULT_SERVER") ? std::getenv("JACK_DEFAULT_SERVER") : "")
                         << " (ctest starts one)";
        std::string error;
        ASSERT_TRUE(selectCard("device", &error)) << error;
        CardStatus status = cardStatus();
        ASSERT_EQ(status.audioApi, "jack");
        ASSERT_EQ(status.deviceRate, 48000);
    }
    void TearDown() override
    {
        VORTAN_STOP(-1);
        VORTAN_MIDI_EXIT();
        selectCard("null", nullptr);
    }
    // Waits (through the card's own wait) until `done` or about `seconds` passed.
    template <typename Done> bool waitFor(Done done, double seconds)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            cardWait();
        }
        return true;
    }
    // New connections take effect with the server's next graph: capture a
    // few periods before the card starts.
    void settle()
    {
        std::size_t from = peer.capturedFrames();
        peer.startCapture();
        ASSERT_TRUE(waitFor([&] { return peer.capturedFrames() >= from + 4096; }, 30));
    }
    TestClient peer;
};

TEST_F(CardJackTest, WhatTheCardPlaysArrivesInOrderWithoutGaps)
{
    std::vector<std::int16_t> left(12000), right(12000);
    for (std::size_t k = 0; k < left.size(); ++k) {
        left[k] = pattern(k);
        right[k] = static_cast<std::int16_t>(-pattern(k));
    }
    ASSERT_EQ(VORTAN_SETUP(0, left.data(), right.data(), 24000, transferSmall, frequency48000), 1);
    ASSERT_TRUE(peer.connect("Kelvane:outport 0", peer.port("in_0")));
    ASSERT_TRUE(peer.connect("Kelvane:outport 1", peer.port("in_1")));
    settle();
    ASSERT_EQ(VORTAN_PLAY(transferSmall, frequencyKeep, 3, 0), 0);
    ASSERT_TRUE(waitFor([&] { return peer.capturedFrames() >= 96000; }, 30));
    VORTAN_STOP(-1);

    std::vector<int> l(96000), r(96000);
    for (std::size_t k = 0; k < l.size(); ++k) {
        l[k] = peer.sample(0, k);
        r[k] = peer.sample(1, k);
    }
    std::size_t first = 0;
    std::size_t run = patternRun(l, r, first);
    EXPECT_EQ(l[first], 8) << "the card starts at the start of its buffers";
    // Everything after the start (the buffers played cyclically) follows the
    // pattern. A server without real-time rights may drop a period when the
    // machine is busy and says so with an xrun: a run may restart exactly at
    // such a period, with the pattern going on from wherever the card is.
    // Any other break is the card's.
    std::vector<std::size_t> cardGaps;
    int serverGaps = 0;
    for (std::size_t at = first + run; at < l.size();) {
        if (!peer.gapAtServerXrun(at)) {
            cardGaps.push_back(at);
            break;
        }
        ++serverGaps;
        std::size_t restart = 0;
        const std::size_t next = patternRun(l, r, restart, at);
        if (restart >= l.size())
            break;
        at = restart + next;
    }
    EXPECT_TRUE(cardGaps.empty()) << "the card's output breaks at frame " << cardGaps.front() << " (first frame "
                                  << first << ", " << peer.xruns() << " server xruns)";
    if (serverGaps > 0)
        std::printf("%d gaps at the server's xruns (%d xruns)\n", serverGaps, peer.xruns());
}

TEST_F(CardJackTest, ARateTheServerDoesNotRunKeepsTheClientAndItsConnections)
{
    // The server runs at 48 kHz: at 44.1 kHz the card resamples on the stream it has.
    std::vector<std::int16_t> left(12000, 100), right(12000, 100);
    ASSERT_TRUE(peer.connect("Kelvane:outport 0", peer.port("in_0")));
    settle();
    const int registered = peer.cardRegistrations();
    ASSERT_EQ(VORTAN_SETUP(0, left.data(), right.data(), 24000, transferSmall, frequency44100), 1);
    EXPECT_TRUE(cardStatus().resampling);
    EXPECT_EQ(cardStatus().deviceRate, 48000);
    ASSERT_EQ(VORTAN_SETUP(0, left.data(), right.data(), 24000, transferSmall, frequency48000), 1);
    EXPECT_FALSE(cardStatus().resampling);
    // Notifications arrive a little later: give them a few periods.
    const std::size_t from = peer.capturedFrames();
    ASSERT_TRUE(waitFor([&] { return peer.capturedFrames() >= from + 4096; }, 30));
    EXPECT_EQ(peer.cardRegistrations(), registered) << "the card opened its client again";
    jack_status_t status{};
    jack_client_t* look = jack_client_open("kelvane-test-look", JackNoStartServer, &status);
    ASSERT_NE(look, nullptr);
    jack_port_t* in = jack_port_by_name(look, peer.port("in_0").c_str());
    ASSERT_NE(in, nullptr);
    EXPECT_TRUE(jack_port_connected_to(in, "Kelvane:outport 0")) << "the connection made to the card was lost";
    jack_client_close(look);
}

TEST_F(CardJackTest, WhatAnotherClientSendsIntoTheInputIsRecordedInOrder)
{
    std::vector<std::int16_t> left(48000, 0), right(48000, 0);
    ASSERT_EQ(VORTAN_SETUP(0, left.data(), right.data(), 96000, transferSmall, frequency48000), 1);
    ASSERT_TRUE(peer.connect(peer.port("out_0"), "Kelvane:inport 0"));
    ASSERT_TRUE(peer.connect(peer.port("out_1"), "Kelvane:inport 1"));
    settle();
    EXPECT_EQ(VORTAN_CONNECT(inputCoaxial1), frequency48000);
    DriverInfo* info = VORTAN_GET_INFO();
    info->blocksTransferred = 0;
    const int xrunsBefore = peer.xruns();
    const std::uint64_t cardXrunsBefore = cardStatus().deviceXruns;
    ASSERT_EQ(VORTAN_REC(inputCoaxial1, transferSmall, 3), 0);
    // Half of the buffers, so that nothing wraps.
    ASSERT_TRUE(waitFor([&] { return info->leftPosition.load(std::memory_order_acquire) >= 48000; }, 30));
    VORTAN_STOP(-1);
    std::size_t end = info->leftPosition.load() / 2;

    std::vector<int> l(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(end));
    std::vector<int> r(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(end));
    std::size_t first = 0;
    std::size_t run = patternRun(l, r, first);
    EXPECT_LT(first, 1024u); // the connection stood before the recording started
    // The recording follows the pattern; it may restart where the server
    // reported an xrun meanwhile (a period the server dropped: the peer's,
    // the card's, or both, so twice for each), and break nowhere else.
    const auto xruns = 2 * (static_cast<std::uint64_t>(std::max(0, peer.xruns() - xrunsBefore)) +
                            (cardStatus().deviceXruns - cardXrunsBefore));
    std::uint64_t restarts = 0;
    std::size_t at = first + run;
    while (at < end && restarts < xruns) {
        ++restarts;
        std::size_t restart = 0;
        const std::size_t next = patternRun(l, r, restart, at);
        at = restart + next;
    }
    EXPECT_GE(at, end) << "the recording breaks at frame " << at << " (first frame " << first << ", " << xruns
                       << " xruns)";
}

TEST_F(CardJackTest, TheCheckToneHasItsFrequencyAtEveryCardRate)
{
    // The server runs at 48 kHz: at 44.1 and 32 kHz the card resamples.
    for (int rate : {48000, 44100, 32000}) {
        SCOPED_TRACE(rate);
        TestClient capture;
        ASSERT_TRUE(capture.open());
        std::string error;
        ASSERT_EQ(playCardTone(0.02, 1000, rate, &error), 0) << error; // sets the card's rate
        ASSERT_EQ(cardStatus().resampling, rate != 48000);
        ASSERT_TRUE(capture.connect("Kelvane:outport 0", capture.port("in_0")));
        capture.startCapture();
        ASSERT_TRUE(waitFor([&] { return capture.capturedFrames() >= 4096; }, 30));
        // What the capture holds so far is silence, or the end of the short
        // tone on its way out through the resampler and the server.
        std::size_t first = capture.capturedFrames();
        ASSERT_EQ(playCardTone(1.0, 1000, rate, &error), 0) << error;
        std::size_t frames = capture.capturedFrames();
        // Count rising zero crossings over half a second of the part that sounds.
        while (first < frames && std::abs(capture.sample(0, first)) < 100)
            ++first;
        ASSERT_LT(first + 2000 + 24000, frames);
        int crossings = 0;
        for (std::size_t k = first + 2000; k < first + 2000 + 24000; ++k)
            crossings += capture.sample(0, k - 1) < 0 && capture.sample(0, k) >= 0;
        EXPECT_NEAR(crossings, 500, 2); // 1000 Hz over half a second at 48 kHz
    }
}

TEST_F(CardJackTest, NotesFromJackMidiseqArriveInTheMidiInRing)
{
    CardStatus status = cardStatus();
    ASSERT_EQ(status.midiApi, "jack") << status.midiNote;
    DriverInfo* info = VORTAN_GET_INFO();
    info->midiRunLimit = 0;
    info->midiRunCount = 0;
    info->midiMode = 255;
    std::uint16_t start = info->midiInWrite.load();
    info->midiInRead = start;
    ASSERT_EQ(VORTAN_MIDI_INIT(0, 16, 3, 1, 254), 0);

    // A loop of 12000 frames: key 60 at its start, key 63 a quarter in.
    const char* args[] = {"jack_midiseq", "kelvane-test-seq", "12000", "0", "60", "2000", "3000", "63", "2000", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, KELVANE_JACK_MIDISEQ, nullptr, nullptr, const_cast<char**>(args), environ), 0);
    bool connected = waitFor([&] { return peer.connect("kelvane-test-seq:out", "Kelvane MIDI In:Kelvane MIDI In"); }, 10);
    std::vector<int> bytes;
    if (connected) {
        waitFor(
            [&] {
                std::uint16_t write = info->midiInWrite.load(std::memory_order_acquire);
                return (write + midiRingSize - start) % midiRingSize >= 4 * 6;
            },
            10);
        std::uint16_t write = info->midiInWrite.load(std::memory_order_acquire);
        for (std::uint16_t at = start; at != write; at = static_cast<std::uint16_t>((at + 1) % midiRingSize))
            bytes.push_back(info->midiIn[at]);
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(connected);

    // Only the note-ons, as (velocity, 0), (key, 0), (status, 0); jack_midiseq plays velocity 64.
    ASSERT_GE(bytes.size(), 24u);
    ASSERT_EQ(bytes.size() % 6, 0u);
    std::vector<int> keys;
    for (std::size_t k = 0; k < bytes.size(); k += 6) {
        EXPECT_EQ(bytes[k], 64);
        EXPECT_EQ(bytes[k + 4], 0x90);
        EXPECT_EQ(bytes[k + 1] | bytes[k + 3] | bytes[k + 5], 0);
        keys.push_back(bytes[k + 2]);
    }
    for (std::size_t k = 1; k < keys.size(); ++k)
        EXPECT_NE(keys[k], keys[k - 1]) << "the keys alternate 60, 63";
    EXPECT_TRUE(keys[0] == 60 || keys[0] == 63);
}

} // namespace
} // namespace kelvane
