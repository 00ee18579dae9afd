// Audio files in and out of kelvane-tool in the common forms: FLAC and
// 24-bit WAVE renders and exports, standard output, converting imports,
// checked against libsndfile's own tools and sox.

#include "tests/sample_fixture.h"
#include "tests/sample_test_support.h"

#include <cstdlib>
#include <filesystem>

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Two files' bytes compared without printing them.
::testing::AssertionResult sameBytes(const std::string& a, const std::string& b)
{
    if (a == b)
        return ::testing::AssertionSuccess();
    // Walks to the first byte that differs. When one text is the start of the other, the walk ends
    // at the shorter length, so "abc" against "abcd" reports sizes 3 and 4 and byte 3.
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at byte "
                                         << at;
}

class AudioFilesToolTest : public ::testing::Test {
protected:
    AudioFilesToolTest()
    {
        monoSample(dir, "bass", signal(20000, 1));
        stereoSample(dir, "pad", signal(30000, 2), signal(30000, 3));
        // The pad begins at frame 10000 and is 30000 frames long, while the bass ends earlier, at
        // 20000, so the song is 40000 frames long. The render test counts on that length.
        writeFile(dir.file("song.arg"),
                  ".globals\n\t mtname = \"song\"\n.samples\n" + entry("bass", 2, 0, 8192, 16383) +
                      entry("pad", 3, 10000, 6000, 4000) + ".end");
    }

    std::string entry(const std::string& base, int track, int start, int vol, int pan)
    {
        return "\t.sample 1\n\t\tcutterfile =\"" + dir.file(base + ".cut") +
            "\"\n\t\tstartloc =" + std::to_string(start) + "\n\t\ttracknr =" + std::to_string(track) +
            "\n\t\tvol =" + std::to_string(vol) + "\n\t\tpan =" + std::to_string(pan) + "\n";
    }
    ToolRun tool(const std::vector<std::string>& args) { return runTool(dir, args, true); }
    // The tool's standard output through a pipe into a file.
    void toPipe(const std::string& args, const std::string& file)
    {
        int status = 0;
        // A pipe can't be rewound, so through cat the tool has to send a header that is right the
        // first time instead of filling in the lengths at the end.
        run(std::string(KELVANE_TOOL_PATH) + " --quiet --home=" + dir.file("home") + " " + args +
                " 2>/dev/null | cat > " + file,
            &status);
        EXPECT_EQ(status, 0) << args;
    }
    std::string path(const std::string& name) const { return dir.file(name); }

    TempDir dir;
};

} // namespace

