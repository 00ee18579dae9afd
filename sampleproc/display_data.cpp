/*
 * Reduces a sample's audio to the values its display is drawn from and keeps them in a file beside
 * the sample. loadDisplayData takes that file when its size fits and otherwise has rebuild make it
 * again from the audio. generateDisplayData shares the whole runs of the audio among a few
 * threads, whose blocks pass through reduceBlock to findRunExtremes, and then treats the short
 * last run by itself. The results meet in DisplayData and in info.maxval. findPeak later walks a
 * cutter's pieces over the loaded values to find the loudest place without reading the audio.
 */
#include "sampleproc/display_data.h"

#include "platform/file_io.h"
#include "platform/user_interface.h"
#include "script/binary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <system_error>
#include <thread>

namespace kelvane {
namespace {

// The audio holds a run of one channel, then the same run of the next. At 32 frames per value a
// pair of values covers 64 frames, and 8192 is a multiple of that: each whole run gives exactly
// 128 pairs, and no pair spans two runs.
constexpr std::int32_t runValues = 8192; // values per run in the file, frames per run in the data
constexpr std::int32_t runBytes = runValues * 2;

// Texts of the string table used here.
constexpr const char* textLoading = "Loading display data";                                           // 200
constexpr const char* textGenerating = "Generating display data";                                     // 201
constexpr const char* textReadError = "Error reading display data!";                                  // 213
constexpr const char* textWriteError = "Error writing display data!";                                 // 214
constexpr const char* textCreateError = "Error creating display data file!";                          // 215
constexpr const char* textCaption = "Error";                                                          // 216
constexpr const char* textNoMemory = "Out of memory! Increasing virtual memory may fix the problem!"; // 217
constexpr const char* textGetError = "Error getting display data!";                                   // 220
constexpr const char* textDiskFull = "Disk full";                                                     // 222

void message(const char* text)
{
    userInterface().showBox({textCaption, text, BoxIcon::question, BoxButtons::ok, false});
}

// Bound to the scope, so that the early returns of loadDisplayData restore the cursor too.
class WaitCursor {
public:
    WaitCursor() { userInterface().setWaitCursor(true); }
    ~WaitCursor() { userInterface().setWaitCursor(false); }
};

// |v| kept within 16 bits: the magnitude of -32768 is taken as 32767.
std::int16_t magnitude(std::int16_t v) { return v == INT16_MIN ? INT16_MAX : static_cast<std::int16_t>(std::abs(v)); }

// Room for one value more than valueCount, as reduceBlock writes in pairs: 96 frames make 3 values
// but two pairs, and the second half of the last pair lands in the spare place. Mono leaves
// channel[1] empty, from which findPeak tells the number of channels. When memory runs out both
// channels are left empty.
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
    // The + 1 leaves a last run that is exactly full to the code below the loop. 20000 values go
    // as 8192, 8192 and 3616, while 8192 values skip the loop altogether.
    while (valueCount - at >= runValues + 1) {
        for (int c = 0; c < channels; ++c)
            if (!each(c, at, runValues))
                return false;
        at += runValues;
    }
    // The short last run is not padded in this file, so its size is exactly the header plus two
    // bytes per value. With no values nothing is called and the result is true.
    if (valueCount - at > 0)
        for (int c = 0; c < channels; ++c)
            if (!each(c, at, valueCount - at))
                return false;
    return true;
}

// Reduces `count` samples of one channel, beginning at frame `first`, into the pairs that belong
// there. `first` has to lie on a pair boundary. For the second run at 32 frames per value, `first`
// is 8192 and the values 256 to 511 are written. As blocks fill separate ranges, the threads need
// no lock for them.
void reduceBlock(DisplayData& data, int channel, const std::int16_t* block, std::int32_t first, std::int32_t count,
                 std::int16_t& maxval)
{
    const std::int32_t fpv = data.framesPerValue;
    const std::int32_t group = 2 * fpv;
    std::vector<std::int16_t>& values = data.channel[channel];
    const std::int32_t index = first / fpv;
    const std::int32_t end =
        std::min(static_cast<std::int32_t>((static_cast<std::int64_t>(first) + count) / fpv), data.valueCount);
    // A rest shorter than framesPerValue completes no value: 20 frames after frame 8192 give index
    // 256 and end 256. They do not count towards maxval either.
    if (index >= end || count <= 0)
        return;
    // One pair of values for each group of samples; the last group may be short.
    const std::int32_t groups = std::min((end - index + 1) / 2, (count + group - 1) / group);
    // Full groups go through the fast routine, a short last one separately. 100 frames from 0 make
    // 3 values, so two groups, one full and one of 36 samples; with 80 frames there are only 2
    // values, and the 16 frames after the first group are left out.
    const std::int32_t full = std::min(groups, count / group);
    std::int16_t* out = values.data() + index;
    maxval = std::max(maxval, findRunExtremes(block, full, group, out));
    if (full < groups) {
        auto [a, b] = findExtremes(block + full * group, count - full * group);
        out[2 * full] = a;
        out[2 * full + 1] = b;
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
    // A dot counts only in the last part of the path: "/a.b/kick" becomes "/a.b/kick.dsm" and not
    // "/a.dsm".
    std::string base = (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        ? path + "."
        : path.substr(0, dot + 1);
    return base + (info.stereo ? "dss" : "dsm");
}

// Cloned for AVX2 where the compiler can (as the mixing loops are).
// (Not under ThreadSanitizer, whose run time is not up yet when the clones are chosen.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
[[gnu::target_clones("avx2", "default")]]
#endif
std::pair<std::int16_t, std::int16_t>
findExtremes(const std::int16_t* samples, std::int32_t count)
{
    // The extremes first (a loop the compiler vectorises), then which of them
    // occurs first, sixteen samples at a time as bit masks.
    std::int16_t high = INT16_MIN, low = INT16_MAX;
    for (std::int32_t i = 0; i < count; ++i) {
        high = std::max(high, samples[i]);
        low = std::min(low, samples[i]);
    }
    // Bit i of a mask stands for sample base + i, so the lowest set bit is the first occurrence.
    // For 5, -3, 9, -7 the highest has bit 2 and the lowest bit 3, and the pair is 9, -7.
    for (std::int32_t base = 0; base < count; base += 16) {
        const std::int32_t n = std::min<std::int32_t>(16, count - base);
        unsigned highs = 0, lows = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            highs |= static_cast<unsigned>(samples[base + i] == high) << i;
            lows |= static_cast<unsigned>(samples[base + i] == low) << i;
        }
        // The first block with either mask set decides the order: if the other extreme is not in
        // it, it can only come later.
        if (highs | lows) {
            // Both at the same sample (all samples equal): the highest first.
            const bool lowFirst = !highs || (lows && __builtin_ctz(lows) < __builtin_ctz(highs));
            return lowFirst ? std::pair{low, high} : std::pair{high, low};
        }
    }
    // Only reached when `count` is 0 or below. The pair is then the starting values, so callers
    // that use the result as a level must pass at least one sample.
    return {high, low};
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// Where `x` first occurs in the 64 samples v0..v3, in bytes.
[[gnu::target("avx2"), gnu::always_inline]] inline int firstEqual(__m256i v0, __m256i v1, __m256i v2, __m256i v3,
                                                                  __m256i x)
{
    // A compare mask with its top bit set is a negative int. Going through the unsigned 32-bit
    // type keeps the sign from filling the upper half, where the second vector's bits belong.
    auto mask = [](std::int32_t bits) { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(bits)); };
    // Sample 5 is found at 10 and sample 20, in the second vector, at 32 + 8 = 40. The results are
    // only compared with each other, so they need not be halved.
    const std::uint64_t front = mask(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v0, x))) |
        mask(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v1, x))) << 32;
    if (front)
        return __builtin_ctzll(front);
    const std::uint64_t back = mask(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v2, x))) |
        mask(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v3, x))) << 32;
    // `x` must occur among the 64 samples, since counting the zeros of an empty mask is undefined.
    // The caller passes the extremes of these same vectors, so one always does.
    return 64 + __builtin_ctzll(back);
}

