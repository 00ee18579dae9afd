#pragma once
// Generated samples for the arrangement, mixing and playback tests: data
// files in the program's layouts (.tdm in order, .tds in runs of 8192 frames
// per channel), cutter files that play them, and a reader of the card's
// out.wav.

#include "arrangement/arrangement.h"
#include "tests/test_support.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kelvane::test {

using Samples = std::vector<std::int16_t>;

// A signal that tells frames apart: a ramp of odd steps, different per seed.
inline Samples signal(std::int32_t frames, int seed, int amplitude = 12000)
{
    Samples s(static_cast<std::size_t>(frames));
    for (std::int32_t i = 0; i < frames; ++i)
        s[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(((i * 7 + seed * 1013) % (2 * amplitude + 1)) - amplitude);
    return s;
}

inline void writeMonoData(const std::string& path, const Samples& data)
{
    writeFile(path, std::string(reinterpret_cast<const char*>(data.data()), data.size() * 2));
}

inline void writeStereoData(const std::string& path, const Samples& left, const Samples& right)
{
    std::string bytes;
    const std::size_t frames = left.size();
    for (std::size_t b = 0; b < frames; b += 8192) {
        for (const Samples* ch : {&left, &right}) {
            Samples block(8192, 0);
            for (std::size_t i = 0; i < 8192 && b + i < frames; ++i)
                block[i] = (*ch)[b + i];
            bytes.append(reinterpret_cast<const char*>(block.data()), block.size() * 2);
        }
    }
    writeFile(path, bytes);
}

// A cutter file for data at base + ".tdm"/".tds" of `frames` frames, with
// the given ".seq" entries and ".vol" points (the section bodies).
inline std::string writeCutter(const TempDir& dir, const std::string& base, std::int32_t frames, bool stereo,
                               const std::string& seq = "", const std::string& vol = "", const std::string& extra = "")
{
    const std::string cut = dir.file(base + ".cut");
    std::string text = ".data\n file = \"" + dir.file(base) +
        "\"\n length = " + std::to_string(frames * (stereo ? 4 : 2)) + "\n stereo = " + (stereo ? "1" : "0") +
        "\n rate = 48000\n name = \"" + base + "\"\n" + extra + ".def\n.seq\n" + seq;
    if (!vol.empty())
        text += ".vol\n" + vol;
    text += ".end\n";
    writeFile(cut, text);
    return cut;
}

inline std::string monoSample(const TempDir& dir, const std::string& base, const Samples& data,
                              const std::string& seq = "", const std::string& vol = "")
{
    writeMonoData(dir.file(base + ".tdm"), data);
    return writeCutter(dir, base, static_cast<std::int32_t>(data.size()), false, seq, vol);
}

inline std::string stereoSample(const TempDir& dir, const std::string& base, const Samples& left, const Samples& right,
                                const std::string& seq = "", const std::string& vol = "")
{
    writeStereoData(dir.file(base + ".tds"), left, right);
    return writeCutter(dir, base, static_cast<std::int32_t>(left.size()), true, seq, vol);
}

// Reads a cutter file and places it; the placement holds the CutterFile.
inline PlacedSample* place(Arrangement& a, const std::string& cutPath, std::int32_t startloc, std::int16_t track)
{
    auto cutter = readCutterFile(cutPath);
    if (!cutter)
        return nullptr;
    PlacedSample* s = placeSample(a, *cutter.release(), startloc, track);
    s->selected = true;
    return s;
}

struct Wave {
    bool ok = false;
    std::int32_t rate = 0;
    Samples left;
    Samples right;
};

// A 16-bit stereo WAVE file with the canonical 44-byte header.
inline Wave readWave(const std::string& path)
{
    Wave w;
    std::string bytes = readFile(path);
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return w;
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::memcpy(&channels, bytes.data() + 22, 2);
    std::memcpy(&rate, bytes.data() + 24, 4);
    if (channels != 2)
        return w;
    w.rate = static_cast<std::int32_t>(rate);
    const std::size_t frames = (bytes.size() - 44) / 4;
    w.left.resize(frames);
    w.right.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        std::memcpy(&w.left[i], bytes.data() + 44 + i * 4, 2);
        std::memcpy(&w.right[i], bytes.data() + 46 + i * 4, 2);
    }
    w.ok = true;
    return w;
}

// The index of the first frame where two runs differ, or -1.
inline long firstDifference(const Samples& a, const Samples& b)
{
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int x = i < a.size() ? a[i] : 0;
        const int y = i < b.size() ? b[i] : 0;
        if (x != y)
            return static_cast<long>(i);
    }
    return -1;
}

} // namespace kelvane::test
