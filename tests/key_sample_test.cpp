// Key sample files: the exact text the writer produces, what the reader
// accepts, refuses and mends, the data copy into the RAM playback block, and
// the compaction that deletes disabled key samples (including every way it
// can be interrupted).

#include "arrangement/engine_globals.h"
#include "arrangement/locked_memory.h"
#include "arrangement/startup.h"
#include "card/card.h"
#include "driver/vortan.h"
#include "keys/key_maintenance.h"
#include "keys/key_sample.h"
#include "platform/file_io.h"
#include "platform/instance.h"
#include "script/volume_list.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace kelvane {
namespace {

// Bytes, not frames. KeySampleDataTest uses it to set its memory limit: 5 * MB is 5242880 bytes.
constexpr std::int64_t MB = 1048576;

// The sample value of a test data file at frame f of channel c: different on
// every frame and channel, so a misplaced run shows.
std::int16_t valueAt(std::int32_t frame, int channel)
{
    // Left is 3 * frame + 7 and right is 5 * frame + 1007, cut to 16 bits: frame 0 gives 7 and
    // 1007, while frame 8191 gives 24580 and, wrapped past 32767, -23574. Both factors are odd, so
    // a channel does not repeat a value within 65536 frames. The data tests compare against this
    // formula, so changing it changes their expected bytes too.
    return static_cast<std::int16_t>((frame * (channel ? 5 : 3) + channel * 1000 + 7) & 0xFFFF);
}

// A data file of `frames` frames (a multiple of 8192) in the run layout.
std::string mkmBytes(std::int32_t frames, bool stereo)
{
    // The layout is 8192 left samples in a row, then 8192 right ones, so a stereo run takes 32768
    // bytes and a mono run 16384. The substr offsets in the export and compaction tests are
    // multiples of these sizes.
    std::string bytes;
    // The integer division drops an incomplete last run: 10000 frames would give the bytes of
    // 8192. That is why callers pass multiples of 8192.
    for (std::int32_t run = 0; run < frames / 8192; ++run) {
        for (int c = 0; c < (stereo ? 2 : 1); ++c) {
            for (std::int32_t k = 0; k < 8192; ++k) {
                std::int16_t v = valueAt(run * 8192 + k, c);
                bytes.append(reinterpret_cast<const char*>(&v), 2);
            }
        }
    }
    return bytes;
}

// Common ground of the key file tests: keyFile() puts a set on disk in the test's folder, the code
// under test reads or rewrites it, and the message boxes it raised are then compared through
// boxTexts() or ui.boxes.
class KeySampleTest : public test::ScriptedTest {
protected:
    // Holds the faults that setFileFaults() arms. A test still calls clearFileFaults() before it
    // reads files back, so that its own checks do not run into the fault.
    FreshInstance<FileFaultState> fileFaults_;

    // A key file `name`.key beside its data file of `frames` frames, with the
    // entries given as text.
    std::string keyFile(const std::string& name, std::int32_t frames, bool stereo, const std::string& entries,
                        bool withData = true)
    {
        // Without data, the key file describes a file that is not there. load_keysam still returns
        // a set then; the lack shows up in load_keysam_data.
        if (withData)
            test::writeFile(dir.file(name + ".mkm"), mkmBytes(frames, stereo));
        std::string path = dir.file(name + ".key");
        // The length line is in bytes: 24576 stereo frames give 98304, 8192 mono frames give
        // 16384. The entries go in as they are, so each must end with its own newline or it would
        // run into ".end".
        test::writeFile(path,
                        ".data\n  file   = \"" + dir.file(name + ".mkm") +
                            "\"\n  length = " + std::to_string(frames * (stereo ? 4 : 2)) +
                            "\n  stereo = " + (stereo ? "1" : "0") + "\n  rate   = 48000\n  maxval = 0\n  name   = \"" +
                            path + "\"\n.key\n" + entries + ".end\n");
        return path;
    }
    // The start and end are in frames of the data file. The key sample gets a name, "k1" for
    // keynum 1, so the reader's box about a nameless key sample does not come up. `more` follows
    // the name line and must consist of whole lines.
    static std::string entry(int keynum, std::int32_t start, std::int32_t end, const std::string& more = "")
    {
        return "   keynum " + std::to_string(keynum) + "\n     startloc  = " + std::to_string(start) +
            "\n     endloc    = " + std::to_string(end) + "\n     keyname   = \"k" + std::to_string(keynum) + "\"\n" +
            more;
    }
};

// Goes full circle: a set built in memory is written, compared character for character, read back,
// and turned into text once more. The two key samples are chosen so that between them they use
// every optional line.
TEST_F(KeySampleTest, WritesTheExactLinesAndReadsThemBack)
{
    auto set = new_keysam();
    ASSERT_TRUE(set);
    set->sampleinfo.path = "/music/drums.mkm";
    set->sampleinfo.name = "/music/drums.key";
    set->sampleinfo.stereo = 1;
    set->sampleinfo.rate = 44100;
    set->sampleinfo.maxval = 12000;
    // Two fields hold the size in bytes and are set together. 98304 bytes are 24576 stereo frames,
    // or three runs, which leaves room for the second key sample's end at 21384.
    set->filelength = set->sampleinfo.length = 98304;
    KeySample a;
    a.keynum = 1;
    a.key = 'A';
    a.midikey = 62;
    a.chan = 3; // kept in memory, never written
    a.startloc = 0;
    a.endloc = 10000;
    a.keyname = "kick";
    a.startstop = 1;
    KeySample b;
    // Has no name, key or midikey, to show that the writer leaves those lines out instead of
    // writing empty or zero values. The volume line is different: the first key sample has it
    // although 127 is the default.
    b.keynum = 2;
    b.volume = 64;
    b.startloc = 16384;
    b.endloc = 21384;
    b.effect = 1;
    b.special = 2;
    b.effsrc = 3;
    b.ignore = 1;
    ASSERT_TRUE(addKeySample(*set, a));
    ASSERT_TRUE(addKeySample(*set, b));
    // Order, indentation and the padding before the equals signs are part of the format checked
    // here. The key 'A' appears as its decimal code 65, and a startloc of 0 is written although
    // other zero fields are dropped.
    const std::string expected = ".data\n"
                                 "  file   = \"/music/drums.mkm\"\n"
                                 "  length = 98304\n"
                                 "  stereo = 1\n"
                                 "  rate   = 44100\n"
                                 "  maxval = 12000\n"
                                 "  name   = \"/music/drums.key\"\n"
                                 ".key\n"
                                 "   keynum 1\n"
                                 "     key       = 65\n"
                                 "     midikey   = 62\n"
                                 "     volume    = 127\n"
                                 "     startloc  = 0\n"
                                 "     endloc    = 10000\n"
                                 "     keyname   = \"kick\"\n"
                                 "     startstop = 1\n"
                                 "   keynum 2\n"
                                 "     volume    = 64\n"
                                 "     startloc  = 16384\n"
                                 "     endloc    = 21384\n"
                                 "     effect    = 1\n"
                                 "     special   = 2\n"
                                 "     effsrc    = 3\n"
                                 "     ignore    = 1\n"
                                 ".end\n";
    const std::string path = dir.file("drums.key");
    ASSERT_EQ(writeKeySampleFile(path, *set), 0);
    EXPECT_EQ(test::readFile(path), expected);

    // Its data file is beside it, whatever the file says.
    test::writeFile(dir.file("drums.mkm"), std::string(98304, '\0'));
    // Reads from a folder other than the /music one named in the text, so the path checked below
    // can only come from where the key file lies.
    auto back = load_keysam(path);
    ASSERT_TRUE(back);
    // The second has no name, which the reader remarks on.
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"MIDI-Sampler internal error: Keysample has no name !"}));
    EXPECT_EQ(back->sampleinfo.path, dir.file("drums.mkm"));
    // 98304 bytes divided by 4 bytes per stereo frame.
    EXPECT_EQ(back->frames, 24576);
    EXPECT_EQ(back->filelength, 98304);
    ASSERT_EQ(back->count, 2);
    const KeySample& r = back->slots[0];
    EXPECT_EQ(r.key, 'A');
    EXPECT_EQ(r.midikey, 62);
    // The 3 set in memory did not survive the file, since no chan line was written. The reader
    // does accept such a line, as the next test shows.
    EXPECT_EQ(r.chan, 0);
    EXPECT_EQ(*r.keyname, "kick");
    EXPECT_EQ(r.startstop, 1);
    EXPECT_EQ(back->slots[1].effsrc, 3);
    EXPECT_EQ(back->slots[1].ignore, 1);
    // Sizes count whole runs, spans count just the frames played. The first key sample's 10000
    // frames need two runs, 2 * 32768 = 65536 bytes; the second's 5000 need one, 32768. Its span
    // is (21384 - 16384) * 4 = 20000 bytes. A keynum that is not in the set gives 0.
    EXPECT_EQ(keySampleBytes(*back, 1), 65536);
    EXPECT_EQ(keySampleBytes(*back, 2), 32768);
    EXPECT_EQ(keySampleSpan(*back, 2), 20000);
    EXPECT_EQ(keySampleBytes(*back, 7), 0);

    // Written again, only the data path (now the real file beside it) differs.
    back->sampleinfo.path = "/music/drums.mkm";
    // Both paths are put back to the values in `expected`, so the comparison below does not depend
    // on the name of the test's folder.
    back->sampleinfo.name = "/music/drums.key";
    EXPECT_EQ(keySampleFileText(*back), expected);
}