// Groups of 64 samples, four vectors each: the extremes by vector maxima, then
// where each first occurs from the compare masks (two bits per sample).
[[gnu::target("avx2")]] std::int16_t runExtremesAvx2(const std::int16_t* samples, std::int32_t groups,
                                                     std::int16_t* out)
{
    __m256i runHigh = _mm256_set1_epi16(INT16_MIN), runLow = _mm256_set1_epi16(INT16_MAX);
    for (std::int32_t g = 0; g < groups; ++g) {
        // Unaligned loads, because nothing here requires `samples` to start on a 32-byte boundary.
        const auto* p = reinterpret_cast<const __m256i*>(samples + 64 * g);
        const __m256i v0 = _mm256_loadu_si256(p), v1 = _mm256_loadu_si256(p + 1);
        const __m256i v2 = _mm256_loadu_si256(p + 2), v3 = _mm256_loadu_si256(p + 3);
        const __m256i high = _mm256_max_epi16(_mm256_max_epi16(v0, v1), _mm256_max_epi16(v2, v3));
        const __m256i low = _mm256_min_epi16(_mm256_min_epi16(v0, v1), _mm256_min_epi16(v2, v3));
        runHigh = _mm256_max_epi16(runHigh, high);
        runLow = _mm256_min_epi16(runLow, low);
        // Sixteen lanes are folded to eight, then four, two and one by taking the extreme of the
        // vector and a copy with its halves swapped. After the last step lane 0 holds the result.
        __m128i h = _mm_max_epi16(_mm256_castsi256_si128(high), _mm256_extracti128_si256(high, 1));
        __m128i l = _mm_min_epi16(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
        h = _mm_max_epi16(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(1, 0, 3, 2)));
        l = _mm_min_epi16(l, _mm_shuffle_epi32(l, _MM_SHUFFLE(1, 0, 3, 2)));
        h = _mm_max_epi16(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(2, 3, 0, 1)));
        l = _mm_min_epi16(l, _mm_shuffle_epi32(l, _MM_SHUFFLE(2, 3, 0, 1)));
        h = _mm_max_epi16(h, _mm_shufflelo_epi16(h, _MM_SHUFFLE(2, 3, 0, 1)));
        l = _mm_min_epi16(l, _mm_shufflelo_epi16(l, _MM_SHUFFLE(2, 3, 0, 1)));
        const __m256i hh = _mm256_broadcastw_epi16(h), ll = _mm256_broadcastw_epi16(l);
        // The extract returns the lane as a value from 0 to 65535; the cast brings negative
        // samples back.
        const auto hi = static_cast<std::int16_t>(_mm_extract_epi16(h, 0));
        const auto lo = static_cast<std::int16_t>(_mm_extract_epi16(l, 0));
        // Both at the same sample (all samples equal): the highest first.
        const bool lowFirst = firstEqual(v0, v1, v2, v3, ll) < firstEqual(v0, v1, v2, v3, hh);
        out[2 * g] = lowFirst ? lo : hi;
        out[2 * g + 1] = lowFirst ? hi : lo;
    }
    // The extremes over all groups are folded here only once per call, so a plain loop does for
    // the last eight lanes.
    __m128i h = _mm_max_epi16(_mm256_castsi256_si128(runHigh), _mm256_extracti128_si256(runHigh, 1));
    __m128i l = _mm_min_epi16(_mm256_castsi256_si128(runLow), _mm256_extracti128_si256(runLow, 1));
    std::int16_t high = INT16_MIN, low = INT16_MAX;
    alignas(16) std::int16_t hs[8], ls[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(hs), h);
    _mm_store_si128(reinterpret_cast<__m128i*>(ls), l);
    for (int i = 0; i < 8; ++i) {
        high = std::max(high, hs[i]);
        low = std::min(low, ls[i]);
    }
    return std::max(magnitude(high), magnitude(low));
}

