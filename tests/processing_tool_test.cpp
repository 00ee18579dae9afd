// kelvane-tool's processing and Cutter engine commands, run as a user runs them.

#include "tests/sample_test_support.h"

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

using namespace kelvane::test;

namespace {

// Each test writes its wave, data or cutter files into a temporary folder, runs the tool there
// with one argument list per command, and judges the run by its exit status, its two output texts
// and the files it leaves or does not leave. Commands in a test share nothing but files: what an
// import or a recording writes is the input of the next command. In these tests status 0 means
// done, 1 means the work was refused or failed, and 2 means the arguments themselves were wrong.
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
    // The whole files are compared, so the exported header has to match as well as the samples.
    EXPECT_EQ(readFile(dir.file("out.wav")), wave);

    // Nothing has been cut from the fresh import, so shrinking it has no work, and the engine's
    // -12 reaches the user as exit status 1.
    ToolRun nothing = tool({"shrink", dir.file("take.cut")});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_TRUE(has(nothing.err, "Shrink Sample: Found nothing to do ...")) << nothing.err;
    EXPECT_TRUE(has(nothing.err, "result -12"));
}

TEST_F(ProcessingToolTest, RecordsFromTheFileCardAndPlaysTheTakeInALoop)
{
    // The card gets a folder of its own: it reads its input from in.wav there and leaves what it
    // played in out.wav.
    TempDir card;
    writeFile(card.file("in.wav"), waveBytes(pattern(40000, true), true, 48000));
    const std::string setting = "--card=file:" + card.path() + ",clock=step";
    ToolRun recorded = tool({setting, "--answer=yes", "record", dir.file("rec.cut")});
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    // Only whole blocks of 8192 frames are kept: 40000 frames hold four of them, 32768 frames, and
    // a fifth would need 40960.
    EXPECT_TRUE(has(recorded.out, "\"frames\": 32768")) << recorded.out;
    EXPECT_TRUE(has(recorded.err, "\"text\": \"Save the Sample ?\", \"answer\": \"yes\"")) << recorded.err;
    Frames want = pattern(40000, true);
    want.left.resize(32768);
    want.right.resize(32768);
    EXPECT_EQ(readData(dir.file("rec.tds"), true, 32768), want);

    // Both loop ends are played, so 100 to 1099 is 1000 frames a turn and three turns give 3000
    // frames.
    ToolRun looped = tool({setting, "cut", "play", dir.file("rec.cut"), "--loop", "100", "1099", "--turns", "3"});
    ASSERT_EQ(looped.status, 0) << looped.err;
    const std::string out = readFile(card.file("out.wav"));
    // Stereo frames take 4 bytes and follow a 44 byte header. The size has to be asserted first,
    // because substr throws when it starts past the end.
    ASSERT_GE(out.size(), 44u + 3000 * 4);
    // The first frame played is frame 100 of the take, and so is frame 1000 after it.
    EXPECT_EQ(out.substr(44, 4), out.substr(44 + 4000, 4));
    // The two frames could equal each other at a wrong loop start too; this ties them to frame 100
    // of the input.
    EXPECT_EQ(out.substr(44, 4), interleaved(Frames{{want.left[100]}, {want.right[100]}}, true));

    // The take is mono, so its data file would be new.tdm, where the stereo take above made
    // rec.tds.
    ToolRun refused = tool({setting, "--answer=no", "record", dir.file("new.cut"), "--mono", "--channel=right"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_FALSE(fileExists(dir.file("new.tdm")));
    EXPECT_FALSE(fileExists(dir.file("new.cut")));
}

TEST_F(ProcessingToolTest, BadUsageAndRefusalsHaveTheirExitCodes)
{
    // 10000 mono frames of 2 bytes are the 20000 bytes the cutter file gives as its length. The
    // last frame is thus 9999, which puts a loop end of 20000 outside the sample.
    writeFile(dir.file("take.tdm"), dataBytes(pattern(10000, false), false));
    writeFile(dir.file("take.cut"),
              ".data\n file = \"" + dir.file("take") +
                  "\"\n length = 20000\n stereo = 0\n rate = 48000\n"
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
        // The message prints the first two arguments, so each case needs at least two.
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << "\n" << r.err;
        EXPECT_TRUE(has(r.err, c.err)) << r.err;
    }
}

TEST_F(ProcessingToolTest, ARecordingOntoAFullDiskFails)
{
    const std::string small = dir.file("small");
    std::filesystem::create_directories(small);
    // The mount is tried only as root, and a mount that fails skips the test as well.
    if (::geteuid() != 0 || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    // Declared only after the mount has succeeded, so a skipped run unmounts nothing. It is
    // destroyed when the test body ends, before the fixture removes the folder around the mount.
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount(at.c_str()); }
    } unmount{small};
    TempDir card;
    // The input is 160000 bytes of frames against a disk of 65536, so the take cannot fit whatever
    // the answer is.
    writeFile(card.file("in.wav"), waveBytes(pattern(40000, true), true, 48000));
    const std::string setting = "--card=file:" + card.path() + ",clock=step";
    // Both runs use the same mount, so whatever the first one leaves takes room from the second.
    for (const char* answer : {"--answer=yes", "--answer=no"}) {
        ToolRun r = tool({setting, answer, "record", small + "/rec.cut"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(has(r.err, "Disk is full !!")) << r.err;
        EXPECT_TRUE(has(r.err, "the disk is full") || has(r.err, "nothing was kept")) << r.err;
        // What is reported exists.
        if (!r.out.empty())
            EXPECT_TRUE(fileExists(small + "/rec.cut")) << r.out;
    }
}

TEST_F(ProcessingToolTest, SamplesWhoseDataDoNotHoldThemAreRefused)
{
    writeFile(dir.file("short.tdm"), std::string(1000, '\x01'));
    // A folder under the data file's name: the path exists but holds no samples to read.
    std::filesystem::create_directories(dir.file("folder.tdm"));
    for (const char* base : {"short", "folder"}) {
        SCOPED_TRACE(base);
        // The length is the largest even number a signed 32 bit integer holds, so it is still a
        // whole number of 2 byte mono frames.
        writeFile(dir.file(std::string(base) + ".cut"),
                  ".data\n file = \"" + dir.file(base) +
                      "\"\n length = 2147483646\n stereo = 0\n rate = 48000\n"
                      " name = \"s\"\n.end\n");
        ToolRun r = tool({"wave", "export", dir.file(std::string(base) + ".cut"), dir.file("out.wav")});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_FALSE(fileExists(dir.file("out.wav")));
    }
    EXPECT_TRUE(has(tool({"cut", "show", dir.file("short.cut")}).err, "hold 1000 bytes, not the 2147483646"));
    // Kept anyway, the sample is as long as its data.
    ToolRun kept = tool({"--answer=yes", "wave", "export", dir.file("short.cut"), dir.file("out.wav")});
    EXPECT_EQ(kept.status, 0) << kept.err;
    // 1000 bytes of mono data at 2 bytes a frame.
    EXPECT_TRUE(has(kept.out, "\"frames\": 500")) << kept.out;
}

TEST_F(ProcessingToolTest, WaveFilesWithoutARateOrFramesAreRefused)
{
    std::string fast = waveBytes(pattern(1000, false), false, 48000);
    const std::uint32_t rate = 4000000000u;
    // Bytes 24 to 27 of the header are the sample rate. 4000000000 is above 2147483647, so it does
    // not fit a signed 32 bit integer.
    std::memcpy(&fast[24], &rate, 4);
    writeFile(dir.file("fast.wav"), fast);
    writeFile(dir.file("empty.wav"), waveBytes(pattern(0, false), false, 48000));
    for (auto [file, message] :
         {std::pair{"fast.wav", "Bad wave format !"}, std::pair{"empty.wav", "No wave data found !"}}) {
        ToolRun r = tool({"wave", "import", dir.file(file), dir.file("x.cut")});
        EXPECT_EQ(r.status, 1) << file;
        EXPECT_TRUE(has(r.err, message)) << r.err;
        // A refused import must leave neither the cutter file nor the data file behind.
        EXPECT_FALSE(fileExists(dir.file("x.cut")));
        EXPECT_FALSE(fileExists(dir.file("x.tdm")));
    }
}

TEST_F(ProcessingToolTest, AMissingOutputFolderIsSaidAsSuch)
{
    writeFile(dir.file("in.wav"), waveBytes(pattern(2000, false), false, 48000));
    ASSERT_EQ(tool({"wave", "import", dir.file("in.wav"), dir.file("s.cut")}).status, 0);
    // Wave and FLAC output are both tried, so that each reports the folder.
    for (const char* out : {"nowhere/out.wav", "nowhere/out.flac"}) {
        ToolRun r = tool({"wave", "export", dir.file("s.cut"), dir.file(out)});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, "does not exist")) << r.err;
        // A file that cannot be created for want of its folder must not be blamed on a full disk.
        EXPECT_FALSE(has(r.err, "diskspace")) << r.err;
    }
}

TEST_F(ProcessingToolTest, KeyExportRendersWithTheMixSettingsAsAppendDoes)
{
    writeFile(dir.file("in.wav"), waveBytes(pattern(20000, false), false, 48000));
    ASSERT_EQ(tool({"wave", "import", dir.file("in.wav"), dir.file("s.cut")}).status, 0);
    // The deletion makes frames 4999 and 6000 of the original neighbours, which gives the render a
    // cut to smooth.
    ASSERT_EQ(tool({"cut", "edit", dir.file("s.cut"), "-o", dir.file("cut.cut"), "delete", "5000", "5999"}).status, 0);
    // Long enough to take in the cut at frame 5000 with plenty of sound on both sides.
    const std::int32_t frames = 12000;
    std::string plain[2];
    for (int smooth : {0, 1}) {
        const std::string set = "ARRANGER MIX SMOOTH CUTS=" + std::to_string(smooth);
        const std::string tag = std::to_string(smooth);
        ToolRun a = tool(
            {"--set", set, "append", dir.file("cut.cut"), "0", std::to_string(frames), dir.file("a" + tag + ".tdm")});
        ASSERT_EQ(a.status, 0) << a.err;
        // The key file names the sample, while the rendered frames go to the .mkm file beside it.
        ToolRun k = tool({"--set", set, "key", "export", dir.file("cut.cut"), "0", std::to_string(frames),
                          dir.file("k" + tag + ".key"), "one"});
        ASSERT_EQ(k.status, 0) << k.err;
        // Only the 24000 bytes of the 12000 mono frames are compared; what a file may hold after
        // them does not count.
        const std::string appended = readFile(dir.file("a" + tag + ".tdm")).substr(0, 2 * frames);
        EXPECT_EQ(readFile(dir.file("k" + tag + ".mkm")).substr(0, 2 * frames), appended) << set;
        plain[smooth] = appended;
    }
    // The setting matters around the cut.
    EXPECT_NE(plain[0], plain[1]);
}