// The 16-bit render and export are the references. The other forms are decoded back to a 16-bit
// WAVE file and compared with them byte for byte, header included, so a lost frame or a wrong rate
// shows.
TEST_F(AudioFilesToolTest, RendersAndExportsDecodeToTheProgramsOwnWaveFile)
{
    ASSERT_EQ(tool({"render", path("song.arg"), path("mix.wav")}).status, 0);
    const std::string wave = readFile(path("mix.wav"));
    // 44 header bytes and 40000 stereo frames of two 16-bit samples: 160044 bytes.
    ASSERT_EQ(wave.size(), 44u + 40000u * 4);
    ASSERT_EQ(tool({"wave", "export", path("pad.cut"), path("pad.wav")}).status, 0);
    const std::string padWave = readFile(path("pad.wav"));

    struct Case {
        const char* name;
        std::vector<std::string> args; // writes a file
        const char* decode;            // turns the file into @/dec.wav, a 16-bit WAVE file (@ the folder)
        const std::string* expected;
    };
    // sox gets -D to switch its dither off; the added noise would alter the lowest bits and the
    // bytes could not match. The third case also leaves out.wav behind, which the checks after the
    // loop read.
    const Case cases[] = {
        {"FLAC render",
         {"render", path("song.arg"), "@/out.flac"},
         "sndfile-convert -pcm16 @/out.flac @/dec.wav",
         &wave},
        {"FLAC export",
         {"wave", "export", path("pad.cut"), "@/pad.FLAC"},
         "sndfile-convert -pcm16 @/pad.FLAC @/dec.wav",
         &padWave},
        {"24-bit render",
         {"render", path("song.arg"), "@/out.wav", "--bits=24"},
         "sox @/out.wav -b 16 -D @/dec.wav",
         &wave},
        {"24-bit FLAC",
         {"render", path("song.arg"), "@/out24.flac", "--bits", "24"},
         "sox @/out24.flac -b 16 -D @/dec.wav",
         &wave},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto here = [&](std::string text) {
            // Replaces one @ per turn until none is left. The folder's path must not hold an @
            // itself, or the search would find it again without end.
            for (std::string::size_type p; (p = text.find('@')) != std::string::npos;)
                text.replace(p, 1, dir.path());
            return text;
        };
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(here(a));
        ToolRun r = tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string decode = here(c.decode);
        run(decode + " >/dev/null 2>&1");
        EXPECT_TRUE(sameBytes(readFile(path("dec.wav")), *c.expected));
        // Without this a decoder that fails would leave the previous case's dec.wav in place, and
        // the comparison could pass on stale bytes.
        std::remove(path("dec.wav").c_str());
    }
    // Brought down to 16 bits, a 16-bit file and a 24-bit one can give the same bytes, so the
    // comparison above does not tell them apart. Here the width is read from the file itself.
    const std::string info = run("sndfile-info " + path("out.wav") + " 2>&1");
    EXPECT_NE(info.find("Bit Width     : 24"), std::string::npos) << info;

    // Standard output: the same bytes as the files, WAVE or FLAC.
    toPipe("render " + path("song.arg") + " -", path("pipe.wav"));
    EXPECT_TRUE(sameBytes(readFile(path("pipe.wav")), wave));
    toPipe("render " + path("song.arg") + " - --bits=24", path("pipe24.wav"));
    EXPECT_TRUE(sameBytes(readFile(path("pipe24.wav")), readFile(path("out.wav"))));
    toPipe("wave export " + path("pad.cut") + " -", path("pipepad.wav"));
    EXPECT_TRUE(sameBytes(readFile(path("pipepad.wav")), padWave));
    // With - there is no file ending to tell the format, so the option names it. The loop has
    // removed its last dec.wav, so the one compared below comes from this decode.
    toPipe("render " + path("song.arg") + " - --format=flac", path("pipe.flac"));
    run("sndfile-convert -pcm16 " + path("pipe.flac") + " " + path("dec.wav") + " >/dev/null 2>&1");
    EXPECT_TRUE(sameBytes(readFile(path("dec.wav")), wave));

    // Option values the tool does not accept end in status 2, a file it can't write in status 1;
    // the folder none does not exist, so x.flac can't be created there.
    EXPECT_EQ(tool({"render", path("song.arg"), path("x.wav"), "--bits=20"}).status, 2);
    EXPECT_EQ(tool({"render", path("song.arg"), path("x.wav"), "--format=mp3"}).status, 2);
    ToolRun unwritable = tool({"render", path("song.arg"), path("none/x.flac")});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("result -11"), std::string::npos) << unwritable.err;
}