// Four entries, one run apart in a mono file of 32768 frames. None is refused: odd values are
// replaced or kept, with or without a box. The third is empty (start equal to end) and the fourth
// ends exactly at the last frame, so both of these limits are allowed.
TEST_F(KeySampleTest, ReadsEntriesWithTheirDefaultsAndMendsWhatItCan)
{
    const std::string path = keyFile("set", 8192 * 4, false,
                                     "   keynum 1\n     startloc = 0\n     endloc = 100\n" // nothing optional
                                     "   keynum 2\n     key = 97\n     midikey = 60\n     chan = 2\n"
                                     "     startloc = 8192\n     endloc = 9000\n     keyname = \"two\"\n"
                                     "     ignore = 7\n     startstop = 2\n"
                                     "   stray tokens   keynum 3\n     key = 123\n" // passed over
                                     "     startloc = 16384\n     endloc = 16384\n"
                                     "     effect = 4\n     effsrc = 1\n"
                                     "   keynum 4\n     key = 228\n     volume = 300\n"
                                     "     startloc = 24576\n     endloc = 32768\n     keyname = \"four\"\n");
    auto set = load_keysam(path);
    ASSERT_TRUE(set);
    ASSERT_EQ(set->count, 4);
    const KeySample* s = set->slots;
    EXPECT_EQ(s[0].key, 0);
    EXPECT_EQ(s[0].midikey, 0);
    EXPECT_EQ(s[0].volume, 127);
    EXPECT_FALSE(s[0].keyname);
    // 97 is 'a' and comes back as 65.
    EXPECT_EQ(s[1].key, 'A'); // a letter goes to upper case
    EXPECT_EQ(s[1].chan, 2);
    // The two flags are mended differently. An ignore of 7 counts as set and becomes 1 without a
    // box, while a startstop of 2 falls back to 0 and is reported.
    EXPECT_EQ(s[1].ignore, 1);
    EXPECT_EQ(s[1].startstop, 0);
    // 123 is the code right after 'z' (122), so it catches an upper-case conversion whose range is
    // one too wide.
    EXPECT_EQ(s[2].key, 123); // anything else stays as it is
    // The effect stays although its special line is absent; the reader only remarks on it.
    EXPECT_EQ(s[2].effect, 4);
    // A code above 127 must come back as a positive number, which a signed 8-bit key field could
    // not hold.
    EXPECT_EQ(s[3].key, 228);
    EXPECT_EQ(s[3].volume, 127);
    // The boxes come in reading order: the first entry's name, the second's startstop, the third's
    // name and then its special, the fourth's volume. Moving a check within the reader can change
    // this order and fail the test.
    EXPECT_EQ(boxTexts(),
              (std::vector<std::string>{
                  "MIDI-Sampler internal error: Keysample has no name !",
                  "MIDI-Sampler internal error: have reassigned value for \"STARTSTOP\"",
                  "MIDI-Sampler internal error: Keysample has no name !",
                  "MIDI-Sampler internal error: SPECIAL\" must follow \"EFFECT\" !",
                  "MIDI-Sampler internal error: \"VOLUME\" 300 out of range (0 to 127), 127 taken !",
              }));
    EXPECT_EQ(ui.boxes[0].request.caption, "Error !");
}

