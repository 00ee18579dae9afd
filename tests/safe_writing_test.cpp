// Samples kept whole across folders, two writers and killed programs, as a
// user of kelvane-tool meets them.

#include "tests/sample_test_support.h"

#include "cutterengine/take_writer.h"
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

using namespace kelvane::test;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs the rest of a scope in another current folder.
class InFolder {
public:
    explicit InFolder(const std::string& folder)
    {
        // With a null buffer and size 0, getcwd allocates the string itself, so it is copied into
        // old_ and then freed here.
        char* cwd = ::getcwd(nullptr, 0);
        old_ = cwd;
        std::free(cwd);
        EXPECT_EQ(::chdir(folder.c_str()), 0);
    }
    ~InFolder() { EXPECT_EQ(::chdir(old_.c_str()), 0); }

private:
    std::string old_;
};

class SafeWritingTest : public ::testing::Test {
protected:
    TempDir dir;
    ToolRun tool(const std::vector<std::string>& args) { return runTool(dir, args, true); }
};

} // namespace

TEST_F(SafeWritingTest, RelativePathsAreStoredAbsoluteAndReadAgainstTheirFile)
{
    std::filesystem::create_directories(dir.file("sub"));
    std::filesystem::create_directories(dir.file("elsewhere"));
    writeFile(dir.file("m.wav"), waveBytes(pattern(20000, true), true, 48000));
    {
        // The inner scope restores the old folder before the checks below; only the import runs
        // with relative names.
        InFolder here(dir.path());
        ToolRun imported = tool({"wave", "import", "m.wav", "sub/x.cut"});
        ASSERT_EQ(imported.status, 0) << imported.err;
    }
    // The closing quote and newline are part of the searched text, so the entry must be the
    // absolute path without its extension and with nothing after it.
    EXPECT_TRUE(has(readFile(dir.file("sub/x.cut")), "file   = \"" + dir.file("sub/x") + "\"\n"))
        << readFile(dir.file("sub/x.cut"));

    // A hand-written cutter file with a relative data path, a cut in it, and
    // another sample's data of the same name in the folder the tool runs in.
    const std::string text = ".data\n  file   = \"y\"\n  length = 80000\n  stereo = 1\n  rate   = 48000\n.def\n"
                             ".seq\n\tifloc 1000 setloc 15000 \n.vol\n.end\n";
    // The length is 20000 stereo frames at 4 bytes each, 80000. The cut jumps from 1000 to 15000,
    // so 14000 frames are never played and shrink has something to drop.
    writeFile(dir.file("sub/y.cut"), text);
    writeFile(dir.file("sub/y.tds"), dataBytes(pattern(20000, true), true));
    // Another seed and length than sub/y.tds, so a read or write that went to the wrong y.tds
    // would show.
    const std::string other = dataBytes(pattern(30000, true, 7), true);
    writeFile(dir.file("elsewhere/y.tds"), other);
    InFolder elsewhere(dir.file("elsewhere"));
    ToolRun shown = tool({"cut", "show", "../sub/y.cut"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(has(shown.out, "\"path\": \"" + dir.file("sub/y.tds") + "\"")) << shown.out;
    ToolRun shrunk = tool({"shrink", "../sub/y.cut"});
    ASSERT_EQ(shrunk.status, 0) << shrunk.err;
    EXPECT_EQ(readFile(dir.file("elsewhere/y.tds")), other);
    // The 6000 frames still played need 24000 bytes, or 32768 as one full run of 8192 frames, so
    // the bound leaves room for rounding up to whole runs.
    EXPECT_LT(readFile(dir.file("sub/y.tds")).size(), 80000u);
}

TEST_F(SafeWritingTest, TwoKeyExportsIntoOneKeyFileAtOnceKeepEveryKeySample)
{
    writeFile(dir.file("m.wav"), waveBytes(pattern(40000, true), true, 48000));
    ASSERT_EQ(tool({"wave", "import", dir.file("m.wav"), dir.file("m.cut")}).status, 0);
    // Two programs, each with its own home, export five key samples each.
    TempDir first, second;
    // Each thread adds only to its own slot and the sums are read after both joins, so no lock is
    // needed.
    int kept[2] = {0, 0};
    auto exports = [&](const TempDir& home, int index) {
        for (int i = 0; i < 5; ++i) {
            // The names run k00 to k04 and k10 to k14, so no two exports ask for the same key
            // name.
            const std::string name = "k" + std::to_string(index) + std::to_string(i);
            ToolRun r =
                runTool(home, {"key", "export", dir.file("m.cut"), "0", "9000", dir.file("set.key"), name}, true);
            // A refused export is allowed and simply not counted; what matters is that every
            // export reporting success is found in the key file later.
            kept[index] += r.status == 0;
        }
    };
    std::thread a(exports, std::cref(first), 0);
    std::thread b(exports, std::cref(second), 1);
    a.join();
    b.join();
    // Without at least one success, the comparison of listed and kept samples would prove nothing.
    EXPECT_GE(kept[0] + kept[1], 1);
    ToolRun shown = tool({"key", "show", dir.file("set.key")});
    ASSERT_EQ(shown.status, 0) << shown.err;
    int listed = 0;
    for (std::size_t at = shown.out.find("\"keyname\""); at != std::string::npos;
         at = shown.out.find("\"keyname\"", at + 1))
        ++listed;
    EXPECT_EQ(listed, kept[0] + kept[1]) << shown.out;
    // The data file holds exactly the key samples the key file lists.
    const std::string data = readFile(dir.file("set.mkm"));
    EXPECT_TRUE(has(shown.out, "\"filelength\": " + std::to_string(data.size()))) << shown.out;
}

TEST_F(SafeWritingTest, TheToolOffersAKilledTakeBackAndRecordsOnAfterIt)
{
    const Frames input = pattern(3 * 8192, true, 3);
    // What a recorder killed after two blocks of a new sample leaves.
    auto leaveTake = [&](const std::string& name) {
        kelvane::SampleInfo info;
        info.path = dir.file(name + ".tds");
        info.stereo = 1;
        kelvane::TakeWriter writer;
        ASSERT_EQ(writer.open(info), kelvane::TakeWriter::OpenResult::ok);
        ASSERT_TRUE(writer.startJournal(dir.file(name + ".cut"), name, 48000));
        for (int b = 0; b < 2; ++b)
            ASSERT_TRUE(writer.writeBlock(input.left.data() + 8192 * b, input.right.data() + 8192 * b));
    };
    leaveTake("shown");
    ToolRun shown = tool({"--answer=yes", "cut", "show", dir.file("shown.cut")});
    ASSERT_EQ(shown.status, 0) << shown.err;
    // Two blocks are 16384 frames, and 16384 / 48000 is 0.34 seconds, shown as 0.3.
    EXPECT_TRUE(has(shown.err, "a recording was interrupted: keep the 0.3 seconds recorded ?")) << shown.err;
    EXPECT_TRUE(has(shown.out, "\"frames\": 16384")) << shown.out;

    leaveTake("again");
    TempDir card;
    // 20000 frames fill two blocks of 8192 and leave 3616 over, so a recording from this card adds
    // 16384 frames.
    writeFile(card.file("in.wav"), waveBytes(pattern(20000, true), true, 48000));
    // The one answer serves every question of the run: it declines the interrupted take first and
    // then the saving of the new one.
    ToolRun refused =
        tool({"--card=file:" + card.path() + ",clock=step", "--answer=no", "record", dir.file("again.cut")});
    EXPECT_TRUE(has(refused.err, "a recording was interrupted")) << refused.err;
    EXPECT_FALSE(has(refused.err, "does not fit")) << refused.err;
    EXPECT_FALSE(fileExists(dir.file("again.tds"))) << "given back, and the new take refused at the save question";
    // The refused run removed the data file, so the interrupted take has to be laid down again
    // before it can be kept.
    leaveTake("again");
    ToolRun recorded =
        tool({"--card=file:" + card.path() + ",clock=step", "--answer=yes", "record", dir.file("again.cut")});
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    EXPECT_TRUE(has(recorded.out, "\"frames\": 32768")) << recorded.out; // the kept take and two new blocks
}

TEST_F(SafeWritingTest, AWriterRefusedByAnotherProgramsLockExitsWithItsMessage)
{
    writeFile(dir.file("m.wav"), waveBytes(pattern(20000, true), true, 48000));
    ASSERT_EQ(tool({"wave", "import", dir.file("m.wav"), dir.file("m.cut")}).status, 0);
    const std::string before = readFile(dir.file("m.cut"));
    // Another program holds the sample's lock for longer than a writer waits.
    const int fd = ::open(kelvane::lockPathOf(dir.file("m.cut")).c_str(), O_RDWR | O_CREAT, 0644);
    // The lock stays with this open descriptor until it is closed, so it is held for the whole of
    // the refused run. A failed open also ends the test here, since flock rejects a descriptor of
    // -1.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    ToolRun refused = tool({"cut", "write", dir.file("m.cut"), dir.file("m.cut")});
    ::close(fd);
    EXPECT_EQ(refused.status, 1);
    // The doubled backslash matches a literal backslash and n, as the line break appears escaped
    // in the tool's error output.
    EXPECT_TRUE(
        has(refused.err, dir.file("m.cut") + " is being written by another program !\\nPlease try again later."))
        << refused.err;
    EXPECT_EQ(readFile(dir.file("m.cut")), before);
    // The same command succeeds once the descriptor is closed, which shows that the lock alone
    // caused the refusal.
    EXPECT_EQ(tool({"cut", "write", dir.file("m.cut"), dir.file("m.cut")}).status, 0);
}
