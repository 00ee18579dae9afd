/*
 * Checks how the settings file is read and rewritten, and how the engine starts and shuts down.
 * The settings tests put a file into a temporary directory, call readSettings or writeSettings,
 * which return 1 or 0, and compare the shared settings() record and the file's bytes. The start-up
 * tests run on the null card with a chosen amount of lockable memory, then check the buffers, the
 * locked-block count, the reset state and the boxes shown. Both fixtures hold Fresh members that
 * give a test its own copy of the shared records, so no test depends on another's leftovers.
 */
#include "arrangement/settings.h"

#include "arrangement/engine_globals.h"
#include "arrangement/locked_memory.h"
#include "arrangement/startup.h"
#include "card/card.h"
#include "driver/driver_link.h"
#include "driver/vortan.h"
#include "midi/midi_input.h"
#include "midi/song_settings.h"
#include "platform/file_io.h"
#include "platform/instance.h"
#include "script/volume_list.h"
#include "tests/test_support.h"

#include <cstdint>
#include <string>

namespace kelvane {
namespace {

// The 17 lines as the writer puts them for the defaults, a line end before each.
const std::string defaultLines = "\nARRANGER HD CROSS SAMPLES=1"
                                 "\nARRANGER HD SMOOTH CUTS=1"
                                 "\nARRANGER HD CLIP OVERS=1"
                                 "\nARRANGER HD IGNORE VOL=0"
                                 "\nARRANGER MIX CROSS SAMPLES=1"
                                 "\nARRANGER MIX CLIP OVERS=1"
                                 "\nARRANGER MIX WARN OVERS=0"
                                 "\nARRANGER MIX SMOOTH CUTS=1"
                                 "\nCUTTER STANDARD SMOOTH CUTS=1"
                                 "\nCUTTER STANDARD DISPLAY=1"
                                 "\nCUTTER STANDARD IGNORE VOL=0"
                                 "\nCUTTER STANDARD CLIP OVERS=1"
                                 "\nCUTTER LOOP SMOOTH CUTS=1"
                                 "\nCUTTER LOOP WARN OVERS=0"
                                 "\nCUTTER LOOP CLIP OVERS=1"
                                 "\nARRANGER HD SYNC=0"
                                 "\nARRANGER MIX SYNC=0";

class SettingsTest : public test::ScriptedTest {
protected:
    FreshInstance<Settings> settings_; // this test's own settings, the defaults
    // Faults set by a test go away with it, which is why the failing-rename test below does not
    // clear its own.
    FreshInstance<FileFaultState> fileFaults_;
    std::string settingsFile() const { return dir.file("default.kvx"); }
};

TEST_F(SettingsTest, MissingFileIsNeitherReadNorCreated)
{
    // Sync is off by default, so a read that fell back to the defaults would turn this off again
    // and be noticed.
    settings().hdSync = true;
    EXPECT_EQ(readSettings(dir.path()), 0);
    EXPECT_TRUE(settings().hdSync);
    EXPECT_EQ(writeSettings(dir.path()), 0);
    EXPECT_FALSE(test::fileExists(settingsFile()));
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(SettingsTest, WritesTheFirstLineAndTheSeventeenLinesExactly)
{
    test::writeFile(settingsFile(), "/home/me/songs/live.arg");
    ASSERT_EQ(writeSettings(dir.path()), 1);
    EXPECT_EQ(test::readFile(settingsFile()), "/home/me/songs/live.arg" + defaultLines);
    // peakSearch has no line among the seventeen, so it can only be checked in memory.
    EXPECT_EQ(settings().peakSearch, 2);

    // Written again over its own output: the same bytes, no blank line creeps in.
    ASSERT_EQ(writeSettings(dir.path()), 1);
    EXPECT_EQ(test::readFile(settingsFile()), "/home/me/songs/live.arg" + defaultLines);
}

TEST_F(SettingsTest, RewriteKeepsALongFirstLineWholeAndDropsOldTrailingLines)
{
    // The first line comes to 405 characters and has to survive whole, as it names the
    // arrangement. Nothing else of the old file is carried over: lines with unknown keys disappear
    // in the rewrite.
    std::string longPath = "/" + std::string(400, 'x') + ".arg";
    test::writeFile(settingsFile(), longPath + "\nOLD LINE=1\nANOTHER=0\nAND MORE TEXT THAN BEFORE\n\n\n");
    ASSERT_EQ(writeSettings(dir.path()), 1);
    EXPECT_EQ(test::readFile(settingsFile()), longPath + defaultLines);
}

TEST_F(SettingsTest, ReadsKeysExactlyAndSkipsTheRest)
{
    test::writeFile(settingsFile(),
                    "ARRANGER HD CLIP OVERS=0\n" // the first line is the arrangement, never a setting
                    "ARRANGER HD SYNC=1\n"
                    "arranger mix sync=1\n"           // keys are case-sensitive
                    " ARRANGER MIX CROSS SAMPLES=0\n" // and compared from the first character
                    "CUTTER LOOP WARN OVERS=2\n"      // any number counts
                    "CUTTER STANDARD DISPLAY=0 ; trailing text\r\n"
                    "CUTTER STANDARD IGNORE VOL\n" // no "=": skipped
                    "UNKNOWN KEY=1\n"
                    "ARRANGER HD IGNORE VOL= 1\n"
                    "CUTTER LOOP CLIP OVERS=-3");
    EXPECT_EQ(readSettings(dir.path()), 1);
    // Skipped lines leave a field at its default, and the values in the file are chosen to show
    // it: had the first line counted, hdClipOvers would be off; had the lower-case key matched,
    // mixSync would be on.
    const Settings& s = settings();
    EXPECT_TRUE(s.hdClipOvers);
    EXPECT_TRUE(s.hdSync);
    EXPECT_FALSE(s.mixSync);
    EXPECT_TRUE(s.mixCrossSamples);
    EXPECT_TRUE(s.loopWarnOvers); // any number but 0 is on
    EXPECT_FALSE(s.cutDisplay);
    EXPECT_FALSE(s.cutIgnoreVol);
    EXPECT_TRUE(s.hdIgnoreVol);
    EXPECT_TRUE(s.loopClipOvers);

    // Written back, every value that is not 0 becomes "1".
    ASSERT_EQ(writeSettings(dir.path()), 1);
    std::string written = test::readFile(settingsFile());
    // The first line is copied back as it stood, even though it looks like a setting; the real HD
    // CLIP OVERS line follows among the seventeen.
    EXPECT_EQ(written.substr(0, written.find('\n')), "ARRANGER HD CLIP OVERS=0");
    EXPECT_NE(written.find("\nCUTTER LOOP WARN OVERS=1\n"), std::string::npos);
    EXPECT_NE(written.find("\nCUTTER LOOP CLIP OVERS=1\n"), std::string::npos);
    EXPECT_NE(written.find("\nCUTTER STANDARD DISPLAY=0\n"), std::string::npos);
}

TEST_F(SettingsTest, EveryFieldSurvivesWriteAndRead)
{
    test::writeFile(settingsFile(), "/songs/a.arg\n");
    Settings flipped;
    // Nothing ties this list to the struct or to the file's keys, so a new on/off setting has to
    // be added here by hand to be covered.
    bool Settings::*fields[] = {
        &Settings::hdCrossSamples, &Settings::hdSmoothCuts,    &Settings::hdClipOvers,    &Settings::hdIgnoreVol,
        &Settings::hdSync,         &Settings::mixCrossSamples, &Settings::mixClipOvers,   &Settings::mixWarnOvers,
        &Settings::mixSmoothCuts,  &Settings::mixSync,         &Settings::cutSmoothCuts,  &Settings::cutDisplay,
        &Settings::cutIgnoreVol,   &Settings::cutClipOvers,    &Settings::loopSmoothCuts, &Settings::loopWarnOvers,
        &Settings::loopClipOvers,
    };
    // Every field ends up different from its default, so one that is not written or not read comes
    // back with the wrong value.
    for (auto f : fields)
        flipped.*f = !(flipped.*f);
    settings() = flipped;
    ASSERT_EQ(writeSettings(dir.path()), 1);
    // Without this reset the flipped values would still be in memory, and the comparison would
    // pass even if the read did nothing.
    settings() = Settings{};
    ASSERT_EQ(readSettings(dir.path()), 1);
    for (auto f : fields)
        EXPECT_EQ(settings().*f, flipped.*f);
}

TEST_F(SettingsTest, FileNamedInAnotherCaseIsReadAndRewrittenInPlace)
{
    test::writeFile(dir.file("DEFAULT.KVX"), "/songs/b.arg\nARRANGER MIX SYNC=1");
    EXPECT_EQ(readSettings(dir.path()), 1);
    EXPECT_TRUE(settings().mixSync);
    ASSERT_EQ(writeSettings(dir.path()), 1);
    // The writer has to reuse the name it found; on a case-sensitive file system a fixed
    // lower-case name would leave two settings files side by side.
    EXPECT_FALSE(test::fileExists(dir.file("default.kvx")));
    // MIX SYNC is the last line written and has no line end after it, so the search text has none
    // either.
    EXPECT_NE(test::readFile(dir.file("DEFAULT.KVX")).find("\nARRANGER MIX SYNC=1"), std::string::npos);
}

TEST_F(SettingsTest, FailedRewriteIsReportedAndLeavesTheOldFile)
{
    const std::string old = "/songs/c.arg\nARRANGER HD SYNC=1";
    test::writeFile(settingsFile(), old);
    FileFaults faults;
    // The new contents only replace the old file through the rename, so a failure there leaves the
    // old bytes untouched. The result is 0, as for an absent file, but this time a box tells the
    // user.
    faults.failRename = true;
    setFileFaults(faults);
    EXPECT_EQ(writeSettings(dir.path()), 0);
    EXPECT_EQ(test::readFile(settingsFile()), old);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].request.text, "Can't write the settings file " + settingsFile());
}

// ---------------------------------------------------------------------------
// Start-up and shut-down

constexpr std::int64_t MB = 1048576;
const char* const dbMissingQuestion =
    "dB hashing file does not exist.\nCalculating will take about \n4 minutes without a coprocessor.\nCalculate now ?";
const char* const lowMemoryWarning =
    "There are less than 1MB for ram operation !\n Slow computers may have speed problems now.\n Please make sure "
    "that there are 4MB free memory when starting Kelvane !";

class StartUpTest : public test::ScriptedTest {
protected:
    FreshEngineState freshEngine_;     // this test's own engine state, dropped with it
    FreshLockedMemory lockedMemory_;   // its own locked memory, released with it
    FreshInstance<SongSettings> song_; // its own song record
    StartUpTest()
    {
        std::string error;
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and can't
        // be used in a constructor.
        EXPECT_TRUE(selectCard("null", &error)) << error;
        clearCardFaults();
        VORTAN_MIDI_EXIT();
        *VORTAN_GET_CALLBACK_ADR() = VortanCallbacks{};
        // Fixes the size of the RAM area whatever machine runs the tests. A test that needs
        // another size overrides it again before startUp.
        overrideLockableMemory(5 * MB);
        engineState().requestedMemory = 0;
    }
    ~StartUpTest() override
    {
        // The destructor body runs before the members are destroyed, so shutDown still works on
        // this test's own engine state and locked memory.
        shutDown();
        freeDecibelTable();
        clearCardFaults();
        VORTAN_MIDI_EXIT();
        *VORTAN_GET_CALLBACK_ADR() = VortanCallbacks{};
    }
    bool shown(const std::string& text) const
    {
        for (const auto& b : ui.boxes)
            if (b.request.text == text)
                return true;
        return false;
    }
};

TEST_F(StartUpTest, AllocatesTheBuffersSetsTheCardUpAndResetsTheSharedState)
{
    SongSettings& song = songSettings();
    // Each value set here differs from the one expected after startUp, so a field the reset passes
    // over shows up below.
    song.mainnote = 1;
    song.subvol = 2;
    song.playmetro = 2;
    song.tempo = 90;
    song.playhots = 1;
    song.hotchan = 9;
    song.midisong = "/songs/x.mid";
    engineState().globalLocator = 777;
    engineState().remixNeeded = true;
    engineState().overlapTolerance = false;
    engineState().ramContentsState = ramContentsStale;
    midiChannel() = 5;

    ASSERT_EQ(startUp(dir.path()), 0);

    TransferArea first = transferBuffer(firstTransferBuffer), second = transferBuffer(secondTransferBuffer),
                 ram = transferBuffer(ramPlaybackArea);
    EXPECT_EQ(first.sizeBytes, 262144);
    EXPECT_EQ(second.sizeBytes, 262144);
    EXPECT_LT(first.address, second.address);
    const StartUpState& s = startUpState();
    EXPECT_EQ(s.transferDistance, static_cast<char*>(second.address) - static_cast<char*>(first.address));
    // 5 MB lockable: 4 MB granted, less 32768, in whole 64 KB pieces.
    EXPECT_EQ(ram.sizeBytes, 4128768);
    EXPECT_TRUE(ramAreaUsable());
    // Numbers outside the three areas give a null address instead of reading past the table.
    EXPECT_EQ(transferBuffer(3).address, nullptr);
    EXPECT_EQ(transferBuffer(-1).address, nullptr);
    EXPECT_NE(s.engineWork, nullptr);
    // The four quarters are one locked block cut at steps of 32768 bytes, so they add one to the
    // block count, not four.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(s.quarters[i], static_cast<char*>(s.quarterBlock) + i * 32768);
    EXPECT_NE(s.decibelBlock, nullptr);
    EXPECT_EQ(lockedBlockCount(), 6);
    EXPECT_GE(s.driverHandle, 0);
    EXPECT_EQ(VORTAN_GET_INFO()->leftBuffer, first.address);
    EXPECT_EQ(VORTAN_GET_INFO()->rightBuffer, second.address);
    EXPECT_EQ(cardStatus().rate, 48000);

    VortanCallbacks* slots = VORTAN_GET_CALLBACK_ADR();
    EXPECT_EQ(slots->slot[0], &toneOn440);
    EXPECT_EQ(slots->slot[1], &toneOff);
    EXPECT_EQ(slots->slot[2], &toneOn200);
    EXPECT_EQ(slots->slot[3], &toneOff);

    EXPECT_EQ(song.mainnote, 72);
    EXPECT_EQ(song.mainvol, 100);
    EXPECT_EQ(song.subnote, 60);
    EXPECT_EQ(song.subvol, 100);
    EXPECT_EQ(song.playmetro, 0);
    EXPECT_EQ(song.tempo, 120);
    EXPECT_EQ(song.beatsPerBar, 4);
    EXPECT_EQ(song.playhots, 0);
    EXPECT_EQ(song.hotchan, 1);
    EXPECT_EQ(song.midisong, "");
    EXPECT_EQ(engineState().globalLocator, 0);
    EXPECT_FALSE(engineState().remixNeeded);
    EXPECT_TRUE(engineState().overlapTolerance);
    EXPECT_EQ(engineState().ramContentsState, ramContentsNone);
    EXPECT_EQ(midiChannel(), 0);
    EXPECT_TRUE(cardStatus().midiRunning);
    EXPECT_TRUE(engineState().cardReady);
    EXPECT_EQ(s.helpFile, dir.path() + "/kelvane.hlp");

    // The only box: the decibel table's question (declined, so no file is written).
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].request.text, dbMissingQuestion);
}