// Values that would index outside the data or the sampler's tables are
// refused with a box; reading goes on with the next entry.
TEST_F(KeySampleTest, RefusesEntriesWhoseValuesDoNotFit)
{
    // Every case is loaded against 32768 mono frames. An endloc of 32769 is therefore one frame
    // too many, while the previous test shows that 32768 passes. In the cases with two entries the
    // first is good and must survive the second's refusal.
    struct Case {
        const char* what;
        std::string entries;
        std::string message;
    } cases[] = {
        {"keynum 0", entry(0, 0, 10), "\"KEYNUM\" 0 out of range (1 to 128), keysample left out !"},
        {"keynum 129", entry(129, 0, 10), "\"KEYNUM\" 129 out of range (1 to 128), keysample left out !"},
        {"repeated keynum", entry(1, 0, 10) + entry(1, 8192, 8200), "\"KEYNUM\" 1 is used twice, keysample left out !"},
        {"startloc past the data", entry(1, 40000, 40001), "\"STARTLOC\" value out of range !"},
        {"negative startloc", entry(1, -8192, 10), "\"STARTLOC\" value out of range !"},
        {"endloc past the data", entry(1, 0, 32769), "\"ENDLOC\" value out of range !"},
        {"endloc before startloc", entry(1, 8192, 8000), "\"ENDLOC\" value out of range !"},
        {"out of order", entry(1, 8192, 9000) + entry(2, 0, 100),
         "\"STARTLOC\" lies before the data of the keysample before it, keysample left out !"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The boxes of the previous case would otherwise be counted with this one's.
        ui.boxes.clear();
        // The good entry added at the end proves that reading went on. It starts at 24576, behind
        // the starts of the good entries before it, so the order check does not refuse it.
        auto set = load_keysam(keyFile("bad", 32768, false, c.entries + entry(9, 24576, 30000)));
        ASSERT_TRUE(set);
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].request.text, "MIDI-Sampler internal error: " + c.message);
        // The good entries are all there, the bad one is not.
        ASSERT_GE(set->count, 1);
        // Slots keep the order of the file, so the entry added last must be in the last slot. Its
        // index is 0 when the bad entry stood alone and 1 when a good one came before it.
        EXPECT_EQ(set->slots[set->count - 1].keynum, 9);
        // Whatever was refused, no slot may keep a value that points past the data.
        for (int i = 0; i < set->count; ++i) {
            EXPECT_GE(set->slots[i].keynum, 1);
            EXPECT_LE(set->slots[i].endloc, set->frames);
        }
    }
}

// A location that is absent is treated more strictly than one that is out of range: keynum 3 is
// well formed, yet it is not read any more, and the set keeps just keynum 1.
TEST_F(KeySampleTest, AMissingLocationEndsTheReadingWithTheEntriesSoFar)
{
    struct Case {
        std::string broken;
        const char* message;
    } cases[] = {
        {"   keynum 2\n     volume = 3\n     endloc = 5\n", "\"STARTLOC\" missing in keyfile !"},
        {"   keynum 2\n     startloc = 8192\n     keyname = \"x\"\n", "\"ENDLOC\" missing in keyfile !"},
    };
    for (const auto& c : cases) {
        ui.boxes.clear();
        auto set = load_keysam(keyFile("cut", 16384, true, entry(1, 0, 10) + c.broken + entry(3, 8192, 9000)));
        ASSERT_TRUE(set);
        EXPECT_EQ(set->count, 1);
        // One box per case. The first broken entry has no name either, but the reader stops at the
        // location before it remarks on that.
        EXPECT_EQ(boxTexts(), (std::vector<std::string>{std::string("MIDI-Sampler internal error: ") + c.message}));
    }
}

TEST_F(KeySampleTest, FilesThatCannotBeReadGiveNoSet)
{
    // Neither file exists, yet this one is refused for its extension: the name is checked before
    // the file is looked for.
    EXPECT_FALSE(load_keysam(dir.file("set.txt")));
    EXPECT_FALSE(load_keysam(dir.file("missing.key")));
    EXPECT_EQ(boxTexts(),
              (std::vector<std::string>{
                  "MIDI-Sampler internal error: Keyfile must have extension \".KEY\" !",
                  "MIDI-Sampler internal error: Keysamplefile not found !",
              }));
    // The extension is the file name's, in any case; dots in folders do not count.
    std::filesystem::create_directories(dir.file("take.2"));
    test::writeFile(dir.file("take.2/Set.KEY"), ".data\n length = 0\n.key\n.end\n");
    // A set without key samples is still a set; a null result is kept for files that cannot be
    // read.
    EXPECT_TRUE(load_keysam(dir.file("take.2/Set.KEY")));
}

// Three outcomes of the writer: -1 with the old file untouched, 0 with a new file, and 0 with the
// file removed because the set has nothing in it.
TEST_F(KeySampleTest, TheWriterRemovesAnEmptySetsFileAndKeepsTheOldFileOnFailure)
{
    const std::string path = keyFile("w", 8192, false, entry(1, 0, 100));
    auto set = load_keysam(path);
    ASSERT_TRUE(set);
    const std::string before = test::readFile(path);

    set->slots[0].effect = 5; // without its partners
    // Makes the very first write fail, the earliest point at which a writer that overwrote the
    // file in place would already have damaged it.
    setFileFaults({.failWriteAt = 1});
    EXPECT_EQ(writeKeySampleFile(path, *set), -1);
    clearFileFaults();
    EXPECT_EQ(test::readFile(path), before);
    // The remarks on the effect come before the write error, so the set is checked even when the
    // file then cannot be written.
    EXPECT_EQ(boxTexts(),
              (std::vector<std::string>{
                  "MIDI-Sampler internal error: \"EFFECT\" def'd without \"SPECIAL\" def'd !",
                  "MIDI-Sampler internal error: \"EFFECT\" def'd without \"EFFSRC\" def'd !",
                  "MIDI-Sampler internal error: Can't write keysample file !",
              }));
    ui.boxes.clear();
    // An effect without its partners is remarked on but does not stop the writing: the same set
    // now succeeds.
    ASSERT_EQ(writeKeySampleFile(path, *set), 0);
    // The search text runs from the name to ".end", so it also proves that no special or effsrc
    // line stands in between.
    EXPECT_NE(test::readFile(path).find("     keyname   = \"k1\"\n     effect    = 5\n.end\n"), std::string::npos);
    EXPECT_EQ(test::readFile(path).find("special"), std::string::npos);

    // The writer insists on the .key extension as the reader does, and refuses before it creates
    // anything.
    EXPECT_EQ(writeKeySampleFile(dir.file("w.txt"), *set), -1);
    EXPECT_FALSE(test::fileExists(dir.file("w.txt")));

    auto empty = new_keysam();
    EXPECT_EQ(writeKeySampleFile(path, *empty), 0);
    EXPECT_FALSE(test::fileExists(path));
}

