// The song player and the metronome: the MIDI-out stream they write, byte for
// byte and time mark for time mark; the ring's limits while the card reads it
// and wraps; and the stream as the file card sends it (log.txt), through
// `kelvane-tool midi play`.
//
// The card runs in lock-step, so it reads the ring only when a test lets it.

#include "card/card.h"
#include "driver/vortan.h"
#include "midi/midi_file.h"
#include "midi/song_player.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace kelvane {
namespace {

using test::TempDir;
using Bytes = std::vector<int>;

std::string raw(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

std::string be32(std::uint32_t v)
{
    return raw({int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
}

// A format 0 file of division 96 whose one track holds `body`.
std::string songFile(const std::string& body)
{
    return "MThd" + be32(6) + raw({0, 0, 0, 1, 0, 96}) + "MTrk" + be32(static_cast<std::uint32_t>(body.size())) + body;
}

Bytes mark(std::int64_t t) { return {static_cast<int>(t / 512 & 0x7F), static_cast<int>(t / 2 & 0xFF)}; }

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The bytes waiting in the MIDI-out ring; with `consume` the test reads them as the card would.
Bytes ringBytes(bool consume = false)
{
    DriverInfo& info = *VORTAN_GET_INFO();
    Bytes bytes;
    std::uint16_t read = info.midiOutRead.load();
    std::uint16_t write = info.midiOutWrite.load();
    for (std::uint16_t at = read; at != write; at = static_cast<std::uint16_t>((at + 1) % midiRingSize))
        bytes.push_back(info.midiOut[at]);
    if (consume)
        info.midiOutRead.store(write);
    return bytes;
}

// The stream decoded as "FRAME message bytes" lines; marks are unwrapped to
// the time nearest the last one, as the card does.
std::vector<std::string> decode(const Bytes& stream)
{
    std::vector<std::string> lines;
    std::int64_t last = 0;
    char buf[32];
    for (std::size_t k = 0; k < stream.size();) {
        int b = stream[k];
        if (b < 0x80) {
            auto t = static_cast<std::uint16_t>(b << 9 | stream.at(k + 1) << 1);
            last += static_cast<std::int16_t>(static_cast<std::uint16_t>(t - static_cast<std::uint16_t>(last)));
            k += 2;
        } else if (b == 0x80) {
            std::size_t run = 0;
            while (k + run < stream.size() && stream[k + run] == 0x80)
                ++run;
            EXPECT_EQ(run, 16u);
            lines.push_back(std::to_string(last) + " end");
            k += run;
        } else if (b >= 0xF8) {
            std::snprintf(buf, sizeof buf, " speaker %02x", b);
            lines.push_back(std::to_string(last) + buf);
            ++k;
        } else {
            std::string line = std::to_string(last);
            for (int n = 0; n < b - 0x80; ++n) {
                std::snprintf(buf, sizeof buf, " %02x", stream.at(k + 1 + n));
                line += buf;
            }
            lines.push_back(line);
            k += 1 + (b - 0x80);
        }
    }
    return lines;
}

class SongPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(selectCard("file:" + dir.file("card") + ",clock=step", &error)) << error;
        setSongStartValues(settings);
    }
    void TearDown() override
    {
        VORTAN_STOP(-1);
        VORTAN_MIDI_EXIT();
        freeMidiSong(settings);
        selectCard("null", nullptr);
    }
    void load(const std::string& body)
    {
        std::string file = songFile(body);
        ASSERT_EQ(readMidiSong(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), settings),
                  midiSongLoaded);
    }
    TempDir dir;
    SongSettings settings;
};

// At 48 kHz and 120 per minute a tick of 1/96 quarter note is 250 frames.
TEST_F(SongPlayerTest, TheSongsStreamHasItsTimeMarksMessagesAndEnd)
{
    load(raw({0x00, 0x90, 60,   100,                          // tick 0
              0x00, 0x91, 64,   80,                           // tick 0 again: the clock steps back
              0x30, 0xC0, 5,                                  // tick 48: frame 12000
              0x30, 0x80, 60,   0,                            // tick 96: frame 24000
              0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, // a sysex at the same tick
              0x81, 0x10, 0x81, 64,   0}));                   // tick 240: frame 60000, two marks on the way
    ASSERT_EQ(startMidiOutput(0, midiRate48000, settings, 0), 0);
    Bytes expected = mark(0) + Bytes{0x83, 0x90, 60, 100} +             // clock 0 -> 48
        mark(0) + Bytes{0x83, 0x91, 64, 80} +                           // back to 0 -> 48
        mark(12000) + Bytes{0x82, 0xC0, 5} +                            // -> 12032
        mark(24000) + Bytes{0x83, 0x80, 60, 0} +                        // -> 24048
        mark(24000) + Bytes{0x86, 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7} + // -> 24096
        mark(24096 + 28672) + mark(60000) + Bytes{0x83, 0x81, 64, 0} + Bytes(16, 0x80);
    EXPECT_EQ(ringBytes(), expected);
    EXPECT_EQ(mark(12000), (Bytes{0x17, 0x70}));
    MidiOutputProgress progress = midiOutputProgress();
    EXPECT_TRUE(progress.endWritten);
    EXPECT_FALSE(progress.songPending);
    EXPECT_EQ(progress.eventsWritten, 6);
    EXPECT_EQ(progress.lastEventFrame, 60000);
    // Nothing more to send: later fills write nothing.
    fillMidiOutput(settings);
    EXPECT_EQ(ringBytes().size(), expected.size());
}

TEST_F(SongPlayerTest, AStartPositionSkipsEarlierEventsAndCountsFromItself)
{
    load(raw({0x00, 0x90, 60, 100, 0x30, 0x90, 62, 100, 0x30, 0x90, 64, 100}));
    ASSERT_EQ(startMidiOutput(12000, midiRate48000, settings, 0), 0);
    EXPECT_EQ(decode(ringBytes()), (std::vector<std::string>{"0 90 3e 64", "12000 90 40 64", "12000 end"}));

    // 44.1 kHz at 100 per minute: 600000 us a quarter, 275.625 frames a tick,
    // truncated per event.
    settings.tempo = 100;
    ASSERT_EQ(startMidiOutput(0, midiRate44100, settings, 0), 0);
    EXPECT_EQ(decode(ringBytes()),
              (std::vector<std::string>{"0 90 3c 64", "13230 90 3e 64", "26460 90 40 64", "26460 end"}));

    // A song with no events, or one left alone: only the first mark.
    settings.playsong = 0;
    ASSERT_EQ(startMidiOutput(0, midiRate48000, settings, 0), 0);
    EXPECT_EQ(ringBytes(), mark(0));
    settings.playsong = 1;
    load("");
    ASSERT_EQ(startMidiOutput(0, midiRate48000, settings, 0), 0);
    EXPECT_EQ(ringBytes(), mark(0));
}

// Starting at 30000 with beats of 24000 frames: the first click is beat 2 of
// the bar (the counter starts at 0), 18000 frames after the start, its
// note-off 6000 later; beat 4 is the next bar's first.
TEST_F(SongPlayerTest, TheMidiMetronomeClicksOnTheBeatsWithOneProgramChangePerInstrument)
{
    settings.playmetro = 1;
    settings.metrochan = 9;
    settings.maininstr = 10;
    settings.subinstr = 10;
    ASSERT_EQ(startMidiOutput(30000, midiRate48000, settings, 0), 0);
    Bytes stream = ringBytes();
    Bytes expected = mark(0) + mark(18000) + Bytes{0x82, 0xC9, 10} + Bytes{0x83, 0x99, 60, 100} + // beat 2
        mark(24000) + Bytes{0x83, 0x99, 60, 0} + mark(42000) + Bytes{0x83, 0x99, 60, 100} + mark(48000) +
        Bytes{0x83, 0x99, 60, 0} + mark(66000) + Bytes{0x83, 0x99, 72, 100} + mark(72000) +
        Bytes{0x83, 0x99, 72, 0}; // a bar's first beat
    ASSERT_GT(stream.size(), expected.size());
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + static_cast<long>(expected.size())), expected);
    // It filled up to 3000 bytes and no further; every beat is a multiple of 24000 from the start of the song.
    EXPECT_GE(stream.size(), 3000u);
    EXPECT_LE(stream.size(), 3000u + 10);
    auto lines = decode(stream);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        std::istringstream in(lines[k]);
        long frame = 0;
        in >> frame;
        long beat = (frame + 30000) / 24000;
        bool first = beat % 4 == 0;
        if (k == 0)
            continue; // the program change
        if ((k - 1) % 2 == 0) {
            EXPECT_EQ(frame + 30000, beat * 24000) << lines[k];
            EXPECT_EQ(lines[k].substr(lines[k].find(' ')), first ? " 99 48 64" : " 99 3c 64");
        } else {
            EXPECT_EQ(frame + 30000, beat * 24000 + 6000) << lines[k];
        }
    }

    // Different instruments: a program change before each change of beat kind.
    settings.maininstr = 20;
    ASSERT_EQ(startMidiOutput(0, midiRate48000, settings, 0), 0);
    lines = decode(ringBytes());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8),
              (std::vector<std::string>{"0 c9 14", "0 99 48 64", "6000 99 48 00", "24000 c9 0a", "24000 99 3c 64",
                                        "30000 99 3c 00", "48000 99 3c 64", "54000 99 3c 00"}));
}

