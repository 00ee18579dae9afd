// kelvane-tool's arrangement commands end to end: arg show, arg write,
// render and play, their output, files and exit codes.

#include "platform/file_io.h"
#include "tests/sample_fixture.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Runs kelvane-tool as a separate program on files in a temporary directory and checks its exit
// status, its two output streams and the files it leaves. The constructor builds one song that
// most tests render, play or show; the others write their own small arrangements beside it.
// Rendered sound is compared frame by frame with the source signals and with what the players send
// to a card that records to a file. Status 0 means done, 1 a failed command and 2 a wrong command
// line.
class ArrangementToolTest : public ::testing::Test {
protected:
    using Run = ToolRun;

    ArrangementToolTest()
    {
        bass = signal(20000, 1);
        padLeft = signal(30000, 2);
        padRight = signal(30000, 3);
        // The cut jumps from frame 5000 to 9000 and skips 4000 of the 20000 frames, which gives
        // the played length of 16000 that the show test looks for.
        monoSample(dir, "bass", bass, "\t ifloc 5000 setloc 9000\n");
        stereoSample(dir, "pad", padLeft, padRight);
        monoSample(dir, "hd", signal(10000, 4));
        // The bass plays from 0 to 16000, the pad from 10000 to 40000 and the hd sample from 500
        // to 10500 on track 0. The pad's end sets the length of the mix.
        writeFile(dir.file("song.arg"),
                  ".globals\n\t mtname = \"song\"\n\t mtfreq = 44100\n.samples\n" + entry("bass", 2, 0, 8192, 16383) +
                      entry("pad", 3, 10000, 6000, 4000) + entry("hd", 0, 500, 8192, 16383) + ".end");
    }

    // Each entry carries the number 1. The reader does not depend on it, as the show test still
    // finds a sampleId of 3 for the third one.
    std::string entry(const std::string& base, int track, int start, int vol, int pan)
    {
        return "\t.sample 1\n\t\tcutterfile =\"" + dir.file(base + ".cut") +
            "\"\n\t\tstartloc =" + std::to_string(start) + "\n\t\ttracknr =" + std::to_string(track) +
            "\n\t\tvol =" + std::to_string(vol) + "\n\t\tpan =" + std::to_string(pan) + "\n";
    }

    Run tool(const std::vector<std::string>& args) { return runTool(dir, args); }