// The limit lies in addKeySample itself, which reports by returning false and raising a box. It
// does not look at the keynum: 200 is taken further down although the reader accepts 1 to 128, so
// range checks are the reader's work.
TEST_F(KeySampleTest, ASetHoldsAtMost128KeySamples)
{
    auto set = new_keysam();
    for (int i = 1; i <= 128; ++i) {
        KeySample ks;
        ks.keynum = static_cast<std::int16_t>(i);
        ASSERT_TRUE(addKeySample(*set, ks));
    }
    KeySample more;
    more.keynum = 1;
    // Keynum 1 is in the set already, but the box speaks of the number of keys: the full set is
    // what stops it.
    EXPECT_FALSE(addKeySample(*set, more));
    EXPECT_EQ(set->count, 128);
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"MIDI-Sampler internal error: Too many keys in keysample !"}));
    // A free slot below count is taken first.
    set->slots[5].free = 1;
    more.keynum = 200;
    ASSERT_TRUE(addKeySample(*set, more));
    EXPECT_EQ(set->slots[5].keynum, 200);
    EXPECT_EQ(set->count, 128);
}

// Seeds for the key file fuzzer: files as the writer makes them.
TEST_F(KeySampleTest, WritesSeedsForTheFuzzer)
{
    // KELVANE_SEED_DIR must be a string literal from the build, since it is joined to the text by
    // the compiler. The folder is outside the test's own, so the seed stays after the run.
    const std::string seeds = KELVANE_SEED_DIR "/key_file";
    std::filesystem::create_directories(seeds);
    auto set = load_keysam(keyFile("seed", 8192 * 3, true,
                                   entry(1, 0, 8000, "     effect = 1\n     special = 2\n     effsrc = 3\n") +
                                       entry(2, 8192, 16384, "     ignore = 1\n     startstop = 1\n") +
                                       entry(3, 16384, 20000)));
    ASSERT_TRUE(set);
    // Set after loading so that the written seed also has a key and a midikey line, which the
    // entries above do not give.
    set->slots[0].key = 'Z';
    set->slots[2].midikey = 61;
    ASSERT_EQ(writeKeySampleFile(seeds + "/written.key", *set), 0);
    // Makes sure the seed is a file the reader takes in full, without a data file having been
    // written beside it.
    auto back = load_keysam(seeds + "/written.key");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->count, 3);
}

// --- the RAM copy ------------------------------------------------------------

class KeySampleDataTest : public KeySampleTest {
protected:
    FreshEngineState freshEngine_;                  // this test's own engine state, dropped with it
    FreshInstance<KeySampleState> freshKeySamples_; // no set in RAM, no reload requested
    FreshLockedMemory lockedMemory_;                // its own locked memory, released with it
    // Brings the engine up for the tests that copy sample data. The card and the memory limit are
    // set before startUp, so that it finds both in place. A constructor cannot use the ASSERT
    // macros, because they return from the function, hence EXPECT.
    KeySampleDataTest()
    {
        EXPECT_TRUE(selectCard("null", nullptr));
        overrideLockableMemory(5 * MB);
        EXPECT_EQ(startUp(home.path()), 0);
        // Boxes raised while starting up must not show in the lists the tests compare.
        ui.boxes.clear();
    }
    // The body runs before the members are destroyed, so the engine shuts down while its state and
    // its locked memory still exist. Moving shutDown() into a member declared before them would
    // turn that order round.
    ~KeySampleDataTest() override
    {
        shutDown();
        freeDecibelTable();
        VORTAN_MIDI_EXIT();
    }
    // The engine's home is kept apart from `dir`, where the tests put their key and data files.
    test::TempDir home;
};

// Follows a set into memory: disabled runs are left out and the rest close up, so a key sample has
// two positions, startloc in the file and ramStart in the copy.
TEST_F(KeySampleDataTest, CopiesTheEnabledKeySamplesBackToBackAndKeepsTheFileSizes)
{
    // Three stereo key samples of one run each; the middle one disabled.
    const std::string path =
        keyFile("three", 8192 * 3, true,
                entry(1, 0, 8000) + entry(2, 8192, 16384, "     ignore = 1\n") + entry(3, 16384, 20000));
    auto set = load_keysam(path);
    ASSERT_TRUE(set);
    ASSERT_EQ(load_keysam_data(*set), 1);
    EXPECT_TRUE(ui.boxes.empty());
    // Loading also tells the rest of the engine that the playback block now holds key samples and
    // that whatever was mixed there has to be made again.
    EXPECT_EQ(engineState().ramContentsState, ramContentsKeySamples);
    EXPECT_TRUE(engineState().remixNeeded);

    TransferArea ram = transferBuffer(ramPlaybackArea);
    EXPECT_EQ(set->leftData, static_cast<std::int16_t*>(ram.address));
    // In memory the channels are no longer interleaved by runs: all left samples come first, then
    // all right ones, so the distance between the two pointers is ramFrames.
    EXPECT_EQ(set->rightData, set->leftData + 16384);
    // Two enabled key samples of one run each: 2 * 8192 frames, and 4 bytes for each of them gives
    // the 65536 below. The third plays 3616 frames but still takes its whole run.
    EXPECT_EQ(set->ramFrames, 16384);
    EXPECT_EQ(set->ramBytes, 65536);
    EXPECT_EQ(set->slots[0].ramStart, 0);
    EXPECT_EQ(set->slots[0].ramEnd, 8000);
    // The start in the file less the 8192 frames of the disabled key sample before it, which is
    // 8192.
    EXPECT_EQ(set->slots[2].ramStart, 16384 - 8192);
    // The length is kept: 20000 - 16384 = 3616 frames, so the copy ends at 11808.
    EXPECT_EQ(set->slots[2].ramEnd, 8192 + 3616);
    // The first and the last frame of a run show a run that is shifted by even one sample. The
    // second pair of checks expects file frames 16384 and 24575 right behind the first run.
    for (int k : {0, 8191}) {
        EXPECT_EQ(set->leftData[k], valueAt(k, 0));
        EXPECT_EQ(set->rightData[k], valueAt(k, 1));
        EXPECT_EQ(set->leftData[8192 + k], valueAt(16384 + k, 0));
        EXPECT_EQ(set->rightData[8192 + k], valueAt(16384 + k, 1));
    }
    // The set still describes the file as it is, so writing it loses nothing.
    EXPECT_EQ(set->frames, 24576);
    EXPECT_EQ(set->filelength, 98304);
    EXPECT_EQ(keySampleBytes(*set, 3), 32768);

    // Loaded already: nothing is copied again until a reload is asked for.
    set->leftData[0] = 99;
    EXPECT_EQ(load_keysam_data(*set), 1);
    EXPECT_EQ(set->leftData[0], 99);
    requestKeySampleReload();
    EXPECT_EQ(load_keysam_data(*set), 1);
    EXPECT_EQ(set->leftData[0], valueAt(0, 0));
    // The successful copy uses up the request; otherwise each later call would copy again.
    EXPECT_FALSE(keySampleReloadRequested());
}

