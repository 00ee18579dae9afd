// WAVE exchange and the export of played ranges: files checked against sox
// and libsndfile, the import of what they write, and every refusal.

#include "engine/playback.h"
#include "tests/sample_test_support.h"

#include "sampleproc/export.h"
#include "sampleproc/wave_file.h"
#include "script/cut_edit.h"

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Gives the tests two outside decoders, sox and libsndfile, whose raw frames are compared byte for
// byte with what the tests build in memory, and a writer that turns test files into fuzz seeds.
// Paths made with path() lie in the fixture's own directory, so names such as in.wav may be used
// again from one test to the next.
class WaveTest : public EngineTest {
protected:
    WaveTest() : EngineTest(false) {}

    std::string path(const std::string& name) const { return dir.file(name); }

    // Exact bytes a program gives for a WAVE file's frames: 16-bit raw.
    std::string soxRaw(const std::string& wave) { return run("sox " + wave + " -t raw -e signed -b 16 - 2>/dev/null"); }
    // The frames take a detour through a file, which is read whole and then removed. If it stayed,
    // a later conversion that failed could be mistaken for a good one, as the old bytes would be
    // read again.
    std::string libsndfileRaw(const std::string& wave)
    {
        const std::string raw = path("libsndfile.raw");
        run("sndfile-convert -pcm16 " + wave + " " + raw + " 2>&1");
        std::string bytes = readFile(raw);
        std::filesystem::remove(raw);
        return bytes;
    }
    // Keeps interesting inputs as seeds of the importer's fuzz target.
    void seed(std::string name, const std::string& bytes)
    {
        // Case names double as file names, so "truncated mid-frame.wav" is stored as
        // "truncated-mid-frame.wav".
        for (char& c : name)
            c = c == ' ' ? '-' : c;
        // The directory and the string beside it are joined at compile time, so KELVANE_SEED_DIR
        // must be a string literal. A directory that exists already is no error.
        std::filesystem::create_directories(KELVANE_SEED_DIR "/wave_import");
        // Seeds are cut to 4096 bytes. A longer file, such as the stereo export of 112044 bytes,
        // thus becomes a seed whose header declares more data than follows; shorter files are kept
        // whole.
        writeFile(std::string(KELVANE_SEED_DIR "/wave_import/") + name, bytes.substr(0, 4096));
    }
};

// Lowest byte first, by shifts, so the result does not depend on the byte order of the host: 2000
// is 0x7D0 and gives D0 07 00 00.
std::string le32(std::uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// A WAVE file built chunk by chunk.
std::string riff(const std::string& chunks)
{
    // The RIFF size counts "WAVE" and the chunks but not the eight bytes of "RIFF" and the size
    // itself. Without chunks the file is 12 bytes long and declares 4.
    return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}
// The size field holds the length of the body without the pad byte: "xyz" declares 3 but takes 8 +
// 3 + 1 = 12 bytes.
std::string chunk(const std::string& id, const std::string& body, bool pad = true)
{
    std::string c = id + le32(static_cast<std::uint32_t>(body.size())) + body;
    if (pad && body.size() % 2)
        c += '\0';
    return c;
}
// Builds a 16-byte format body, or a longer one when extra is given. Nothing is checked, so the
// refusal tests can ask for three channels, 8 bits or another format tag and still get a
// well-formed chunk.
std::string fmt(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint16_t tag = 1,
                std::size_t extra = 0)
{
    std::string b;
    // Takes 32 bits because products such as channels * bits / 8 are wider than 16; just the low
    // two bytes are written.
    auto put16 = [&](std::uint32_t v) {
        b += static_cast<char>(v & 0xFF);
        b += static_cast<char>((v >> 8) & 0xFF);
    };
    put16(tag);
    put16(channels);
    b += le32(rate);
    // Bytes per second, multiplied before the division: 48000 * 2 * 16 / 8 = 192000. The next
    // field is the size of one frame, here 2 * 16 / 8 = 4.
    b += le32(rate * channels * bits / 8);
    put16(channels * bits / 8);
    put16(bits);
    b.append(extra, '\0');
    return chunk("fmt ", b);
}

} // namespace

