/*
 * Checks the conversion between gains and decibel levels, and the table of gains that
 * loadDecibelTable takes from dbhash.tab or calculates. The table lives in block, a buffer owned
 * by the fixture, and tests look both there and at the file in a temporary home. An entry of -1
 * isn't known yet; fromLevelCached computes it when asked and stores it. Answers to boxes and
 * faults in reading or writing are set up just before the load they are meant for.
 */
#include "script/volume_list.h"

#include "platform/file_io.h"
#include "platform/instance.h"
#include "tests/test_support.h"

#include <filesystem>
#include <vector>

namespace kelvane {
namespace {

using test::fileExists;
using test::readFile;
using test::writeFile;

const char* const missingQuestion =
    "dB hashing file does not exist.\nCalculating will take about \n4 minutes without a coprocessor.\nCalculate now ?";
// Asked when the file is there but has the wrong size or wrong contents, or can't be read to its
// end.
const char* const corruptedQuestion =
    "dB hashing file is corrupted.\nRecalculating will take about \n4 minutes without a coprocessor.\nCalculate "
    "now ?";

// The file as it should be: every level's gain, 16-bit little-endian.
std::string expectedFile()
{
    // Entries go upwards from minimumLevel, low byte first whatever the machine's own order: a
    // gain of 4096, 0x1000, becomes the bytes 00 10.
    std::string bytes;
    for (int i = 0; i < decibelFileEntries; ++i) {
        auto v = static_cast<std::uint16_t>(fromLevel(i + minimumLevel));
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>(v >> 8);
    }
    return bytes;
}

// A file of the right size whose entry i is i % 20000, so that a test can
// tell entries read from it from entries computed.
std::string markedFile()
{
    std::string bytes;
    for (int i = 0; i < decibelFileEntries; ++i) {
        // The remainder stays within 0 to 19999, so it fits a signed 16-bit entry and can't be
        // mistaken for the -1 of an unknown one.
        auto v = static_cast<std::uint16_t>(i % 20000);
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>(v >> 8);
    }
    return bytes;
}

class DecibelTable : public test::ScriptedTest {
protected:
    FreshInstance<DecibelTableState> decibels;
    FreshInstance<FileFaultState> faults;

    std::string tablePath() const { return dir.file("dbhash.tab"); }
    void load() { loadDecibelTable(dir.path(), block.data()); }
    // Looks at the whole block, including the last entry, which the file doesn't hold.
    bool isComplete() const
    {
        for (int i = 0; i < decibelTableEntries; ++i)
            if (block[i] != fromLevel(i + minimumLevel))
                return false;
        return true;
    }
    // Gains run from 0 to 32767, which leaves -1 free to mean "not computed yet".
    int uncomputedEntries() const
    {
        int n = 0;
        for (auto v : block)
            n += v == -1;
        return n;
    }
    // Nothing but dbhash.tab may be left in the home: no temporary files.
    std::vector<std::string> homeEntries() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        return names;
    }

    // Starts at 0 and not at -1, so that counting the -1 entries shows what load did. The table
    // works in this very memory, so block must not be reallocated while it is loaded; assign with
    // the same size keeps it in place.
    std::vector<std::int16_t> block = std::vector<std::int16_t>(decibelTableEntries, 0);
};

TEST(DecibelConversion, LevelsAndGains)
{
    struct Case {
        std::int32_t gain;
        std::int32_t level;
    };
    // Levels are thousandths of a decibel relative to a gain of 8192. Half of that, 4096, is 20 *
    // log10(0.5) = -6.0206 dB, cut to -6020; ten times it, 81920, is 20000. Zero and negative
    // gains have no logarithm and get the lowest level, which gain 1 gets too.
    for (Case c : {Case{8192, 0},
                   {4096, -6020},
                   {16384, 6020},
                   {0, -78267},
                   {-5, -78267},
                   {1, -78267},
                   {81920, 20000},
                   {32767, 12040}})
        EXPECT_EQ(toLevel(c.gain), c.level) << "gain " << c.gain;
    // The way back isn't exact: gain 32767 gives level 12040, and level 12040 gives 32763. At the
    // bottom, -78267 and below mean silence, while one step higher gives 1.
    for (Case c : {Case{8192, 0}, {4096, -6020}, {32763, 12040}, {32767, 12041}, {0, -78267}, {0, -90000}, {1, -78266}})
        EXPECT_EQ(fromLevel(c.level), c.gain) << "level " << c.level;
}

TEST_F(DecibelTable, CachedConversionMatchesTheExactOneAndFillsEntriesOnDemand)
{
    ui.answer(BoxAnswer::no);
    load();
    ASSERT_EQ(uncomputedEntries(), decibelTableEntries);

    EXPECT_EQ(fromLevelCached(-6020), 4096);
    // The index is the level minus minimumLevel; the request above has stored its result there.
    EXPECT_EQ(block[-6020 - minimumLevel], 4096);
    EXPECT_EQ(fromLevelCached(12041), 32767);
    // Levels past either end are clamped to 32767 or 0 and never index outside block.
    EXPECT_EQ(fromLevelCached(50000), 32767);
    EXPECT_EQ(fromLevelCached(-78267), 0);
    EXPECT_EQ(fromLevelCached(-100000), 0);
    for (std::int32_t level = minimumLevel; level <= maximumTableLevel - 1; level += 7)
        ASSERT_EQ(fromLevelCached(level), fromLevel(level)) << level;
    // A second pass comes from the table.
    block[100] = 1234;
    EXPECT_EQ(fromLevelCached(100 + minimumLevel), 1234);
}

TEST_F(DecibelTable, WithoutMemoryWarnsAndConvertsExactly)
{
    // Null stands for a failed allocation: there is a warning but no question and no file, and
    // fromLevelCached still gives the right gains.
    loadDecibelTable(dir.path(), nullptr);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].request.caption, "Warning !");
    EXPECT_EQ(ui.boxes[0].request.text, "Not enough memory for dB hashing table,\n I will use slow calculation ...");
    EXPECT_EQ(fromLevelCached(-6020), 4096);
    EXPECT_EQ(fromLevelCached(12040), 32763);
    EXPECT_FALSE(fileExists(tablePath()));
}