TEST_F(KeySampleDataTest, RefusesDataThatDoNotFitOrCannotBeFound)
{
    {
        // 8 MB of data for a 4 MB block: refused before anything is read.
        auto set = load_keysam(keyFile("big", 8192 * 32 * 8, false, entry(1, 0, 100), false));
        ASSERT_TRUE(set);
        // The file does not exist, yet the box speaks of memory and not of absent data. This is
        // what shows that the size is checked before the file is looked for.
        EXPECT_EQ(load_keysam_data(*set), 0);
    }
    {
        auto set = load_keysam(keyFile("gone", 8192, false, entry(1, 0, 100), false));
        EXPECT_EQ(load_keysam_data(*set), 0);
    }
    {
        // A data file shorter than the key file says: the missing part stays silent.
        const std::string path = keyFile("short", 8192 * 2, false, entry(1, 0, 8192) + entry(2, 8192, 16384));
        // Replaces the two runs keyFile() wrote by one: 16384 bytes where the key file promises
        // 32768.
        test::writeFile(dir.file("short.mkm"), mkmBytes(8192, false));
        auto set = load_keysam(path);
        // Counts as loaded in spite of the box. A caller that looks at the result alone does not
        // learn that part of the data was absent.
        EXPECT_EQ(load_keysam_data(*set), 1);
        EXPECT_EQ(set->leftData[100], valueAt(100, 0));
        // In a complete file this frame would not be zero, so the zero shows that neither old
        // memory nor stray data is played.
        EXPECT_EQ(set->leftData[8192 + 100], 0);
        // The positions follow the key file, not the shorter data file, so the key sample keeps
        // its full length and plays silence.
        EXPECT_EQ(set->slots[1].ramEnd, 16384);
    }
    EXPECT_EQ(boxTexts(),
              (std::vector<std::string>{
                  "MIDI-Sampler internal error: Mem too small for sampledata !",
                  "MIDI-Sampler internal error: Sample data not found !",
                  "MIDI-Sampler internal error: ks->filelength is wrong !",
              }));
}

// --- exporting blocks of a sample ---------------------------------------------

class KeyExportTest : public KeySampleDataTest {
protected:
    // A plain stereo sample of `frames` frames (a multiple of 8192) whose data
    // are those of mkmBytes, so the exported runs can be compared with them.
    std::unique_ptr<CutterFile> sample(std::int32_t frames, std::int32_t rate = 48000)
    {
        // The sample consists of two files, and the .cut file names the other by its path without
        // the extension. A second call overwrites both, while a CutterFile returned earlier keeps
        // its own rate.
        test::writeFile(dir.file("take.tds"), mkmBytes(frames, true));
        test::writeFile(dir.file("take.cut"),
                        ".data\n file = \"" + dir.file("take") + "\"\n length = " + std::to_string(frames * 4) +
                            "\n stereo = 1\n rate = " + std::to_string(rate) + "\n name = \"Take\"\n.end\n");
        auto cutter = readCutterFile(dir.file("take.cut"));
        // EXPECT, because the ASSERT macros cannot be used in a function that returns a value.
        EXPECT_TRUE(cutter);
        return cutter;
    }
};

// The first export creates both files, the second adds to them. The sample has no envelope of its
// own, so either answer to the volume question leaves the data equal to the bytes of mkmBytes.
TEST_F(KeyExportTest, ExportsIntoANewKeyFileAndThenAppends)
{
    auto take = sample(8192 * 4);
    const std::string key = dir.file("drums.key");
    ui.answer(BoxAnswer::cancel); // keep the envelope
    // The target has no extension and becomes drums.key, with drums.mkm beside it. 0 and 10000 are
    // the first frame and the end of the block, not a start and a length, as the second export
    // shows.
    ASSERT_EQ(exportKeySample(*take, dir.file("drums"), 0, 10000, "kick"), 1);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].request.text, "Ignore volume settings ?");
    EXPECT_EQ(ui.boxes[0].request.caption, "Serious question");
    EXPECT_EQ(ui.boxes[0].request.buttons, BoxButtons::okCancel);
    const std::string all = mkmBytes(8192 * 4, true);
    // Two whole runs: the second holds what the sample plays after the block.
    EXPECT_EQ(test::readFile(dir.file("drums.mkm")), all.substr(0, 65536));
    auto set = load_keysam(key);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->filelength, 65536);
    EXPECT_EQ(set->sampleinfo.name, key);
    EXPECT_EQ(set->sampleinfo.rate, 48000);
    ASSERT_EQ(set->count, 1);
    EXPECT_EQ(set->slots[0].keynum, 1);
    EXPECT_EQ(set->slots[0].startloc, 0);
    EXPECT_EQ(set->slots[0].endloc, 10000);
    EXPECT_EQ(set->slots[0].volume, 127);
    EXPECT_EQ(*set->slots[0].keyname, "kick");

    ui.boxes.clear();
    ui.answer(BoxAnswer::yes); // ignore the envelope
    // Frames 8192 to 13192 are 5000 frames, which fill one run. Adding to an existing file puts
    // the volume question with other buttons and a space at the end of its text.
    ASSERT_EQ(exportKeySample(*take, key, 8192, 13192, "snare"), 1);
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"Ignore volume settings ? "}));
    EXPECT_EQ(ui.boxes[0].request.buttons, BoxButtons::yesNo);
    set = load_keysam(key);
    ASSERT_EQ(set->count, 2);
    EXPECT_EQ(set->slots[1].keynum, 2);
    // The new block starts where the data ended: 65536 bytes / 4 = frame 16384. Its end is 16384 +
    // 5000 = 21384, and the file grows by one run to 98304 bytes.
    EXPECT_EQ(set->slots[1].startloc, 16384);
    EXPECT_EQ(set->slots[1].endloc, 21384);
    EXPECT_EQ(set->filelength, 98304);
    // The block begins on a run border of the sample (frame 8192), so its run can be compared with
    // the sample's second run as it is.
    EXPECT_EQ(test::readFile(dir.file("drums.mkm")), all.substr(0, 65536) + all.substr(32768, 32768));
}