// A sample with a hole in its cut list is exported, and the bytes are compared with the played
// frames put together by hand. The two outside programs must then decode the same frames, so a
// mistake shared by exporter and test helpers would still show.
TEST_F(WaveTest, ExportedWaveFilesAreReadBackBySoxAndLibsndfile)
{
    if (!haveProgram("sox") || !haveProgram("sndfile-convert"))
        GTEST_SKIP() << "sox and libsndfile's programs are needed";
    // The expected bytes are source frames set side by side, so nothing may be blended where frame
    // 9999 meets frame 12000.
    settings().mixSmoothCuts = false;
    for (bool stereo : {false, true}) {
        SCOPED_TRACE(stereo ? "stereo" : "mono");
        const Frames source = pattern(30000, stereo);
        // The cut list skips frames 10000..12000: the export plays the rest.
        auto sample = makeSample(dir.path(), stereo ? "s" : "m", source, stereo, 44100,
                                 [](CutterFile& c) { deleteRegion(c, 10000, 12000); });
        ASSERT_EQ(sample->playedLength(), 28000);
        const std::string wave = path(stereo ? "s.wav" : "m.wav");
        ASSERT_EQ(exportWave(*sample, wave), 0);
        // The text after << is evaluated just when the check fails, and then there is at least one
        // box to index.
        EXPECT_TRUE(ui.boxes.empty()) << boxTexts()[0];

        Frames played;
        for (int i = 0; i < 30000; ++i)
            if (i < 10000 || i >= 12000) {
                played.left.push_back(source.left[static_cast<std::size_t>(i)]);
                played.right.push_back(source.right[static_cast<std::size_t>(i)]);
            }
        const std::string expected = interleaved(played, stereo);
        const std::string bytes = readFile(wave);
        // The canonical header, then exactly the played frames.
        EXPECT_EQ(bytes.size(), 44 + expected.size());
        // The 44 bytes are 12 for the RIFF header, 24 for the format chunk and 8 for the head of
        // the data chunk. The whole file has 56044 bytes in mono and 112044 in stereo.
        EXPECT_EQ(bytes.substr(0, 44), waveBytes(played, stereo, 44100).substr(0, 44));
        EXPECT_EQ(bytes.substr(44), expected);

        std::string info = run("sox --i " + wave + " 2>&1");
        EXPECT_NE(info.find(stereo ? "Channels       : 2" : "Channels       : 1"), std::string::npos) << info;
        EXPECT_NE(info.find("Sample Rate    : 44100"), std::string::npos) << info;
        EXPECT_NE(info.find("Precision      : 16-bit"), std::string::npos) << info;
        EXPECT_NE(info.find("= 28000 samples"), std::string::npos) << info;
        EXPECT_EQ(soxRaw(wave), expected);
        EXPECT_EQ(libsndfileRaw(wave), expected);
        std::string check = run("sndfile-info " + wave + " 2>&1");
        EXPECT_EQ(check.find("Should"), std::string::npos) << check;
        // Leaving out the first letter matches both "Error" and "error".
        EXPECT_EQ(check.find("rror"), std::string::npos) << check;
        seed(stereo ? "export-stereo.wav" : "export-mono.wav", bytes);
    }
}

