// Converting imports: files of other formats, rates and channel counts made
// by sox, imported into a 48 kHz arrangement and compared with what sox gives
// for the same conversion.

#include "tests/sample_test_support.h"

#include "sampleproc/audio_convert.h"
#include "sampleproc/wave_file.h"

#include <cstdlib>

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Both helpers flatten a file into one list of 16-bit values, interleaved left then right for
// stereo and plain for mono, so what sox made and what the import made can be compared index by
// index.
class ConvertTest : public EngineTest {
protected:
    ConvertTest() : EngineTest(false) {}
    std::string path(const std::string& name) const { return dir.file(name); }

    // Interleaved 16-bit values of a file as sox reads it.
    std::vector<std::int16_t> soxValues(const std::string& file)
    {
        // The trailing dash makes sox write headerless samples to standard output, which run hands
        // back as a string. Error output is dropped, since text mixed into it would be read as
        // samples.
        const std::string raw = run("sox " + file + " -t raw -e signed -b 16 - 2>/dev/null");
        std::vector<std::int16_t> v(raw.size() / 2);
        // Two bytes make one value, low byte first. The casts to unsigned char stop a byte above
        // 127 from being sign-extended over the other one: FE FF becomes 0xFFFE, which is -2.
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<std::int16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                             (static_cast<unsigned char>(raw[2 * i + 1]) << 8));
        return v;
    }

    // The frame count comes from the cutter file and the samples from the data file it names, so a
    // disagreement between the two shows up here. A mono file contributes its left channel alone.
    static std::vector<std::int16_t> sampleValues(const CutterFile& c)
    {
        const bool stereo = c.sampleInfo.stereo != 0;
        const Frames f = readData(c.sampleInfo.path, stereo, c.frames());
        std::vector<std::int16_t> v;
        for (std::size_t i = 0; i < f.size(); ++i) {
            v.push_back(f.left[i]);
            if (stereo)
                v.push_back(f.right[i]);
        }
        return v;
    }
};

// Both fields cover just the values compared, so values skipped at the edges are not counted as
// equal.
struct Difference {
    int largest = 0;
    std::size_t equal = 0;
};

// The values of a and b, but for `edge` values at either end: two resamplers
// start and end their filters a little differently.
Difference compare(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, std::size_t edge)
{
    Difference d;
    // Lists of different lengths are cut to the shorter one without complaint, so callers check
    // the lengths first.
    const std::size_t n = std::min(a.size(), b.size());
    // Adding edge on the left keeps the unsigned arithmetic from wrapping. With n = 10 and edge =
    // 16 the test is 32 < 10, nothing is compared and both results stay 0.
    for (std::size_t i = edge; i + edge < n; ++i) {
        const int diff = std::abs(a[i] - b[i]);
        d.largest = std::max(d.largest, diff);
        d.equal += diff == 0;
    }
    return d;
}

} // namespace