TEST_F(KeyExportTest, RefusesWhatCannotBeExported)
{
    auto take = sample(8192);
    std::filesystem::create_directories(dir.file("take.d"));
    EXPECT_EQ(exportKeySample(*take, dir.file("take.d/keys"), 0, 100, "x"), 0);
    EXPECT_EQ(exportKeySample(*take, dir.file("keys.txt"), 0, 100, "x"), 0);
    EXPECT_EQ(exportKeySample(*take, dir.file("keys.key"), 0, 100, ""), 0);
    EXPECT_EQ(boxTexts(),
              (std::vector<std::string>{
                  "MIDI-Sampler internal error: file has wrong extension !",
                  "MIDI-Sampler internal error: file has wrong extension !",
                  "MIDI-Sampler internal error: samplename is undefined !",
              }));

    // Another rate: the question, and Cancel writes nothing.
    ASSERT_EQ(exportKeySample(*take, dir.file("keys.key"), 0, 100, "a"), 1);
    // Writes the sample's files again with rate 44100. `take` stays usable at 48000 and is
    // exported from once more below.
    auto slow = sample(8192, 44100);
    const std::string before = test::readFile(dir.file("keys.key"));
    ui.boxes.clear();
    ui.answer(BoxAnswer::cancel);
    EXPECT_EQ(exportKeySample(*slow, dir.file("keys.key"), 0, 100, "b"), 0);
    // One box: the question about the rate comes before the one about the volume, and Cancel ends
    // the export there.
    EXPECT_EQ(
        boxTexts(),
        (std::vector<std::string>{"The keysample to export has another frequency \n as defined in the keyfile !"}));
    EXPECT_EQ(test::readFile(dir.file("keys.key")), before);
    EXPECT_EQ(test::readFile(dir.file("keys.mkm")).size(), 32768u);

    // Data that do not match their key file: nothing is appended.
    test::writeFile(dir.file("keys.mkm"), std::string(1000, '\0'));
    ui.boxes.clear();
    // The key file describes 32768 bytes and the data file has 1000. Appending would give the new
    // key sample a startloc that does not match its data. The volume question has not been asked
    // yet at this point.
    EXPECT_EQ(exportKeySample(*take, dir.file("keys.key"), 0, 100, "c"), 0);
    EXPECT_EQ(
        boxTexts(),
        (std::vector<std::string>{"MIDI-Sampler internal error: physical filelength != calculated filelength !"}));
    EXPECT_EQ(test::readFile(dir.file("keys.mkm")).size(), 1000u);
}

// A full set refuses before a byte is appended.
TEST_F(KeyExportTest, AFullSetTakesNoFurtherKeySample)
{
    auto take = sample(8192);
    std::string entries;
    // All 128 entries are empty and begin at frame 0. The reader lets them pass, because a start
    // equal to the one before it is not out of order.
    for (int k = 1; k <= 128; ++k)
        entries += entry(k, 0, 0);
    const std::string path = keyFile("full", 8192, true, entries);
    const std::string before = test::readFile(path);
    EXPECT_EQ(exportKeySample(*take, path, 0, 100, "more"), 0);
    // No volume question among the boxes: the count is checked before the user is asked anything.
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"MIDI-Sampler internal error: Too many keys in keysample !"}));
    EXPECT_EQ(test::readFile(path), before);
    EXPECT_EQ(test::readFile(dir.file("full.mkm")).size(), 32768u);
}

// A write that fails anywhere (the rendered runs or the key file) is never a
// success, and leaves both files as they were.
TEST_F(KeyExportTest, AFailedWriteLeavesBothFilesAsTheyWere)
{
    auto take = sample(8192 * 2);
    const std::string key = dir.file("k.key");
    ASSERT_EQ(exportKeySample(*take, key, 0, 100, "first"), 1);
    const std::string keyBefore = test::readFile(key);
    const std::string dataBefore = test::readFile(dir.file("k.mkm"));
    int failures = 0;
    // In round n the nth write fails. The first round that returns 1 had its fault behind the last
    // write, so the export went through and the loop can end.
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        setFileFaults({.failWriteAt = n});
        int result = exportKeySample(*take, key, 0, 5000, "second");
        // Comes before the checks, which read files themselves, and before the next round arms its
        // own fault.
        clearFileFaults();
        if (result == 1)
            break;
        ++failures;
        EXPECT_EQ(test::readFile(key), keyBefore);
        EXPECT_EQ(test::readFile(dir.file("k.mkm")), dataBefore);
    }
    // 5000 frames are one run, written channel by channel, plus the key file: three writes, with
    // success in round 4. An exporter that writes in more or fewer pieces changes this number.
    EXPECT_EQ(failures, 3); // the left run, the right run, the key file
    auto set = load_keysam(key);
    // One key sample from the first export and one from the round that succeeded; the failed
    // rounds have added none.
    EXPECT_EQ(set->count, 2);
}

// --- deleting disabled key samples -----------------------------------------

class KeyCompactTest : public KeySampleTest {
protected:
    // Three stereo key samples of 8192 frames, the middle one disabled.
    std::string threeWithMiddleDisabled()
    {
        return keyFile("set", 8192 * 3, true,
                       entry(1, 0, 8192) + entry(2, 8192, 16384, "     ignore = 1\n") + entry(3, 16384, 24576));
    }
};

TEST_F(KeyCompactTest, LeavesOutTheDisabledDataAndNumbersTheRestAgain)
{
    const std::string path = threeWithMiddleDisabled();
    auto set = load_keysam(path);
    ASSERT_TRUE(set);
    // The set's name may point anywhere: the files rewritten are those it was read from.
    set->sampleinfo.name = dir.file("elsewhere.key");
    // The answer has to be queued before the call, because the question is put from within it.
    ui.answer(BoxAnswer::ok);
    ASSERT_EQ(deleteDisabledKeySamples(*set), 1);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].request.caption, "Serious question");
    EXPECT_EQ(ui.boxes[0].request.text, "You are about to delete ALL disabled keysamples\nProceed ?");
    EXPECT_EQ(ui.boxes[0].request.icon, BoxIcon::question);
    EXPECT_EQ(ui.boxes[0].request.buttons, BoxButtons::okCancel);
    EXPECT_TRUE(ui.boxes[0].request.systemModal);

    const std::string data = test::readFile(dir.file("set.mkm"));
    ASSERT_EQ(data.size(), 65536u);
    std::string all = mkmBytes(8192 * 3, true);
    // The first and the third run of 32768 bytes; the second belonged to the disabled key sample.
    EXPECT_EQ(data, all.substr(0, 32768) + all.substr(65536, 32768));
    ASSERT_EQ(set->count, 2);
    // Keynum 3 becomes 2 and moves down by one run: 16384 to 24576 is now 8192 to 16384. The set
    // in memory is changed along with the files.
    EXPECT_EQ(set->slots[1].keynum, 2);
    EXPECT_EQ(set->slots[1].startloc, 8192);
    EXPECT_EQ(set->slots[1].endloc, 16384);
    EXPECT_EQ(set->frames, 16384);
    EXPECT_EQ(set->filelength, 65536);
    // The copy in memory still has the old positions, so the next load_keysam_data must not take
    // it as up to date.
    EXPECT_TRUE(keySampleReloadRequested());

    auto back = load_keysam(path);
    ASSERT_TRUE(back);
    // The set in memory and the set on disk must agree after the compaction, as the caller goes on
    // working with the one in memory.
    EXPECT_EQ(keySampleFileText(*back), keySampleFileText(*set));
    EXPECT_NE(test::readFile(path).find("  length = 65536\n"), std::string::npos);
    EXPECT_FALSE(test::fileExists(dir.file("elsewhere.key")));
    // Nothing is left behind beside the files.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 2);
}