// Each case has outside programs write a file, imports it, and checks the result three ways: the
// returned object, the data file against sox's decoding of the same input, and the cutter file
// read back from disk.
TEST_F(WaveTest, ImportsWhatSoxAndLibsndfileWrite)
{
    if (!haveProgram("sox") || !haveProgram("sndfile-convert") || !haveProgram("sndfile-metadata-set"))
        GTEST_SKIP() << "sox and libsndfile's programs are needed";
    // The commands use the placeholders IN for the file to import and T.wav for an intermediate
    // one; the loop below puts in real paths before running them.
    struct Case {
        const char* name;
        bool stereo;
        std::string make; // writes IN (a .wav of 20000 frames at 48000 Hz)
    };
    // Ends in "-c ", so each case goes on with its channel count. The length "20000s" is in
    // samples, not seconds.
    const std::string synth = "sox -n -r 48000 -b 16 -c ";
    const std::vector<Case> cases = {
        {"mono", false, synth + "1 IN synth 20000s sine 300 2>/dev/null"},
        {"stereo", true, synth + "2 IN synth 20000s sine 300 sine 500 2>/dev/null"},
        // libsndfile puts its LIST chunk after the data.
        {"list", false,
         synth + "1 T.wav synth 20000s sine 300 2>/dev/null && sndfile-metadata-set --str-comment 'a take' T.wav IN"},
        // WAVE_FORMAT_EXTENSIBLE with a fact chunk before the data.
        {"extensible", true,
         synth +
             "2 T.wav synth 20000s sine 300 sine 700 2>/dev/null && sndfile-convert -pcm16 T.wav IN.wavex && mv "
             "IN.wavex IN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string cmd = c.make;
        // Replaces each occurrence, as a command may hold several: the extensible case has IN
        // three times, and "IN.wavex" becomes the real path with ".wavex" added.
        for (std::string::size_type p; (p = cmd.find("IN")) != std::string::npos;)
            cmd.replace(p, 2, path(std::string(c.name) + ".wav"));
        // The replacement ends in a lower-case t.wav, which the search for T.wav does not find
        // again, so the loop ends.
        for (std::string::size_type p; (p = cmd.find("T.wav")) != std::string::npos;)
            cmd.replace(p, 5, path("t.wav"));
        run(cmd);
        const std::string wave = path(std::string(c.name) + ".wav");
        // The output of run() is not looked at; a command that failed shows up here, by its
        // missing file.
        ASSERT_TRUE(fileExists(wave));
        seed(std::string(c.name) + ".wav", readFile(wave));
        const std::string cutPath = path(std::string(c.name) + ".cut");
        auto cutter = importWave(wave, cutPath, "name " + std::string(c.name));
        ASSERT_TRUE(cutter) << (ui.boxes.empty() ? "" : ui.boxes[0].request.text);
        const SampleInfo& info = cutter->sampleInfo;
        EXPECT_EQ(info.stereo, c.stereo ? 1 : 0);
        EXPECT_EQ(info.rate, 48000);
        // The length is in bytes, not frames: 80000 for stereo and 40000 for mono.
        EXPECT_EQ(info.length, 20000 * (c.stereo ? 4 : 2));
        EXPECT_EQ(info.path, path(std::string(c.name) + (c.stereo ? ".tds" : ".tdm")));
        EXPECT_EQ(cutter->frames(), 20000);

        // The data file holds the frames in whole runs of 16384 bytes.
        const std::string raw = soxRaw(wave);
        Frames f;
        for (std::size_t i = 0; i + 1 < raw.size(); i += c.stereo ? 4 : 2) {
            // The low byte must go through unsigned char. Where char is signed, the bytes FF 00
            // would otherwise give -1 instead of 255, as the sign would fill the upper bits.
            auto v = [&](std::size_t at) {
                return static_cast<std::int16_t>(static_cast<unsigned char>(raw[at]) |
                                                 (static_cast<unsigned char>(raw[at + 1]) << 8));
            };
            f.left.push_back(v(i));
            // Mono frames carry the left value on both sides, the form in which the Frames of a
            // mono sample are compared throughout these tests.
            f.right.push_back(c.stereo ? v(i + 2) : f.left.back());
        }
        // Also stops the case if sox gave no output, since the comparisons below would then be
        // made against nothing.
        ASSERT_EQ(f.size(), 20000u);
        const std::string expected = dataBytes(f, c.stereo);
        std::string data = readFile(info.path);
        // A run holds 8192 frames of one channel. 20000 frames need three runs, as two hold just
        // 16384, and stereo needs three for each side.
        EXPECT_EQ(data.size(), c.stereo ? 3u * 32768 : 3u * 16384);
        EXPECT_EQ(data.substr(0, expected.size()), expected);
        EXPECT_EQ(data.find_first_not_of('\0', expected.size()), std::string::npos) << "padding is silence";

        // Reading from disk shows that the values were saved, not just set in the object
        // importWave returned. Paths are compared without regard to case.
        auto again = readCutterFile(cutPath);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->sampleInfo.name, "name " + std::string(c.name));
        EXPECT_EQ(again->sampleInfo.length, info.length);
        EXPECT_EQ(lowerCopy(again->sampleInfo.path), lowerCopy(info.path));
    }
    EXPECT_TRUE(ui.boxes.empty());
}

