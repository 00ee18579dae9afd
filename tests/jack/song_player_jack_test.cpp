// The MIDI song and the metronome on the device card with a real JACK server
// (the server "kelvane-test" of the CTest fixture): a JACK client of the
// test's own, connected to "Kelvane MIDI Out", receives every message of the
// song and every click in order, each at its frame within a few periods.

#include "card/card.h"
#include "driver/vortan.h"
#include "midi/midi_file.h"
#include "midi/song_player.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace kelvane {
namespace {

// Receives MIDI with the JACK frame time of every message. The list is made
// before the client activates; the process callback only copies.
class MidiReceiver {
public:
    struct Message {
        std::uint64_t frame = 0;
        std::uint8_t bytes[4] = {};
        std::size_t size = 0;
    };
    static constexpr std::size_t capacity = 4096;

    bool open()
    {
        jack_status_t status{};
        client_ = jack_client_open("kelvane-song-peer", JackNoStartServer, &status);
        if (!client_)
            return false;
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        messages_.resize(capacity);
        jack_set_process_callback(client_, &MidiReceiver::process, this);
        return in_ && jack_activate(client_) == 0;
    }
    ~MidiReceiver()
    {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    bool connectFrom(const std::string& port)
    {
        std::string mine = std::string(jack_get_client_name(client_)) + ":in";
        return jack_connect(client_, port.c_str(), mine.c_str()) == 0;
    }
    std::vector<Message> received() const
    {
        std::size_t n = count_.load(std::memory_order_acquire);
        return {messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(n)};
    }

private:
    static int process(jack_nframes_t frames, void* self) { return static_cast<MidiReceiver*>(self)->run(frames); }
    int run(jack_nframes_t frames)
    {
        void* buffer = jack_port_get_buffer(in_, frames);
        const std::uint64_t start = jack_last_frame_time(client_);
        std::size_t at = count_.load(std::memory_order_relaxed);
        for (jack_nframes_t k = 0, n = jack_midi_get_event_count(buffer); k < n && at < capacity; ++k) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, k) != 0)
                continue;
            Message& m = messages_[at++];
            m.frame = start + event.time;
            m.size = std::min<std::size_t>(event.size, sizeof m.bytes);
            std::copy(event.buffer, event.buffer + m.size, m.bytes);
        }
        count_.store(at, std::memory_order_release);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    std::vector<Message> messages_;
    std::atomic<std::size_t> count_{0};
};

std::string hex(const MidiReceiver::Message& m)
{
    std::string s;
    char buf[8];
    for (std::size_t k = 0; k < m.size; ++k) {
        std::snprintf(buf, sizeof buf, k ? " %02x" : "%02x", m.bytes[k]);
        s += buf;
    }
    return s;
}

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
        if (!peer.open())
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
    MidiReceiver peer;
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
    std::string file = "MThd" + raw({0, 0, 0, 6, 0, 0, 0, 1, 0, 96}) + "MTrk" +
                       raw({0, 0, 0, static_cast<int>(body.size())}) + body;
    ASSERT_EQ(readMidiSong(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), settings), midiSongLoaded);
    settings.playmetro = 1;
    settings.metrochan = 9;

    ASSERT_TRUE(peer.connectFrom("Kelvane MIDI Out:Kelvane MIDI Out"));
    std::vector<std::int16_t> left(8192), right(8192);
    ASSERT_EQ(VORTAN_SETUP(0, left.data(), right.data(), 16384, transferSmall, frequency48000), 1);
    ASSERT_EQ(startMidiOutput(0, midiRate48000, settings, 0), 0);
    ASSERT_EQ(VORTAN_PLAY(transferSmall, frequencyKeep, 3, 0), 0);
    // Until the last note-off (84000) and the click at 96000 with its off are out.
    const std::uint64_t before = cardStatus().framesPlayed;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (cardStatus().framesPlayed - before < 96000 + 6000 + 4800 && std::chrono::steady_clock::now() < deadline) {
        fillMidiOutput(settings);
        cardWait();
    }
    VORTAN_STOP(-1);
    VORTAN_MIDI_EXIT();

    struct Expected {
        long frame;
        const char* bytes;
    };
    const Expected expected[] = {
        {0, "99 48 64"},      {0, "90 3c 64"},      {6000, "99 48 00"},   {12000, "80 3c 00"},
        {24000, "99 3c 64"},  {24000, "90 3d 64"},  {30000, "99 3c 00"},  {36000, "80 3d 00"},
        {48000, "99 3c 64"},  {48000, "90 3e 64"},  {54000, "99 3c 00"},  {60000, "80 3e 00"},
        {72000, "99 3c 64"},  {72000, "90 3f 64"},  {78000, "99 3c 00"},  {84000, "80 3f 00"},
        {96000, "99 48 64"},  {102000, "99 48 00"},
    };
    auto got = peer.received();
    ASSERT_GE(got.size(), std::size(expected)) << "the messages did not all arrive";
    const auto first = static_cast<long>(got[0].frame);
    for (std::size_t k = 0; k < std::size(expected); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(hex(got[k]), expected[k].bytes);
        // Each message goes out in the card's period that holds its frame
        // and reaches the peer in that JACK cycle or the next, at its start:
        // within a few periods of 256 frames (seen: up to 416 frames).
        EXPECT_NEAR(static_cast<long>(got[k].frame) - first, expected[k].frame, 4 * 256) << hex(got[k]);
    }
}

} // namespace
} // namespace kelvane