TEST_F(SongPlayerTest, TheSpeakerMetronomeWritesItsCodesBesideTheSong)
{
    load(raw({0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0}));
    settings.playmetro = 2;
    settings.beatsPerBar = 3;
    settings.beatUnit = 3; // eighths: 12000 frames
    ASSERT_EQ(startMidiOutput(0, midiRate48000, settings, 0), 0);
    auto lines = decode(ringBytes());
    // A song event on a beat goes after the click; no end while the metronome runs.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 10),
              (std::vector<std::string>{"0 speaker f8", "0 90 3c 64", "3000 speaker f9", "12000 speaker fa",
                                        "15000 speaker fb", "24000 speaker fa", "24000 80 3c 00", "27000 speaker fb",
                                        "36000 speaker f8", "39000 speaker f9"}));
    EXPECT_FALSE(midiOutputProgress().endWritten);
}

// Tempo and meter as divisors: nonsense plays at 120 in 4/4 instead of
// dividing by zero; a negative tempo is in thousandths of a beat per minute.
TEST_F(SongPlayerTest, BeatLengthsForRatesTemposAndMeters)
{
    struct Case {
        int rate;
        int tempo;
        int beatsPerBar;
        int beatUnit;
        long secondBeat; // frame of the second click
        const char* firstNoteOff;
    };
    const Case cases[] = {
        {midiRate48000, 120, 4, 2, 24000, "6000 99 48 00"},
        {midiRate44100, 120, 4, 2, 22050, "5512 99 48 00"},
        {midiRate32000, 90, 4, 2, 21332, "5332 99 48 00"}, // 666666 us: 21333.312 frames, marks in steps of 2
        {midiRate48000, -120000, 4, 2, 24000, "6000 99 48 00"},
        {midiRate48000, 120, 6, 3, 12000, "3000 99 48 00"},
        {midiRate48000, 0, 0, 9, 24000, "6000 99 48 00"},
        {midiRate48000, 2000000000, -1, -1, 24000, "6000 99 48 00"},
    };
    settings.playmetro = 1;
    settings.metrochan = 9;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.tempo));
        settings.tempo = c.tempo;
        settings.beatsPerBar = static_cast<std::int16_t>(c.beatsPerBar);
        settings.beatUnit = static_cast<std::int16_t>(c.beatUnit);
        ASSERT_EQ(startMidiOutput(0, c.rate, settings, 0), 0);
        auto lines = decode(ringBytes());
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[1], c.firstNoteOff);
        EXPECT_EQ(lines[2], std::to_string(c.secondBeat) + " 99 3c 64");
    }
}

