/*
 * Checks the platform layer against real files and captured output: resolving a path without
 * regard to case, replacing a file in one step under a lock, printing from the console interface
 * and dumping Json. Tests that write files do so in a TempDir, so the entries of a whole folder
 * can be compared at the end. Faults are set and cleared around single writes, and another
 * program's writer is imitated by a second descriptor on the lock file. The console tests print to
 * a memory stream and read its text only after closing it.
 */
#include "platform/console_ui.h"
#include "platform/file_io.h"
#include "platform/instance.h"
#include "platform/json.h"
#include "tests/test_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

using namespace kelvane;
using namespace kelvane::test;

TEST(FileIo, OpensAPathIgnoringCaseWhenTheExactNameIsMissing)
{
    TempDir dir;
    ::mkdir(dir.file("Songs").c_str(), 0755);
    writeFile(dir.file("Songs/Take1.TDS"), "data");
    EXPECT_EQ(resolvePath(dir.file("Songs/Take1.TDS")), dir.file("Songs/Take1.TDS"));
    // Folder and file name both differ in case, so each part of the path has to be matched against
    // the names on disk.
    EXPECT_EQ(resolvePath(dir.file("songs/take1.tds")), dir.file("Songs/Take1.TDS"));
    // openFile has to resolve the name itself: where the file system tells case apart, a plain
    // fopen of this path would fail.
    std::FILE* f = openFile(dir.file("SONGS/take1.tds"), "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // A name with no match at all stays as asked (for creating it).
    EXPECT_EQ(resolvePath(dir.file("songs/new.cut")), dir.file("Songs/new.cut"));
}

TEST(FileIo, TheRememberedNamesOfAFolderFollowItsChanges)
{
    TempDir dir;
    writeFile(dir.file("Take1.TDS"), "data");
    // A folder last changed long ago, whose names are remembered once read.
    const timespec longAgo[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.path().c_str(), longAgo, 0), 0);
    EXPECT_EQ(resolvePath(dir.file("take1.tds")), dir.file("Take1.TDS"));
    EXPECT_EQ(resolvePath(dir.file("take2.tds")), dir.file("take2.tds"));
    // Renamed, added and removed names are found as they are now.
    ASSERT_EQ(std::rename(dir.file("Take1.TDS").c_str(), dir.file("TAKE1.tds").c_str()), 0);
    writeFile(dir.file("Take2.TDS"), "data");
    EXPECT_EQ(resolvePath(dir.file("take1.tds")), dir.file("TAKE1.tds"));
    EXPECT_EQ(resolvePath(dir.file("take2.tds")), dir.file("Take2.TDS"));
    // The folder now bears the same time as when take2.tds was first looked up and not found.
    // Names remembered under that time alone would give take2.tds again, although Take2.TDS has
    // been added since.
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.path().c_str(), longAgo, 0), 0);
    EXPECT_EQ(resolvePath(dir.file("take2.tds")), dir.file("Take2.TDS"));
    // Removing an entry moves the folder's time to now, so names remembered for the old time no
    // longer hold.
    std::remove(dir.file("Take2.TDS").c_str());
    EXPECT_EQ(resolvePath(dir.file("take2.tds")), dir.file("take2.tds"));
}

