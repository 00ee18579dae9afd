#include "arrangement/settings.h"

#include "platform/file_io.h"
#include "tests/test_support.h"

#include <string>

namespace kelvane {
namespace {

// The 17 lines as the writer puts them for the defaults, a line end before each.
const std::string defaultLines =
    "\nARRANGER HD CROSS SAMPLES=1"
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
    SettingsTest() { settings() = Settings{}; }
    ~SettingsTest() override
    {
        settings() = Settings{};
        clearFileFaults();
    }
    std::string settingsFile() const { return dir.file("default.kvx"); }
};

TEST_F(SettingsTest, MissingFileIsNeitherReadNorCreated)
{
    settings().hdSync = 1;
    EXPECT_EQ(readSettings(dir.path()), 0);
    EXPECT_EQ(settings().hdSync, 1);
    EXPECT_EQ(writeSettings(dir.path()), 0);
    EXPECT_FALSE(test::fileExists(settingsFile()));
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(SettingsTest, WritesTheFirstLineAndTheSeventeenLinesExactly)
{
    test::writeFile(settingsFile(), "/home/me/songs/live.arg");
    ASSERT_EQ(writeSettings(dir.path()), 1);
    EXPECT_EQ(test::readFile(settingsFile()), "/home/me/songs/live.arg" + defaultLines);
    EXPECT_EQ(settings().peakSearch, 2);

    // Written again over its own output: the same bytes, no blank line creeps in.
    ASSERT_EQ(writeSettings(dir.path()), 1);
    EXPECT_EQ(test::readFile(settingsFile()), "/home/me/songs/live.arg" + defaultLines);
}

TEST_F(SettingsTest, RewriteKeepsALongFirstLineWholeAndDropsOldTrailingLines)
{
    std::string longPath = "/" + std::string(400, 'x') + ".arg";
    test::writeFile(settingsFile(), longPath + "\nOLD LINE=1\nANOTHER=0\nAND MORE TEXT THAN BEFORE\n\n\n");
    ASSERT_EQ(writeSettings(dir.path()), 1);
    EXPECT_EQ(test::readFile(settingsFile()), longPath + defaultLines);
}

TEST_F(SettingsTest, ReadsKeysExactlyAndSkipsTheRest)
{
    test::writeFile(settingsFile(),
                    "ARRANGER HD CLIP OVERS=0\n"  // the first line is the arrangement, never a setting
                    "ARRANGER HD SYNC=1\n"
                    "arranger mix sync=1\n"       // keys are case-sensitive
                    " ARRANGER MIX CROSS SAMPLES=0\n" // and compared from the first character
                    "CUTTER LOOP WARN OVERS=2\n"  // any number counts
                    "CUTTER STANDARD DISPLAY=0 ; trailing text\r\n"
                    "CUTTER STANDARD IGNORE VOL\n" // no "=": skipped
                    "UNKNOWN KEY=1\n"
                    "ARRANGER HD IGNORE VOL= 1\n"
                    "CUTTER LOOP CLIP OVERS=-3");
    EXPECT_EQ(readSettings(dir.path()), 1);
    const Settings& s = settings();
    EXPECT_EQ(s.hdClipOvers, 1);
    EXPECT_EQ(s.hdSync, 1);
    EXPECT_EQ(s.mixSync, 0);
    EXPECT_EQ(s.mixCrossSamples, 1);
    EXPECT_EQ(s.loopWarnOvers, 2);
    EXPECT_EQ(s.cutDisplay, 0);
    EXPECT_EQ(s.cutIgnoreVol, 0);
    EXPECT_EQ(s.hdIgnoreVol, 1);
    EXPECT_EQ(s.loopClipOvers, -3);

    // Written back, every value that is not 0 becomes "1".
    ASSERT_EQ(writeSettings(dir.path()), 1);
    std::string written = test::readFile(settingsFile());
    EXPECT_EQ(written.substr(0, written.find('\n')), "ARRANGER HD CLIP OVERS=0");
    EXPECT_NE(written.find("\nCUTTER LOOP WARN OVERS=1\n"), std::string::npos);
    EXPECT_NE(written.find("\nCUTTER LOOP CLIP OVERS=1\n"), std::string::npos);
    EXPECT_NE(written.find("\nCUTTER STANDARD DISPLAY=0\n"), std::string::npos);
}

TEST_F(SettingsTest, EveryFieldSurvivesWriteAndRead)
{
    test::writeFile(settingsFile(), "/songs/a.arg\n");
    Settings flipped;
    std::int16_t Settings::*fields[] = {
        &Settings::hdCrossSamples, &Settings::hdSmoothCuts,   &Settings::hdClipOvers,   &Settings::hdIgnoreVol,
        &Settings::hdSync,         &Settings::mixCrossSamples, &Settings::mixClipOvers, &Settings::mixWarnOvers,
        &Settings::mixSmoothCuts,  &Settings::mixSync,        &Settings::cutSmoothCuts, &Settings::cutDisplay,
        &Settings::cutIgnoreVol,   &Settings::cutClipOvers,   &Settings::loopSmoothCuts, &Settings::loopWarnOvers,
        &Settings::loopClipOvers,
    };
    for (auto f : fields)
        flipped.*f = flipped.*f ? 0 : 1;
    settings() = flipped;
    ASSERT_EQ(writeSettings(dir.path()), 1);
    settings() = Settings{};
    ASSERT_EQ(readSettings(dir.path()), 1);
    for (auto f : fields)
        EXPECT_EQ(settings().*f, flipped.*f);
}

TEST_F(SettingsTest, FileNamedInAnotherCaseIsReadAndRewrittenInPlace)
{
    test::writeFile(dir.file("DEFAULT.KVX"), "/songs/b.arg\nARRANGER MIX SYNC=1");
    EXPECT_EQ(readSettings(dir.path()), 1);
    EXPECT_EQ(settings().mixSync, 1);
    ASSERT_EQ(writeSettings(dir.path()), 1);
    EXPECT_FALSE(test::fileExists(dir.file("default.kvx")));
    EXPECT_NE(test::readFile(dir.file("DEFAULT.KVX")).find("\nARRANGER MIX SYNC=1"), std::string::npos);
}

TEST_F(SettingsTest, FailedRewriteIsReportedAndLeavesTheOldFile)
{
    const std::string old = "/songs/c.arg\nARRANGER HD SYNC=1";
    test::writeFile(settingsFile(), old);
    FileFaults faults;
    faults.failRename = true;
    setFileFaults(faults);
    EXPECT_EQ(writeSettings(dir.path()), 0);
    EXPECT_EQ(test::readFile(settingsFile()), old);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].request.text, "Can't write the settings file " + settingsFile());
}

} // namespace
} // namespace kelvane