TEST_F(StartUpTest, SecondCallOnlySetsTheSongStartValues)
{
    ASSERT_EQ(startUp(dir.path()), 0);
    void* ram = transferBuffer(ramPlaybackArea).address;
    songSettings().mainnote = 10;
    engineState().globalLocator = 55;
    std::size_t boxes = ui.boxes.size();
    ASSERT_EQ(startUp(dir.path()), 0);
    EXPECT_EQ(lockedBlockCount(), 6);
    EXPECT_EQ(transferBuffer(ramPlaybackArea).address, ram);
    EXPECT_EQ(songSettings().mainnote, 72);
    // The locator survives because only the first call resets the engine state; the song values
    // above go back to their start each time.
    EXPECT_EQ(engineState().globalLocator, 55);
    EXPECT_EQ(ui.boxes.size(), boxes);
}

TEST_F(StartUpTest, RamAreaFollowsTheLockableMemory)
{
    struct Case {
        std::int64_t lockable;
        std::int32_t requested;
        std::int32_t ramBytes;
        bool warned;
    };
    // One megabyte is held back, then the grant loses 32768 and is cut to whole pieces. For the 2
    // MB request, 2097152 - 32768 = 2064384 is 31.5 pieces, so 31 * 65536 = 2031616. With MB +
    // 98303 lockable, 65535 bytes remain after the reserve, one short of a piece.
    const Case cases[] = {
        {3 * MB / 2, 0, 458752, true},    // 524288 granted
        {5 * MB, 2 * MB, 2031616, false}, // the request, less 32768, in 64 KB pieces
        {20 * MB, 0, 16646144, false},    // at most 16711680 granted
        {MB + 32767, 0, 0, true},         // less than the reserve is granted: no area at all
        {MB + 98303, 0, 0, true},         // the reserve taken, less than 64 KB left
        {MB - 1, 0, 0, true},             // nothing granted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "lockable " << c.lockable);
        shutDown();
        resetLockedMemory();
        // The start-up record has to be cleared as well, or startUp would take this for a second
        // call and only set the song values.
        freshEngine_.record().startUp = StartUpState{};
        ui.boxes.clear();
        overrideLockableMemory(c.lockable);
        engineState().requestedMemory = c.requested;
        ASSERT_EQ(startUp(dir.path()), 0);
        TransferArea ram = transferBuffer(ramPlaybackArea);
        EXPECT_EQ(ram.sizeBytes, c.ramBytes);
        // The address is set even when the size is 0, so code that uses the area must ask
        // ramAreaUsable() and not test the pointer.
        EXPECT_NE(ram.address, nullptr);
        EXPECT_EQ(shown(lowMemoryWarning), c.warned);
        EXPECT_EQ(ramAreaUsable(), c.ramBytes > 0);
        if (c.warned) {
            for (const auto& b : ui.boxes)
                if (b.request.text == lowMemoryWarning) {
                    EXPECT_EQ(b.request.caption, "Warning");
                    EXPECT_EQ(b.request.buttons, BoxButtons::ok);
                }
        }
    }
}