// The importer has to step over "LIST", a 22-byte format chunk and an odd-sized chunk to find the
// data. Skipping "odd " by its declared 3 bytes alone would land on the pad byte, one short of
// "data".
TEST_F(WaveTest, ChunksAreWalkedBySizeWithTheirPadByte)
{
    const Frames f = pattern(100, true);
    const std::string data = interleaved(f, true);
    // LIST before "fmt " and an odd-sized chunk (with its pad byte) before "data".
    const std::string file = riff(chunk("LIST", std::string("INFOICMT\3\0\0\0abc\0", 16)) + fmt(2, 48000, 16, 1, 6) +
                                  chunk("odd ", "xyz") + chunk("data", data));
    seed("chunks.wav", file);
    writeFile(path("chunks.wav"), file);
    auto cutter = importWave(path("chunks.wav"), path("chunks.cut"), "chunks");
    ASSERT_TRUE(cutter) << boxTexts()[0];
    EXPECT_EQ(cutter->frames(), 100);
    EXPECT_EQ(readData(path("chunks.tds"), true, 100), f);
}

TEST_F(WaveTest, DataSizesAreUnsignedAndNeverBelievedBeyondTheEndOfTheFile)
{
    const Frames f = pattern(1000, false);
    const std::string frames = interleaved(f, false);
    struct Case {
        const char* name;
        std::uint32_t declared;
        std::size_t present; // bytes of frames in the file
        std::int32_t expectedFrames;
    };
    // 0xFFFFFFF0 would be -16 if read as signed; the 2000 bytes present decide instead. Of 1501
    // bytes, 750 whole frames are kept and the last byte is dropped. When the chunk declares 1000
    // of 2000 bytes, the declared size wins and gives 500 frames.
    for (const Case& c : {Case{"short", 2000, 2000, 1000}, Case{"lying", 0xFFFFFFF0u, 2000, 1000},
                          Case{"truncated mid-frame", 2000, 1501, 750}, Case{"declared less", 1000, 2000, 500}}) {
        SCOPED_TRACE(c.name);
        // The data chunk is put together by hand because chunk() writes the true size, and here
        // the declared size must be free to differ from the bytes present.
        std::string file = riff(fmt(1, 48000, 16) + "data" + le32(c.declared) + frames.substr(0, c.present));
        seed(std::string(c.name) + ".wav", file);
        writeFile(path("in.wav"), file);
        auto cutter = importWave(path("in.wav"), path("in.cut"), "in");
        ASSERT_TRUE(cutter);
        EXPECT_EQ(cutter->frames(), c.expectedFrames);
        EXPECT_EQ(cutter->sampleInfo.length, c.expectedFrames * 2);
        Frames want;
        want.left.assign(f.left.begin(), f.left.begin() + c.expectedFrames);
        want.right = want.left;
        EXPECT_EQ(readData(path("in.tdm"), false, c.expectedFrames), want);
        ui.answer(BoxAnswer::yes); // the next case replaces this sample
    }
}

// Each broken file must bring up one error box with its own text, and leave neither a cutter file
// nor a data file behind.
TEST_F(WaveTest, RefusedFilesWriteNothing)
{
    const std::string frames(400, '\1');
    struct Case {
        const char* name;
        std::string file;
        const char* message;
    };
    // "missing" and "empty" have the same contents and differ by name: the loop does not create a
    // file for the first. In the last case the junk size plus its pad byte would wrap to 0 in 32
    // bits, and a walk that did so would land on the "data" right behind it.
    std::vector<Case> cases = {
        {"missing", "", "Wave file not found !"},
        {"no riff", "RIFX" + le32(4) + "WAVE", "No RIFF found !"},
        {"empty", "", "No RIFF found !"},
        {"no wave", riff("").replace(8, 4, "AVI "), "This is no WAVE file !"},
        {"no fmt", riff(chunk("data", frames)), "Bad wave format !"},
        {"short fmt", riff(chunk("fmt ", std::string(14, '\1')) + chunk("data", frames)), "Bad wave format !"},
        {"8 bit", riff(fmt(1, 48000, 8) + chunk("data", frames)), "Sorry, this is no 16 bit sample !"},
        {"24 bit", riff(fmt(2, 48000, 24) + chunk("data", frames)), "Sorry, this is no 16 bit sample !"},
        {"float", riff(fmt(1, 48000, 32, 3) + chunk("data", frames)), "Sorry, this is no 16 bit sample !"},
        {"three channels", riff(fmt(3, 48000, 16) + chunk("data", frames)), "Bad wave format !"},
        {"no data", riff(fmt(2, 48000, 16) + chunk("LIST", "INFO")), "No wave data found !"},
        {"chunk past the end", riff(fmt(2, 48000, 16) + "junk" + le32(0xFFFFFFFFu) + "data"), "No wave data found !"},
    };
    // The cases built in memory run without sox; these two are added where it is installed.
    if (haveProgram("sox")) {
        run("sox -n -r 48000 -c 1 -b 8 " + path("sox8.wav") + " synth 100s sine 300 2>/dev/null");
        run("sox -n -r 48000 -c 2 -b 24 " + path("sox24.wav") + " synth 100s sine 300 2>/dev/null");
        cases.push_back({"sox 8 bit", readFile(path("sox8.wav")), "Sorry, this is no 16 bit sample !"});
        cases.push_back({"sox 24 bit extensible", readFile(path("sox24.wav")), "Sorry, this is no 16 bit sample !"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.boxes.clear();
        // A fresh directory for each case, so no file of an earlier one can bring up the question
        // about replacing a sample or upset the checks for absent files.
        TempDir here;
        const std::string wave = here.file("in.wav");
        if (std::string(c.name) != "missing")
            writeFile(wave, c.file);
        seed(std::string("refused-") + c.name + ".wav", c.file);
        EXPECT_FALSE(importWave(wave, here.file("in.cut"), "in"));
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].request.caption, "Error !");
        EXPECT_EQ(ui.boxes[0].request.text, c.message);
        EXPECT_FALSE(fileExists(here.file("in.cut")));
        EXPECT_FALSE(fileExists(here.file("in.tdm")));
        EXPECT_FALSE(fileExists(here.file("in.tds")));
    }
}

