// kelvane-tool's processing and Cutter engine commands, run as a user runs them.

#include "tests/sample_test_support.h"

#include <sys/wait.h>

using namespace kelvane::test;

namespace {


class ProcessingToolTest : public ::testing::Test {
protected:
    TempDir dir;

    ToolRun tool(const std::vector<std::string>& args) { return runTool(dir, args, true); }
    static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

} // namespace

TEST_F(ProcessingToolTest, AWaveFileGoesInAndComesOutUnchanged)
{
    const std::string wave = waveBytes(pattern(20000, true), true, 48000);
    writeFile(dir.file("in.wav"), wave);
    ToolRun imported = tool({"wave", "import", dir.file("in.wav"), dir.file("take.cut"), "--name", "Take"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_TRUE(has(imported.out, "\"frames\": 20000")) << imported.out;
    EXPECT_TRUE(has(imported.out, "\"name\": \"Take\""));
    ToolRun exported = tool({"wave", "export", dir.file("take.cut"), dir.file("out.wav")});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(readFile(dir.file("out.wav")), wave);

    ToolRun nothing = tool({"shrink", dir.file("take.cut")});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_TRUE(has(nothing.err, "Shrink Sample: Found nothing to do ...")) << nothing.err;
    EXPECT_TRUE(has(nothing.err, "result -12"));
}

TEST_F(ProcessingToolTest, RecordsFromTheFileCardAndPlaysTheTakeInALoop)
{
    TempDir card;
    writeFile(card.file("in.wav"), waveBytes(pattern(40000, true), true, 48000));
    const std::string setting = "--card=file:" + card.path() + ",clock=step";
    ToolRun recorded = tool({setting, "--answer=yes", "record", dir.file("rec.cut")});
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    EXPECT_TRUE(has(recorded.out, "\"frames\": 32768")) << recorded.out;
    EXPECT_TRUE(has(recorded.err, "\"text\": \"Save the Sample ?\", \"answer\": \"yes\"")) << recorded.err;
    Frames want = pattern(40000, true);
    want.left.resize(32768);
    want.right.resize(32768);
    EXPECT_EQ(readData(dir.file("rec.tds"), true, 32768), want);

    ToolRun looped = tool({setting, "cut", "play", dir.file("rec.cut"), "--loop", "100", "1099", "--turns", "3"});
    ASSERT_EQ(looped.status, 0) << looped.err;
    const std::string out = readFile(card.file("out.wav"));
    ASSERT_GE(out.size(), 44u + 3000 * 4);
    // The first frame played is frame 100 of the take, and so is frame 1000 after it.
    EXPECT_EQ(out.substr(44, 4), out.substr(44 + 4000, 4));
    EXPECT_EQ(out.substr(44, 4), interleaved(Frames{{want.left[100]}, {want.right[100]}}, true));

    ToolRun refused = tool({setting, "--answer=no", "record", dir.file("new.cut"), "--mono", "--channel=right"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_FALSE(fileExists(dir.file("new.tdm")));
    EXPECT_FALSE(fileExists(dir.file("new.cut")));
}

TEST_F(ProcessingToolTest, BadUsageAndRefusalsHaveTheirExitCodes)
{
    writeFile(dir.file("take.tdm"), dataBytes(pattern(10000, false), false));
    writeFile(dir.file("take.cut"), ".data\n file = \"" + dir.file("take") + "\"\n length = 20000\n stereo = 0\n rate = 48000\n"
                                        " name = \"Take\"\n.end\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    const std::vector<Case> cases = {
        {{"cut", "play", dir.file("take.cut"), "--slow", "3", "--from", "0", "--to", "10"}, 2, "--slow takes 2 or 4"},
        {{"cut", "play", dir.file("take.cut"), "--loop", "5", "20000"}, 2, "--loop A B must lie within"},
        {{"record", dir.file("take.wav")}, 2, "must end in .cut"},
        {{"export", dir.file("take.cut"), "10", "5", dir.file("x"), "x"}, 1, "result -12"},
        {{"wave", "import", dir.file("missing.wav"), dir.file("m.cut")}, 1, "Wave file not found !"},
        // The null card's input has no rate to detect.
        {{"--card=null", "record", dir.file("r.cut")}, 1, "could not detect any selected frequence"},
        {{"merge", dir.file("none.arg"), dir.file("mix"), "Mix", "--select", "1,x"}, 2, "--select takes sample ids"},
        {{"--set", "NO SUCH KEY=1", "shrink", dir.file("take.cut")}, 2, "unknown settings key"},
    };
    for (const Case& c : cases) {
        ToolRun r = tool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << "\n" << r.err;
        EXPECT_TRUE(has(r.err, c.err)) << r.err;
    }
}
