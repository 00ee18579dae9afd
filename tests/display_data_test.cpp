/*
 * Checks how a sample is reduced to display values, how these are written to a file and loaded
 * again, and how a peak is looked up in them. The tests write a synthetic sample to disk, load its
 * display data and compare values and file bytes with a slow second computation in the fixture. A
 * first load builds the display file and a later load reads it, so what is already on disk decides
 * which path a test takes. Boxes and status texts are read back from the scripted user interface.
 */
#include "platform/file_io.h"
#include "sampleproc/display_data.h"
#include "script/cutter_file.h"
#include "tests/test_support.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Copies the values in the machine's own byte order, two bytes each. The files compared with the
// result begin with 0x20 0x00 for 32, so the tests count on a little-endian machine.
std::string bytesOf(const std::vector<std::int16_t>& v)
{
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 2);
}

// Pairs a sample writer with an independent calculation of the display values. Both take the same
// wave function, so a test can compare what was loaded with what the wave implies without reading
// the sample back.
class DisplayDataTest : public ScriptedTest {
protected:
    // A sample of `frames` frames whose channel c at frame f is wave(c, f),
    // written in the data file's layout (stereo: runs of 8192, the first
    // channel's last run padded).
    SampleInfo sample(const std::string& name, std::int32_t frames, bool stereo,
                      const std::function<std::int16_t(int, std::int32_t)>& wave)
    {
        std::vector<std::int16_t> data;
        if (!stereo) {
            for (std::int32_t f = 0; f < frames; ++f)
                data.push_back(wave(0, f));
        } else {
            // Only the first channel's last run is padded, so that the second channel's run starts
            // at a fixed place. With 5000 stereo frames the file holds 8192 values for channel 0
            // and then 5000 for channel 1.
            for (std::int32_t run = 0; run < frames; run += 8192) {
                std::int32_t n = std::min(8192, frames - run);
                for (std::int32_t f = 0; f < 8192; ++f)
                    data.push_back(f < n ? wave(0, run + f) : 0);
                for (std::int32_t f = 0; f < n; ++f)
                    data.push_back(wave(1, run + f));
            }
        }
        SampleInfo info;
        info.path = dir.file(name + (stereo ? ".tds" : ".tdm"));
        info.stereo = stereo ? 1 : 0;
        // The length counts the bytes of real frames and leaves the padding out: 5000 stereo
        // frames give 20000, although 26384 bytes are written.
        info.length = frames * (stereo ? 4 : 2);
        info.rate = 48000;
        writeFile(info.path, bytesOf(data));
        return info;
    }

    // The display values of one channel as the rules say, computed plainly.
    static std::vector<std::int16_t> expected(std::int32_t frames, int c,
                                              const std::function<std::int16_t(int, std::int32_t)>& wave)
    {
        // One value stands for 32 frames, rounded down, but the values are made in pairs from 64
        // frames. With 8416 frames n is 263, so the last group, frames 8384 to 8415, yields a
        // single value.
        std::int32_t n = frames / 32;
        std::vector<std::int16_t> v;
        for (std::int32_t k = 0; 2 * k < n; ++k) {
            std::int32_t from = 64 * k, to = std::min(frames, from + 64);
            std::int16_t hi = -32768, lo = 32767;
            std::int32_t hiAt = 0, loAt = 0;
            for (std::int32_t f = from; f < to; ++f) {
                // The strict comparisons keep the first frame at which an extreme occurs, which
                // settles the order when a value repeats.
                if (wave(c, f) > hi) {
                    hi = wave(c, f);
                    hiAt = f;
                }
                if (wave(c, f) < lo) {
                    lo = wave(c, f);
                    loAt = f;
                }
            }
            // The extreme that occurs first is stored first, so the pair keeps the direction of
            // the wave. In a group of equal samples both are the same and the order has no effect.
            v.push_back(loAt < hiAt ? lo : hi);
            if (2 * k + 1 < n)
                v.push_back(loAt < hiAt ? hi : lo);
        }
        return v;
    }
};

// Repeatable values over the full 16-bit range. The multiplier is odd, so neighbouring frames
// differ and a group has one clear high and one clear low. The product needs 64 bits: frame
// 1642503 times 7919 is about 13 billion.
std::int16_t noise(int c, std::int32_t f)
{
    return static_cast<std::int16_t>(((static_cast<std::int64_t>(f) * 7919 + c * 104729) % 65536) - 32768);
}

} // namespace