TEST_F(StartUpTest, WithoutARamAreaItsUsersRefuseWithAMessage)
{
    // Only 100 bytes are granted, less than the 32768 reserve, so start-up succeeds with an area
    // of size 0.
    overrideLockableMemory(MB + 100);
    ASSERT_EQ(startUp(dir.path()), 0);
    ui.boxes.clear();
    EXPECT_FALSE(requireRamArea());
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].request.text, ramAreaMissingText);
    EXPECT_EQ(ui.boxes[0].request.caption, "Error !");

    shutDown();
    EXPECT_FALSE(ramAreaUsable());
}

TEST_F(StartUpTest, AFailedAllocationEndsStartUpButTheDecibelBlockMayFail)
{
    // Allocations in order: work block, two transfer buffers, the quarters, the RAM area, the decibel table.
    for (int failing = 1; failing <= 5; ++failing) {
        SCOPED_TRACE(failing);
        resetLockedMemory();
        freshEngine_.record().startUp = StartUpState{};
        ui.boxes.clear();
        failLockedAllocationAt(failing);
        EXPECT_EQ(startUp(dir.path()), -1);
        ASSERT_FALSE(ui.boxes.empty());
        EXPECT_EQ(ui.boxes.back().request.text, "Memerror: Not enough Memory");
        // Blocks taken before the failure are still locked when startUp returns -1: a failure at
        // the third leaves two. The reset at the top of the next round drops them.
        EXPECT_EQ(lockedBlockCount(), failing - 1);
        // The buffer is not handed out even in the rounds where its own allocation succeeded.
        EXPECT_EQ(transferBuffer(firstTransferBuffer).address, nullptr);
    }

    resetLockedMemory();
    freshEngine_.record().startUp = StartUpState{};
    ui.boxes.clear();
    failLockedAllocationAt(6);
    EXPECT_EQ(startUp(dir.path()), 0);
    EXPECT_EQ(startUpState().decibelBlock, nullptr);
    EXPECT_TRUE(shown("Memerror: Not enough Memory"));
    EXPECT_TRUE(shown("Not enough memory for dB hashing table,\n I will use slow calculation ..."));
    EXPECT_EQ(lockedBlockCount(), 5);
    // Shutting down has to cope with the null decibel block and still bring the count from 5 to 0.
    shutDown();
    EXPECT_EQ(lockedBlockCount(), 0);
}