// The rate in the file is first mapped to 32000, 44100 or 48000, and the mapped rate is compared
// with the arrangement's. A 40000 Hz file thus fits a 32000 Hz arrangement and is recorded as
// 32000, while 40001 already maps to 44100.
TEST_F(WaveTest, RatesAreMappedAndMustMatchTheArrangement)
{
    struct Case {
        std::uint32_t fileRate;
        std::int32_t arrangement;
        std::int32_t mapped;
        bool imported;
    };
    for (const Case& c :
         {Case{22050, 48000, 32000, false}, Case{40000, 32000, 32000, true}, Case{40001, 44100, 44100, true},
          Case{44100, 48000, 44100, false}, Case{45001, 48000, 48000, true}, Case{96000, 48000, 48000, true}}) {
        SCOPED_TRACE(c.fileRate);
        ui.boxes.clear();
        TempDir here;
        currentArrangement().globals.mtfreq = c.arrangement;
        writeFile(here.file("r.wav"), waveBytes(pattern(10, false), false, c.fileRate));
        auto cutter = importWave(here.file("r.wav"), here.file("r.cut"), "r");
        EXPECT_EQ(static_cast<bool>(cutter), c.imported);
        if (cutter) {
            EXPECT_EQ(cutter->sampleInfo.rate, c.mapped);
            // Accepted rates are done here; what follows checks the refusal, whose message names
            // the mapped rate, the original one and the arrangement's.
            continue;
        }
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].request.text,
                  "Sorry, wave file frequency is set to " + std::to_string(c.mapped) + " (orig.:" +
                      std::to_string(c.fileRate) + "), but your arrangement has " + std::to_string(c.arrangement));
        EXPECT_FALSE(fileExists(here.file("r.cut")));
        EXPECT_FALSE(fileExists(here.file("r.tdm")));
    }
}

