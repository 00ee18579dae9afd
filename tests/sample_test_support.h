#pragma once
// Shared pieces of the sample processing and Cutter engine tests: sample
// data files in the program's run layout, cutter files over them, WAVE files,
// a started-up engine on a chosen card, and running other programs.

#include "tests/test_support.h"

#include "arrangement/arrangement.h"
#include "arrangement/engine_globals.h"
#include "arrangement/locked_memory.h"
#include "arrangement/settings.h"
#include "arrangement/startup.h"
#include "card/card.h"
#include "driver/vortan.h"
#include "midi/song_settings.h"
#include "platform/file_io.h"
#include "script/cutter_file.h"
#include "script/volume_list.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvane::test {

constexpr std::int64_t megabyte = 1048576;

// Frames of a sample, one value per channel (right = left for mono).
struct Frames {
    std::vector<std::int16_t> left, right;
    std::size_t size() const { return left.size(); }
    bool operator==(const Frames& o) const { return left == o.left && right == o.right; }
};

// A recognisable signal: distinct values per frame and channel.
inline Frames pattern(std::int32_t frames, bool stereo, int seed = 1)
{
    Frames f;
    for (std::int32_t i = 0; i < frames; ++i) {
        f.left.push_back(static_cast<std::int16_t>((i * 7 + seed * 1000) % 20000 - 10000));
        f.right.push_back(stereo ? static_cast<std::int16_t>(-((i * 13 + seed * 77) % 15000) + 7000) : f.left.back());
    }
    return f;
}

// The bytes of a sample data file: mono in order, stereo in runs of 8192
// frames (left run, right run), the last runs padded with `pad`.
inline std::string dataBytes(const Frames& f, bool stereo, std::int16_t pad = 0)
{
    std::string out;
    auto put = [&](std::int16_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    };
    if (!stereo) {
        for (auto v : f.left)
            put(v);
        return out;
    }
    for (std::size_t run = 0; run < f.size(); run += 8192) {
        for (int c = 0; c < 2; ++c)
            for (std::size_t i = run; i < run + 8192; ++i)
                put(i < f.size() ? (c ? f.right[i] : f.left[i]) : pad);
    }
    return out;
}

// Frames read back from a data file of the run layout.
inline Frames readData(const std::string& path, bool stereo, std::int32_t frames)
{
    std::string bytes = readFile(path);
    auto at = [&](std::size_t byte) -> std::int16_t {
        if (byte + 2 > bytes.size())
            return 0;
        return static_cast<std::int16_t>(static_cast<unsigned char>(bytes[byte]) |
                                         (static_cast<unsigned char>(bytes[byte + 1]) << 8));
    };
    Frames f;
    for (std::int32_t i = 0; i < frames; ++i) {
        if (stereo) {
            std::size_t base = static_cast<std::size_t>(i / 8192) * 32768 + static_cast<std::size_t>(i % 8192) * 2;
            f.left.push_back(at(base));
            f.right.push_back(at(base + 16384));
        } else {
            f.left.push_back(at(static_cast<std::size_t>(i) * 2));
            f.right.push_back(f.left.back());
        }
    }
    return f;
}

// Interleaved 16-bit PCM bytes (left first).
inline std::string interleaved(const Frames& f, bool stereo)
{
    std::string out;
    auto put = [&](std::int16_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    };
    for (std::size_t i = 0; i < f.size(); ++i) {
        put(f.left[i]);
        if (stereo)
            put(f.right[i]);
    }
    return out;
}

// A canonical WAVE file of 16-bit frames.
inline std::string waveBytes(const Frames& f, bool stereo, std::uint32_t rate)
{
    std::string data = interleaved(f, stereo);
    std::string w;
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            w += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto put16 = [&](std::uint32_t v) {
        w += static_cast<char>(v & 0xFF);
        w += static_cast<char>((v >> 8) & 0xFF);
    };
    const std::uint32_t channels = stereo ? 2 : 1;
    w += "RIFF";
    put32(static_cast<std::uint32_t>(36 + data.size()));
    w += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(channels);
    put32(rate);
    put32(rate * channels * 2);
    put16(channels * 2);
    put16(16);
    w += "data";
    put32(static_cast<std::uint32_t>(data.size()));
    return w + data;
}

// Writes a sample: DIR/NAME.tds|tdm and DIR/NAME.cut, the cut list as given
// by `edit` (applied before writing).
inline std::unique_ptr<CutterFile> makeSample(const std::string& dir, const std::string& name, const Frames& f,
                                              bool stereo, std::int32_t rate = 48000,
                                              const std::function<void(CutterFile&)>& edit = {})
{
    const std::string data = dir + "/" + name + (stereo ? ".tds" : ".tdm");
    writeFile(data, dataBytes(f, stereo));
    auto cutter = std::make_unique<CutterFile>(static_cast<std::int32_t>(f.size()));
    SampleInfo& info = cutter->sampleInfo;
    info.name = name;
    info.path = data;
    info.rate = rate;
    info.stereo = stereo ? 1 : 0;
    info.length = static_cast<std::int32_t>(f.size() * (stereo ? 4 : 2));
    if (edit)
        edit(*cutter);
    writeCutterFile(*cutter, dir + "/" + name + ".cut");
    return cutter;
}

// Runs a shell command; its standard output, and the exit status in `status`.
inline std::string run(const std::string& command, int* status = nullptr)
{
    std::string out;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int s = ::pclose(p);
    if (status)
        *status = s;
    return out;
}

inline bool haveProgram(const char* name)
{
    return run(std::string("command -v ") + name + " >/dev/null 2>&1 && echo yes") == "yes\n";
}

// A test with the program started up on a card of its own (lock-step file
// card in `cardDir`, or null), a known RAM area (63 x 64 KB) and the settings'
// defaults, all undone afterwards.
class EngineTest : public ScriptedTest {
protected:
    FreshEngineState freshEngine_;     // this test's own engine state, dropped with it
    FreshLockedMemory lockedMemory_;   // its own locked memory, released with it
    FreshInstance<Settings> settings_; // the settings' defaults
    FreshInstance<SongSettings> song_; // and the song's
    explicit EngineTest(bool fileCard = true, std::int64_t lockable = 5 * megabyte)
    {
        clearCardFaults();
        clearFileFaults();
        std::string error;
        if (fileCard)
            EXPECT_TRUE(selectCard("file:" + cardDir.path() + ",clock=step", &error)) << error;
        else
            EXPECT_TRUE(selectCard("null", &error)) << error;
        overrideLockableMemory(lockable);
        EXPECT_EQ(startUp(home.path()), 0);
        ui.boxes.clear();
        ui.statusTexts.clear();
        currentArrangement().globals.mtfreq = 48000;
        currentArrangement().globals.autoremote = 0;
    }
    ~EngineTest() override
    {
        clearFileFaults();
        clearCardFaults();
        VORTAN_STOP(-1);
        VORTAN_MIDI_EXIT();
        shutDown();
        freeDecibelTable();
        selectCard("null", nullptr);
    }
    std::int32_t ramBytes() const { return transferBuffer(ramPlaybackArea).sizeBytes; }
    // The file card's digital input from now on (lock-step).
    void useInput(const Frames& f, bool stereo, std::uint32_t rate = 48000)
    {
        writeFile(cardDir.file("in.wav"), waveBytes(f, stereo, rate));
        std::string error;
        EXPECT_TRUE(selectCard("file:" + cardDir.path() + ",clock=step", &error)) << error;
    }

    TempDir home;
    TempDir cardDir;
};

} // namespace kelvane::test