TEST_F(StartUpTest, TheFirstSetUpGoesThroughTheGuard)
{
    ASSERT_TRUE(setCardFaults("setup=-2x1"));
    // The retry must be queued before startUp, since the box appears and is answered inside that
    // call. The second attempt then succeeds, and the buffers reach the card as usual.
    ui.answer(BoxAnswer::retry);
    ASSERT_EQ(startUp(dir.path()), 0);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes[0].request.caption, "Fatal Error");
    EXPECT_EQ(ui.boxes[0].request.text,
              "Problems with the Vortanboard!\nError -2: Communication Error !\n Please check that your Vortanboard "
              "is installed properly !");
    EXPECT_GE(startUpState().driverHandle, 0);
    EXPECT_EQ(VORTAN_GET_INFO()->leftBuffer, transferBuffer(firstTransferBuffer).address);
}

TEST_F(StartUpTest, ShutDownReleasesEverythingOnce)
{
    shutDown(); // before start-up: nothing to do
    EXPECT_TRUE(ui.boxes.empty());
    ui.answer(BoxAnswer::yes); // compute the decibel table and write dbhash.tab
    // The directory is passed with a trailing slash here; the help file's path must still come out
    // with a single one.
    ASSERT_EQ(startUp(dir.path() + "/"), 0);
    EXPECT_EQ(startUpState().helpFile, dir.path() + "/kelvane.hlp");
    EXPECT_TRUE(test::fileExists(dir.file("dbhash.tab")));
    EXPECT_EQ(fromLevelCached(0), 8192);
    ui.boxes.clear();

    shutDown();
    EXPECT_EQ(lockedBlockCount(), 0);
    EXPECT_EQ(transferBuffer(firstTransferBuffer).address, nullptr);
    EXPECT_FALSE(engineState().cardReady);
    EXPECT_EQ(fromLevelCached(0), 8192); // the table is forgotten; conversions compute
    shutDown();
    EXPECT_TRUE(ui.boxes.empty());
}

} // namespace
} // namespace kelvane