bool haveAvx2()
{
    // A local static is initialised once even when several display threads arrive here together.
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

} // namespace

// Writes 2 * groups values to `out` and returns the largest magnitude. Both ways below must give
// the same pairs, including the order for equal samples, or display files would differ from
// machine to machine.
std::int16_t findRunExtremes(const std::int16_t* samples, std::int32_t groups, std::int32_t group, std::int16_t* out)
{
    // With no full group the result 0 leaves the caller's maximum as it is.
    if (groups <= 0)
        return 0;
#if defined(__x86_64__) && defined(__GNUC__)
    // 64 samples is the group at 32 frames per value; other sizes take the general loop.
    if (group == 64 && haveAvx2())
        return runExtremesAvx2(samples, groups, out);
#endif
    std::int16_t peak = 0;
    for (std::int32_t g = 0; g < groups; ++g) {
        auto [a, b] = findExtremes(samples + static_cast<std::ptrdiff_t>(g) * group, group);
        out[2 * g] = a;
        out[2 * g + 1] = b;
        peak = std::max({peak, magnitude(a), magnitude(b)});
    }
    return peak;
}

namespace {

constexpr std::int32_t maxDisplayThreads = 4;
constexpr std::int32_t minRunsPerPart = 64; // 8 MB of stereo: less is not worth a thread

// Reads `bytes` at `offset` whole; false on an error or the end of the file.
bool readAt(int fd, void* into, std::size_t bytes, off_t offset)
{
    // pread takes the offset with each call and leaves the descriptor's own position alone, so the
    // threads can share one descriptor.
    auto* p = static_cast<char*>(into);
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, p, bytes, offset);
        if (n < 0 && errno == EINTR)
            continue;
        // The end of the file counts as a failure too: audio shorter than the frame count makes
        // the whole generation fail.
        if (n <= 0)
            return false;
        p += n;
        bytes -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// Reduces the whole runs [from, to) of the data file into `data`, a few runs
// per read (no more than stays in the processor's cache until reduced); the
// largest magnitude goes to `peak`, the runs done are counted in `done`, and
// `progress` (if any) is called after each read.
bool reduceRuns(int fd, DisplayData& data, int channels, std::int32_t from, std::int32_t to, std::int16_t& peak,
                std::atomic<std::int32_t>& done, const std::atomic<bool>& failed, const std::function<void()>& progress)
{
    constexpr std::int32_t readBytes = 32768;
    // Two runs per read for mono, one run of both channels for stereo.
    const std::int32_t runsPerRead = std::max(1, readBytes / (channels * runBytes));
    std::vector<std::int16_t> buffer(static_cast<std::size_t>(runValues) * static_cast<std::size_t>(channels) *
                                     static_cast<std::size_t>(runsPerRead));
    // `failed` is looked at between reads so that the other parts stop soon after one fails.
    // Stopping this way still returns true, which does no harm: the flag is already set, and
    // reduceWholeRuns goes by the flag.
    for (std::int32_t run = from; run < to && !failed.load(std::memory_order_relaxed);) {
        if (progress)
            progress();
        const std::int32_t runs = std::min(runsPerRead, to - run);
        const std::size_t bytes = static_cast<std::size_t>(runs) * static_cast<std::size_t>(channels) * runBytes;
        // The cast comes before the multiplication because the offset outgrows 32 bits: stereo run
        // 65536 already starts at byte 2147483648.
        if (!readAt(fd, buffer.data(), bytes, static_cast<off_t>(run) * channels * runBytes))
            return false;
        for (std::int32_t r = 0; r < runs; ++r)
            for (int c = 0; c < channels; ++c)
                reduceBlock(data, c, buffer.data() + static_cast<std::size_t>(r * channels + c) * runValues,
                            (run + r) * runValues, runValues, peak);
        run += runs;
        done.fetch_add(runs, std::memory_order_relaxed);
    }
    return true;
}

// Reduces the whole runs of the data file in up to four parts side by side,
// each with its own reads; the first part is this thread's, which also shows
// the progress. The largest magnitude goes to `peak`.
bool reduceWholeRuns(int fd, DisplayData& data, int channels, std::int32_t wholeRuns, std::int16_t& peak)
{
    const std::int32_t frames = data.frameCount;
    // hardware_concurrency may return 0 when the number is not known.
    const auto cores = static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    // 200 whole runs on eight cores give min(4, 200 / 64) = 3 parts. Fewer than 128 runs stay on
    // this thread alone.
    const std::int32_t parts =
        std::clamp(std::min(cores, maxDisplayThreads), 1, std::max(1, wholeRuns / minRunsPerPart));
    std::atomic<std::int32_t> runsDone{0};
    std::atomic<bool> failed{false};
    // One place per part, so that no two threads update the same maximum.
    std::vector<std::int16_t> peaks(static_cast<std::size_t>(parts), 0);
    // The end of a part is computed just as the start of the next, so the parts meet without a gap
    // or overlap: 200 runs in three parts are 0 to 66, 66 to 133 and 133 to 200.
    auto partRange = [&](std::int32_t k) {
        return std::pair{static_cast<std::int32_t>(static_cast<std::int64_t>(wholeRuns) * k / parts),
                         static_cast<std::int32_t>(static_cast<std::int64_t>(wholeRuns) * (k + 1) / parts)};
    };
    std::vector<std::thread> helpers;
    for (std::int32_t k = 1; k < parts; ++k) {
        try {
            helpers.emplace_back([&, k] {
                auto [from, to] = partRange(k);
                if (!reduceRuns(fd, data, channels, from, to, peaks[static_cast<std::size_t>(k)], runsDone, failed, {}))
                    failed = true;
            });
        } catch (const std::system_error&) {
            // No thread: this one does that part too.
            auto [from, to] = partRange(k);
            // An empty thread object stands in for the missing helper; the joinable() test below
            // passes over it.
            helpers.emplace_back();
            if (!reduceRuns(fd, data, channels, from, to, peaks[static_cast<std::size_t>(k)], runsDone, failed, {}))
                failed = true;
        }
    }
    // -1 differs from every real percentage, so 0% is shown as well. After that only a change
    // reaches the status line.
    int shown = -1;
    auto progress = [&] {
        // Called only while runs remain to be read, so `frames` is not zero here. The product
        // needs 64 bits; of 819200 frames, 25 runs done give 25%.
        const int percent = static_cast<int>(static_cast<std::int64_t>(runsDone.load()) * runValues * 100 / frames);
        if (percent != shown) {
            shown = percent;
            char text[64];
            std::snprintf(text, sizeof text, " %i%% display data generated", percent);
            userInterface().showStatus(text);
        }
    };
    auto [from, to] = partRange(0);
    if (!reduceRuns(fd, data, channels, from, to, peaks[0], runsDone, failed, progress))
        failed = true;
    // The helpers use this function's locals by reference, so they must end before it returns.
    // Joining also makes their peaks and the failure flag complete before these are read below.
    for (auto& t : helpers)
        if (t.joinable())
            t.join();
    for (std::int16_t p : peaks)
        peak = std::max(peak, p);
    return !failed.load();
}

// The last run of each channel, `rest` frames after the whole runs, the
// first one padded to a full run.
bool reduceLastRun(int fd, DisplayData& data, int channels, std::int32_t wholeRuns, std::int32_t rest,
                   std::int16_t& peak)
{
    std::vector<std::int16_t> buffer(static_cast<std::size_t>(rest));
    // For 10000 stereo frames there is one whole run and a rest of 1808. The left rest starts at
    // byte 32768 and the right one a full run later, at 49152.
    const auto at = static_cast<off_t>(wholeRuns) * channels * runBytes;
    for (int c = 0; c < channels; ++c) {
        if (!readAt(fd, buffer.data(), 2 * static_cast<std::size_t>(rest), at + static_cast<off_t>(c) * runBytes))
            return false;
        reduceBlock(data, c, buffer.data(), data.frameCount - rest, rest, peak);
    }
    return true;
}

} // namespace