// A long song through a ring the card reads in uneven pieces: the write
// index wraps behind the read index again and again, the ring never holds
// more than 5000 bytes, and every event comes out at its frame.
TEST_F(SongPlayerTest, ALongSongGoesRoundTheRingAndEveryEventArrivesAtItsFrame)
{
    std::string body;
    const int events = 6000;
    for (int k = 0; k < events; ++k)
        body += raw({k == 0 ? 0 : 7, 0x90 | (k % 16), k % 128, 1 + k % 127});
    load(body);
    ASSERT_EQ(startMidiOutput(0, midiRate48000, settings, 0), 0);
    Bytes stream;
    int wraps = 0;
    DriverInfo& info = *VORTAN_GET_INFO();
    for (int round = 0; round < 2000 && !midiOutputProgress().endWritten; ++round) {
        Bytes waiting = ringBytes();
        ASSERT_LE(waiting.size(), 5000u);
        std::size_t take = std::min<std::size_t>(waiting.size(), 500 + round * 37 % 1900);
        stream.insert(stream.end(), waiting.begin(), waiting.begin() + static_cast<long>(take));
        std::uint16_t before = info.midiOutWrite.load();
        info.midiOutRead.store(static_cast<std::uint16_t>((info.midiOutRead.load() + take) % midiRingSize));
        fillMidiOutput(settings);
        wraps += info.midiOutWrite.load() < before;
        EXPECT_GE(ringBytes().size(), midiOutputProgress().endWritten ? 0u : 3000u);
    }
    Bytes rest = ringBytes(true);
    stream.insert(stream.end(), rest.begin(), rest.end());
    EXPECT_GE(wraps, 5);
    auto lines = decode(stream);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(events) + 1);
    for (int k = 0; k < events; ++k) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%d %02x %02x %02x", k * 7 * 250, 0x90 | (k % 16), k % 128, 1 + k % 127);
        ASSERT_EQ(lines[static_cast<std::size_t>(k)], buf);
    }
    EXPECT_EQ(lines.back(), std::to_string((events - 1) * 7 * 250) + " end");
}