TEST_F(DecibelTable, MissingFileDeclinedLeavesTheTableToBeFilledOnDemand)
{
    ui.answer(BoxAnswer::no);
    load();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].request.caption, "Question !");
    EXPECT_EQ(ui.boxes[0].request.text, missingQuestion);
    EXPECT_EQ(uncomputedEntries(), decibelTableEntries);
    EXPECT_FALSE(fileExists(tablePath()));
}

TEST_F(DecibelTable, MissingFileAcceptedIsCalculatedAndWritten)
{
    ui.answer(BoxAnswer::yes);
    load();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].request.text, missingQuestion);
    EXPECT_TRUE(isComplete());
    EXPECT_EQ(block[decibelTableEntries - 1], 32767);
    const std::string bytes = readFile(tablePath());
    // 180616 bytes are 90308 entries of two bytes. The table has one more, for level 12041, which
    // is calculated but not written.
    EXPECT_EQ(bytes.size(), 180616u);
    EXPECT_EQ(bytes, expectedFile());
    EXPECT_EQ(homeEntries(), std::vector<std::string>{"dbhash.tab"});

    // The next start reads it without a question.
    ui.boxes.clear();
    // Zeroed so that the gains checked below must come from the file.
    block.assign(decibelTableEntries, 0);
    load();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(block[-6020 - minimumLevel], 4096);
    EXPECT_EQ(block[decibelFileEntries - 1], 32763);
    EXPECT_EQ(block[decibelTableEntries - 1], -1); // not in the file, computed when asked
}

TEST_F(DecibelTable, ExistingFileIsReadAsItStands)
{
    // Found whatever the case of its name.
    for (const char* name : {"dbhash.tab", "DBHASH.TAB"}) {
        SCOPED_TRACE(name);
        test::TempDir home;
        writeFile(home.file(name), expectedFile());
        block.assign(decibelTableEntries, 0);
        // The home is given with a trailing slash here and without one elsewhere; both must work.
        loadDecibelTable(home.path() + "/", block.data());
        EXPECT_TRUE(ui.boxes.empty());
        // Every entry of the file is there at once; the one beyond it is
        // computed when asked.
        for (int i : {0, 1, 20001, decibelFileEntries - 1})
            EXPECT_EQ(block[i], fromLevel(i + minimumLevel)) << i;
        EXPECT_EQ(block[decibelTableEntries - 1], -1);
        // Drops the table so that the next round starts without one.
        freeDecibelTable();
    }
}

TEST_F(DecibelTable, WrongSizeIsCorrupted)
{
    struct Case {
        std::size_t size;
        BoxAnswer answer;
    };
    // The right size is 180616, so the first two are one entry too long and one too short. After a
    // no, nothing from the file is used and it stays as it is; after a yes, it is replaced.
    for (Case c : {Case{180618, BoxAnswer::no},
                   {180614, BoxAnswer::no},
                   {0, BoxAnswer::no},
                   {180618, BoxAnswer::yes},
                   {1000, BoxAnswer::yes}}) {
        SCOPED_TRACE(c.size);
        ui.boxes.clear();
        std::string bytes = markedFile();
        bytes.resize(c.size, '\x01');
        writeFile(tablePath(), bytes);
        ui.answer(c.answer);
        load();
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].request.caption, "Question !");
        EXPECT_EQ(ui.boxes[0].request.text, corruptedQuestion);
        if (c.answer == BoxAnswer::no) {
            EXPECT_EQ(uncomputedEntries(), decibelTableEntries);
            EXPECT_EQ(readFile(tablePath()), bytes);
        } else {
            EXPECT_TRUE(isComplete());
            EXPECT_EQ(readFile(tablePath()), expectedFile());
        }
        freeDecibelTable();
    }
}

