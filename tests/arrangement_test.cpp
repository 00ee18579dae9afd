// The arrangement: its file with the exact lines, the reader's failure paths,
// placing and moving on the tracks, the sharing of CutterFiles, and the
// level keeping of placements.

#include "arrangement/arrangement.h"

#include "arrangement/engine_globals.h"
#include "arrangement/locked_memory.h"
#include "arrangement/startup.h"
#include "card/card.h"
#include "midi/song_settings.h"
#include "platform/file_io.h"
#include "platform/instance.h"
#include "script/volume_list.h"
#include "tests/sample_fixture.h"

#include <filesystem>

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Drives the arrangement functions on small sample files in the test's own directory, and judges
// them by the lists they leave, the files they write and the message boxes they raise. Placements
// go into the arrangement either directly through place and placeSample or by reading text built
// with entry and arg. They share CutterFiles by use count, so several tests follow who holds one
// and when it goes. The song settings and file faults are fresh records for each test, while the
// arrangement and the engine's remix flag are put back by the destructor.
class ArrangementTest : public ScriptedTest {
protected:
    FreshInstance<SongSettings> song_; // this test's own song record
    // Makes one mono sample of 1000 frames and one stereo sample of 500, and keeps the paths of
    // their cutter files. The tests tell them apart after a read by the stereo flag, and the 1000
    // comes back as a played length.
    ArrangementTest()
    {
        cut = monoSample(dir, "take", signal(1000, 1));
        other = stereoSample(dir, "other", signal(500, 2), signal(500, 3));
    }
    // The placements are released while the fixture's records still exist, as the body runs before
    // the members are destroyed. remixNeeded lives in the engine's state, which has no fresh
    // record here, so it is lowered by hand or the next test would start with it set.
    ~ArrangementTest() override
    {
        clearArrangement(a);
        engineState().remixNeeded = false;
    }
    // Gives the test its own fault settings, so a fault left set when an assertion ends a test
    // early cannot reach the file operations of another.
    FreshInstance<FileFaultState> fileFaults_;
    Arrangement a;
    std::string cut;
    std::string other;

    // Compares the whole text, not a part of it, so an expected message has to be given with its
    // spaces and exclamation marks.
    bool shown(const std::string& text) const
    {
        for (const auto& b : ui.boxes)
            if (b.request.text == text)
                return true;
        return false;
    }
    // Every call writes the same a.arg, so a second call replaces the file of the first. The extra
    // globals go after mtname and before .samples. The closing .end is left to the caller, which
    // lets a case leave it out.
    std::string arg(const std::string& samples, const std::string& globals = "")
    {
        std::string path = dir.file("a.arg");
        writeFile(path, ".globals\n\t mtname = \"x\"\n" + globals + ".samples\n" + samples);
        return path;
    }
    // Puts pan last, after any extra lines, so that the entry can be cut or extended without
    // touching the keys the reader needs. The numbers here are written without the writer's
    // padding, which the reader accepts as well.
    std::string entry(const std::string& path, int track, int startloc = 0, const std::string& more = "")
    {
        return "\t.sample 1\n\t\tcutterfile =\"" + path + "\"\n\t\tstartloc =" + std::to_string(startloc) +
            "\n\t\ttracknr =" + std::to_string(track) + "\n\t\tvol =8192\n" + more + "\t\tpan =16383\n";
    }
};

} // namespace