TEST(FindExtremes, OrderOfOccurrence)
{
    struct Case {
        std::vector<std::int16_t> samples;
        std::int16_t first, second;
    };
    // The single sample and the equal samples must give the same value twice; the last case has
    // both extremes repeated, high before low.
    const Case cases[] = {
        {{5}, 5, 5},
        {{1, 9, -3}, 9, -3},
        {{1, -3, 9}, -3, 9},
        {{4, 4, 4}, 4, 4},
        {{-32768, 32767}, -32768, 32767},
        {{2, 7, 7, -1, -1}, 7, -1},
    };
    for (const auto& c : cases) {
        auto [a, b] = findExtremes(c.samples.data(), static_cast<std::int32_t>(c.samples.size()));
        EXPECT_EQ(a, c.first);
        EXPECT_EQ(b, c.second);
    }
}

TEST(FindExtremes, ARunGivesWhatEachGroupGivesAlone)
{
    // Groups of 64 (the display's) and another size; noise, the extremes at
    // the edges of each quarter, equal values, and the full range.
    std::vector<std::int16_t> samples;
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int g = 0; g < 64; ++g) {
        std::vector<std::int16_t> group(64);
        // The fixed seed makes a failure repeatable. The subtraction is unsigned and may wrap, but
        // the cast to 16 bits brings the result back to the range -1000 to 1000.
        for (auto& v : group)
            v = static_cast<std::int16_t>((next() >> 16) % 2001 - 1000);
        const int kind = g % 8;
        if (kind == 1)
            group.assign(64, static_cast<std::int16_t>(g - 30));
        else if (kind == 2)
            group[0] = -32768, group[63] = 32767;
        else if (kind >= 3) {
            // A high and a low at two of the quarters' first and last samples.
            const int edges[] = {0, 15, 16, 31, 32, 47, 48, 63};
            // The low is written second and wins when both fall on the same edge, as in group 27,
            // where both indexes are 3. That group then has no 5000 in it.
            group[static_cast<std::size_t>(edges[g % 8])] = 5000;
            group[static_cast<std::size_t>(edges[(g / 8) % 8])] = -5000;
        }
        samples.insert(samples.end(), group.begin(), group.end());
    }
    // The 4096 samples make 64 groups of 64, or 170 groups of 24 with 16 samples left over that
    // are not passed on.
    for (std::int32_t size : {64, 24}) {
        const auto groups = static_cast<std::int32_t>(samples.size()) / size;
        std::vector<std::int16_t> out(2 * static_cast<std::size_t>(groups));
        std::int16_t peak = findRunExtremes(samples.data(), groups, size, out.data());
        std::int16_t expectedPeak = 0;
        // The single-group function serves as the reference for values and peak alike. Magnitudes
        // are taken as int and capped, because 32768, the magnitude of -32768, does not fit 16
        // bits.
        for (std::int32_t g = 0; g < groups; ++g) {
            auto [a, b] = findExtremes(samples.data() + g * size, size);
            ASSERT_EQ(out[2 * static_cast<std::size_t>(g)], a) << size << " group " << g;
            ASSERT_EQ(out[2 * static_cast<std::size_t>(g) + 1], b) << size << " group " << g;
            for (int v : {int{a}, int{b}})
                expectedPeak = static_cast<std::int16_t>(std::max<int>(expectedPeak, std::min(32767, std::abs(v))));
        }
        EXPECT_EQ(peak, expectedPeak);
    }
}

