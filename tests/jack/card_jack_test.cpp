// The device card on a real JACK server (the server "kelvane-test" that the
// CTest fixture starts with the dummy driver): what the card plays arrives at
// another JACK client in order and without gaps, what another client sends
// into the card's input lands in the buffers the same way, the check tone has
// its frequency, and notes from jack_midiseq arrive in the MIDI-in ring.

#include "card/card.h"
#include "card/card_tone.h"
#include "driver/vortan.h"

#include "tests/jack/jack_peer.h"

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

using test::JackPeer;
using test::ramp;

class CardJackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!peer.open("kelvane-test-peer", {.audioIn = 2, .audioOut = 2}))
            GTEST_SKIP() << "no JACK server "
                         << (std::getenv("JACK_DEFAULT_SERVER") ? std::getenv("JACK_DEFAULT_SERVER") : "")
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
    template <typename Done>
    bool waitFor(Done done, double seconds)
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
    JackPeer peer;
};

TEST_F(CardJackTest, WhatTheCardPlaysArrivesInOrderWithoutGaps)
{
    std::vector<std::int16_t> left(12000), right(12000);
    for (std::size_t k = 0; k < left.size(); ++k) {
        left[k] = ramp(k);
        right[k] = static_cast<std::int16_t>(-ramp(k));
    }
    ASSERT_EQ(VORTAN_SETUP(0, left.data(), right.data(), 24000, transferSmall, frequency48000), 1);
    ASSERT_TRUE(peer.connect("Kelvane:outport 0", peer.port("in_0")));
    ASSERT_TRUE(peer.connect("Kelvane:outport 1", peer.port("in_1")));
    settle();
    ASSERT_EQ(VORTAN_PLAY(transferSmall, frequencyKeep, 3, 0), 0);
    ASSERT_TRUE(waitFor([&] { return peer.capturedFrames() >= 96000; }, 30));
    VORTAN_STOP(-1);

    const test::Stereo heard = test::captured(peer, 96000);
    ASSERT_EQ(heard.size(), 96000u);
    const test::RampRun start = test::rampRunFrom(heard, 0);
    ASSERT_LT(start.first, heard.size()) << "nothing heard";
    EXPECT_EQ(heard.left[start.first], 8) << "the card starts at the start of its buffers";
    // Everything after the start (the buffers played cyclically) follows the
    // ramp. A server without real-time rights may drop a period when the
    // machine is busy and says so with an xrun: the ramp may restart exactly
    // at such a period, going on from wherever the card is. Any other break
    // is the card's.
    int serverGaps = 0;
    const std::size_t gap = test::unexplainedBreak(
        heard, start.first, [&](std::size_t at) { return peer.gapAtServerXrun(at); }, &serverGaps);
    EXPECT_EQ(gap, heard.size()) << "the card's output breaks at frame " << gap << " (first frame " << start.first
                                 << ", " << peer.xruns() << " server xruns)";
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

    test::Stereo recorded;
    recorded.left.assign(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(end));
    recorded.right.assign(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(end));
    const std::size_t first = test::rampRunFrom(recorded, 0).first;
    EXPECT_LT(first, 1024u); // the connection stood before the recording started
    // The recording follows the ramp; it may restart where the server
    // reported an xrun meanwhile (a period the server dropped: the peer's,
    // the card's, or both, so twice for each), and break nowhere else.
    const int xruns =
        2 * (std::max(0, peer.xruns() - xrunsBefore) + static_cast<int>(cardStatus().deviceXruns - cardXrunsBefore));
    int restarts = 0;
    const std::size_t gap = test::unexplainedBreak(recorded, first, [&](std::size_t) { return restarts++ < xruns; });
    EXPECT_EQ(gap, recorded.size()) << "the recording breaks at frame " << gap << " (first frame " << first << ", "
                                    << xruns << " xruns)";
}