TEST_F(KeyCompactTest, AsksNothingWithoutDisabledKeySamplesAndCancelChangesNothing)
{
    const std::string plain = keyFile("plain", 8192, false, entry(1, 0, 100));
    auto set = load_keysam(plain);
    // Returns 1 as well when there was nothing to delete.
    EXPECT_EQ(deleteDisabledKeySamples(*set), 1);
    EXPECT_TRUE(ui.boxes.empty());

    const std::string path = threeWithMiddleDisabled();
    const std::string before = test::readFile(path);
    set = load_keysam(path);
    ui.answer(BoxAnswer::cancel);
    // A result of 1 means that nothing went wrong, not that something was deleted. To tell the two
    // apart, a caller has to compare the count before and after.
    EXPECT_EQ(deleteDisabledKeySamples(*set), 1);
    EXPECT_EQ(set->count, 3);
    EXPECT_EQ(test::readFile(path), before);
    EXPECT_EQ(test::readFile(dir.file("set.mkm")).size(), 98304u);
}

TEST_F(KeyCompactTest, WithEveryKeySampleDisabledBothFilesGo)
{
    const std::string path =
        keyFile("off", 16384, false, entry(1, 0, 100, "     ignore = 1\n") + entry(2, 8192, 9000, "     ignore = 1\n"));
    auto set = load_keysam(path);
    ui.answer(BoxAnswer::ok);
    // With no key sample left there is nothing to describe, so the key file goes as it does when
    // writeKeySampleFile gets an empty set, and the data file goes with it.
    ASSERT_EQ(deleteDisabledKeySamples(*set), 1);
    EXPECT_EQ(set->count, 0);
    EXPECT_EQ(set->filelength, 0);
    EXPECT_FALSE(test::fileExists(path));
    EXPECT_FALSE(test::fileExists(dir.file("off.mkm")));
}

// Whatever step fails, both files stay exactly as they were and so does the set.
TEST_F(KeyCompactTest, AnInterruptedCompactionLeavesTheOriginalsIntact)
{
    const std::string path = threeWithMiddleDisabled();
    const std::string keyBefore = test::readFile(path);
    const std::string dataBefore = test::readFile(dir.file("set.mkm"));
    std::vector<FileFaults> faults = {{.failRename = true}, {.failCreate = true}};
    // Twelve rounds of each kind reach beyond the last write of the compaction. The rounds that
    // lie behind it succeed and are sorted out below.
    for (int n = 1; n <= 12; ++n) {
        faults.push_back({.failWriteAt = n});
        faults.push_back({.shortWriteAt = n});
    }
    int failures = 0;
    for (const FileFaults& f : faults) {
        SCOPED_TRACE(testing::Message() << "write " << f.failWriteAt << " short " << f.shortWriteAt << " rename "
                                        << f.failRename << " create " << f.failCreate);
        // Loaded anew in every round, because a round that succeeds has changed the set and its
        // files.
        auto set = load_keysam(path);
        ASSERT_TRUE(set);
        // The text covers the header and the key samples, which makes it a handy snapshot for
        // showing that a failed run did not touch the set.
        const std::string setBefore = keySampleFileText(*set);
        ui.boxes.clear();
        ui.answer(BoxAnswer::ok);
        setFileFaults(f);
        int result = deleteDisabledKeySamples(*set);
        clearFileFaults();
        if (result == 1) {
            // The fault lay past the compaction's last write.
            EXPECT_EQ(test::readFile(dir.file("set.mkm")).size(), 65536u);
            // The compaction went through, so the originals are put back for the faults still to
            // come.
            test::writeFile(path, keyBefore);
            test::writeFile(dir.file("set.mkm"), dataBefore);
            continue;
        }
        ++failures;
        EXPECT_EQ(test::readFile(path), keyBefore);
        EXPECT_EQ(test::readFile(dir.file("set.mkm")), dataBefore);
        EXPECT_EQ(keySampleFileText(*set), setBefore);
        EXPECT_EQ(ui.boxes.size(), 2u); // the question and what went wrong
        int files = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            files += e.is_regular_file();
        // The key file and its data file: whatever was written on the way has been cleaned up.
        EXPECT_EQ(files, 2);
    }
    // Without a lower limit the test would also pass if no fault were ever reached.
    EXPECT_GE(failures, 6);
}

// --- kelvane-tool key show, key compact ------------------------------------------