// Fills `data` from the audio and returns false without a message; rebuild shows the message for
// it. A framesPerValue already set by the caller is kept.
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
    const int fd = ::open(resolvePath(info.path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const int channels = stereo ? 2 : 1;
    const std::int32_t rest = data.frameCount % runValues;
    const std::int32_t wholeRuns = (data.frameCount - rest) / runValues;
    // info.maxval is only ever raised by the reduction, so a larger value it already had stays.
    // With less than one whole run the single part is empty and this succeeds without reading.
    bool ok = reduceWholeRuns(fd, data, channels, wholeRuns, info.maxval);
    if (ok && rest > 0)
        ok = reduceLastRun(fd, data, channels, wholeRuns, rest, info.maxval);
    ::close(fd);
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
    // Drops whatever an unusable file's header put here. It must happen before the header is
    // written, and generateDisplayData then keeps the value, so header and values agree.
    data.framesPerValue = 32;
    data.valueCount = data.frameCount / data.framesPerValue;
    // Two bytes of header and two per value: 1000000 stereo frames make 31250 values per channel
    // and 125002 bytes.
    const std::uint64_t needed =
        2 + 2ull * static_cast<std::uint64_t>(data.valueCount) * static_cast<std::uint64_t>(channels);
    if (freeDiskSpaceAt(info.path) < needed) {
        message(textDiskFull);
        message(textGetError);
        return false;
    }
    // Until commit() the new file is not in place, so each failing return below leaves no
    // half-written display file under `path`.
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
    // The same walk as in loadDisplayData, which is what keeps the order written and the order
    // read alike.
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

    // Stays false when the file is absent, has a useless header or has the wrong size; these cases
    // all lead to rebuild.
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
        // When the size cannot be found, -1 matches no expected size, and the file is made again
        // unless a recording has just ended.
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
            // Counts the values of both channels together, since they alternate by runs in the
            // file.
            long long readSoFar = 0;
            bool ok = forEachRun(data.valueCount, channels, [&](int c, std::int32_t at, std::int32_t count) {
                // With 10000 values present and 12000 wanted in mono, the second run asks for 3808
                // and gets 1808. Once the file is used up `count` becomes 0 and the rest keeps the
                // zeros from allocate.
                if (recording && readSoFar + count > available)
                    count = static_cast<std::int32_t>(std::max(0LL, available - readSoFar));
                readSoFar += count;
                return count == 0 ||
                    readLarge(file, 2 * static_cast<std::int64_t>(count), data.channel[c].data() + at) == 0;
            });
            closeFile(file);
            if (!ok) {
                message(textReadError);
                return false;
            }
            // Without this test findExtremes would return its starting values for an empty
            // channel.
            if (data.valueCount > 0) {
                std::int16_t highest = INT16_MIN;
                for (int c = 0; c < channels; ++c) {
                    // The pair comes in order of occurrence, not of size, so both values are
                    // compared.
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
    // Also for silence or a sample too short for one value, the caller gets a maxval of at least
    // 1.
    if (info.maxval <= 0)
        info.maxval = 1;
    return true;
}

// Returns the largest level after the volume curve and its time, measured on the display values.
// The time is therefore exact only to framesPerValue frames.
std::pair<std::int32_t, std::int32_t> findPeak(CutterFile& cutter, const DisplayData& data)
{
    WaitCursor wait;
    VolumeList& volumes = cutter.volumes;
    // The peak is measured at unity scale, independent of the sample's own scale, which is set
    // again before returning.
    volumes.applyVolScale(unityGain);
    std::int32_t peak = 0, position = 0;
    const int channels = data.channel[1].empty() ? 1 : 2;
    const std::int64_t fpv = data.framesPerValue > 0 ? data.framesPerValue : 32;
    // The number of frames the values cover. Keeping j below it keeps j / fpv a valid index when a
    // piece reaches past them.
    const std::int64_t limit = fpv * data.valueCount;
    volumes.clearCache();
    // A piece runs from its own setloc to the ifloc of the next node, so the tail only closes the
    // last piece and is not walked itself.
    for (const CutNode* n = cutter.head(); n && n != cutter.tail(); n = n->next) {
        const CutNode* next = n->next;
        for (std::int64_t j = n->setloc; j < limit && j < next->ifloc; j += fpv) {
            // The distance into the piece is added to the time at which the piece starts: with
            // time 1000 and setloc 640, frame 672 plays at 1032.
            const std::int32_t t = saturateTime(n->time + (j - n->setloc));
            std::int32_t step = 0;
            const std::int32_t v = volumes.volumeAt(t, cutter.playedLength(), &step);
            for (int c = 0; c < channels; ++c) {
                const std::int32_t value = data.channel[c][static_cast<std::size_t>(j / fpv)];
                // The shift divides by 8192, so a volume of 8192 leaves the value as it is and
                // 4096 turns 12000 into 6000.
                const std::int32_t x = std::abs((v * value) >> 13);
                // Only a strictly larger level replaces the peak, so among equal ones the first
                // met is reported. Silence gives 0 at time 0.
                if (x > peak) {
                    peak = x;
                    position = t;
                }
            }
        }
    }
    // A stored scale of 0 or below is not applied; unity takes its place.
    volumes.applyVolScale(cutter.sampleInfo.volScale > 0 ? cutter.sampleInfo.volScale : unityGain);
    return {peak, position};
}

} // namespace kelvane