// Runs the same import three times over an old sample: refused by the user, agreed to but with a
// failing write, and agreed to with success. The first two must leave the old data and cutter file
// byte for byte.
TEST_F(WaveTest, AnExistingSampleIsReplacedOnlyWithConsent)
{
    writeFile(path("take.tdm"), "old data");
    writeFile(path("take.cut"), "old cutter file");
    writeFile(path("take.dsm"), "display data of the old data");
    writeFile(path("take.wav"), waveBytes(pattern(10, false), false, 48000));
    ui.answer(BoxAnswer::no);
    EXPECT_FALSE(importWave(path("take.wav"), path("take.cut"), "take"));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].request.buttons, BoxButtons::yesNo);
    EXPECT_EQ(readFile(path("take.tdm")), "old data");
    EXPECT_EQ(readFile(path("take.cut")), "old cutter file");

    // A failed write after consent still leaves the old sample.
    ui.answer(BoxAnswer::yes);
    FileFaults fault;
    fault.failWriteAt = 1;
    setFileFaults(fault);
    EXPECT_FALSE(importWave(path("take.wav"), path("take.cut"), "take"));
    clearFileFaults();
    // The last box is the one to check, because the question about replacing the sample comes
    // before the error.
    EXPECT_EQ(ui.boxes.back().request.text, "Error: Disk may be full !");
    EXPECT_EQ(readFile(path("take.tdm")), "old data");
    EXPECT_EQ(readFile(path("take.cut")), "old cutter file");

    ui.answer(BoxAnswer::yes);
    ASSERT_TRUE(importWave(path("take.wav"), path("take.cut"), "take"));
    // Ten mono frames are 20 bytes, filled up to one whole run.
    EXPECT_EQ(readFile(path("take.tdm")).size(), 16384u);
    EXPECT_TRUE(readCutterFile(path("take.cut")));
    EXPECT_FALSE(fileExists(path("take.dsm"))) << "stale display data go with the old data";
    // Nothing is left beside them.
    int entries = 0;
    // A name with a leading dot counts 100, so a hidden temporary file left behind spoils the sum
    // just as an extra visible one does.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        entries += e.path().filename().string().rfind(".", 0) == 0 ? 100 : 1;
    EXPECT_EQ(entries, 3); // take.wav, take.tdm, take.cut
}

TEST_F(WaveTest, ExportRangeWritesWholeRunsAndAPlainCutterFile)
{
    settings().mixSmoothCuts = false;
    for (bool stereo : {false, true}) {
        SCOPED_TRACE(stereo ? "stereo" : "mono");
        const Frames source = pattern(40000, stereo);
        auto sample = makeSample(dir.path(), "src", source, stereo);
        const std::string base = path(stereo ? "outs" : "outm");
        // Set to another value first, so that the change to stale can be seen.
        engineState().ramContentsState = ramContentsArrangementMix;
        ASSERT_EQ(exportRange(*sample, 5000, 15000, base, "exported", true), 0);
        EXPECT_EQ(engineState().ramContentsState, ramContentsStale); // the RAM area held the render
        EXPECT_EQ(ui.statusTexts.back(), "Export done .");
        const std::string data = readFile(base + (stereo ? ".tds" : ".tdm"));
        // 10000 frames take two runs of 8192 per channel: 32768 bytes in mono, 65536 in stereo.
        // The file therefore holds 16384 frames, although the cutter file gives the length as
        // 10000.
        EXPECT_EQ(data.size(), stereo ? 65536u : 32768u);
        // What lies past the range is what the sample plays after it.
        Frames want;
        want.left.assign(source.left.begin() + 5000, source.left.begin() + 5000 + 16384);
        want.right.assign(source.right.begin() + 5000, source.right.begin() + 5000 + 16384);
        EXPECT_EQ(readData(base + (stereo ? ".tds" : ".tdm"), stereo, 16384), want);
        auto made = readCutterFile(base + ".cut");
        ASSERT_TRUE(made);
        EXPECT_EQ(made->sampleInfo.length, 10000 * (stereo ? 4 : 2));
        EXPECT_EQ(made->sampleInfo.name, "exported");
        EXPECT_EQ(made->sampleInfo.maxval, 1);
        EXPECT_EQ(made->playedLength(), 10000);
    }
    // A range of an exact multiple of 8192 frames gets one run more.
    auto sample = makeSample(dir.path(), "src", pattern(40000, false), false);
    // The count of runs is frames / 8192 + 1, so 8192 frames make 2 runs, not 1. Appending, tested
    // next, rounds up instead and adds no such extra run.
    ASSERT_EQ(exportRange(*sample, 0, 8192, path("exact"), "exact", false), 0);
    EXPECT_EQ(readFile(path("exact.tdm")).size(), 32768u);
}