// Events too long for one message of the stream are left out; the rest of
// the song and its end still come.
TEST_F(SongPlayerTest, ASysexTooLongForTheStreamIsNotSent)
{
    std::string sysex = raw({0x00, 0xF0}) + raw({0x81, 0x00}) + std::string(127, '\x22') + raw({0xF7});
    std::string fits = raw({0x00, 0xF0, 118}) + std::string(117, '\x33') + raw({0xF7});
    load(raw({0x00, 0x90, 60, 100}) + sysex + fits + raw({0x60, 0x80, 60, 0}) + sysex);
    ASSERT_EQ(settings.song->events.size(), 5u);
    ASSERT_EQ(startMidiOutput(0, midiRate48000, settings, 0), 0);
    auto lines = decode(ringBytes());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "0 90 3c 64");
    EXPECT_EQ(lines[1].substr(0, 12), "0 f0 33 33 3");
    EXPECT_EQ(lines[1].size(), 1 + 119 * 3u);
    EXPECT_EQ(lines[2], "24000 80 3c 00");
    EXPECT_EQ(lines[3], "24000 end");
    EXPECT_EQ(midiOutputProgress().lastEventFrame, 24000);
}

// What the card sends: the stream read by the file card while a transfer
// plays, in log.txt at the frames of its time marks.
TEST_F(SongPlayerTest, TheFileCardSendsTheSongAndTheClicksAtTheirFrames)
{
    load(raw({0x00, 0xC0, 7, 0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0x90, 62, 90, 0x81, 0x40, 0x80, 62, 0}));
    settings.playmetro = 1;
    settings.maininstr = 3;
    settings.subinstr = 3;
    std::vector<std::int16_t> left(8192), right(8192);
    ASSERT_EQ(VORTAN_SETUP(0, left.data(), right.data(), 16384, transferSmall, frequency48000), 1);
    ASSERT_EQ(startMidiOutput(0, midiRate48000, settings, 0), 0);
    ASSERT_EQ(VORTAN_PLAY(transferSmall, frequencyKeep, 3, 0), 0);
    for (int k = 0; k < 400; ++k) { // 102400 frames
        fillMidiOutput(settings);
        cardWait();
    }
    VORTAN_STOP(-1);
    VORTAN_MIDI_EXIT();
    std::istringstream in(test::readFile(dir.file("card/log.txt")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "0 midi c0 03", "0 midi 90 48 64", "0 midi c0 07", "0 midi 90 3c 64", "6000 midi 90 48 00",
                  "24000 midi 90 3c 64", "24000 midi 80 3c 00", "24000 midi 90 3e 5a", "30000 midi 90 3c 00",
                  "48000 midi 90 3c 64", "54000 midi 90 3c 00", "72000 midi 90 3c 64", "72000 midi 80 3e 00",
                  "78000 midi 90 3c 00", "96000 midi 90 48 64", "102000 midi 90 48 00",
                  // at the end, notes off on the channel that had notes (logged at the last mark read)
                  "120000 midi b0 7b 00"}));
}

// --- kelvane-tool midi play ------------------------------------------------------