struct ToolRun {
    // Stays -1 for a tool that did not end by itself, for example one stopped by a signal, so it
    // cannot be mistaken for an exit code.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built tool through the shell and waits for it. `args` goes into the command line as it
// is, so callers put their own quotes around paths.
ToolRun runTool(const test::TempDir& dir, const std::string& args)
{
    // The pipe carries standard output alone, so standard error goes to a file. Its home lies in
    // the test's folder, which keeps the tool away from the user's settings.
    std::string cmd = std::string("'") + KELVANE_TOOL_PATH + "' --quiet --home='" + dir.file("home") + "' " + args +
        " 2>'" + dir.file("err.txt") + "'";
    ToolRun r;
    std::FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    // Reads until the tool closes its output. Waiting for its end first could block both sides
    // once the pipe is full.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        r.out.append(buf, n);
    int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read after pclose, when the tool has ended and the file is complete.
    r.err = test::readFile(dir.file("err.txt"));
    return r;
}

TEST_F(KeyCompactTest, TheToolShowsExportsAndCompactsKeyFiles)
{
    // Exporting: a block of a plain sample becomes a key sample of a new file.
    test::writeFile(dir.file("take.tds"), mkmBytes(8192 * 2, true));
    test::writeFile(dir.file("take.cut"),
                    ".data\n file = \"" + dir.file("take") + "\"\n length = 65536\n stereo = 1\n rate = 48000\n.end\n");
    // The block runs from frame 100 to 9000, so the key sample ends at 8900. No answer is given on
    // the command line: the question is printed to standard error and the export still goes
    // through.
    ToolRun exported =
        runTool(dir, "key export '" + dir.file("take.cut") + "' 100 9000 '" + dir.file("new.key") + "' hit");
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(exported.out.find("\"endloc\": 8900,"), std::string::npos) << exported.out;
    EXPECT_NE(exported.err.find("\"text\": \"Ignore volume settings ?\""), std::string::npos) << exported.err;
    // Two runs (8900 frames): the block as the sample plays it from time 100 on.
    const std::string data = test::readFile(dir.file("new.mkm"));
    ASSERT_EQ(data.size(), 65536u);
    // The bytes are copied into a vector of 16-bit samples, since a string's buffer may not be
    // read through a pointer of that type.
    std::vector<std::int16_t> runs(data.size() / 2);
    std::memcpy(runs.data(), data.data(), data.size());
    // The block starts inside a run, so the exporter has to arrange the samples anew: index 8191
    // of its first run is frame 8291, which lies in the sample's second run.
    for (int i : {0, 5000, 8191}) {
        EXPECT_EQ(runs[i], valueAt(100 + i, 0));
        EXPECT_EQ(runs[8192 + i], valueAt(100 + i, 1));
    }
    ToolRun beyond = runTool(dir, "key export '" + dir.file("take.cut") + "' 0 99999 '" + dir.file("new.key") + "' x");
    // The sample has 16384 frames, so this end is refused with 2, a different code from the 1 for
    // a key file that is not found.
    EXPECT_EQ(beyond.status, 2);

    const std::string path = threeWithMiddleDisabled();
    ToolRun show = runTool(dir, "key show '" + path + "'");
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_NE(show.out.find("\"keynum\": 2,\n      \"key\": 0,"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("\"ignore\": 1,"), std::string::npos);
    EXPECT_NE(show.out.find("\"bytes\": 32768"), std::string::npos);

    // Not confirmed: nothing changes.
    const std::string before = test::readFile(path);
    // Without an answer on the command line the deletion is not confirmed, and that still counts
    // as success. A script has to look at "deleted", not at the exit code.
    ToolRun no = runTool(dir, "key compact '" + path + "'");
    EXPECT_EQ(no.status, 0);
    EXPECT_NE(no.out.find("\"deleted\": 0"), std::string::npos);
    EXPECT_EQ(test::readFile(path), before);

    ToolRun yes = runTool(dir, "--answer=yes key compact '" + path + "'");
    EXPECT_EQ(yes.status, 0) << yes.err;
    EXPECT_NE(yes.out.find("\"deleted\": 1"), std::string::npos);
    EXPECT_EQ(test::readFile(dir.file("set.mkm")).size(), 65536u);

    ToolRun missing = runTool(dir, "key show '" + dir.file("none.key") + "'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Keysamplefile not found !"), std::string::npos);
    EXPECT_NE(missing.err.find("result -6"), std::string::npos);
}

// An export killed after appending to the data file, before writing the key
// file: the data file goes back to what the key file describes.
TEST_F(KeyExportTest, AnExportKilledBeforeItsKeyFileIsTakenBackOnLoading)
{
    auto take = sample(8192 * 4);
    const std::string key = dir.file("drums.key");
    ASSERT_EQ(exportKeySample(*take, key, 0, 10000, "kick"), 1);
    const std::string keyText = test::readFile(key), data = test::readFile(dir.file("drums.mkm"));
    // What the killed export left: its journal and the runs it appended.
    test::writeFile(keyExportJournalOf(key), dir.file("drums.mkm") + "\n" + std::to_string(data.size()) + "\n");
    test::writeFile(dir.file("drums.mkm"), data + std::string(65536, '\x11'));
    // Loading is what takes the export back; no separate repair call is needed.
    auto set = load_keysam(key);
    ASSERT_TRUE(set);
    EXPECT_EQ(test::readFile(dir.file("drums.mkm")), data);
    EXPECT_EQ(test::readFile(key), keyText);
    // The journal must go once it has been used: after the next export its size would be out of
    // date.
    EXPECT_FALSE(test::fileExists(keyExportJournalOf(key)));
    // The set takes the next export.
    EXPECT_EQ(exportKeySample(*take, key, 10000, 20000, "snare"), 1);

    // A new set killed the same way: no key file, so no data file either.
    const std::string fresh = dir.file("fresh.key");
    // A size of -1 stands for a data file that did not exist before the export, so it is deleted
    // instead of cut.
    test::writeFile(keyExportJournalOf(fresh), dir.file("fresh.mkm") + "\n-1\n");
    test::writeFile(dir.file("fresh.mkm"), std::string(65536, '\x11'));
    // No set comes back, since there is no key file, but the clean-up has been done all the same.
    EXPECT_FALSE(load_keysam(fresh));
    EXPECT_FALSE(test::fileExists(dir.file("fresh.mkm")));
    EXPECT_FALSE(test::fileExists(keyExportJournalOf(fresh)));
}

// The second entry gives its end before its start, so the reader can compare the two only after it
// has seen the whole entry. Checking endloc as soon as it is read would test it against a start
// that is not known yet.
TEST_F(KeySampleTest, TheKeysOfAnEntryMayStandInAnyOrder)
{
    test::writeFile(dir.file("any.mkm"), std::string(4 * 16384, '\0'));
    // The header has neither a file nor a name line and is still accepted. 65536 mono bytes are
    // 32768 frames, so all the locations lie within the data.
    test::writeFile(dir.file("any.key"),
                    ".data\n length = 65536\n stereo = 0\n rate = 48000\n.key\n"
                    "   keynum 1\n     volume = 90\n     midikey = 60\n     startloc = 0\n"
                    "     endloc = 100\n     keyname = \"a\"\n"
                    "   keynum 2\n     keyname = \"b\"\n     endloc = 8292\n     startstop = 1\n"
                    "     startloc = 8192\n     key = 98\n     chan = 2\n"
                    "   keynum 3\n     midikey = 62\n     endloc = 16400\n.end\n");
    auto set = load_keysam(dir.file("any.key"));
    ASSERT_TRUE(set);
    ASSERT_EQ(set->count, 2);
    EXPECT_EQ(set->slots[0].volume, 90);
    EXPECT_EQ(set->slots[0].midikey, 60);
    EXPECT_EQ(set->slots[1].keyname, "b");
    EXPECT_EQ(set->slots[1].startloc, 8192);
    EXPECT_EQ(set->slots[1].endloc, 8292);
    EXPECT_EQ(set->slots[1].startstop, 1);
    // The conversion to upper case works wherever the key line stands: 98 is 'b'.
    EXPECT_EQ(set->slots[1].key, 'B');
    // The third has no start: it is refused with the reader's message.
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"MIDI-Sampler internal error: \"STARTLOC\" missing in keyfile !"}));
}

} // namespace
} // namespace kelvane
