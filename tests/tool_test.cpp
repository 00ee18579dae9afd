// kelvane-tool end to end: its commands, their output and exit codes.

#include "tests/test_support.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace kelvane::test;

namespace {

// The fixture gives each test a fresh directory. Runs within one test share it, including the
// tool's home, so what one run writes is there for the next.
class ToolTest : public ::testing::Test {
protected:
    TempDir dir;

    ToolRun tool(const std::vector<std::string>& args) { return runTool(dir, args); }

    // Writes a silent mono take and its cutter file, and returns the cutter file's path. The file
    // entry names the data without its .tdm extension. The later tests take their limits from
    // these numbers, so changing the length, the jump or the mark changes what they expect.
    std::string sample()
    {
        writeFile(dir.file("take.tdm"), std::string(20000, '\0'));
        std::string path = dir.file("take.cut");
        writeFile(path,
                  ".data\n file = \"" + dir.file("take") +
                      "\"\n length = 20000\n stereo = 0\n rate = 48000\n"
                      " name = \"Take\"\n.def\n \"mark\" = 5000\n.seq\n ifloc 1000 setloc 2000\n.vol\n"
                      "\t at 0 vol 8192 type 0\n\t at 4000 vol 4096 type 1\n\t at end vol 8192 type 0\n.end\n");
        return path;
    }
};

} // namespace