// Under a write that fails, comes short or a rename that fails (the file
// helper's faults, given to the tool through KELVANE_FILE_FAULTS) a render
// exits 1 and leaves no file: no new one, no temporary one, an older one as
// it was.
TEST_F(AudioFilesToolTest, ARenderThatCannotWriteItsFileExitsOneAndLeavesNone)
{
    writeFile(path("old.wav"), "an older render");
    struct Case {
        const char* faults;
        std::vector<std::string> args;
        const char* file;
    };
    // The number picks the call that goes wrong: a render writes its header first, so write=2 lets
    // the header through and hits the first frames. old.wav is a target that exists already, the
    // new names are targets that do not.
    const Case cases[] = {
        {"write=2", {"render", path("song.arg"), path("new.wav")}, "new.wav"}, // the first frames
        {"short=1", {"render", path("song.arg"), path("old.wav")}, "old.wav"}, // the header
        {"write=3", {"render", path("song.arg"), path("new24.wav"), "--bits=24"}, "new24.wav"},
        {"write=5", {"render", path("song.arg"), path("new.flac")}, "new.flac"},
        {"rename=1", {"render", path("song.arg"), path("old.wav")}, "old.wav"},
        {"create", {"render", path("song.arg"), path("new.flac")}, "new.flac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.faults) + " " + c.file);
        const std::string before = fileExists(path(c.file)) ? readFile(path(c.file)) : "<none>";
        ::setenv("KELVANE_FILE_FAULTS", c.faults, 1);
        ToolRun r = tool(c.args);
        ::unsetenv("KELVANE_FILE_FAULTS");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("result -11"), std::string::npos) << r.err;
        EXPECT_TRUE(sameBytes(fileExists(path(c.file)) ? readFile(path(c.file)) : "<none>", before));
        // A temporary file left behind would show by the dot its name starts with.
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    }
    // The same target works once the faults are gone, so the failures above came from the faults
    // and not from the arrangement or the path.
    EXPECT_EQ(tool({"render", path("song.arg"), path("new.flac")}).status, 0);
}

TEST_F(AudioFilesToolTest, ConvertingImportNamesTheSampleAfterTheFile)
{
    run("sox -n -r 44100 -b 24 -c 2 '" + path("take one.wav") + "' synth 0.5 sine 440 sine 660 gain -3 2>/dev/null");
    ToolRun refused = tool({"wave", "import", path("take one.wav"), path("take.cut")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Sorry, this is no 16 bit sample !"), std::string::npos) << refused.err;
    EXPECT_FALSE(fileExists(path("take.cut")));

    ToolRun converted = tool({"wave", "import", path("take one.wav"), path("take.cut"), "--convert"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_NE(converted.out.find("\"name\": \"take one\""), std::string::npos) << converted.out;
    // Half a second at 44100 Hz is 22050 frames; at 48000 Hz the same time takes 22050 * 48000 /
    // 44100 = 24000.
    EXPECT_NE(converted.out.find("\"frames\": 24000"), std::string::npos) << converted.out;
    EXPECT_NE(converted.out.find("\"rate\": 48000"), std::string::npos);
}

TEST_F(AudioFilesToolTest, PlaysOnTheSoundDeviceOrSaysItFellBackInFewLines)
{
    ToolRun version = runTool(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("kelvane-tool ", 0), 0u) << version.out;
    EXPECT_EQ(runTool(dir, {"-h"}).out, runTool(dir, {"help"}).out);
    EXPECT_NE(runTool(dir, {"--help"}).out.find("in frames at the\narrangement's rate"), std::string::npos);

    // No sound device answers here: the play runs on the silent card after
    // one line that says so, and its progress takes a few status lines.
    ToolRun play = runTool(dir, {"play", path("song.arg")});
    ASSERT_EQ(play.status, 0) << play.err;
    std::size_t lines = 0, notes = 0;
    for (std::size_t at = 0; (at = play.err.find('\n', at)) != std::string::npos; ++at)
        ++lines;
    for (std::size_t at = 0; (at = play.err.find("kelvane-tool: No sound card", at)) != std::string::npos; ++at)
        ++notes;
    // The note has to appear exactly once when the text says the play goes into nothing, and not
    // at all otherwise.
    EXPECT_EQ(notes, play.err.find("playing into nothing") == std::string::npos ? 0u : 1u) << play.err;
    // Holds with or without a sound device: a missing note is accepted if something is listed
    // under /dev/snd.
    EXPECT_TRUE(notes == 1 || run("ls /dev/snd 2>/dev/null") != "") << "no device here, yet no note";
    EXPECT_LE(lines, 12u) << play.err;
}