TEST_F(CardJackTest, TheCheckToneHasItsFrequencyAtEveryCardRate)
{
    // The server runs at 48 kHz: at 44.1 and 32 kHz the card resamples.
    for (int rate : {48000, 44100, 32000}) {
        SCOPED_TRACE(rate);
        // A period the server drops shifts the tone's phase in the capture:
        // where it did, the tone is measured again.
        const std::string wrong = test::retriedAfterXrun(peer, [&]() -> std::string {
            JackPeer capture;
            if (!capture.open("kelvane-test-tone", {.audioIn = 1, .afterCardLeft = false}))
                return "the capture did not open";
            std::string error;
            if (playCardTone(0.02, 1000, rate, &error) != 0) // sets the card's rate
                return error;
            if (cardStatus().resampling != (rate != 48000))
                return "the card resamples at the server's rate or does not resample at another";
            if (!capture.connect("Kelvane:outport 0", capture.port("in_0")))
                return "no connection to the card";
            capture.startCapture();
            if (!waitFor([&] { return capture.capturedFrames() >= 4096; }, 30))
                return "nothing captured";
            // What the capture holds so far is silence, or the end of the short
            // tone on its way out through the resampler and the server.
            std::size_t first = capture.capturedFrames();
            if (playCardTone(1.0, 1000, rate, &error) != 0)
                return error;
            const std::size_t frames = capture.capturedFrames();
            // Count rising zero crossings over half a second of the part that sounds.
            while (first < frames && std::abs(capture.sample(0, first)) < 100)
                ++first;
            if (first + 2000 + 24000 >= frames)
                return "the tone sounds " + std::to_string(frames - std::min(first, frames)) + " frames";
            int crossings = 0;
            for (std::size_t k = first + 2000; k < first + 2000 + 24000; ++k)
                crossings += capture.sample(0, k - 1) < 0 && capture.sample(0, k) >= 0;
            if (std::abs(crossings - 500) > 2) // 1000 Hz over half a second at 48 kHz
                return std::to_string(crossings) + " rising zero crossings in half a second, not 500";
            return "";
        });
        EXPECT_EQ(wrong, "");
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
    ASSERT_EQ(VORTAN_MIDI_INIT(0, 16, 3, 1, 254), 0);

    // A note-on the server drops with a period breaks the alternation: where
    // it did, the notes are received again.
    const std::string wrong = test::retriedAfterXrun(peer, [&]() -> std::string {
        const std::uint16_t start = info->midiInWrite.load();
        info->midiInRead = start;
        // A loop of 12000 frames: key 60 at its start, key 63 a quarter in.
        const char* args[] = {"jack_midiseq", "kelvane-test-seq", "12000", "0", "60", "2000", "3000", "63", "2000",
                              nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, KELVANE_JACK_MIDISEQ, nullptr, nullptr, const_cast<char**>(args), environ) != 0)
            return "jack_midiseq did not start";
        const bool connected =
            waitFor([&] { return peer.connect("kelvane-test-seq:out", "Kelvane MIDI In:Kelvane MIDI In"); }, 10);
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
        if (!connected)
            return "jack_midiseq could not be connected to the card";

        // Only the note-ons, as (velocity, 0), (key, 0), (status, 0); jack_midiseq plays velocity 64.
        if (bytes.size() < 24 || bytes.size() % 6 != 0)
            return std::to_string(bytes.size()) + " bytes in the ring, not four or more note-ons of 6";
        std::vector<int> keys;
        for (std::size_t k = 0; k < bytes.size(); k += 6) {
            if (bytes[k] != 64 || bytes[k + 4] != 0x90 || (bytes[k + 1] | bytes[k + 3] | bytes[k + 5]) != 0)
                return "note-on " + std::to_string(k / 6) + " is not (64, 0), (key, 0), (0x90, 0)";
            keys.push_back(bytes[k + 2]);
        }
        if (keys[0] != 60 && keys[0] != 63)
            return "the first key is " + std::to_string(keys[0]);
        for (std::size_t k = 1; k < keys.size(); ++k)
            if (keys[k] == keys[k - 1])
                return "the keys do not alternate 60, 63: key " + std::to_string(keys[k]) + " twice at note " +
                    std::to_string(k);
        return "";
    });
    EXPECT_EQ(wrong, "");
}

} // namespace
} // namespace kelvane