int runTool(const TempDir& dir, const std::string& args, std::string* out = nullptr)
{
    std::string cmd =
        std::string(KELVANE_TOOL_PATH) + " --home=" + dir.file("home") + " " + args + " 2>" + dir.file("err.txt");
    std::FILE* p = ::popen(cmd.c_str(), "r");
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    int status = ::pclose(p);
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> logLines(const std::string& path)
{
    std::istringstream in(test::readFile(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

// A file mido wrote, played through the tool on the file card: the song's
// messages at tick x frames per tick, the clicks on the beats; the command
// ends with the song.
TEST(SongPlayerTool, MidiPlayStreamsARealFileWithTheMetronomeIntoTheCard)
{
    TempDir dir;
    const std::string song = dir.file("song.mid");
    const std::string script =
        "import mido, sys\n"
        "mid = mido.MidiFile(type=1, ticks_per_beat=480)\n"
        "t = mido.MidiTrack(); mid.tracks.append(t)\n"
        "t.append(mido.MetaMessage('set_tempo', tempo=mido.bpm2tempo(100), time=0))\n"
        "t.append(mido.MetaMessage('time_signature', numerator=3, denominator=4, time=0))\n"
        "n = mido.MidiTrack(); mid.tracks.append(n)\n"
        "for k in range(6):\n"
        "    n.append(mido.Message('note_on', channel=2, note=60 + k, velocity=70, time=0 if k == 0 else 240))\n"
        "    n.append(mido.Message('note_off', channel=2, note=60 + k, velocity=0, time=240))\n"
        "mid.save(sys.argv[1])\n";
    test::writeFile(dir.file("make.py"), script);
    ASSERT_EQ(std::system(("/usr/bin/python3 " + dir.file("make.py") + " " + song).c_str()), 0)
        << "python3-mido is needed (scripts/install-deps installs it)";

    std::string out;
    ASSERT_EQ(runTool(dir, "--card=file:" + dir.file("card") + ",clock=step midi play " + song + " --metronome", &out),
              0)
        << test::readFile(dir.file("err.txt"));
    EXPECT_NE(out.find("\"eventsWritten\": 12"), std::string::npos) << out;
    EXPECT_NE(out.find("\"ended\": \"song\""), std::string::npos) << out;

    // 100 per minute at 48 kHz: 28800 frames a beat, 60 frames a tick. The
    // song ends with its last note-off at 158400, after the click of beat 5.
    std::vector<std::string> songLines, clicks, notesOff;
    for (const auto& l : logLines(dir.file("card/log.txt"))) {
        if (l.find(" 7b 00") != std::string::npos)
            notesOff.push_back(l.substr(l.find("midi")));
        else
            (l.find(" 90 ") != std::string::npos ? clicks : songLines).push_back(l);
    }
    auto hex = [](int v) {
        char b[8];
        std::snprintf(b, sizeof b, "%02x", v);
        return std::string(b);
    };
    std::vector<std::string> expectedSong, expectedClicks;
    for (int k = 0; k < 6; ++k) {
        expectedSong.push_back(std::to_string(28800 * k) + " midi 92 " + hex(60 + k) + " 46");
        expectedSong.push_back(std::to_string(28800 * k + 14400) + " midi 82 " + hex(60 + k) + " 00");
        const std::string note = k % 3 == 0 ? "48" : "3c";
        expectedClicks.push_back(std::to_string(28800 * k) + " midi 90 " + note + " 64");
        expectedClicks.push_back(std::to_string(28800 * k + 7200) + " midi 90 " + note + " 00");
    }
    EXPECT_EQ(songLines, expectedSong);
    EXPECT_EQ(clicks, expectedClicks);
    // At the end the card turns notes off on the channels that had notes.
    EXPECT_EQ(notesOff, (std::vector<std::string>{"midi b0 7b 00", "midi b2 7b 00"}));
}

TEST(SongPlayerTool, MidiPlayEndsAtItsSecondsAndRefusesWhatItCannotRead)
{
    TempDir dir;
    // One note a minute later than --seconds allows.
    test::writeFile(dir.file("late.mid"), songFile(raw({0x00, 0x90, 60, 100, 0x83, 0xE0, 0x00, 0x80, 60, 0})));
    std::string out;
    ASSERT_EQ(runTool(dir,
                      "--card=file:" + dir.file("card") + ",clock=step midi play " + dir.file("late.mid") +
                          " --metronome=speaker --seconds 1.5",
                      &out),
              0);
    EXPECT_NE(out.find("\"ended\": \"seconds\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"frames\": 72"), std::string::npos) << out; // 72000 and the last step
    auto lines = logLines(dir.file("card/log.txt"));
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "0 speaker f8");
    EXPECT_EQ(lines[1], "0 midi 90 3c 64");
    EXPECT_EQ(lines[2], "6000 speaker f9");
    EXPECT_EQ(lines[3], "24000 speaker fa");

    EXPECT_EQ(runTool(dir, "midi play " + dir.file("none.mid")), 1);
    EXPECT_NE(test::readFile(dir.file("err.txt")).find("Can't find selected midisong !"), std::string::npos);
    EXPECT_EQ(runTool(dir, "midi play " + dir.file("late.mid") + " --metronome=loud"), 2);
}

} // namespace
} // namespace kelvane