// Compares the whole file byte for byte, so a changed tab, space or key order fails. It also fixes
// what is converted on the way out: the song name becomes an absolute path, the cutter path is
// lowercased, and a startmidi that was not set is written as -1.
TEST_F(ArrangementTest, WriterPutsTheExactLines)
{
    a.globals.mtname = "C:/songs/first.arg";
    a.globals.realmixmode = 1;
    PlacedSample* s = place(a, cut, 48000, 3);
    ASSERT_NE(s, nullptr);
    s->vol = 4096;
    s->pan = 100;
    s->loadmidi = 60;
    songSettings().midisong = "song.mid";
    const std::string expected = ".globals\n"
                                 "\t mtname   = \"C:/songs/first.arg\"\n"
                                 "\t mtfreq   = 48000\n"
                                 "\t mtbar    = 4 4\n"
                                 "\t mtendloc = 28800000\n"
                                 "\t mtbpm    = 120\n"
                                 "\t quantsperbeat = 0\n"
                                 "\t snaptosample     = 0 \n"
                                 "\t followlocator    = 0 \n"
                                 "\t argfollowlocator = 0 \n"
                                 "\t snaptogrid       = 0 \n"
                                 "\t snaptomarker     = 0 \n"
                                 "\t dotjoin          = 1 \n"
                                 "\t autoremote       = 0 \n"
                                 "\t realmixmode\t   = 1 \n"
                                 "\t grid             = 4 \n"
                                 "\t gridon           = 0 \n"
                                 "\t leftmargin       = 0 \n"
                                 "\t rightmargin      = 28800000 \n"
                                 "\t maxram           = 28800000 \n"
                                 "\t istriole         = 0 \n"
                                 "\t fastredraw       = 0 \n"
                                 "\t midisong = \"" +
        absolutePath("song.mid") +
        "\"\n"
        "\t playsong = 0\n"
        "\t playmetro= 0\n"
        "\t metrochan= 0\n"
        "\t maininstr= 0\n"
        "\t mainnote = 72\n"
        "\t mainvol  = 100\n"
        "\t subinstr = 0\n"
        "\t subnote  = 60\n"
        "\t subvol   = 100\n"
        "\t playhots = 0\n"
        "\t hotchan  = 1\n"
        ".samples\n"
        "\t.sample 1\n"
        "\t\tcutterfile =\"" +
        lowerCopy(cut) +
        "\"\n"
        "\t\tstartloc   =48000\n"
        "\t\ttracknr    =3\n"
        "\t\tfreeze     =0\n"
        "\t\tvol\t\t  =4096\n"
        "\t\tpan\t\t  =100\n"
        "\t\tloadmidi\t  =60\n"
        "\t\tstartmidi  =-1\n"
        ".end";
    std::string path = dir.file("out.arg");
    // A result of 0 is needed before the comparison, which also shows that nothing follows .end,
    // not even a line break.
    ASSERT_EQ(writeArrangement(a, path), 0);
    EXPECT_EQ(readFile(path), expected);
}