TEST(FileIo, AtomicWritesReplaceOnlyWhenComplete)
{
    TempDir dir;
    std::string path = dir.file("a.cut");
    writeFile(path, "old");
    ::chmod(path.c_str(), 0640);

    // Each fault breaks the write at another point: a write that fails, a write cut short, the
    // final rename, and the creation of the file. The old content survives as long as nothing
    // touches the path itself before the rename.
    const FileFaults faults[] = {{.failWriteAt = 1}, {.shortWriteAt = 1}, {.failRename = true}, {.failCreate = true}};
    for (const auto& fault : faults) {
        setFileFaults(fault);
        EXPECT_FALSE(writeFileAtomically(path, "new content"));
        clearFileFaults();
        EXPECT_EQ(readFile(path), "old");
    }
    EXPECT_TRUE(writeFileAtomically(path, "new content"));
    EXPECT_EQ(readFile(path), "new content");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The new content arrives as another file renamed over the path, so the mode 0640 set above
    // has to be carried over to it.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // No temporary files are left behind.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

namespace {

// A set, because directory iteration has no fixed order; names starting with a dot are included.
std::set<std::string> entriesOf(const std::string& folder)
{
    std::set<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// Another program's lock on `path`: a descriptor of our own on its lock file.
struct ForeignLock {
    explicit ForeignLock(const std::string& path)
    {
        // flock ties a lock to the open file description, not to the process, so this second open
        // conflicts with a writer in this process just as another program's would.
        fd = ::open(lockPathOf(path).c_str(), O_RDWR | O_CREAT, 0644);
        ::flock(fd, LOCK_EX);
    }
    // Closing the only descriptor drops the lock but leaves the lock file on disk.
    ~ForeignLock() { ::close(fd); }
    int fd;
};

} // namespace

TEST(FileIo, PathsAreStoredAbsoluteAndReadAgainstTheirFile)
{
    char* cwd = ::getcwd(nullptr, 0);
    const std::string here = cwd;
    std::free(cwd);
    EXPECT_EQ(absolutePath("sub/x.cut"), here + "/sub/x.cut");
    EXPECT_EQ(absolutePath("./x.cut"), here + "/x.cut");
    EXPECT_EQ(absolutePath("/a/b.cut"), "/a/b.cut");
    EXPECT_EQ(absolutePath(""), "");
    EXPECT_EQ(pathAgainst("/songs/sub", "x.tds"), "/songs/sub/x.tds");
    EXPECT_EQ(pathAgainst("/songs/sub", "./x.tds"), "/songs/sub/x.tds");
    EXPECT_EQ(pathAgainst("/songs/sub", "/else/x.tds"), "/else/x.tds");
    // A relative folder is itself taken against the working folder first, so the result is
    // absolute here too.
    EXPECT_EQ(pathAgainst("sub", "x.tds"), here + "/sub/x.tds");
}

TEST(FileIo, APathLosesOnlyTheExtensionOfItsLastName)
{
    // Only the last extension goes, so c.d.cut becomes c.d, and the dot in /songs.old does not
    // count because it stands before the last slash.
    for (const auto& [path, without] :
         {std::pair{"/songs/take.cut", "/songs/take"}, std::pair{"a.b/c.d.cut", "a.b/c.d"},
          std::pair{"/songs.old/take", "/songs.old/take"}, std::pair{"take", "take"}})
        EXPECT_EQ(pathWithoutExtension(path), without) << path;
}

TEST(FileIo, ASecondWriterWaitsAndIsThenRefused)
{
    TempDir dir;
    ScriptedUserInterface ui;
    ScopedUserInterface installed(ui);
    const std::string path = dir.file("a.arg");
    writeFile(path, "old");
    FreshInstance<WriteLockWait> wait;
    wait.record().milliseconds = 50;
    {
        ForeignLock other(path);
        EXPECT_FALSE(writeFileAtomically(path, "new"));
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].request.text, path + " is being written by another program !\nPlease try again later.");
        EXPECT_EQ(readFile(path), "old");
    }
    // This program's own lock is taken again by its writers.
    {
        // writeFileAtomically needs the same lock inside this scope. Locking a new descriptor
        // without noticing that the program already holds the lock would make it wait for itself.
        // Its release must also leave the lock file in place for the outer holder.
        WriteLock operation(path);
        ASSERT_TRUE(operation.held());
        EXPECT_TRUE(WriteLock::heldHere(path));
        EXPECT_TRUE(writeFileAtomically(path, "new"));
        EXPECT_TRUE(fileExists(lockPathOf(path)));
    }
    EXPECT_EQ(readFile(path), "new");
    // The last holder removes the lock file.
    EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"a.arg"});
}

TEST(FileIo, StaleFilesOfTheProgramsOwnNamingGoWhenTheFolderIsWritten)
{
    TempDir dir;
    const std::set<std::string> stale = {".take.tds.Ab3xZ9", ".take.tds.old.Q1w2E3", ".song.arg.lock", ".x.cut.k9K9k9",
                                         ".y.cut.take.saved"};
    // Near misses of the stale names: .x.cut.abc has too short an ending, x.cut.Ab3xZ9 lacks the
    // leading dot, and .bashrc.abcdef has six characters at its end but no file type of the
    // program before them. .x.cut.take.saved stays while .y.cut.take.saved goes; what differs is
    // that .x.cut.take stands beside the first.
    const std::set<std::string> foreign = {".bashrc.abcdef",    ".x.cut.abc",   "notes.txt",      ".x.cut.take",
                                           ".x.cut.take.saved", "x.cut.Ab3xZ9", ".set.key.append"};
    for (const auto& name : stale)
        writeFile(dir.file(name), "left by a killed writer");
    for (const auto& name : foreign)
        writeFile(dir.file(name), "not ours to remove");
    // A live writer's temporary file and lock stay.
    TempFile live(dir.file("live.cut"));
    ASSERT_GE(live.fd(), 0);
    // By name this lock file is like the stale .song.arg.lock; only the lock held on it tells them
    // apart.
    ForeignLock held(dir.file("busy.key"));

    // Writing one file clears the leftovers of other names in the folder as well.
    ASSERT_TRUE(writeFileAtomically(dir.file("other.cut"), "text"));
    std::set<std::string> expected = foreign;
    expected.insert({"other.cut", live.path().substr(live.path().rfind('/') + 1), ".busy.key.lock"});
    EXPECT_EQ(entriesOf(dir.path()), expected);
}

