// The MIDI song and the metronome on the device card with a real JACK server
// (the server "kelvane-test" of the CTest fixture): a JACK client of the
// test's own, connected to "Kelvane MIDI Out", receives every message of the
// song and every click in order, each at its frame within a few periods.

#include "card/card.h"
#include "driver/vortan.h"
#include "midi/midi_file.h"
#include "midi/song_player.h"

#include "tests/jack/jack_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kelvane {
namespace {

std::string raw(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

class SongPlayerJackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!peer.open("kelvane-song-peer", {.midiIn = true}))
            GTEST_SKIP() << "no JACK server (ctest starts one)";
        std::string error;
        ASSERT_TRUE(selectCard("device", &error)) << error;
        CardStatus status = cardStatus();
        ASSERT_EQ(status.midiApi, "jack") << status.midiNote;
        ASSERT_EQ(status.deviceRate, 48000);
        setSongStartValues(settings);
    }
    void TearDown() override
    {
        VORTAN_STOP(-1);
        VORTAN_MIDI_EXIT();
        freeMidiSong(settings);
        selectCard("null", nullptr);
    }
    test::JackPeer peer;
    SongSettings settings;
};

// Division 96 at 120 per minute: 250 frames a tick. Four notes a beat apart
// (24000 frames) with their note-offs half way, and the MIDI metronome on
// channel 10 clicking on every beat with its note-offs a quarter beat later.
TEST_F(SongPlayerJackTest, TheSongAndTheClicksReachAnotherClientAtTheirFrames)
{
    std::string body;
    for (int k = 0; k < 4; ++k)
        body += raw({k == 0 ? 0 : 0x30, 0x90, 60 + k, 100, 0x30, 0x80, 60 + k, 0});
    std::string file =
        "MThd" + raw({0, 0, 0, 6, 0, 0, 0, 1, 0, 96}) + "MTrk" + raw({0, 0, 0, static_cast<int>(body.size())}) + body;
    ASSERT_EQ(readMidiSong(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), settings), midiSongLoaded);
    settings.playmetro = 1;
    settings.metrochan = 9;

    ASSERT_TRUE(peer.connect("Kelvane MIDI Out:Kelvane MIDI Out", peer.port("midi_in")));
    struct Expected {
        long frame;
        const char* bytes;
    };
    const Expected expected[] = {
        {0, "99 48 64"},     {0, "90 3c 64"},     {6000, "99 48 00"},   {12000, "80 3c 00"}, {24000, "99 3c 64"},
        {24000, "90 3d 64"}, {30000, "99 3c 00"}, {36000, "80 3d 00"},  {48000, "99 3c 64"}, {48000, "90 3e 64"},
        {54000, "99 3c 00"}, {60000, "80 3e 00"}, {72000, "99 3c 64"},  {72000, "90 3f 64"}, {78000, "99 3c 00"},
        {84000, "80 3f 00"}, {96000, "99 48 64"}, {102000, "99 48 00"},
    };
    // A period the server drops loses the messages sent in it and delays
    // those after it: where it did, the song is played again.
    std::vector<std::int16_t> left(8192), right(8192);
    const std::string wrong = test::retriedAfterXrun(peer, [&]() -> std::string {
        const std::size_t from = peer.received().size();
        if (VORTAN_SETUP(0, left.data(), right.data(), 16384, transferSmall, frequency48000) != 1)
            return "the card did not set up";
        if (startMidiOutput(0, midiRate48000, settings, 0) != 0)
            return "the song did not start";
        if (VORTAN_PLAY(transferSmall, frequencyKeep, 3, 0) != 0)
            return "the card did not play";
        // Until the last note-off (84000) and the click at 96000 with its off are out.
        const std::uint64_t before = cardStatus().framesPlayed;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (cardStatus().framesPlayed - before < 96000 + 6000 + 4800 &&
               std::chrono::steady_clock::now() < deadline) {
            fillMidiOutput(settings);
            cardWait();
        }
        VORTAN_STOP(-1);
        VORTAN_MIDI_EXIT();
        // The last messages are still on their way through the server.
        peer.runFrames(4096);

        auto got = peer.received();
        got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(from));
        std::string list;
        for (const auto& m : got)
            list += " [" + test::hex(m) + " at " + std::to_string(m.frame - got[0].frame) + "]";
        if (got.size() < std::size(expected))
            return "only " + std::to_string(got.size()) + " of " + std::to_string(std::size(expected)) +
                " messages arrived:" + list;
        for (std::size_t k = 0; k < std::size(expected); ++k) {
            // Each message goes out in the card's period that holds its frame
            // and reaches the peer in that JACK cycle or the next, at its start:
            // within a few periods of 256 frames (seen: up to 416 frames).
            const long frame = static_cast<long>(got[k].frame - got[0].frame);
            if (test::hex(got[k]) != expected[k].bytes || std::abs(frame - expected[k].frame) > 4 * 256)
                return "message " + std::to_string(k) + " is not " + expected[k].bytes + " at " +
                    std::to_string(expected[k].frame) + ":" + list;
        }
        return "";
    });
    EXPECT_EQ(wrong, "");
}

} // namespace
} // namespace kelvane
