#include "sampleproc/display_data.h"

#include "platform/file_io.h"
#include "platform/user_interface.h"
#include "script/binary_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace kelvane {
namespace {

constexpr std::int32_t runValues = 8192; // values per run in the file, frames per run in the data
constexpr std::int32_t runBytes = runValues * 2;

// Texts of the string table used here.
constexpr const char* textLoading = "Loading display data";           // 200
constexpr const char* textGenerating = "Generating display data";     // 201
constexpr const char* textReadError = "Error reading display data!";  // 213
constexpr const char* textWriteError = "Error writing display data!"; // 214
constexpr const char* textCreateError = "Error creating display data file!"; // 215
constexpr const char* textCaption = "Error";                           // 216
constexpr const char* textNoMemory = "Out of memory! Increasing virtual memory may fix the problem!"; // 217
constexpr const char* textGetError = "Error getting display data!";   // 220
constexpr const char* textDiskFull = "Disk full";                     // 222

void message(const char* text)
{
    userInterface().showBox({textCaption, text, BoxIcon::question, BoxButtons::ok, false});
}

class WaitCursor {
public:
    WaitCursor() { userInterface().setWaitCursor(true); }
    ~WaitCursor() { userInterface().setWaitCursor(false); }
};

// |v| kept within 16 bits: the magnitude of -32768 is taken as 32767.
std::int16_t magnitude(std::int16_t v) { return v == INT16_MIN ? INT16_MAX : static_cast<std::int16_t>(std::abs(v)); }

bool allocate(DisplayData& data, bool stereo)
{
    data.channel[0].clear();
    data.channel[1].clear();
    try {
        data.channel[0].assign(static_cast<std::size_t>(data.valueCount) + 1, 0);
        if (stereo)
            data.channel[1].assign(static_cast<std::size_t>(data.valueCount) + 1, 0);
    } catch (const std::bad_alloc&) {
        data.channel[0].clear();
        data.channel[1].clear();
        return false;
    }
    return true;
}

// Calls `each(channel, firstValue, count)` for the runs of the file, in file order.
template <typename F>
bool forEachRun(std::int32_t valueCount, int channels, F each)
{
    std::int32_t at = 0;
    while (valueCount - at >= runValues + 1) {
        for (int c = 0; c < channels; ++c)
            if (!each(c, at, runValues))
                return false;
        at += runValues;
    }
    if (valueCount - at > 0)
        for (int c = 0; c < channels; ++c)
            if (!each(c, at, valueCount - at))
                return false;
    return true;
}

void reduceBlock(DisplayData& data, int channel, const std::int16_t* block, std::int32_t first, std::int32_t count,
                 std::int16_t& maxval)
{
    const std::int32_t fpv = data.framesPerValue;
    std::vector<std::int16_t>& values = data.channel[channel];
    const std::int32_t end = static_cast<std::int32_t>((static_cast<std::int64_t>(first) + count) / fpv);
    std::int32_t used = 0;
    for (std::int32_t index = first / fpv; index < end && index < data.valueCount; index += 2) {
        std::int32_t n = std::min(2 * fpv, count - used);
        if (n <= 0)
            break;
        auto [a, b] = findExtremes(block + used, n);
        values[static_cast<std::size_t>(index)] = a;
        values[static_cast<std::size_t>(index) + 1] = b;
        used += n;
        maxval = std::max({maxval, magnitude(a), magnitude(b)});
    }
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return ::stat(resolvePath(path).c_str(), &st) == 0;
}

} // namespace

std::string displayDataPath(const SampleInfo& info)
{
    const std::string& path = info.path;
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    std::string base = (dot == std::string::npos || (slash != std::string::npos && dot < slash)) ? path + "." : path.substr(0, dot + 1);
    return base + (info.stereo ? "dss" : "dsm");
}