TEST(ConsoleUserInterface, WritesBoxAndStatusLines)
{
    char* buf = nullptr;
    std::size_t size = 0;
    // buf and size are reliable only after a flush or close, and the buffer is the caller's to
    // free. The interfaces live in an inner scope so that they are gone before the stream is
    // closed.
    std::FILE* out = open_memstream(&buf, &size);
    {
        ConsoleUserInterface ui(false, false, out);
        EXPECT_EQ(ui.showBox({"Question !", "Add \"x\" ?\nnow", BoxIcon::hand, BoxButtons::yesNo}), BoxAnswer::no);
        EXPECT_EQ(ui.showBox({"Fatal Error", "t", BoxIcon::hand, BoxButtons::retryCancel}), BoxAnswer::cancel);
        ui.showStatus("Mixing 5%");
        ConsoleUserInterface yes(true, true, out);
        EXPECT_EQ(yes.showBox({"Q", "t", BoxIcon::hand, BoxButtons::okCancel}), BoxAnswer::ok);
        // Even the interface that answers ok elsewhere cancels a retry box.
        EXPECT_EQ(yes.showBox({"Q", "t", BoxIcon::hand, BoxButtons::retryCancel}), BoxAnswer::cancel);
        yes.showStatus("hidden");
    }
    std::fclose(out);
    std::string text(buf, size);
    std::free(buf);
    EXPECT_EQ(text,
              "box {\"caption\": \"Question !\", \"text\": \"Add \\\"x\\\" ?\\nnow\", \"answer\": \"no\"}\n"
              "box {\"caption\": \"Fatal Error\", \"text\": \"t\", \"answer\": \"cancel\"}\n"
              "status \"Mixing 5%\"\n"
              "box {\"caption\": \"Q\", \"text\": \"t\", \"answer\": \"ok\"}\n"
              "box {\"caption\": \"Q\", \"text\": \"t\", \"answer\": \"cancel\"}\n");
}

TEST(ConsoleUserInterface, ShowsLongWorkInAFewLinesOrOneLineOnATerminal)
{
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "not a terminal");
        char* buf = nullptr;
        std::size_t size = 0;
        std::FILE* out = open_memstream(&buf, &size);
        {
            // The last argument states whether the output counts as a terminal, since a memory
            // stream never is one.
            ConsoleUserInterface ui(false, false, out, terminal ? 1 : 0);
            for (int p = 0; p <= 100; ++p)
                ui.showProgress("Importing wave file", p);
            // The two spellings alternate, yet count as one running message: off a terminal only
            // the first, from i = 0, is printed.
            for (int i = 0; i < 190; ++i)
                ui.showStatus(i % 2 ? "Playing..." : "Playing ...");
            ui.showStatus("Ready.");
        }
        std::fclose(out);
        std::string text(buf, size);
        std::free(buf);
        if (!terminal) {
            EXPECT_EQ(text,
                      "status \"Importing wave file 0 %\"\nstatus \"Importing wave file 25 %\"\n"
                      "status \"Importing wave file 50 %\"\nstatus \"Importing wave file 75 %\"\n"
                      "status \"Importing wave file 100 %\"\nstatus \"Playing ...\"\nstatus \"Ready.\"\n");
        } else {
            // The bar line, the play line redrawn, then the status.
            EXPECT_NE(text.find("\rImporting wave file [###############...............] 50 %\033[K"),
                      std::string::npos);
            // The four line ends close the progress bar, the first play status, the redrawn play
            // line and the Ready status.
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
            EXPECT_NE(text.find("status \"Playing ...\"\n\rPlaying...\033[K"), std::string::npos);
            EXPECT_NE(text.find("\nstatus \"Ready.\"\n"), std::string::npos);
        }
    }
}

TEST(Json, DumpsNestedValuesInOrder)
{
    Json doc = Json::object();
    // b is added before a and must be dumped first: keys keep the order of insertion, not of the
    // alphabet.
    doc["b"] = 1;
    doc["a"] = Json::array();
    doc["a"].push("x\ty");
    doc["a"].push(Json());
    doc["c"] = true;
    EXPECT_EQ(doc.dump(), "{\"b\": 1, \"a\": [\"x\\ty\", null], \"c\": true}");
    // The argument is the indent per level, so the array's items stand two spaces in.
    EXPECT_EQ(doc.dump(1), "{\n \"b\": 1,\n \"a\": [\n  \"x\\ty\",\n  null\n ],\n \"c\": true\n}");
}
