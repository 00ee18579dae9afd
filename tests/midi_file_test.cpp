// The MIDI song reader: files built byte by byte and files written by another
// program (python3-mido) read into the exact play order with their tempo and
// meter; malformed files are refused or cut short, never read past their
// bounds; and `kelvane-tool midi show` / `midi keyname`.

#include "midi/midi_file.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace kelvane {
namespace {

using test::TempDir;

// --- building files ----------------------------------------------------------

std::string bytes(std::initializer_list<int> list)
{
    // Values come in as int so callers can write 0xFF or 'a' without a cast; only the low 8 bits
    // are kept. Zero bytes are ordinary contents here, which MIDI files need.
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

// High byte first, as chunk lengths are stored: 0x7FFFFFFF becomes 7F FF FF FF.
std::string be32(std::uint32_t v)
{
    return bytes({int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
}

// Built from the back: the lowest 7 bits go in without the top bit, then each higher group is put
// in front with 0x80 set to say that more follows. 2001 leaves 81 (0x51) and then 15, giving 8F
// 51; 0 gives a single zero byte.
std::string vlq(std::uint32_t v)
{
    std::string s(1, static_cast<char>(v & 0x7F));
    while (v >>= 7)
        s.insert(s.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    return s;
}

// The id must have at least four characters. The length is taken from the body itself, so a test
// that needs a false length writes the id and be32() by hand instead.
std::string chunk(const char* id, const std::string& body)
{
    return std::string(id, 4) + be32(static_cast<std::uint32_t>(body.size())) + body;
}

// Three 16-bit fields, high byte first. A time code division is passed ready-made, frames byte
// above ticks byte, as in 0xE7 << 8 | 40.
std::string header(int format, int tracks, int division)
{
    return chunk(
        "MThd", bytes({format >> 8, format & 0xFF, tracks >> 8, tracks & 0xFF, division >> 8 & 0xFF, division & 0xFF}));
}

// Adds no end-of-track event of its own, so a body without one makes a track that ends only at its
// chunk's bound.
std::string track(const std::string& body) { return chunk("MTrk", body); }

// Starts with its own delta of 0, so it can be appended straight after any complete event.
const std::string endOfTrack = bytes({0x00, 0xFF, 0x2F, 0x00});

// The song as "tick status data..." lines in hex.
std::vector<std::string> eventLines(const SongSettings& settings)
{
    std::vector<std::string> lines;
    // No song and a song without events both give an empty list, so a test that must tell them
    // apart checks settings.song as well.
    if (!settings.song)
        return lines;
    for (const SongEvent& e : settings.song->events) {
        // Large enough for the longest start of a line: ten digits of tick, a space, two hex
        // digits and the closing zero make 14. Data bytes are added one at a time and so never
        // need more room.
        char buf[16];
        std::snprintf(buf, sizeof buf, "%u %02x", e.tick, e.status);
        std::string line = buf;
        for (std::uint8_t b : settings.song->dataOf(e)) {
            std::snprintf(buf, sizeof buf, " %02x", b);
            line += buf;
        }
        lines.push_back(line);
    }
    return lines;
}

class MidiFileTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT has ended the test early, so a song does not stay loaded into the
    // next test.
    void TearDown() override { freeMidiSong(settings); }

    // The seed is saved before the reader runs, so a file that crashes the reader is already on
    // disk. Start values are set before each load because the tests call this repeatedly on the
    // same settings and expect the defaults wherever a file has no tempo or meter.
    int load(const std::string& file, const std::string& name = "song.mid")
    {
        test::writeFile(dir.file(name), file);
        saveSeed(name, file);
        setSongStartValues(settings);
        return loadMidiSong(dir.file(name), settings);
    }
    // Every file a test reads also seeds the reader's fuzz target (named by
    // its contents, so that runs do not pile up copies).
    static void saveSeed(const std::string& name, const std::string& file)
    {
        const std::string seeds = KELVANE_SEED_DIR "/midi_file";
        std::filesystem::create_directories(seeds);
        // Larger files are read by the test but not kept as seeds. The name is part of the path
        // too, so the same contents under two names give two seeds.
        if (file.size() <= 8192)
            test::writeFile(seeds + "/" + std::to_string(std::hash<std::string>{}(file)) + "-" + name, file);
    }

    TempDir dir;
    SongSettings settings;
};

// --- files built byte by byte --------------------------------------------------

TEST_F(MidiFileTest, AFormatOneFileMergesItsTracksByTickWithRunningStatusSysexAndMeta)
{
    // Track 0: tempo 400000 (150 per minute), 3/8, a text event; track 1 and
    // track 2 have events on equal ticks.
    std::string t0 = bytes({0x00, 0xFF, 0x51, 0x03, 0x06, 0x1A, 0x80}) + bytes({0x00, 0xFF, 0x58, 0x04, 3, 3, 24, 8}) +
        bytes({0x10, 0xFF, 0x01, 0x03, 'a', 'b', 'c'}) + endOfTrack;
    // The second note-on and the one after the system exclusive have no status byte, so 0x90 must
    // survive the F0 event. The deltas add up within the track: 0x30 is 48, and the second 0x30
    // brings the note-off to 96.
    std::string t1 = bytes({0x00, 0x90, 60,   100,              // note-on, channel 1
                            0x00, 64,   90,                     // running status
                            0x30, 0xF0, 0x03, 0x43, 0x12, 0xF7, // system exclusive at tick 48
                            0x00, 62,   80,                     // running status goes on after it
                            0x00, 0xC3, 5,                      // program change, one data byte
                            0x30, 0x80, 60,   0}) +
        endOfTrack;
    std::string t2 = bytes({0x00, 0x99, 36, 127,    // channel 10, tick 0 like track 1
                            0x30, 0xE9, 0x00, 0x40, // pitch bend at tick 48
                            0x30, 0x89, 36, 0}) +
        endOfTrack;
    // Cleared first so that the 1 expected below has to come from load().
    settings.playsong = 0;
    // The unknown chunk between the tracks has to be stepped over by its length; it gives no
    // events and is not counted as a track.
    ASSERT_EQ(load(header(1, 3, 96) + track(t0) + chunk("XFIH", "ignored") + track(t1) + track(t2)), midiSongLoaded);
    // On equal ticks the lower track goes first, and within a track the file's order holds: at 48
    // all three events of track 1 come before the pitch bend of track 2. Running status is written
    // out in full, and system exclusive data keeps its closing F7 but not its length byte.
    EXPECT_EQ(eventLines(settings),
              (std::vector<std::string>{
                  "0 90 3c 64",
                  "0 90 40 5a",
                  "0 99 24 7f",
                  "48 f0 43 12 f7",
                  "48 90 3e 50",
                  "48 c3 05",
                  "48 e9 00 40",
                  "96 80 3c 00",
                  "96 89 24 00",
              }));
    const MidiSong& song = *settings.song;
    EXPECT_EQ(song.format, 1);
    EXPECT_EQ(song.trackCount, 3);
    EXPECT_EQ(song.division, 96);
    // 60,000,000 microseconds per minute / 400000 per quarter note = 150.
    EXPECT_EQ(settings.tempo, 150);
    EXPECT_EQ(settings.beatsPerBar, 3);
    // The unit is kept as the power of two from the file: 3 means eighths, and the default 2 means
    // quarters.
    EXPECT_EQ(settings.beatUnit, 3);
    EXPECT_EQ(settings.playsong, 1);
    // Channel index 3 has only a program change and must stay unflagged; indexes 0 and 9 have
    // notes.
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(settings.channelFlags[c], c == 0 || c == 9) << c;
}

TEST_F(MidiFileTest, TheDefaultsHoldWithoutMetaEventsAndTheLastTempoCounts)
{
    // The header promises one track but none follows, which still loads, as an empty song.
    ASSERT_EQ(load(header(0, 1, 480)), midiSongLoaded);
    EXPECT_TRUE(eventLines(settings).empty());
    EXPECT_EQ(settings.tempo, 120);
    EXPECT_EQ(settings.beatsPerBar, 4);
    EXPECT_EQ(settings.beatUnit, 2);

    // The second tempo comes 96 ticks later, yet its value is the one reported: the setting holds
    // one tempo for the whole song, not a tempo map.
    std::string t = bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,    // 500000: 120
                           0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}) + // 1000000: 60, the last one
        endOfTrack;
    ASSERT_EQ(load(header(0, 1, 96) + track(t)), midiSongLoaded);
    EXPECT_EQ(settings.tempo, 60);
}

// Loading replaces the previous song at once, for every record that shares
// it; a failed load and freeMidiSong leave no song, and a copy made before
// sees an empty one rather than freed memory.
TEST_F(MidiFileTest, ThereIsOneSongAtATime)
{
    ASSERT_EQ(load(header(0, 1, 96) + track(bytes({0x00, 0x90, 60, 100}) + endOfTrack)), midiSongLoaded);
    SongSettings copy = settings;
    // Set by hand on a channel neither file uses, so that the second load has to clear it.
    settings.channelFlags[3] = 1;
    ASSERT_EQ(load(header(0, 1, 96) + track(bytes({0x00, 0x91, 61, 100, 0x00, 0x91, 62, 100}) + endOfTrack)),
              midiSongLoaded);
    // The copy was never loaded itself, yet it shows the second file's keys 61 and 62 (3d and 3e).
    EXPECT_EQ(eventLines(copy), (std::vector<std::string>{"0 91 3d 64", "0 91 3e 64"}));
    EXPECT_EQ(settings.channelFlags[3], 0);
    EXPECT_EQ(settings.channelFlags[1], 1);

    EXPECT_EQ(load("RIFF....RMIDdata"), midiSongNotStandard);
    EXPECT_EQ(settings.song, nullptr);
    EXPECT_TRUE(eventLines(copy).empty());

    // The refused file left no song, so one is loaded again to give freeMidiSong something to
    // free.
    ASSERT_EQ(load(header(0, 1, 96) + track(bytes({0x00, 0x90, 60, 100}) + endOfTrack)), midiSongLoaded);
    freeMidiSong(settings);
    EXPECT_EQ(settings.song, nullptr);
    EXPECT_TRUE(eventLines(copy).empty());
}

TEST_F(MidiFileTest, FilesThatCannotBeOpenedGiveOne)
{
    setSongStartValues(settings);
    EXPECT_EQ(loadMidiSong(dir.file("missing.mid"), settings), midiSongCannotOpen);
    // On Linux a folder can be opened for reading and fails only at the first read, so a
    // successful open alone does not prove that there is a file.
    std::filesystem::create_directory(dir.file("folder.mid"));
    EXPECT_EQ(loadMidiSong(dir.file("folder.mid"), settings), midiSongCannotOpen);
    EXPECT_EQ(settings.song, nullptr);
    // Names are matched ignoring case, as everywhere in the program.
    test::writeFile(dir.file("Song.MID"), header(0, 1, 96));
    EXPECT_EQ(loadMidiSong(dir.file("song.mid"), settings), midiSongLoaded);
}

// Damaged and hostile files: what each keeps. Lengths and counts that run
// past their chunk or the file are never followed, variable-length numbers
// end after 4 bytes, and values used as divisors are checked.
TEST_F(MidiFileTest, MalformedFilesAreRefusedOrCutShortAtTheirBounds)
{
    // Has no end-of-track event, so cases that end with it also show that a track may simply stop
    // at its bound.
    const std::string note = bytes({0x00, 0x90, 60, 100});
    // The length 2001 counts the 2000 data bytes and the closing F7, but not the F0 in front.
    const std::string longSysex = std::string(1, '\xF0') + vlq(2001) + std::string(2000, '\x11') + "\xF7";
    // The last three fields default to what a file without tempo and meter events gives, so a case
    // names them only when it expects something else. They are filled by position: to set
    // beatUnit, a case must also give tempo and beatsPerBar.
    struct Case {
        const char* name;
        std::string file;
        int result;
        std::vector<std::string> events;
        // A tempo of 0 or one of only two bytes is passed over and leaves 120. The largest value,
        // 0xFFFFFF, gives 60,000,000 / 16777215 = 3.57, cut to 3.
        int tempo = 120;
        int beatsPerBar = 4;
        int beatUnit = 2;
    };
    // A damaged event ends only its own track: the events before it stay and the next track is
    // still read, even when the header counts just one. The frames byte is a negative number, so
    // 0xE7 is 25 frames and 0xE9 is 23, which is refused. In the delta case 81 80 80 80 uses up
    // the four bytes and gives 1 << 21 = 2097152, so the 0x90 after it is read as a status.
    const std::vector<Case> cases = {
        {"empty file", "", midiSongNotStandard, {}},
        {"half a header", std::string("MThd\0\0\0", 7), midiSongNotStandard, {}},
        {"header too short", chunk("MThd", bytes({0, 0, 0, 1})), midiSongNotStandard, {}},
        {"division 0", header(0, 1, 0) + track(note), midiSongNotStandard, {}},
        {"time code of 23 frames", header(0, 1, 0xE9 << 8 | 40) + track(note), midiSongNotStandard, {}},
        {"time code without ticks", header(0, 1, 0xE7 << 8) + track(note), midiSongNotStandard, {}},
        {"time code of 25 frames", header(0, 1, 0xE7 << 8 | 40) + track(note), midiSongLoaded, {"0 90 3c 64"}},
        {"longer header, other chunks",
         chunk("MThd", bytes({0, 0, 0, 1, 0, 96, 9, 9})) + chunk("JUNK", "xyz") + track(note),
         midiSongLoaded,
         {"0 90 3c 64"}},
        {"track runs past the file",
         header(0, 1, 96) + "MTrk" + be32(0x7FFFFFFF) + note + bytes({0x10, 0x80, 60}),
         midiSongLoaded,
         {"0 90 3c 64"}},
        {"track shorter than its event",
         header(0, 1, 96) + chunk("MTrk", bytes({0x00, 0x90, 60})) + track(note),
         midiSongLoaded,
         {"0 90 3c 64"}},
        {"delta of 4 bytes with more to come",
         header(0, 1, 96) + track(bytes({0x81, 0x80, 0x80, 0x80, 0x90, 62, 1}) + endOfTrack),
         midiSongLoaded,
         {"2097152 90 3e 01"}},
        {"data byte with nothing to repeat",
         header(0, 2, 96) + track(bytes({0x00, 60, 100}) + note) + track(note),
         midiSongLoaded,
         {"0 90 3c 64"}},
        {"sysex longer than 255 and 1024 bytes",
         header(0, 1, 96) + track(std::string(1, '\0') + longSysex + bytes({0x00, 0x91, 1, 2}) + endOfTrack),
         midiSongLoaded,
         {"<long>", "0 91 01 02"}},
        {"sysex past its track",
         header(0, 2, 96) + track(bytes({0x00, 0xF0, 0x7F, 1, 2}) + note) + track(note),
         midiSongLoaded,
         {"0 90 3c 64"}},
        {"sysex past the file",
         header(0, 1, 96) + "MTrk" + be32(0xFFFFFFFF) + bytes({0x00, 0xF0, 0x8F, 0xFF, 0xFF, 0x7F, 1}),
         midiSongLoaded,
         {}},
        {"meta past its track",
         header(0, 2, 96) + track(bytes({0x00, 0xFF, 0x01, 0x40, 1}) + note) + track(note),
         midiSongLoaded,
         {"0 90 3c 64"}},
        {"tempo 0 and short tempo",
         header(0, 1, 96) + track(bytes({0, 0xFF, 0x51, 3, 0, 0, 0, 0, 0xFF, 0x51, 2, 1, 1}) + note),
         midiSongLoaded,
         {"0 90 3c 64"}},
        {"meter of 0 beats, of 1/128 notes, and 7/8",
         header(0, 1, 96) + track(bytes({0, 0xFF, 0x58, 4, 0, 2,    24,   8, 0, 0xFF, 0x58, 4,
                                         3, 7,    24,   8, 0, 0xFF, 0x58, 4, 7, 3,    24,   8})),
         midiSongLoaded,
         {},
         120,
         7,
         3},
        {"largest tempo value",
         header(0, 1, 96) + track(bytes({0, 0xFF, 0x51, 3, 0xFF, 0xFF, 0xFF})),
         midiSongLoaded,
         {},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(load(c.file), c.result);
        auto lines = eventLines(settings);
        // Only the long system exclusive makes a line over 40 characters. It is checked by its
        // start, length and last byte, then replaced by the short mark that the table holds.
        if (!lines.empty() && lines[0].size() > 40) {
            EXPECT_EQ(lines[0].substr(0, 15), "0 f0 11 11 11 1");
            EXPECT_EQ(settings.song->events[0].length, 2001u);
            EXPECT_EQ(settings.song->dataOf(settings.song->events[0]).back(), 0xF7);
            lines[0] = "<long>";
        }
        EXPECT_EQ(lines, c.events);
        // Tempo and meter are compared only for files that load; a refused file has to leave no
        // song.
        if (c.result == midiSongLoaded) {
            EXPECT_EQ(settings.tempo, c.tempo);
            EXPECT_EQ(settings.beatsPerBar, c.beatsPerBar);
            EXPECT_EQ(settings.beatUnit, c.beatUnit);
        } else {
            EXPECT_EQ(settings.song, nullptr);
        }
    }
}

TEST_F(MidiFileTest, TracksBeyondTheSixtyFourthAreNotKept)
{
    std::string file = header(1, 70, 96);
    // Each track plays its own number as the key, all on tick 0, so the keys that remain show
    // which tracks were kept: 0 to 63 (3f), in track order.
    for (int t = 0; t < 70; ++t)
        file += track(bytes({0x00, 0x90, t, 1}));
    ASSERT_EQ(load(file), midiSongLoaded);
    auto lines = eventLines(settings);
    ASSERT_EQ(lines.size(), 64u);
    EXPECT_EQ(lines.front(), "0 90 00 01");
    EXPECT_EQ(lines.back(), "0 90 3f 01");
}

TEST_F(MidiFileTest, TimeCodeDivisionsGiveTicksOfFixedLength)
{
    MidiSong song;
    // The tempo argument has no effect here: 1,000,000 / (25 * 40) = 1000 microseconds.
    song.division = 0xE728; // 25 frames of 40 ticks: 1 ms
    EXPECT_DOUBLE_EQ(song.microsecondsPerTick(500000), 1000.0);
    // The high byte 0xE3 is -29, which stands for 29.97 frames per second and not for 29; 0x50 is
    // 80 ticks per frame.
    song.division = 0xE350; // 29.97 frames of 80 ticks
    EXPECT_NEAR(song.microsecondsPerTick(500000), 1e6 / (29.97 * 80), 1e-9);
    // With the top bit clear the division is ticks per quarter note, so the tempo counts again.
    song.division = 480;
    EXPECT_DOUBLE_EQ(song.microsecondsPerTick(500000), 500000.0 / 480);
}

// --- files written by another program ------------------------------------------

std::string python()
{
    // The first interpreter that can import mido is taken. The system one is tried first, as the
    // python3 found on the path may be another installation without the module.
    for (const char* p : {"/usr/bin/python3", "python3"}) {
        std::string cmd = std::string(p) + " -c 'import mido' 2>/dev/null";
        if (std::system(cmd.c_str()) == 0)
            return p;
    }
    return {};
}

// Returns standard output only and drops the exit status, so the caller has to judge success by
// the text it gets.
std::string run(const std::string& command)
{
    std::string out;
    std::FILE* p = ::popen(command.c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

// mido writes a format 1 song of four tracks (the tempo map, two instruments
// with chords and equal ticks across tracks, drums with a sysex), then merges
// its tracks by time itself, lower track first on equal times; the program's
// order must be the same.
TEST_F(MidiFileTest, ASongWrittenByMidoReadsInMidosOwnMergedOrder)
{
    const std::string py = python();
    // A missing mido fails the test instead of skipping it.
    ASSERT_FALSE(py.empty()) << "python3-mido is needed (scripts/install-deps installs it)";
    const std::string path = dir.file("mido.mid");
    // One script both saves the song and prints the expected lines, in the same form as
    // eventLines(). Meta messages are not printed, but their time is still added, otherwise later
    // ticks would come out too low.
    const std::string script = R"PY(
import mido, sys
mid = mido.MidiFile(type=1, ticks_per_beat=480)
tempo = mido.MidiTrack(); mid.tracks.append(tempo)
tempo.append(mido.MetaMessage('track_name', name='tempo', time=0))
tempo.append(mido.MetaMessage('time_signature', numerator=6, denominator=8, time=0))
tempo.append(mido.MetaMessage('set_tempo', tempo=mido.bpm2tempo(100), time=0))
for ch, base in ((0, 60), (1, 48)):
    t = mido.MidiTrack(); mid.tracks.append(t)
    t.append(mido.Message('program_change', channel=ch, program=ch * 10 + 3, time=0))
    t.append(mido.Message('control_change', channel=ch, control=7, value=100, time=0))
    for bar in range(8):
        for k, n in enumerate((0, 4, 7)):
            t.append(mido.Message('note_on', channel=ch, note=base + n + bar, velocity=80 + k, time=0 if k else 240))
        t.append(mido.Message('pitchwheel', channel=ch, pitch=bar * 100 - 400, time=120))
        for k, n in enumerate((0, 4, 7)):
            t.append(mido.Message('note_off', channel=ch, note=base + n + bar, velocity=0, time=0 if k else 120))
d = mido.MidiTrack(); mid.tracks.append(d)
d.append(mido.Message('sysex', data=[0x7e, 0x7f, 0x09, 0x01], time=0))
for k in range(32):
    d.append(mido.Message('note_on', channel=9, note=36 + k % 3, velocity=100, time=0 if k == 0 else 60))
    d.append(mido.Message('note_off', channel=9, note=36 + k % 3, velocity=64, time=60))
d.append(mido.Message('aftertouch', channel=9, value=5, time=0))
d.append(mido.Message('polytouch', channel=9, note=36, value=9, time=0))
mid.save(sys.argv[1])
tick = 0
for msg in mido.merge_tracks(mid.tracks):
    tick += msg.time
    if not msg.is_meta:
        print(tick, ' '.join('%02x' % b for b in msg.bytes()))
)PY";
    test::writeFile(dir.file("make.py"), script);
    std::istringstream expected(run(py + " " + dir.file("make.py") + " " + path));
    std::vector<std::string> midoLines;
    for (std::string line; std::getline(expected, line);)
        midoLines.push_back(line);
    // Guards against a script that failed and printed little or nothing. The song has 183 events:
    // 58 in each instrument track (2 + 8 * 7) and 67 in the drum track.
    ASSERT_GT(midoLines.size(), 150u);

    // load() is not used because mido has already written the file; start values and seed are
    // therefore handled here.
    setSongStartValues(settings);
    ASSERT_EQ(loadMidiSong(path, settings), midiSongLoaded);
    saveSeed("mido.mid", test::readFile(path));
    EXPECT_EQ(eventLines(settings), midoLines);
    EXPECT_EQ(settings.song->format, 1);
    // The tempo track counts although it holds no playable events.
    EXPECT_EQ(settings.song->trackCount, 4);
    EXPECT_EQ(settings.song->division, 480);
    EXPECT_EQ(settings.tempo, 100);
    EXPECT_EQ(settings.beatsPerBar, 6);
    EXPECT_EQ(settings.beatUnit, 3);
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(settings.channelFlags[c], c == 0 || c == 1 || c == 9) << c;
}

// --- kelvane-tool ---------------------------------------------------------------

struct ToolRun {
    // Stays -1 when the tool did not end by a normal exit, for example after a signal.
    int status = -1;
    std::string out;
    std::string err;
};

// The pipe carries only standard output, so standard error goes through a file that each call
// overwrites. The arguments pass through the shell unquoted. The home folder lies inside the
// test's own directory.
ToolRun tool(const TempDir& dir, const std::string& args)
{
    ToolRun r;
    std::string cmd =
        std::string(KELVANE_TOOL_PATH) + " --home=" + dir.file("home") + " " + args + " 2>" + dir.file("err.txt");
    std::FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    // Waits for the tool to end, so err.txt is complete when it is read below.
    int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = test::readFile(dir.file("err.txt"));
    return r;
}

// Removes spaces and line breaks inside quoted strings too, so it suits the JSON output but not
// the box texts, which are compared as they are.
std::string compact(std::string s)
{
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\n')
            out += c;
    return out;
}

TEST_F(MidiFileTest, ToolShowPrintsTheSongAsReadAndRefusesWithTheProgramsBoxes)
{
    test::writeFile(
        dir.file("two.mid"),
        header(0, 1, 96) +
            track(bytes({0, 0xFF, 0x51, 3, 0x09, 0x27, 0xC0, 0, 0xC2, 7, 0x60, 0x92, 62, 99}) + endOfTrack));
    ToolRun r = tool(dir, "midi show " + dir.file("two.mid"));
    ASSERT_EQ(r.status, 0) << r.err;
    // Status bytes are printed in decimal: 194 is 0xC2 and 146 is 0x92. Channel 2 is listed for
    // its note-on, and the tempo is 60,000,000 / 600000 = 100.
    EXPECT_EQ(compact(r.out),
              "{\"format\":0,\"division\":96,\"tracks\":1,\"tempo\":100,\"beatsPerBar\":4,\"beatUnit\":2,"
              "\"noteChannels\":[2],\"events\":[{\"tick\":0,\"status\":194,\"data\":[7]},"
              "{\"tick\":96,\"status\":146,\"data\":[62,99]}]}");

    test::writeFile(dir.file("riff.mid"), "RIFF....RMID");
    r = tool(dir, "midi show " + dir.file("riff.mid"));
    // A refused song gives exit status 1 whatever the reason; the loader's own code is in the
    // "result" line, 2 here and 1 for the missing file below.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "box {\"caption\": \"Error !\", \"text\": \"Selected midisong is no standard midifile !\", \"answer\": "
              "\"ok\"}\n"
              "result 2\n");
    r = tool(dir, "midi show " + dir.file("none.mid"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "box {\"caption\": \"Error !\", \"text\": \"Can't find selected midisong !\", \"answer\": \"ok\"}\n"
              "result 1\n");
}

TEST_F(MidiFileTest, ToolKeynameNamesKeysAndRefusesOthers)
{
    // The octave is key / 12 - 2, so 62 is d3 and 127 is g8. The two octaves below 0 have letters
    // instead of numbers: b for keys 12 to 23 and a for keys 0 to 11.
    const std::pair<int, const char*> keys[] = {{62, "d3"}, {63, "d#3"}, {127, "g8"}, {0, "ca"}, {13, "c#b"}};
    for (auto [key, name] : keys) {
        ToolRun r = tool(dir, "midi keyname " + std::to_string(key));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(compact(r.out), std::string("{\"name\":\"") + name + "\"}");
    }
    // A key past 127 or one that is not a number is a wrong argument, reported with 2 and not with
    // the 1 of a refused song.
    EXPECT_EQ(tool(dir, "midi keyname 128").status, 2);
    EXPECT_EQ(tool(dir, "midi keyname x").status, 2);
}

} // namespace
} // namespace kelvane