TEST_F(WaveTest, AppendAddsCeilRunsAndTakesBackAFailedOne)
{
    auto sample = makeSample(dir.path(), "src", pattern(40000, true), true);
    writeFile(path("keys.mkm"), std::string(32768, '\7'));
    // 16384 frames are exactly two runs for each of two channels: 4 * 16384 = 65536 bytes behind
    // the 32768 already there.
    ASSERT_EQ(appendRenderedRange(*sample, 0, 16384, path("keys.mkm"), true, false), 0);
    EXPECT_EQ(readFile(path("keys.mkm")).size(), 32768u + 65536u);
    // A single frame still takes a whole run. With the first flag off just one channel's run is
    // added, even though the sample is stereo.
    ASSERT_EQ(appendRenderedRange(*sample, 100, 101, path("keys.mkm"), false, false), 0);
    EXPECT_EQ(readFile(path("keys.mkm")).size(), 32768u + 65536u + 16384u);

    const std::string before = readFile(path("keys.mkm"));
    FileFaults fault;
    // The second write falls short, after the first has gone through, so the file has to be cut
    // back to its old length and not merely left alone.
    fault.shortWriteAt = 2;
    setFileFaults(fault);
    EXPECT_EQ(appendRenderedRange(*sample, 0, 20000, path("keys.mkm"), true, false), -11);
    clearFileFaults();
    EXPECT_EQ(ui.boxes.back().request.text, "Error: Disk may be full !");
    EXPECT_EQ(readFile(path("keys.mkm")), before);
}

// Each case makes one export fail at a different point, then compares the named files with their
// state before: an older export must survive and a new one must not appear in part.
TEST_F(WaveTest, FailedExportsLeaveNothingAndAreNotSuccess)
{
    auto sample = makeSample(dir.path(), "src", pattern(40000, true), true);
    writeFile(path("old.wav"), "an older export");
    struct Case {
        const char* name;
        FileFaults faults;
        std::function<int()> run;
        std::vector<std::string> files; // must stay as they were (or absent)
    };
    FileFaults failFirst;
    failFirst.failWriteAt = 1;
    FileFaults failLater;
    failLater.shortWriteAt = 3;
    FileFaults noCutter;
    noCutter.failCreate = true;
    const std::vector<Case> cases = {
        {"wave header", failFirst, [&] { return exportWave(*sample, path("old.wav")); }, {"old.wav"}},
        {"wave frames", failLater, [&] { return exportWave(*sample, path("new.wav")); }, {"new.wav"}},
        {"export data",
         failLater,
         [&] { return exportRange(*sample, 0, 30000, path("x"), "x", false); },
         {"x.tds", "x.cut"}},
        {"export cutter file",
         noCutter,
         [&] { return exportRange(*sample, 0, 30000, path("y"), "y", false); },
         {"y.tds", "y.cut"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.boxes.clear();
        std::vector<std::string> before;
        for (const auto& f : c.files)
            before.push_back(fileExists(path(f)) ? readFile(path(f)) : "<none>");
        setFileFaults(c.faults);
        // A failed EXPECT does not leave the test, so the faults are cleared in any case before
        // the files are read for comparison.
        EXPECT_EQ(c.run(), -11);
        clearFileFaults();
        ASSERT_FALSE(ui.boxes.empty());
        for (std::size_t i = 0; i < c.files.size(); ++i)
            EXPECT_EQ(fileExists(path(c.files[i])) ? readFile(path(c.files[i])) : "<none>", before[i]) << c.files[i];
    }
}

// A small file system of its own gives the disk-space refusals for real.
TEST_F(WaveTest, SmallDisksAreRefusedBeforeAnythingIsWritten)
{
    const std::string small = path("small");
    std::filesystem::create_directories(small);
    // The user is checked first, so no mount is tried without root. 256k is 262144 bytes, less
    // than the 400000 that 100000 stereo frames need.
    if (::geteuid() != 0 || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    // Unmounts when the test body ends, also after an early return, and so before the fixture and
    // its directory go.
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount(at.c_str()); }
    } unmount{small};

    auto sample = makeSample(dir.path(), "big", pattern(100000, true), true);
    EXPECT_EQ(exportWave(*sample, small + "/big.wav"), -11);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Viz2Evur: Not enough diskspace for export !"});
    EXPECT_FALSE(fileExists(small + "/big.wav"));

    ui.boxes.clear();
    // The source lies outside the small disk; the path of the cutter file puts the import's output
    // on it.
    writeFile(path("big.wav"), waveBytes(pattern(100000, true), true, 48000));
    EXPECT_FALSE(importWave(path("big.wav"), small + "/big.cut", "big"));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Not enought disk space !"});
    // Checks the whole directory, so a temporary file under another name would be noticed too.
    EXPECT_TRUE(std::filesystem::is_empty(small));
}