// Cloned for AVX2 where the compiler can (as the mixing loops are).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
[[gnu::target_clones("avx2", "default")]]
#endif
std::pair<std::int16_t, std::int16_t> findExtremes(const std::int16_t* samples, std::int32_t count)
{
    // The extremes first (a loop the compiler vectorises), then which of them
    // occurs first, sixteen samples at a time as bit masks.
    std::int16_t high = INT16_MIN, low = INT16_MAX;
    for (std::int32_t i = 0; i < count; ++i) {
        high = std::max(high, samples[i]);
        low = std::min(low, samples[i]);
    }
    for (std::int32_t base = 0; base < count; base += 16) {
        const std::int32_t n = std::min<std::int32_t>(16, count - base);
        unsigned highs = 0, lows = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            highs |= static_cast<unsigned>(samples[base + i] == high) << i;
            lows |= static_cast<unsigned>(samples[base + i] == low) << i;
        }
        if (highs | lows) {
            // Both at the same sample (all samples equal): the highest first.
            const bool lowFirst = !highs || (lows && __builtin_ctz(lows) < __builtin_ctz(highs));
            return lowFirst ? std::pair{low, high} : std::pair{high, low};
        }
    }
    return {high, low};
}

bool generateDisplayData(DisplayData& data, SampleInfo& info)
{
    userInterface().showStatus(textGenerating);
    const bool stereo = info.stereo != 0;
    if (!fileExists(info.path))
        return false;
    data.frameCount = frameCount(info);
    if (data.framesPerValue <= 0)
        data.framesPerValue = 32;
    data.valueCount = data.frameCount / data.framesPerValue;
    if (!allocate(data, stereo))
        return false;
    std::vector<std::int16_t> buffer(runValues);
    std::FILE* file = openBinaryRead(info.path);
    if (!file)
        return false;
    const std::int32_t frames = data.frameCount;
    const std::int32_t rest = frames % runValues;
    bool ok = true;
    for (std::int32_t i = 0; ok && i < frames - rest; i += runValues) {
        char text[64];
        std::snprintf(text, sizeof text, " %i%% display data generated",
                      static_cast<int>(static_cast<std::int64_t>(i) * 100 / frames));
        userInterface().showStatus(text);
        for (int c = 0; ok && c < (stereo ? 2 : 1); ++c) {
            ok = readLarge(file, runBytes, buffer.data()) == 0;
            if (ok)
                reduceBlock(data, c, buffer.data(), i, runValues, info.maxval);
        }
    }
    if (ok && rest > 0) {
        ok = readLarge(file, 2 * static_cast<std::int64_t>(rest), buffer.data()) == 0;
        if (ok)
            reduceBlock(data, 0, buffer.data(), frames - rest, rest, info.maxval);
        if (ok && stereo) {
            // The first channel's last run is padded to a full run.
            ok = std::fseek(file, 2L * (runValues - rest), SEEK_CUR) == 0 &&
                 readLarge(file, 2 * static_cast<std::int64_t>(rest), buffer.data()) == 0;
            if (ok)
                reduceBlock(data, 1, buffer.data(), frames - rest, rest, info.maxval);
        }
    }
    closeFile(file);
    return ok;
}

namespace {

bool rebuild(DisplayData& data, SampleInfo& info, const std::string& path, int channels)
{
    if (!fileExists(info.path)) {
        message(textReadError);
        message(textGetError);
        return false;
    }
    data.framesPerValue = 32;
    data.valueCount = data.frameCount / data.framesPerValue;
    const std::uint64_t needed = 2 + 2ull * static_cast<std::uint64_t>(data.valueCount) * static_cast<std::uint64_t>(channels);
    if (freeDiskSpaceAt(info.path) < needed) {
        message(textDiskFull);
        message(textGetError);
        return false;
    }
    AtomicFile file(path);
    if (!file.open()) {
        message(textCreateError);
        message(textGetError);
        return false;
    }
    // The file is little-endian, as the values held in memory on this machine.
    const unsigned char header[2] = {static_cast<unsigned char>(data.framesPerValue & 0xFF),
                                     static_cast<unsigned char>((data.framesPerValue >> 8) & 0xFF)};
    if (!file.write(header, 2)) {
        message(textGetError);
        return false;
    }
    if (!generateDisplayData(data, info)) {
        message(textGetError);
        return false;
    }
    bool written = forEachRun(data.valueCount, channels, [&](int c, std::int32_t at, std::int32_t count) {
        return file.write(data.channel[c].data() + at, 2 * static_cast<std::size_t>(count));
    });
    if (!written || !file.commit()) {
        message(textWriteError);
        message(textGetError);
        return false;
    }
    return true;
}

} // namespace