TEST_F(DisplayDataTest, BuildsTheFileInItsLayoutAndReadsItBack)
{
    // Stereo over two full runs and a part, an exact multiple of 8192, and mono
    // with an odd count; long enough to be reduced in parts side by side.
    struct Case {
        std::int32_t frames;
        bool stereo;
    };
    for (const Case c : {Case{8192 * 2 + 1000 + 40, true}, Case{8192 * 64, true}, Case{8192 + 32 * 7, false},
                         Case{8192 * 200 + 4096 + 8, true}, Case{8192 * 150 + 100, false}}) {
        SampleInfo info = sample("s", c.frames, c.stereo, noise);
        DisplayData data;
        ASSERT_TRUE(loadDisplayData(data, info, false));
        EXPECT_TRUE(ui.boxes.empty());
        const std::int32_t n = c.frames / 32;
        EXPECT_EQ(data.valueCount, n);
        std::vector<std::int16_t> file = {32};
        // Each channel's values are stored in blocks of 8192, channel 0 before channel 1, and
        // unlike the sample file the last block is not padded. For 51328 values per channel that
        // means six full blocks and one of 2176.
        for (std::int32_t at = 0; at < n; at += 8192)
            for (int ch = 0; ch < (c.stereo ? 2 : 1); ++ch) {
                auto e = expected(c.frames, ch, noise);
                file.insert(file.end(), e.begin() + at, e.begin() + std::min(n, at + 8192));
            }
        EXPECT_EQ(readFile(displayDataPath(info)), bytesOf(file)) << c.frames;
        EXPECT_EQ(std::vector<std::int16_t>(data.channel[0].begin(), data.channel[0].begin() + n),
                  expected(c.frames, 0, noise));

        // Reading the file it wrote gives the same arrays and the highest value as maxval.
        DisplayData again;
        SampleInfo reread = info;
        // Cleared so that the figure checked below can only come from the second load.
        reread.maxval = 0;
        ASSERT_TRUE(loadDisplayData(again, reread, false));
        for (int ch = 0; ch < (c.stereo ? 2 : 1); ++ch)
            EXPECT_TRUE(std::equal(again.channel[ch].begin(), again.channel[ch].begin() + n, data.channel[ch].begin()));
        EXPECT_EQ(ui.statusTexts.back(), "Loading display data");
        auto e0 = expected(c.frames, 0, noise);
        // The highest value is taken with its sign and over both channels, not as a magnitude.
        std::int16_t highest = *std::max_element(e0.begin(), e0.end());
        if (c.stereo) {
            auto e1 = expected(c.frames, 1, noise);
            highest = std::max(highest, *std::max_element(e1.begin(), e1.end()));
        }
        EXPECT_EQ(reread.maxval, highest);
    }
}