// Each placement gets values that differ from the others, so one put in the wrong place or read
// into the wrong field is noticed. The list order is part of the check: writing follows the list
// and reading puts each new entry in front, which turns the order round.
TEST_F(ArrangementTest, WriteAndReadGiveTheSamePlacementsReversed)
{
    a.globals.mtfreq = 44100;
    a.globals.mtbar[0] = 3;
    a.globals.mtbar[1] = 8;
    a.globals.mtbpm = 97;
    a.globals.leftmargin = 1234;
    a.globals.snaptogrid = 1;
    songSettings().playhots = 1;
    songSettings().hotchan = 5;
    songSettings().subnote = 61;
    PlacedSample* p1 = place(a, cut, 0, 2);
    PlacedSample* p2 = placeSample(a, *p1->cutter, 5000, 4); // the same cutter file again
    PlacedSample* p3 = place(a, other, 100, 0);
    p2->vol = 3000;
    p2->pan = 0;
    p2->startmidi = 62;
    p3->freeze = 1;
    p3->loadmidi = 64;
    std::string path = dir.file("round.arg");
    ASSERT_EQ(writeArrangement(a, path), 0);

    // Without this reset the song values set above would still be there, and the checks below
    // would pass even if the reader took nothing from the file.
    songSettings() = SongSettings{};
    Arrangement b;
    ASSERT_EQ(readArrangement(b, path), 0);
    // The message after the check is evaluated only when it fails, which means there is a box, so
    // taking the first one is within range.
    EXPECT_TRUE(ui.boxes.empty()) << ui.boxes[0].request.text;
    EXPECT_EQ(b.globals.mtfreq, 44100);
    EXPECT_EQ(b.globals.mtbar[0], 3);
    EXPECT_EQ(b.globals.mtbar[1], 8);
    EXPECT_EQ(b.globals.mtbpm, 97);
    EXPECT_EQ(b.globals.leftmargin, 1234);
    EXPECT_EQ(b.globals.snaptogrid, 1);
    EXPECT_EQ(songSettings().playhots, 1);
    EXPECT_EQ(songSettings().hotchan, 5);
    EXPECT_EQ(songSettings().subnote, 61);

    // Read in file order, placed newest first: the list comes back reversed.
    ASSERT_EQ(b.sampleCount(), 3);
    // The source list is p3, p2, p1 and is written in that order. Read back, p1 is placed last and
    // so stands first: r1 is p1 with start 0, r2 is p2 with 5000, r3 is p3 on track 0.
    const PlacedSample* r1 = b.samples;
    const PlacedSample* r2 = r1->next;
    const PlacedSample* r3 = r2->next;
    EXPECT_EQ(r1->startloc, 0);
    EXPECT_EQ(r1->tracknr, 2);
    EXPECT_EQ(r2->startloc, 5000);
    EXPECT_EQ(r2->vol, 3000);
    EXPECT_EQ(r2->pan, 0);
    EXPECT_EQ(r2->startmidi, 62);
    EXPECT_EQ(r3->tracknr, 0);
    EXPECT_EQ(r3->freeze, 1);
    EXPECT_EQ(r3->loadmidi, 64);
    // The stereo flag was not set by the test; it comes from the cutter file that the reader
    // opened for the entry.
    EXPECT_EQ(r3->stereo, 1);
    // The two placements of one cutter file share it.
    EXPECT_EQ(r1->cutter, r2->cutter);
    // Two entries of the file name the same path, yet only one CutterFile is made and counted
    // twice. An edit of it therefore reaches both placements.
    EXPECT_EQ(r1->cutter->sampleInfo.useCount, 2);
    EXPECT_EQ(b.tracks[0].first, r3);
    EXPECT_EQ(b.tracks[2].first, r1);

    // A seed for the reader's fuzz target, naming the cutter files it makes.
    const std::string seeds = KELVANE_SEED_DIR "/arrangement_reader";
    std::filesystem::create_directories(seeds);
    // The paths in the written file belong to this run's temporary directory and are lowercase, so
    // the search below uses lowerCopy. The loop searches from the start after each replacement and
    // ends because the new path does not contain the old one.
    std::string text = readFile(path);
    for (auto [from, to] : {std::pair{lowerCopy(cut), "/tmp/kelvane-fuzz-arg/mono.cut"},
                            std::pair{lowerCopy(other), "/tmp/kelvane-fuzz-arg/stereo.cut"}})
        for (std::size_t at; (at = text.find(from)) != std::string::npos;)
            text.replace(at, from.size(), to);
    writeFile(seeds + "/round.arg", text);
}