bool loadDisplayData(DisplayData& data, SampleInfo& info, bool recording)
{
    WaitCursor wait;
    const bool stereo = info.stereo != 0;
    const int channels = stereo ? 2 : 1;
    const std::string path = displayDataPath(info);
    data.framesPerValue = 32;
    data.frameCount = frameCount(info);
    data.valueCount = data.frameCount / data.framesPerValue;

    bool taken = false;
    if (std::FILE* file = openBinaryRead(path)) {
        userInterface().showStatus(textLoading);
        std::int16_t header = 0;
        if (std::fread(&header, 1, 2, file) != 2) {
            closeFile(file);
            message(textReadError);
            return false;
        }
        struct stat st;
        long long size = ::fstat(::fileno(file), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
        // A header of 0 or below divides nothing: such a file is rebuilt.
        if (header > 0) {
            data.framesPerValue = header;
            data.valueCount = data.frameCount / header;
            const long long expected = 2 + 2LL * data.valueCount * channels;
            taken = size == expected || recording;
        }
        if (taken) {
            if (!allocate(data, stereo)) {
                closeFile(file);
                message(textNoMemory);
                return false;
            }
            // At the end of a recording the file is taken whatever its size:
            // what it lacks stays zero.
            const long long available = size > 2 ? (size - 2) / 2 : 0;
            long long readSoFar = 0;
            bool ok = forEachRun(data.valueCount, channels, [&](int c, std::int32_t at, std::int32_t count) {
                if (recording && readSoFar + count > available)
                    count = static_cast<std::int32_t>(std::max(0LL, available - readSoFar));
                readSoFar += count;
                return count == 0 || readLarge(file, 2 * static_cast<std::int64_t>(count), data.channel[c].data() + at) == 0;
            });
            closeFile(file);
            if (!ok) {
                message(textReadError);
                return false;
            }
            if (data.valueCount > 0) {
                std::int16_t highest = INT16_MIN;
                for (int c = 0; c < channels; ++c) {
                    auto [a, b] = findExtremes(data.channel[c].data(), data.valueCount);
                    highest = std::max({highest, a, b});
                }
                info.maxval = highest;
            }
        } else {
            closeFile(file);
        }
    }
    if (!taken && !rebuild(data, info, path, channels))
        return false;
    if (info.maxval <= 0)
        info.maxval = 1;
    return true;
}

std::pair<std::int32_t, std::int32_t> findPeak(CutterFile& cutter, const DisplayData& data)
{
    WaitCursor wait;
    VolumeList& volumes = cutter.volumes;
    volumes.applyVolScale(unityGain);
    std::int32_t peak = 0, position = 0;
    const int channels = data.channel[1].empty() ? 1 : 2;
    const std::int64_t fpv = data.framesPerValue > 0 ? data.framesPerValue : 32;
    const std::int64_t limit = fpv * data.valueCount;
    volumes.clearCache();
    for (const CutNode* n = cutter.head(); n && n != cutter.tail(); n = n->next) {
        const CutNode* next = n->next;
        for (std::int64_t j = n->setloc; j < limit && j < next->ifloc; j += fpv) {
            const std::int32_t t = saturateTime(n->time + (j - n->setloc));
            std::int32_t step = 0;
            const std::int32_t v = volumes.volumeAt(t, cutter.playedLength(), &step);
            for (int c = 0; c < channels; ++c) {
                const std::int32_t value = data.channel[c][static_cast<std::size_t>(j / fpv)];
                const std::int32_t x = std::abs((v * value) >> 13);
                if (x > peak) {
                    peak = x;
                    position = t;
                }
            }
        }
    }
    volumes.applyVolScale(cutter.sampleInfo.volScale > 0 ? cutter.sampleInfo.volScale : unityGain);
    return {peak, position};
}

} // namespace kelvane