TEST_F(DecibelTable, AFileOfTheRightSizeThatIsNoTableIsCorrupted)
{
    // Bytes of 0x11 (a gain of 4369 for every level); entries that fall
    // somewhere; one checked entry one off.
    std::string falling = expectedFile();
    // Gains don't fall as the level rises, so a 0 this far up breaks the order. Entries take two
    // bytes, hence the doubled index.
    falling[2 * 50000] = 0;
    falling[2 * 50000 + 1] = 0;
    std::string offByOne = expectedFile();
    // Raises the low byte of one entry by 1. The size is still right and the value plausible, so
    // only a comparison with the exact gain shows it.
    offByOne[2 * (1 + 40 * decibelCheckStride)] += 1;
    for (const std::string& bytes :
         {std::string(static_cast<std::size_t>(decibelFileSize), '\x11'), falling, offByOne}) {
        for (BoxAnswer answer : {BoxAnswer::no, BoxAnswer::yes}) {
            ui.boxes.clear();
            // Written anew each round, because a yes replaces it.
            writeFile(tablePath(), bytes);
            ui.answer(answer);
            load();
            ASSERT_EQ(ui.boxes.size(), 1u);
            EXPECT_EQ(ui.boxes[0].request.text, corruptedQuestion);
            if (answer == BoxAnswer::no)
                EXPECT_EQ(uncomputedEntries(), decibelTableEntries);
            else
                EXPECT_EQ(readFile(tablePath()), expectedFile());
            // Whatever the answer, no gain from the refused file may remain: the 0x11 file would
            // give 4369 here, where 819 is right.
            EXPECT_EQ(fromLevelCached(-20000), fromLevel(-20000));
            freeDecibelTable();
        }
    }
}

TEST_F(DecibelTable, ShortReadDeclinedKeepsWhatWasRead)
{
    writeFile(tablePath(), markedFile());
    setDecibelReadFault(2); // the second piece of 16384 bytes comes back half full
    ui.answer(BoxAnswer::no);
    load();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].request.text, corruptedQuestion);
    // Counted in entries: a full piece holds 16384 / 2 = 8192 and half a piece 4096, so 12288 were
    // read. They stay in block as they came, and the rest is -1.
    const int read = 8192 + 4096;
    EXPECT_EQ(block[read - 1], (read - 1) % 20000);
    EXPECT_EQ(block[read], -1);
    EXPECT_EQ(uncomputedEntries(), decibelTableEntries - read);
    EXPECT_EQ(fromLevelCached(read + minimumLevel), fromLevel(read + minimumLevel));
}

TEST_F(DecibelTable, ShortReadAcceptedRecalculates)
{
    writeFile(tablePath(), markedFile());
    // Eleven full pieces of 16384 bytes make 180224, which leaves 392 for the twelfth.
    setDecibelReadFault(12); // the last, short piece
    ui.answer(BoxAnswer::yes);
    load();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].request.text, corruptedQuestion);
    EXPECT_TRUE(isComplete());
    EXPECT_EQ(readFile(tablePath()), expectedFile());
}

TEST_F(DecibelTable, WriteFailuresSayTheDiskIsFullAndKeepTheTable)
{
    struct Case {
        const char* what;
        FileFaults faults;
    };
    // The file is also written in twelve pieces, so 5 is a middle write and 12 the last.
    const Case cases[] = {
        {"cannot create", {.failCreate = true}},      {"first write fails", {.failWriteAt = 1}},
        {"a middle write fails", {.failWriteAt = 5}}, {"the last write comes short", {.shortWriteAt = 12}},
        {"the rename fails", {.failRename = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui.boxes.clear();
        setFileFaults(c.faults);
        ui.answer(BoxAnswer::yes);
        load();
        clearFileFaults();
        ASSERT_EQ(ui.boxes.size(), 2u);
        // A failed round leaves no file behind, so the next one is asked about a missing file
        // again.
        EXPECT_EQ(ui.boxes[0].request.text, missingQuestion);
        EXPECT_EQ(ui.boxes[1].request.caption, "Warning !");
        EXPECT_EQ(ui.boxes[1].request.text, "Disk is full !");
        // Only the file is lost; the calculated gains stay usable in memory.
        EXPECT_TRUE(isComplete());
        EXPECT_TRUE(homeEntries().empty()) << "no file, not even a temporary one, is left";
        freeDecibelTable();
    }
}

TEST_F(DecibelTable, FailedRewriteLeavesTheOldFile)
{
    // Five bytes are the wrong size, so the yes starts a rewrite, whose third write fails. The old
    // file survives because the new one takes its place only once it is complete.
    writeFile(tablePath(), "short");
    setFileFaults({.failWriteAt = 3});
    ui.answer(BoxAnswer::yes);
    load();
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[1].request.text, "Disk is full !");
    EXPECT_EQ(readFile(tablePath()), "short");
    EXPECT_EQ(homeEntries(), std::vector<std::string>{"dbhash.tab"});
}

} // namespace
} // namespace kelvane