TEST_F(ToolTest, CutShowPrintsTheDescriptionAsJson)
{
    ToolRun r = tool({"cut", "show", sample()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The 20000 bytes are 10000 mono frames of two bytes each. The jump from 1000 to 2000 skips
    // 1000 of them, which leaves 9000 played. The volume node written as "end" comes back as time
    // 2147483647.
    for (const char* part : {"\"sampleInfo\": {", "\"name\": \"Take\"", "\"frames\": 10000", "\"playedLength\": 9000",
                             "\"positions\": [", "\"name\": \"mark\"", "\"position\": 5000", "\"nodeType\": 1",
                             "\"nodeType\": 6", "\"labelText\": null", "\"volumes\": [", "\"time\": 2147483647"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

TEST_F(ToolTest, CutWriteAndEditWriteCutterFiles)
{
    std::string in = sample();
    ToolRun w = tool({"cut", "write", in, dir.file("copy.cut")});
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_NE(readFile(dir.file("copy.cut")).find("\tifloc 1000 setloc 2000 \n"), std::string::npos);

    // Five operations in one run, applied to the same description: delete, block, loop, position
    // and copy. Each one leaves its own mark in the text, which the loop below looks for.
    ToolRun e = tool({"cut",    "edit",     in,      "-o",    dir.file("edited.cut"),
                      "delete", "100",      "199",   "block", "300",
                      "400",    "b1",       "loop",  "500",   "600",
                      "2",      "position", "verse", "700",   "copy",
                      "0",      "10",       "800"});
    EXPECT_EQ(e.status, 0) << e.err;
    std::string text = readFile(dir.file("edited.cut"));
    for (const char* part : {"[D001]", "name = \"b1\"", "[B2]", "[L500]", "\"verse\" = 700", "[C"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;

    // The loop is named by a frame inside it, 550 between 500 and 600, and the block by the number
    // in its [B2] label. The input is the edited file, so this also proves that the tool can read
    // back what it wrote.
    ToolRun u =
        tool({"cut", "edit", dir.file("edited.cut"), "-o", dir.file("undone.cut"), "unloop", "550", "unblock", "2"});
    EXPECT_EQ(u.status, 0) << u.err;
    std::string undone = readFile(dir.file("undone.cut"));
    EXPECT_EQ(undone.find("[B2]"), std::string::npos) << undone;
}

TEST_F(ToolTest, RefusalsAndUsageErrorsHaveTheirExitCodes)
{
    // Status 1 means the command was understood but failed, with a result code in the message;
    // status 2 means the command line itself was wrong. The err text need only occur somewhere in
    // standard error.
    std::string in = sample();
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    // The refused edits are a loop of one turn, an unloop where no loop exists, a position name
    // containing quotes, and a second position called "mark", which the sample already has.
    const Case cases[] = {
        {{"cut", "edit", in, "-o", dir.file("x.cut"), "loop", "0", "100", "1"}, 1, "result -12"},
        {{"cut", "edit", in, "-o", dir.file("x.cut"), "unloop", "5"}, 1, "result -12"},
        {{"cut", "edit", in, "-o", dir.file("x.cut"), "position", "say \"hi\"", "5"}, 1, "result -12"},
        {{"cut", "edit", in, "-o", dir.file("x.cut"), "position", "mark", "5"}, 1, "result -12"},
        {{"cut", "show", dir.file("missing.cut")}, 1, "result -6"},
        {{"cut", "write", in, dir.file("nodir/x.cut")}, 1, "result 5"},
        {{"cut", "edit", in, "delete", "1", "2"}, 2, "-o"},
        {{"cut", "edit", in, "-o", dir.file("x.cut"), "delete", "1", "two"}, 2, "whole number"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"db", "level"}, 2, "missing GAIN"},
    };
    for (const auto& c : cases) {
        ToolRun r = tool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // A refused operation writes nothing.
    EXPECT_FALSE(fileExists(dir.file("x.cut")));
    // The same failing write as in the table, run again to check the message box. It appears on
    // standard error as one JSON line that includes the answer given.
    ToolRun box = tool({"cut", "write", in, dir.file("nodir/x.cut")});
    EXPECT_NE(
        box.err.find("box {\"caption\": \"Error !\", \"text\": \"Cant create cutterfile !\", \"answer\": \"ok\"}"),
        std::string::npos)
        << box.err;
}

TEST_F(ToolTest, LevelsGainsAndTheEnvelope)
{
    // Levels are in thousandths of a decibel relative to a gain of 8192. Half of that, 4096, is
    // 20*log10(0.5) = -6.020 dB, hence -6020. The other way, 12040 gives 8192*10^(12.04/20), about
    // 32763.5, which is cut to 32763.
    EXPECT_NE(tool({"db", "level", "4096"}).out.find("\"level\": -6020"), std::string::npos);
    EXPECT_NE(tool({"db", "gain", "12040"}).out.find("\"gain\": 32763"), std::string::npos);
    // Frame 2000 lies between the volume nodes at 0 and 4000. Only the presence of the two fields
    // is checked, not their values.
    ToolRun v = tool({"vol", "at", sample(), "2000", "--placement-vol", "8192"});
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_NE(v.out.find("\"gain\": "), std::string::npos);
    EXPECT_NE(v.out.find("\"step\": "), std::string::npos);

    // The table in the home is created only when the question is answered yes.
    ToolRun no = tool({"db", "cached", "12041"});
    EXPECT_NE(no.out.find("\"gain\": 32767"), std::string::npos);
    EXPECT_NE(no.err.find("dB hashing file does not exist."), std::string::npos);
    EXPECT_FALSE(fileExists(dir.file("home/dbhash.tab")));
    // This has to follow the run above: once the table exists, the message about the missing file
    // could no longer be tested. The gain is right in both runs, with or without the table on
    // disk.
    ToolRun yes = tool({"--answer=yes", "db", "cached", "-6020"});
    EXPECT_NE(yes.out.find("\"gain\": 4096"), std::string::npos) << yes.out;
    EXPECT_EQ(readFile(dir.file("home/dbhash.tab")).size(), 180616u);
}

TEST_F(ToolTest, HelpListsEveryCommand)
{
    ToolRun r = tool({"help"});
    EXPECT_EQ(r.status, 0);
    for (const char* c :
         {"cut show", "cut write", "cut edit", "vol at", "db level", "db gain", "db cached", "--answer"})
        EXPECT_NE(r.out.find(c), std::string::npos) << c;
    ToolRun one = tool({"help", "cut", "edit"});
    EXPECT_NE(one.out.find("unblock N"), std::string::npos);
}

TEST_F(ToolTest, CardToneIsAContinuousKilohertzSine)
{
    std::string card = dir.file("card");
    ToolRun r = tool({"--card=file:" + card + ",clock=step", "card", "tone", "--seconds", "1", "--rate", "32000"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string wav = readFile(card + "/out.wav");
    // Stops the test before the indexing below could run past the end. One second is 32000 frames
    // of 4 bytes after a 44-byte header, so at least 128044 bytes.
    ASSERT_GE(wav.size(), 44u + 4 * 32000);
    EXPECT_EQ(wav.compare(0, 4, "RIFF"), 0);
    // Reads the first channel of a frame as a little-endian 16-bit value. The bytes go through
    // unsigned char so that a low byte of 0x80 or more does not spread its sign into the high
    // byte.
    auto sampleAt = [&](std::size_t frame) {
        std::size_t at = 44 + frame * 4;
        return static_cast<std::int16_t>(static_cast<unsigned char>(wav[at]) |
                                         (static_cast<unsigned char>(wav[at + 1]) << 8));
    };
    const std::size_t frames = (wav.size() - 44) / 4;
    int crossings = 0, maxStep = 0;
    for (std::size_t i = 1; i < frames; ++i) {
        // Counts rising zero crossings, one per cycle. A thousand of them in 32000 frames make
        // 1000 Hz; dividing by the real frame count allows for a file longer than one second.
        crossings += sampleAt(i - 1) < 0 && sampleAt(i) >= 0;
        maxStep = std::max(maxStep, std::abs(sampleAt(i) - sampleAt(i - 1)));
    }
    EXPECT_NEAR(crossings * 32000.0 / static_cast<double>(frames), 1000.0, 2.0);
    // At 32 frames per cycle, neighbouring samples of a sine differ by at most about 0.196 of its
    // peak, so 3300 leaves room for a peak of about 16800.
    EXPECT_LE(maxStep, 3300); // no break in the wave where the buffers were refilled
    ToolRun info = tool({"--card=null", "card", "info"});
    EXPECT_NE(info.out.find("\"version\": \"Kelvane " KELVANE_VERSION " software card (null)\""), std::string::npos)
        << info.out;
}

TEST_F(ToolTest, CutEditRefusesWhatItCannotWriteAndNeverCrashes)
{
    const std::string in = sample(); // 10000 frames, 9000 played
    struct Case {
        std::vector<std::string> ops;
        int status;
    };
    // Several cases sit on a limit. A copy to 9000, the end of the played sample, is accepted;
    // position 10001 is past the 10000 frames; a block name may have 251 characters but not 252.
    // The longer chains remove a loop after a block or a copy has cut across it.
    const Case cases[] = {
        {{"copy", "0", "100", "2147483647"}, 1},
        {{"copy", "0", "99", "-5"}, 1},
        {{"copy", "0", "100", "9000"}, 0},
        {{"loop", "3000", "3200", "3", "block", "500", "3000", "b", "unloop", "3000"}, 0},
        {{"loop", "3000", "3200", "2", "block", "500", "3000", "b", "unloop", "3000"}, 0},
        {{"loop", "0", "1", "32769"}, 1},
        {{"loop", "0", "100", "3", "copy", "0", "50", "20", "unloop", "50"}, 0},
        {{"position", "p", "-1"}, 1},
        {{"position", "p", "10001"}, 1},
        {{"block", "2", "20000", "x"}, 1},
        {{"block", "0", "10", std::string(252, 'n')}, 1},
        {{"block", "0", "10", std::string(251, 'n')}, 0},
        {{"region", "10", "5", dir.file("r"), "r"}, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"cut", "edit", in, "-o", dir.file("o.cut")};
        args.insert(args.end(), c.ops.begin(), c.ops.end());
        ToolRun r = tool(args);
        // Names the failing case in every message below. It reads three operands, so each case
        // needs at least three.
        SCOPED_TRACE(c.ops[0] + " " + c.ops[1] + " " + c.ops[2] + " " + r.err);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0) {
            // An accepted edit must also give a file the tool can read again.
            EXPECT_EQ(tool({"cut", "show", dir.file("o.cut")}).status, 0);
        } else {
            EXPECT_NE(r.err.find("result -12"), std::string::npos);
            EXPECT_FALSE(fileExists(dir.file("o.cut")));
        }
        // Without this, a file left by an accepted case would make the next refused case fail its
        // check for no output.
        std::remove(dir.file("o.cut").c_str());
    }
}

TEST_F(ToolTest, TheLongestLoopIsRemovedWithoutStrayCopies)
{
    const std::string in = sample();
    // The comparison needs a file written by the tool, since it lays out the text in its own way:
    // the jump line, for example, gets a leading tab and a trailing space that the sample lacks.
    ASSERT_EQ(tool({"cut", "write", in, dir.file("plain.cut")}).status, 0);
    // One frame looped 32767 times and unlooped at once must give the same bytes as a plain write,
    // so no copy of the loop may remain.
    ToolRun r = tool({"cut", "edit", in, "-o", dir.file("o.cut"), "loop", "0", "1", "32767", "unloop", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir.file("o.cut")), readFile(dir.file("plain.cut")));
}

TEST_F(ToolTest, OptionsOutOfRangeAndCardsThatDoNotOpenFail)
{
    const std::string in = sample();
    writeFile(dir.file("song.arg"), ".globals\n mtname = \"s\"\n.samples\n.end");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    // Cards that do not open end with status 1, bad options with 2. In the last case 1000 frames
    // times 2147483647 turns is about 2.1e12, far over the 2^31 frames named in the message, while
    // the case before it gives turns without any loop.
    const Case cases[] = {
        {{"--card=bogus", "card", "info"}, 1, "the card bogus cannot be opened"},
        {{"--card=device:nosuch", "card", "info"}, 1, "the card device:nosuch cannot be opened"},
        {{"--card=device:nosuch", "card", "tone", "--seconds", "1"}, 1, "cannot be opened"},
        {{"--set", "NO SUCH KEY=1", "cut", "show", in}, 2, "unknown settings key: NO SUCH KEY="},
        {{"render", dir.file("song.arg"), dir.file("o.wav"), "--frames", "-5"}, 2, "--frames must not be negative"},
        {{"cut", "play", in, "--turns", "2147483647"}, 2, "--turns counts the turns of --loop"},
        {{"--card=null", "cut", "play", in, "--loop", "0", "1000", "--turns", "2147483647"}, 2, "2^31 frames"},
    };
    for (const Case& c : cases) {
        ToolRun r = tool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fileExists(dir.file("o.wav")));
    // The null card asked for by name opens; a known key is taken.
    EXPECT_EQ(tool({"--card=null", "--set", "ARRANGER MIX SYNC=1", "card", "info"}).status, 0);
}