TEST_F(ConvertTest, FilesOfOtherFormatsImportAsSoxConvertsThem)
{
    // Left becomes channel 1 plus 3 and 5 at 1/√2, right becomes 2 plus 3 and 6 at the same
    // weight, and channel 4 is left out. The six-channel case is made at -12 dB, about 0.25 of
    // full scale, so the sum peaks near 0.25 * 2.41 = 0.61 and does not clip. The leading space
    // matters because the effect is appended straight to a file name.
    const std::string downmix = " remix 1v1,3v0.7071067811865476,5v0.7071067811865476 "
                                "2v1,3v0.7071067811865476,6v0.7071067811865476";
    struct Case {
        const char* name;
        const char* file;
        const char* make;   // sox arguments that make the file from a signal
        const char* effect; // the same conversion in sox
        bool stereo;
        bool resampled;
    };
    const Case cases[] = {
        {"24-bit 44.1 kHz", "a.wav", "-r 44100 -b 24 -c 2 A synth 1.3 sine 300-9000 sine 1234 gain -3",
         " rate -h 48000", true, true},
        {"float 96 kHz mono", "b.wav", "-r 96000 -e floating-point -b 32 -c 1 A synth 0.7 sine 200-12000 gain -2",
         " rate -h 48000", false, true},
        {"float 48 kHz", "c.wav", "-r 48000 -e floating-point -b 32 -c 2 A synth 0.5 sine 440 sine 1000 gain -1", "",
         true, false},
        {"FLAC 44.1 kHz", "d.flac", "-r 44100 -b 16 -c 2 A synth 0.9 sine 300 sine 5000 gain -6", " rate -h 48000",
         true, true},
        {"6 channels 24-bit 48 kHz", "e.wav",
         "-r 48000 -b 24 -c 6 A synth 0.4 sine 100 sine 200 sine 300 sine 50 sine 500 sine 600 gain -12", "", true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string make = c.make;
        // The " A " in each make string marks where the output file goes, between the format
        // options and the synth effect. A new case needs it too: without it find returns npos and
        // replace throws.
        make.replace(make.find(" A "), 3, " " + path(c.file) + " ");
        run("sox -n " + make + " 2>/dev/null");
        ASSERT_TRUE(fileExists(path(c.file)));
        // rfind from position 0 is a starts-with test, so the case's name decides whether the
        // downmix is applied. Renaming that case would leave the reference with six channels, and
        // the length check below would fail.
        const std::string effect = std::string(c.name).rfind("6 channels", 0) == 0 ? downmix + c.effect : c.effect;
        // -D turns off sox's own dither, which would otherwise add noise to the reference when it
        // goes down to 16 bits.
        run("sox " + path(c.file) + " -b 16 -D " + path("ref.wav") + effect + " 2>/dev/null");
        const std::vector<std::int16_t> reference = soxValues(path("ref.wav"));
        const std::size_t channels = c.stereo ? 2 : 1;

        // With dither off the values are sox's, but for the resamplers' own
        // rounding of a few values.
        auto plain =
            importConverted(path(c.file), path(std::string(c.file) + ".plain.cut"), "plain", {.dither = false});
        ASSERT_TRUE(plain) << (ui.boxes.empty() ? "" : ui.boxes[0].request.text);
        EXPECT_EQ(plain->sampleInfo.stereo, c.stereo ? 1 : 0);
        EXPECT_EQ(plain->sampleInfo.rate, 48000);
        // This must hold before compare runs, since compare would hide a length difference.
        ASSERT_EQ(static_cast<std::size_t>(plain->frames()) * channels, reference.size());
        // The edge is counted in interleaved values, so 16 frames are 32 values in stereo. A file
        // already at 48 kHz passes no resampler and is compared from end to end.
        const std::size_t edge = c.resampled ? 16 * channels : 0;
        const Difference exact = compare(sampleValues(*plain), reference, edge);
        if (c.resampled) {
            EXPECT_LE(exact.largest, 1);
            // The skipped edges use up part of the one percent. The 1.3 second stereo case has
            // 124800 values, so 1248 may be missing, and 64 of those are the edges.
            EXPECT_GE(exact.equal, reference.size() * 99 / 100);
        } else {
            EXPECT_EQ(exact.largest, 0);
        }

        // With dither every value lies within its ±1 LSB.
        auto dithered = importConverted(path(c.file), path(std::string(c.file) + ".dithered.cut"), "dithered");
        ASSERT_TRUE(dithered);
        ASSERT_EQ(dithered->frames(), plain->frames());
        const Difference noisy = compare(sampleValues(*dithered), reference, edge);
        EXPECT_LE(noisy.largest, 1);
        EXPECT_LT(noisy.equal, reference.size()) << "the dither is there";

        // The cutter file reads back as the import wrote it, over whole runs.
        auto again = readCutterFile(path(std::string(c.file) + ".dithered.cut"));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->sampleInfo.length, dithered->sampleInfo.length);
        EXPECT_EQ(again->sampleInfo.name, "dithered");
        // Both sizes stand for runs of 8192 frames: 32768 / 4 bytes in stereo and 16384 / 2 bytes
        // in mono.
        EXPECT_EQ(readFile(dithered->sampleInfo.path).size() % (c.stereo ? 32768 : 16384), 0u);
    }
    // The message after << is evaluated on failure alone, so boxes[0] is not touched when the list
    // is empty.
    EXPECT_TRUE(ui.boxes.empty()) << ui.boxes[0].request.text;
}