// The reader returns 0 in each of these cases, so damage shows in the boxes and the number of
// placements, not in the result. An entry is placed when the next .sample or the .end closes it,
// which explains the counts below.
TEST_F(ArrangementTest, ReaderFailuresAreShownAndWhatCameBeforeStays)
{
    struct Case {
        const char* name;
        std::string samples;
        const char* message; // nullptr: no box
        int placed;
    };
    const std::string good = entry(cut, 2);
    // Complete but for pan, which makes it an unfinished entry: it vanishes silently when another
    // entry follows, but raises the corrupted message when .end comes next.
    const std::string noPan = "\t.sample 2\n\t\tcutterfile =\"" + cut + "\"\n\t\ttracknr =3\n\t\tvol =8192\n";
    // In the unknown token case the first good entry is closed by the next header and stays, while
    // the good one after the bad token is not reached: 1 placed. With end of file the second entry
    // is not closed, so two good entries also give 1. After a bad track number reading goes on, so
    // the good entry counts whichever side it is on.
    const Case cases[] = {
        {"entry without pan is dropped at the next entry", noPan + good + ".end", nullptr, 1},
        {"entry without pan at the end is corrupted", good + noPan + ".end", "Corrupted Arranger File !!", 1},
        {"unknown token", good + "\t.sample 3\n\t\tcolour = 3\n" + good + ".end", "Wrong token in arrangerfile !", 1},
        {"end of file inside the samples", good + good, "Wrong token in arrangerfile !", 1},
        {"missing cutter file", entry(dir.file("gone.cut"), 2) + good + ".end", nullptr, 1},
        {"track beyond the ten", entry(cut, 12) + good + ".end", "Corrupted Arranger File !!", 1},
        {"negative track", good + entry(cut, -3) + ".end", "Corrupted Arranger File !!", 1},
        {"an entry without its header line", good.substr(good.find('\n') + 1) + ".end", nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Boxes and placements of the case before are dropped, or an old message or sample could
        // satisfy the checks of this one.
        ui.boxes.clear();
        clearArrangement(a);
        ASSERT_EQ(readArrangement(a, arg(c.samples)), 0);
        EXPECT_EQ(a.sampleCount(), c.placed);
        if (c.message) {
            EXPECT_TRUE(shown(c.message));
        }
        for (PlacedSample* s = a.samples; s; s = s->next)
            EXPECT_GE(s->tracknr, 0);
    }
    ui.boxes.clear();
    clearArrangement(a);
    // The missing cutter file once more, this time alone, to look at its message and at the entry
    // that is kept.
    readArrangement(a, arg(entry(dir.file("gone.cut"), 2) + ".end"));
    EXPECT_TRUE(shown("Cutterfile " + lowerCopy(dir.file("gone.cut")) + " not found !"));
    // The entry is complete but for its sample: it is kept, not corrupted.
    EXPECT_FALSE(shown("Corrupted Arranger File !!"));
    ASSERT_EQ(a.missing.size(), 1u);
    // The kept path has the spelling of the file, whereas the message shows it lowercased. Writing
    // the arrangement back needs the original spelling.
    EXPECT_EQ(a.missing[0].cutterPath, dir.file("gone.cut"));
    // A missing sample does not count as a problem of the file itself, so the arrangement can
    // still be written back.
    EXPECT_EQ(a.readProblems, 0);
}

TEST_F(ArrangementTest, OddValuesFromAFileAreBroughtIntoRange)
{
    std::string samples = entry(cut, 2, 0, "") + ".end";
    // Both texts are 10 characters long, so the rest of the entry stays as it was. 40000 lies
    // above the largest pan and comes back as 32767.
    samples.replace(samples.find("pan =16383"), 10, "pan =40000");
    ASSERT_EQ(readArrangement(a, arg(samples, "\t mtfreq = 22050\n")), 0);
    // A rate that is not accepted becomes 48000. Of the rates used in these tests 44100 and 32000
    // are kept, while 22050 and 0 are replaced.
    EXPECT_EQ(a.globals.mtfreq, 48000);
    ASSERT_EQ(a.sampleCount(), 1);
    EXPECT_EQ(a.samples->pan, 32767);

    clearArrangement(a);
    ASSERT_EQ(readArrangement(a, arg(".end", "\t mtfreq = 0\n")), 0);
    EXPECT_EQ(a.globals.mtfreq, 48000);
}

// Two different outcomes: a file that cannot be found gives -2, but one without .globals gives 0
// and changes nothing, so a caller cannot take 0 as proof that something was read.
TEST_F(ArrangementTest, MissingFileAndMissingGlobals)
{
    EXPECT_EQ(readArrangement(a, dir.file("nothing.arg")), -2);
    writeFile(dir.file("plain.arg"), ".samples\n" + entry(cut, 2) + ".end");
    // An odd tempo set beforehand shows that the globals are left alone rather than reset to their
    // defaults. The valid entry in the file is not placed either.
    a.globals.mtbpm = 77;
    EXPECT_EQ(readArrangement(a, dir.file("plain.arg")), 0);
    EXPECT_EQ(a.sampleCount(), 0);
    EXPECT_EQ(a.globals.mtbpm, 77);

    ArrangementGlobals header;
    writeFile(dir.file("h.arg"), ".globals\n mtname = \"Song\"\n mtfreq = 32000\n.samples\n.end");
    EXPECT_TRUE(readArrangementHeader(dir.file("h.arg"), header));
    EXPECT_EQ(header.mtname, "Song");
    EXPECT_EQ(header.mtfreq, 32000);
    // Unlike the full reader, the header reader reports a file without .globals, by returning
    // false.
    EXPECT_FALSE(readArrangementHeader(dir.file("plain.arg"), header));
}

// Reading only records the name in songNamed: the file does not exist and still no box appears,
// and the song settings keep the old name. Looking for the song is left to loadArrangement.
TEST_F(ArrangementTest, ReadingNamesTheMidiSongWithoutLoadingIt)
{
    songSettings().midisong = "old.mid";
    ASSERT_EQ(readArrangement(a, arg(".end", "\t midisong = \"" + dir.file("none.mid") + "\"\n")), 0);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(a.songNamed, dir.file("none.mid"));
    EXPECT_EQ(songSettings().midisong, "old.mid");
    // A second read without a midisong line empties songNamed, so a name from an earlier file is
    // not taken for one of this file.
    ASSERT_EQ(readArrangement(a, arg(".end")), 0);
    EXPECT_FALSE(a.songNamed);
}

// The same missing song that plain reading passes over is reported by loadArrangement, and the
// previous song name stays in the settings.
TEST_F(ArrangementTest, MidiSongProblemsAreShownAndNotKept)
{
    songSettings().midisong = "old.mid";
    loadArrangement(a, arg(".end", "\t midisong = \"" + dir.file("none.mid") + "\"\n"));
    EXPECT_TRUE(shown("Can't find selected midisong !"));
    EXPECT_EQ(songSettings().midisong, "old.mid");

    // This file exists but does not begin as a standard MIDI file does, which separates the second
    // message from the one for a missing file.
    writeFile(dir.file("riff.mid"), "RIFF....WAVEfmt ");
    ui.boxes.clear();
    loadArrangement(a, arg(".end", "\t midisong = \"" + dir.file("riff.mid") + "\"\n"));
    EXPECT_TRUE(shown("Selected midisong is no standard midifile !"));

    ui.boxes.clear();
    loadArrangement(a, arg(".end", "\t midisong = \"\"\n"));
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(songSettings().midisong, "");
}

// Whichever fault is set, the write reports -11 and the old content is still there. A writer that
// emptied the target before the new text was complete would fail here.
TEST_F(ArrangementTest, FailedWritesKeepTheOldFile)
{
    place(a, cut, 0, 2);
    std::string path = dir.file("keep.arg");
    writeFile(path, "old");
    for (FileFaults f : {FileFaults{0, 0, false, true}, FileFaults{1, 0, false, false}, FileFaults{0, 1, false, false},
                         FileFaults{0, 0, true, false}}) {
        setFileFaults(f);
        EXPECT_EQ(writeArrangement(a, path), -11);
        // The faults are taken away before the file is read back, so the comparison sees the real
        // content, and the last write of the test can succeed.
        clearFileFaults();
        EXPECT_EQ(readFile(path), "old");
    }
    EXPECT_EQ(writeArrangement(a, path), 0);
    EXPECT_NE(readFile(path), "old");
}

TEST_F(ArrangementTest, TracksStayOrderedByStart)
{
    auto cutter = readCutterFile(cut);
    // The unique owner gives up the CutterFile here; from now on it lives by its use count, and
    // the placements made below hold it.
    CutterFile* cf = cutter.release();
    PlacedSample* b = placeSample(a, *cf, 500, 2);
    PlacedSample* c = placeSample(a, *cf, 900, 2);
    PlacedSample* x = placeSample(a, *cf, 100, 2);
    PlacedSample* d = placeSample(a, *cf, 500, 2); // equal starts: before the one there
    EXPECT_EQ(b->sampleId, 1);
    EXPECT_EQ(d->sampleId, 4);
    std::vector<PlacedSample*> order;
    for (PlacedSample* s = a.tracks[2].first; s; s = s->trackNext)
        order.push_back(s);
    // Starts of 500, 900, 100 and again 500 give 100, 500, 500, 900. The later of the two equal
    // starts stands first, so the order is x, d, b, c.
    EXPECT_EQ(order, (std::vector<PlacedSample*>{x, d, b, c}));
    EXPECT_EQ(a.tracks[2].last, c);

    moveSample(a, *x, 2000, 5);
    EXPECT_EQ(a.tracks[2].first, d);
    EXPECT_EQ(a.tracks[5].first, x);
    EXPECT_EQ(a.tracks[5].last, x);
    // Takes the sample off its track but not out of the arrangement's list, hence the count of 4
    // below. insertOnTrack can then put it back with a new start.
    unplaceSample(a, *c);
    EXPECT_EQ(a.tracks[2].last, b);
    EXPECT_EQ(a.sampleCount(), 4);
    insertOnTrack(a, *c, 0, 2);
    EXPECT_EQ(a.tracks[2].first, c);

    clearArrangement(a);
    for (const Track& t : a.tracks)
        EXPECT_EQ(t.first, nullptr);
    EXPECT_EQ(place(a, cut, 0, 2)->sampleId, 1); // the count starts again
}

// Follows one use count through its whole life: two placements and one further holder make 3,
// removing the placements leaves 1, and the last release frees the object.
TEST_F(ArrangementTest, EachHolderOfACutterFileCountsOnce)
{
    PlacedSample* p1 = place(a, cut, 0, 2);
    CutterFile* cf = p1->cutter;
    PlacedSample* p2 = placeSample(a, *cf, 2000, 3);
    ++cf->sampleInfo.useCount; // an open Cutter shows it too
    EXPECT_EQ(cf->sampleInfo.useCount, 3);

    // Marks the sample as part of a finished mix, so that its removal has to ask for a new one
    // through remixNeeded.
    p1->mixedIn = true;
    removePlacedSample(a, p1);
    EXPECT_TRUE(engineState().remixNeeded);
    EXPECT_EQ(cf->sampleInfo.useCount, 2);
    removePlacedSample(a, p2);
    // The Cutter still holds it: it is alive and readable.
    EXPECT_EQ(cf->sampleInfo.useCount, 1);
    EXPECT_EQ(cf->playedLength(), 1000);
    // The lookup goes through the placements, so it finds nothing even though the CutterFile is
    // still alive in another holder's hands.
    EXPECT_EQ(findCutterFile(a, lowerCopy(cut)), nullptr);
    releaseCutterFile(cf); // the Cutter closes: the last holder frees it
    EXPECT_EQ(a.sampleCount(), 0);
}

// The caller has to lowercase the path first, as the stored one is lowercase and the comparison is
// exact.
TEST_F(ArrangementTest, FindCutterFileComparesTheLoweredPath)
{
    PlacedSample* p = place(a, cut, 0, 2);
    EXPECT_EQ(findCutterFile(a, lowerCopy(cut)), p->cutter);
    EXPECT_EQ(findCutterFile(a, cut + "x"), nullptr);
    EXPECT_EQ(placementCount(a, p->cutter), 1);
}

// Checks the lookup against a plain walk through the list after each change: adding, sharing,
// removing, renaming and clearing. The awkward part is two CutterFiles with one path, where the
// answer depends on the order of the list.
TEST_F(ArrangementTest, FindCutterFileAnswersAsAScanOfTheList)
{
    // The last placement in list order (the oldest) whose cutter has the path.
    auto scan = [&](const std::string& lowerPath) {
        // There is no early exit, so a later match replaces an earlier one and the oldest
        // placement wins.
        CutterFile* found = nullptr;
        for (const PlacedSample* s = a.samples; s; s = s->next)
            if (s->cutter->sampleInfo.cutterPath == lowerPath)
                found = s->cutter;
        return found;
    };
    const std::string paths[] = {lowerCopy(cut), lowerCopy(other), lowerCopy(dir.file("renamed.cut"))};
    auto expectScan = [&](const char* step) {
        for (const auto& path : paths)
            EXPECT_EQ(findCutterFile(a, path), scan(path)) << step << ": " << path;
    };
    PlacedSample* first = place(a, cut, 0, 2);
    expectScan("one placement");
    PlacedSample* second = place(a, other, 0, 3);
    // A second CutterFile of the same path, placed later.
    auto twin = readCutterFile(cut);
    ASSERT_NE(twin, nullptr);
    PlacedSample* third = placeSample(a, *twin.release(), 100, 4);
    placeSample(a, *first->cutter, 500, 2);
    expectScan("shared and twin");
    EXPECT_EQ(findCutterFile(a, lowerCopy(cut)), first->cutter);
    // The newest placement still uses the first CutterFile, but the twin's placement is older than
    // that one, so the answer changes to the twin. When the twin is removed further down it
    // changes back.
    removePlacedSample(a, first);
    expectScan("oldest removed");
    // The scan reads cutterPath afresh from the CutterFile, so after this write the lookup has to
    // agree with whatever path is stored there now.
    ASSERT_EQ(writeCutterFile(*second->cutter, dir.file("renamed.cut")), 0);
    expectScan("written under another name");
    removePlacedSample(a, third);
    expectScan("twin removed");
    clearArrangement(a);
    expectScan("cleared");
}

// preparePlacement passes the placement's volume and pan to the shared sample and derives the
// envelope's gains from them. A volume of 40000 is first lowered to 32667, in the placement too,
// which keeps the gain below the 16-bit maximum of 32767.
TEST_F(ArrangementTest, PreparePlacementKeepsTheVolumeWithinTheEnvelopesLimit)
{
    PlacedSample* p = place(a, cut, 0, 2);
    p->vol = 40000;
    p->pan = 1000;
    preparePlacement(*p);
    EXPECT_EQ(p->vol, 32667);
    EXPECT_EQ(p->cutter->sampleInfo.volScale, 32667);
    EXPECT_EQ(p->cutter->sampleInfo.panScale, 1000);
    // The first point has a vol of 8192, unity, so its gain equals the limited volume: 32667 ×
    // 8192 shifted right by 13 is 32667.
    EXPECT_EQ(p->cutter->volumes.first()->gain, (32667 * 8192) >> 13);
}

TEST_F(ArrangementTest, NormaliseLevelMovesLevelBetweenPlacementsAndEnvelope)
{
    struct Case {
        std::int32_t logvol;
        std::int32_t expectedLogvol;
        std::int32_t expectedVol;      // of vol 8000
        std::int32_t expectedPointVol; // of 8192
    };
    // 1000 is doubled to 8000 in three steps, so vol falls to 8000 / 8 = 1000 and the envelope
    // rises to 8192 × 8 = 65536. 20000 is halved twice to 5000, giving 32000 and 2048. Both 4096
    // and 8192 are already in range.
    const Case cases[] = {
        {1000, 8000, 1000, 65536}, // doubled while below 4096: three times
        {4096, 4096, 8000, 8192},   {8192, 8192, 8000, 8192},
        {20000, 5000, 32000, 2048}, {300, 300, 8000, 8192}, // below 512: left alone
        {1, 1, 8000, 8192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logvol);
        clearArrangement(a);
        PlacedSample* p = place(a, cut, 0, 2);
        // A second placement of the same CutterFile: since the envelope is shared, its volume has
        // to change as well, or this one would become louder or softer.
        PlacedSample* q = placeSample(a, *p->cutter, 3000, 3);
        p->vol = q->vol = 8000;
        p->logvol = c.logvol;
        normaliseLevel(a, *p);
        EXPECT_EQ(p->logvol, c.expectedLogvol);
        EXPECT_EQ(p->vol, c.expectedVol);
        EXPECT_EQ(q->vol, c.expectedVol);
        EXPECT_EQ(p->cutter->volumes.first()->vol, c.expectedPointVol);
        // What is heard stays: placement volume times envelope volume.
        EXPECT_EQ(static_cast<std::int64_t>(p->vol) * p->cutter->volumes.first()->vol, 8000LL * 8192);
    }
}

TEST_F(ArrangementTest, RefreshTakesTheCuttersValuesAndItsMovedStart)
{
    PlacedSample* p = place(a, cut, 100, 2);
    PlacedSample* n = place(a, other, 5000, 2);
    preparePlacement(*p);
    p->cutter->sampleInfo.logvol = 6000;
    p->cutter->sampleInfo.quantloc = 77;
    // The new start is noted for the CutterFile and reaches the placement at the next refresh.
    // Going from 100 to 9000 carries it past the neighbour at 5000, so the track has to be
    // reordered.
    recordPlacementStart(p->cutter, 9000); // a Cutter moved its placement
    refreshPlacement(a, *p);
    EXPECT_EQ(p->startloc, 9000);
    EXPECT_EQ(p->quantloc, 77);
    EXPECT_EQ(p->logvol, 6000);
    EXPECT_EQ(a.tracks[2].first, n); // still ordered by start
    EXPECT_EQ(a.tracks[2].last, p);

    // With two placements the start stays.
    PlacedSample* twin = placeSample(a, *p->cutter, 20000, 4);
    // The start is recorded for the CutterFile, which does not say which of its placements was
    // meant. With two of them the 50 is therefore not applied.
    recordPlacementStart(p->cutter, 50);
    refreshPlacement(a, *twin);
    EXPECT_EQ(twin->startloc, 20000);
}

// Separates reading and writing, which leave the card alone, from loading and saving, which set it
// to the arrangement's rate.
TEST_F(ArrangementTest, TheCardIsSetUpForTheArrangementsRate)
{
    FreshEngineState engine;
    FreshLockedMemory memory;
    // The card and the amount of lockable memory, here 5 MiB, have to be chosen before startUp,
    // which sets up the engine with them.
    ASSERT_TRUE(selectCard("null", nullptr));
    overrideLockableMemory(5 * 1048576LL);
    ASSERT_EQ(startUp(dir.path()), 0);
    // Reading and writing alone leave the card as it is.
    const int before = cardStatus().rate;
    ASSERT_EQ(readArrangement(a, arg(".end", "\t mtfreq = 32000\n")), 0);
    ASSERT_EQ(writeArrangement(a, dir.file("w.arg")), 0);
    EXPECT_EQ(cardStatus().rate, before);
    ASSERT_EQ(loadArrangement(a, arg(".end", "\t mtfreq = 32000\n")), 0);
    EXPECT_EQ(cardStatus().rate, 32000);
    // The card stands at 32000 from the load before, so a result of 48000 shows that the replaced
    // rate was really set and not merely left over.
    ASSERT_EQ(loadArrangement(a, arg(".end", "\t mtfreq = 22050\n")), 0);
    EXPECT_EQ(cardStatus().rate, 48000);
    a.globals.mtfreq = 44100;
    ASSERT_EQ(saveArrangement(a, dir.file("w.arg")), 0);
    EXPECT_EQ(cardStatus().rate, 44100);
    shutDown();
    // The table's block is memory owned by its caller, so the pointer is forgotten here and later
    // tests do not go on using it.
    freeDecibelTable();
}