TEST_F(DisplayDataTest, FilesThatDoNotFitAreRebuilt)
{
    // 6400 frames give 200 values, so the correct file has 402 bytes: two for the header and 400
    // for the values.
    SampleInfo info = sample("r", 6400, false, noise);
    const std::string path = displayDataPath(info);
    DisplayData built;
    ASSERT_TRUE(loadDisplayData(built, info, false));
    const std::string good = readFile(path);

    // Wrong size, or a header of 0 or below: built again with 32.
    for (std::string bad : {good.substr(0, good.size() - 2), std::string("\0\0", 2) + good.substr(2),
                            std::string("\xff\xff", 2) + good.substr(2)}) {
        writeFile(path, bad);
        DisplayData d;
        ASSERT_TRUE(loadDisplayData(d, info, false));
        EXPECT_EQ(readFile(path), good);
        EXPECT_EQ(d.framesPerValue, 32);
    }
    // A header of 16 with a size that fits 16 is used as it is.
    std::string sixteen = "\x10";
    // The zero byte is added separately because a string literal used as a C string would end
    // there. The finished file has 802 bytes, the header and 400 values for 16 frames each.
    sixteen += '\0';
    sixteen += std::string(2 * (6400 / 16), '\x01');
    writeFile(path, sixteen);
    DisplayData d16;
    ASSERT_TRUE(loadDisplayData(d16, info, false));
    EXPECT_EQ(d16.framesPerValue, 16);
    EXPECT_EQ(d16.valueCount, 400);
    // At the end of a recording the file is taken whatever its size.
    writeFile(path, good.substr(0, 100));
    DisplayData rec;
    ASSERT_TRUE(loadDisplayData(rec, info, true));
    EXPECT_EQ(readFile(path), good.substr(0, 100));
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(DisplayDataTest, MaxvalOfSilenceTinySamplesAndFullScale)
{
    // Silence must yield 1 rather than 0 for maxval.
    SampleInfo silent = sample("z", 5000, true, [](int, std::int32_t) { return std::int16_t(0); });
    DisplayData d;
    ASSERT_TRUE(loadDisplayData(d, silent, false));
    EXPECT_EQ(silent.maxval, 1);

    // Twenty frames are fewer than the 32 one value needs, so the file is just its header. Loading
    // that file again must succeed and also give a maxval of 1.
    SampleInfo tiny = sample("t", 20, false, [](int, std::int32_t f) { return std::int16_t(f * 100); });
    ASSERT_TRUE(loadDisplayData(d, tiny, false));
    EXPECT_EQ(readFile(displayDataPath(tiny)), std::string("\x20\0", 2));
    tiny.maxval = 0;
    ASSERT_TRUE(loadDisplayData(d, tiny, false));
    EXPECT_EQ(tiny.maxval, 1);

    SampleInfo loud = sample("l", 640, false, [](int, std::int32_t f) { return std::int16_t(f == 77 ? -32768 : 0); });
    ASSERT_TRUE(loadDisplayData(d, loud, false));
    EXPECT_EQ(loud.maxval, 32767); // |-32768| does not wrap
}

TEST_F(DisplayDataTest, FailuresAreReported)
{
    // Checks the caption and icon shared by these boxes, hands back their texts and empties the
    // list, so that each step below sees only its own messages.
    auto texts = [&]() {
        std::vector<std::string> t;
        for (const auto& b : ui.boxes) {
            EXPECT_EQ(b.request.caption, "Error");
            EXPECT_EQ(b.request.icon, BoxIcon::question);
            t.push_back(b.request.text);
        }
        ui.boxes.clear();
        return t;
    };
    SampleInfo info = sample("f", 3200, false, noise);
    DisplayData d;
    using V = std::vector<std::string>;
    // The display file does not exist yet, so each of these loads tries to build it and meets the
    // fault at a different stage.
    setFileFaults({.failCreate = true});
    EXPECT_FALSE(loadDisplayData(d, info, false));
    EXPECT_EQ(texts(), (V{"Error creating display data file!", "Error getting display data!"}));
    setFileFaults({.failWriteAt = 1});
    EXPECT_FALSE(loadDisplayData(d, info, false));
    EXPECT_EQ(texts(), (V{"Error getting display data!"}));
    setFileFaults({.failWriteAt = 2});
    EXPECT_FALSE(loadDisplayData(d, info, false));
    EXPECT_EQ(texts(), (V{"Error writing display data!", "Error getting display data!"}));
    clearFileFaults();
    // A build that broke off must leave no partial file, which the next load would otherwise find.
    EXPECT_FALSE(fileExists(displayDataPath(info)));

    SampleInfo missing = info;
    missing.path = dir.file("gone.tdm");
    EXPECT_FALSE(loadDisplayData(d, missing, false));
    EXPECT_EQ(texts(), (V{"Error reading display data!", "Error getting display data!"}));

    // One byte is too short for the two-byte header. This ends in a reading error with a single
    // box, whereas a file of the wrong size is rebuilt.
    writeFile(displayDataPath(info), "\x20");
    EXPECT_FALSE(loadDisplayData(d, info, false));
    EXPECT_EQ(texts(), (V{"Error reading display data!"}));
}

TEST_F(DisplayDataTest, PeakSearchFollowsTheCutListAndTheEnvelope)
{
    // Loud at frame 3000 (20000) and at 9000 (30000), where the envelope halves it.
    auto wave = [](int, std::int32_t f) -> std::int16_t { return f == 3000 ? 20000 : (f == 9000 ? 30000 : 0); };
    SampleInfo info = sample("p", 12000, false, wave);
    CutterFile cutter(12000);
    cutter.sampleInfo = info;
    cutter.sampleInfo.volScale = 8192;
    // From 8000 to the end the volume is 4096 against a scale of 8192, so the sample at 9000
    // counts as 15000 and the 20000 at 3000 wins.
    cutter.volumes.insertPoint(7000)->vol = 8192;
    VolumePoint* p = cutter.volumes.insertPoint(8000);
    p->vol = 4096;
    cutter.volumes.endPoint()->vol = 4096;
    DisplayData d;
    ASSERT_TRUE(loadDisplayData(d, cutter.sampleInfo, false));
    // Frame 3000 lies in the group 2944 to 3007. Its low comes first, so the high is value 93, and
    // 93 * 32 gives 2976.
    auto [peak, position] = findPeak(cutter, d);
    EXPECT_EQ(peak, 20000);
    EXPECT_EQ(position, 2976); // the start of the display value holding frame 3000
}