TEST_F(ConvertTest, ASixteenBitFileAtTheRateConvertsToWhatTheImportMakes)
{
    const Frames f = pattern(20000, true);
    writeFile(path("in.wav"), waveBytes(f, true, 48000));
    auto own = importWave(path("in.wav"), path("own.cut"), "in");
    auto converted = importConverted(path("in.wav"), path("conv.cut"), "in");
    ASSERT_TRUE(own && converted);
    // The conversion runs with its default dither here, so the bytes match just when 16-bit values
    // already at the arrangement's rate pass through unchanged. The data files take their names
    // from the .cut paths given above.
    EXPECT_EQ(readFile(path("own.tds")), readFile(path("conv.tds")));
    EXPECT_EQ(converted->sampleInfo.length, own->sampleInfo.length);
    EXPECT_FALSE(conversionWouldHelp(path("in.wav")));
}

TEST_F(ConvertTest, TheImportOffersAConversionAfterItsOwnMessage)
{
    // cd.wav has the wrong rate and deep.wav the wrong sample width, so each meets one refusal of
    // the plain import. text.wav has no wave header at all, which no conversion can mend.
    run("sox -n -r 44100 -b 16 -c 2 " + path("cd.wav") + " synth 0.2 sine 440 2>/dev/null");
    run("sox -n -r 48000 -b 24 -c 1 " + path("deep.wav") + " synth 0.2 sine 440 2>/dev/null");
    writeFile(path("text.wav"), "this is no audio at all");
    EXPECT_TRUE(conversionWouldHelp(path("cd.wav")));
    EXPECT_TRUE(conversionWouldHelp(path("deep.wav")));
    EXPECT_FALSE(conversionWouldHelp(path("text.wav")));
    EXPECT_FALSE(conversionWouldHelp(path("missing.wav")));

    struct Case {
        const char* file;
        bool yes;
        const char* message;
    };
    // The refused cd.wav case has to come before the accepted one. Both use cd.cut, and the check
    // that no such file exists would fail if the conversion had already written it.
    const Case cases[] = {
        {"cd.wav", false, "Sorry, wave file frequency is set to 44100 (orig.:44100), but your arrangement has 48000"},
        {"cd.wav", true, "Sorry, wave file frequency is set to 44100 (orig.:44100), but your arrangement has 48000"},
        {"deep.wav", true, "Sorry, this is no 16 bit sample !"},
        {"text.wav", true, "No RIFF found !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.yes ? " yes" : " no"));
        // The box count below is per case, so boxes of the previous case must go first.
        ui.boxes.clear();
        ui.affirmativeWhenUnscripted = c.yes;
        // Four characters are the length of ".wav", so "deep.wav" gives "deep".
        const std::string base = std::string(c.file).substr(0, std::string(c.file).size() - 4);
        auto cutter = importWaveOrConvert(path(c.file), path(base + ".cut"), base);
        const bool offered = std::string(c.file) != "text.wav";
        // The first box is the import's own refusal and the second the question about converting.
        // text.wav is run with a yes as the standing answer, yet it gets one box and no cutter.
        ASSERT_EQ(ui.boxes.size(), offered ? 2u : 1u);
        EXPECT_EQ(ui.boxes[0].request.text, c.message);
        if (offered) {
            EXPECT_NE(ui.boxes[1].request.text.find("Convert the file to a 16 bit sample at 48000 Hz ?"),
                      std::string::npos)
                << ui.boxes[1].request.text;
        }
        EXPECT_EQ(static_cast<bool>(cutter), offered && c.yes);
        EXPECT_EQ(fileExists(path(base + ".cut")), offered && c.yes);
        if (cutter) {
            EXPECT_EQ(cutter->sampleInfo.rate, 48000);
        }
    }
}