    TempDir dir;
    Samples bass, padLeft, padRight;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

TEST_F(ArrangementToolTest, ShowAndWrite)
{
    Run r = tool({"arg", "show", dir.file("song.arg")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* part :
         {"\"globals\": {", "\"mtfreq\": 44100", "\"song\": {", "\"hotchan\": 1", "\"samples\": [", "\"name\": \"pad\"",
          "\"tracknr\": 3", "\"vol\": 6000", "\"pan\": 4000", "\"playedLength\": 16000", "\"sampleId\": 3"})
        EXPECT_TRUE(has(r.out, part)) << part << "\n" << r.out;
    // The list is newest first: the last entry of the file comes first.
    EXPECT_LT(r.out.find("\"name\": \"hd\""), r.out.find("\"name\": \"bass\""));

    Run w = tool({"arg", "write", dir.file("song.arg"), dir.file("copy.arg")});
    ASSERT_EQ(w.status, 0) << w.err;
    const std::string copy = readFile(dir.file("copy.arg"));
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // copy begins with these lines.
    EXPECT_EQ(copy.rfind(".globals\n\t mtname   = \"song\"\n\t mtfreq   = 44100\n", 0), 0u);
    EXPECT_TRUE(has(copy, "\t\tvol\t\t  =6000\n\t\tpan\t\t  =4000\n"));
    EXPECT_EQ(copy.substr(copy.size() - 5), "\n.end");

    Run missing = tool({"arg", "show", dir.file("none.arg")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(has(missing.err, "result -2"));
    // A missing file name is an error of the command line and gives 2, while a file that cannot be
    // read gives 1.
    EXPECT_EQ(tool({"arg", "show"}).status, 2);
}

TEST_F(ArrangementToolTest, RenderAndPlayGiveTheSameFrames)
{
    Run r = tool({"--quiet", "render", dir.file("song.arg"), dir.file("mix.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The pad starts at 10000 and lasts 30000 frames, so the mix has 40000.
    EXPECT_TRUE(has(r.out, "\"frames\": 40000")) << r.out;
    Wave mix = readWave(dir.file("mix.wav"));
    ASSERT_TRUE(mix.ok);
    EXPECT_EQ(mix.rate, 44100);
    // The loop below indexes the left channel, so the size is settled first. The hd sample starts
    // at 500, within the range compared, yet the mix equals the bass alone: track 0 is not part of
    // it.
    ASSERT_EQ(mix.left.size(), 40000u);
    // Before the bass's cut fades in its new material, only the bass plays.
    for (int i = 0; i < 4800; ++i)
        ASSERT_EQ(mix.left[i], bass[i]) << i;

    // A part of it: --from and --frames.
    Run part =
        tool({"--quiet", "render", dir.file("song.arg"), dir.file("part.wav"), "--from", "12000", "--frames", "1000"});
    ASSERT_EQ(part.status, 0) << part.err;
    Wave p = readWave(dir.file("part.wav"));
    // Frames 12000 to 13000 contain both bass and pad, so a render that starts in the middle has
    // to find the right position in each of them.
    EXPECT_EQ(p.left, Samples(mix.left.begin() + 12000, mix.left.begin() + 13000));
    EXPECT_EQ(p.right, Samples(mix.right.begin() + 12000, mix.right.begin() + 13000));

    for (const char* player : {"ram", "realtime"}) {
        SCOPED_TRACE(player);
        // Each player gets its own card directory, so the recording of one cannot be mistaken for
        // the other's.
        const std::string card = dir.file(std::string("card-") + player);
        Run play = tool(
            {"--card=file:" + card + ",clock=step", "play", dir.file("song.arg"), std::string("--player=") + player});
        ASSERT_EQ(play.status, 0) << play.err;
        EXPECT_TRUE(has(play.out, std::string("\"player\": \"") + player + "\"")) << play.out;
        Wave out = readWave(card + "/out.wav");
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.rate, 44100);
        // The recording may run on after the song, so its first 40000 frames are compared.
        // firstDifference gives the index of the first unequal frame, or -1 when there is none.
        EXPECT_EQ(firstDifference(Samples(out.left.begin(), out.left.begin() + 40000), mix.left), -1);
        EXPECT_EQ(firstDifference(Samples(out.right.begin(), out.right.begin() + 40000), mix.right), -1);
        EXPECT_TRUE(has(play.err, "status \"Preloading...\""));
    }

    // The hd player plays the track 0 sample that the mix leaves out. Starting at 500, where that
    // sample begins, puts its first frame at the start of the recording.
    Run hd = tool({"--card=file:" + dir.file("card-hd") + ",clock=step", "play", dir.file("song.arg"), "--player=hd",
                   "--from", "500"});
    ASSERT_EQ(hd.status, 0) << hd.err;
    Wave out = readWave(dir.file("card-hd") + "/out.wav");
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(Samples(out.left.begin(), out.left.begin() + 10000), signal(10000, 4));
}

TEST_F(ArrangementToolTest, PlayStopsAtSecondsAndReportsRefusals)
{
    // At 44100 frames a second 0.2 seconds is 8820 frames, well short of the 40000 of the whole
    // song.
    Run r = tool({"--card=file:" + dir.file("card") + ",clock=step", "play", dir.file("song.arg"), "--player=realtime",
                  "--seconds", "0.2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "\"stopped\": true")) << r.out;
    Wave out = readWave(dir.file("card") + "/out.wav");
    ASSERT_TRUE(out.ok);
    EXPECT_LT(out.left.size(), 40000u);

    Run bad = tool({"play", dir.file("song.arg"), "--player=loud"});
    EXPECT_EQ(bad.status, 2);
    // The fault makes the card refuse to play; the tool has to pass this on as a result, a message
    // and status 1.
    Run refused = tool({"--card=file:" + dir.file("card2") + ",clock=step", "--set", "card.faults=play=-10", "play",
                        dir.file("song.arg")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(has(refused.err, "result -1")) << refused.err;
    EXPECT_TRUE(has(refused.err, "Playing on Vortan failed !")) << refused.err;

    // The settings of the home, overridden for one run: clipping off lets
    // the overflow question come, which the tool answers with "ignore all".
    writeFile(dir.file("loud.tdm"), std::string(8000, '\x70'));
    writeCutter(dir, "loud", 4000, false);
    writeFile(dir.file("loud.arg"),
              ".globals\n.samples\n" + entry("loud", 2, 0, 8192, 16383) + entry("loud", 3, 0, 8192, 16383) + ".end");
    Run loud = tool({"--set", "ARRANGER MIX CLIP OVERS=0", "render", dir.file("loud.arg"), dir.file("loud.wav")});
    ASSERT_EQ(loud.status, 0) << loud.err;
    EXPECT_TRUE(has(loud.err, "\"caption\": \"Warning: Overflow found !\"")) << loud.err;
    EXPECT_TRUE(has(loud.out, "\"overflows\": true"));
    Wave w = readWave(dir.file("loud.wav"));
    // The overflow was ignored, so the sum wraps: 2 × 28784 = 57568, less 65536 is -7968.
    EXPECT_EQ(w.left[0], static_cast<std::int16_t>(2 * 0x7070 - 65536));
}

// An arrangement that would give an incomplete mix has to end with status 1 and a reason, and
// without an output file that could be taken for a finished one.
TEST_F(ArrangementToolTest, ArrangementsThatCannotBeMixedFailAndLeaveNoFile)
{
    const std::string head = ".globals\n\t mtname = \"song\"\n\t mtfreq = 44100\n.samples\n";
    writeFile(dir.file("gone.arg"),
              head + entry("bass", 2, 0, 8192, 16383) + entry("gone", 3, 0, 8192, 16383) + ".end");
    writeFile(dir.file("garbage.arg"), "garbage\n");
    // readArrangement returns 0 for a track beyond the ten, so the tool has to look at the
    // problems found as well as at the result.
    writeFile(dir.file("corrupt.arg"), head + entry("bass", 12, 0, 8192, 16383) + ".end");
    // A cutter file that can be read but whose sample data was never written, so the failure comes
    // later than for a missing cutter file.
    writeFile(dir.file("nodata.cut"),
              ".data\n file = \"" + dir.file("nodata") +
                  "\"\n length = 2000\n stereo = 0\n rate = 44100\n name = \"n\"\n.end\n");
    writeFile(dir.file("nodata.arg"), head + entry("nodata", 2, 0, 8192, 16383) + ".end");
    struct Case {
        const char* file;
        const char* message;
    };
    for (const Case& c :
         {Case{"gone.arg", "gone.cut of track 3 is missing"}, Case{"garbage.arg", "is not an arrangement"},
          Case{"corrupt.arg", "holds errors"}, Case{"nodata.arg", "the sample data "}}) {
        SCOPED_TRACE(c.file);
        // Questions are answered with yes here, and the render still has to fail.
        Run r = runTool(dir, {"--answer=yes", "render", dir.file(c.file), dir.file("mix.wav")});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, c.message)) << r.err;
        EXPECT_FALSE(fileExists(dir.file("mix.wav")));
    }
    EXPECT_TRUE(has(tool({"render", dir.file("gone.arg"), dir.file("mix.wav")}).err,
                    "the sample " + dir.file("gone.cut") + " of track 3 is missing"));
    // Writing is refused too, since a copy would lack the entry that could not be read.
    EXPECT_EQ(tool({"arg", "write", dir.file("corrupt.arg"), dir.file("out.arg")}).status, 1);
    EXPECT_FALSE(fileExists(dir.file("out.arg")));
}

// Rendering fails when a sample is missing, but writing succeeds and keeps the entry, so saving
// while a file is absent does not lose its place, volume or pan.
TEST_F(ArrangementToolTest, AnEntryWhoseSampleIsMissingIsWrittenBackAsItWas)
{
    writeFile(dir.file("gone.arg"),
              ".globals\n\t mtname = \"song\"\n.samples\n" + entry("gone", 4, 700, 5000, 300) +
                  entry("bass", 2, 0, 8192, 16383) + ".end");
    Run w = tool({"arg", "write", dir.file("gone.arg"), dir.file("out.arg")});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_TRUE(has(w.err, "Cutterfile " + lowerCopy(dir.file("gone.cut")) + " not found !")) << w.err;
    EXPECT_FALSE(has(w.err, "Corrupted"));
    const std::string out = readFile(dir.file("out.arg"));
    EXPECT_TRUE(has(out,
                    "cutterfile =\"" + dir.file("gone.cut") +
                        "\"\n\t\tstartloc   =700\n\t\ttracknr    =4\n"
                        "\t\tfreeze     =0\n\t\tvol\t\t  =5000\n\t\tpan\t\t  =300\n"))
        << out;
    // The sample that was found is written with its lowercased path, while the missing one above
    // keeps the spelling it had in the file.
    EXPECT_TRUE(has(out, "cutterfile =\"" + lowerCopy(dir.file("bass.cut")) + "\""));
    // The window's players and the Arranger see only the sample that is there.
    Run show = tool({"arg", "show", dir.file("out.arg")});
    // Reading the written file again still lists the entry as missing with its start of 700, so
    // repeated saves keep it.
    ASSERT_EQ(show.status, 0);
    EXPECT_TRUE(has(show.out, "\"missing\": [")) << show.out;
    EXPECT_TRUE(has(show.out, "\"startloc\": 700"));
}

TEST_F(ArrangementToolTest, RenderWritesItsFileWithTheModeOfEveryOtherOutput)
{
    ASSERT_EQ(tool({"--quiet", "render", dir.file("song.arg"), dir.file("mix.wav"), "--frames", "100"}).status, 0);
    struct stat st;
    ASSERT_EQ(::stat(dir.file("mix.wav").c_str(), &st), 0);
    // The mask can be read only by setting a new one, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a mask of 022, for example, the file has to have mode 0644. A file left with the
    // narrower rights of a temporary one would fail.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}
