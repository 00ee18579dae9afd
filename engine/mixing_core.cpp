/*
 * Provides the arithmetic of a mix, its overflow handling and its sample file reads, and runs one
 * placed sample's render through SampleRenderer. Checked mixing takes two steps: mixScaledChecked
 * adds and lists the samples that left the 16-bit range, then applyOverflows works through that
 * list, asking the user or clipping the stored words. Stereo data comes through StereoReader,
 * which keeps two neighbouring block pairs in two slots; seekStereo and readStereo share one
 * reader and bind it to their file first. The overflow mode, first overflow position and progress
 * step live in the engine state and carry over between calls.
 */
#include "engine/mixing_core.h"

#include "engine/sample_renderer.h"
#include "platform/results.h"
#include "platform/user_interface.h"
#include "script/binary_file.h"

#include <algorithm>
#include <cstring>

namespace kelvane {

// ---- primitives ----------------------------------------------------------

void fillWords(std::int16_t* dst, std::int64_t n, std::int16_t v)
{
    if (v == 0) {
        std::memset(dst, 0, static_cast<std::size_t>(n) * 2);
        return;
    }
    std::fill(dst, dst + n, v);
}

void copyWords(std::int16_t* dst, const std::int16_t* src, std::int64_t n)
{
    std::memmove(dst, src, static_cast<std::size_t>(n) * 2);
}

namespace {

// The sample loops, in a form the compiler turns into vector code: with a
// gain that fits 16 bits (every gain of a mix does) the products come from
// 16-bit multiplies. Kept out of line, so that the gain stays a 16-bit value
// where the loop is compiled.
// (Not under ThreadSanitizer, whose run time is not up yet when the clones are chosen.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define KELVANE_SAMPLE_LOOP [[gnu::noinline, gnu::target_clones("avx2", "default")]]
#else
#define KELVANE_SAMPLE_LOOP [[gnu::noinline]]
#endif

template <typename Gain>
KELVANE_SAMPLE_LOOP void mixLoop(std::int64_t n, std::int16_t* __restrict dst, const std::int16_t* __restrict src,
                                 Gain g)
{
    // The shift rounds down, not towards zero: sample -3 at gain 4096 gives -12288 >> 13 = -2.
    // With a 16-bit gain the product is at most 2^30; a wider gain must keep it within 32 bits.
    for (std::int64_t i = 0; i < n; ++i)
        dst[i] = static_cast<std::int16_t>(dst[i] + ((src[i] * g) >> 13));
}

// The mix, telling whether any exact sum left the 16-bit range.
template <typename Gain>
KELVANE_SAMPLE_LOOP bool mixAndTellLoop(std::int64_t n, std::int16_t* __restrict dst,
                                        const std::int16_t* __restrict src, Gain g)
{
    // Collected with OR instead of returning early, so the loop stays free of branches and dst is
    // mixed to its end even when a sum overflows.
    int outside = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int32_t sum = dst[i] + ((src[i] * g) >> 13);
        outside |= (sum > 32767) | (sum < -32768);
        dst[i] = static_cast<std::int16_t>(sum);
    }
    return outside != 0;
}

bool fits16(std::int32_t g) { return g >= -32768 && g <= 32767; }

} // namespace

void mixScaled(std::int64_t bytes, std::int16_t* dst, const std::int16_t* src, std::int32_t g)
{
    if (fits16(g))
        mixLoop(bytes / 2, dst, src, static_cast<std::int16_t>(g));
    else
        mixLoop(bytes / 2, dst, src, g);
}

int mixScaledChecked(OverflowRecord* list, std::int64_t bytes, std::int16_t* dst, const std::int16_t* src,
                     std::int32_t g)
{
    const std::int64_t n = bytes / 2;
    // The whole chunk is mixed once this test has run, whatever it answers; the pass below only
    // reads dst. The list needs room for one record per sample, since every one may overflow.
    if (!(fits16(g) ? mixAndTellLoop(n, dst, src, static_cast<std::int16_t>(g)) : mixAndTellLoop(n, dst, src, g)))
        return 0;
    // Rare: which ones. The value before the mix comes back from the wrapped
    // sum, since both are 16-bit.
    int count = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int32_t added = (src[i] * g) >> 13;
        // Example: 30000 + 5000 was stored as -30536; -30536 - 5000 = -35536 wraps back to 30000,
        // and the exact sum 35000 is seen to be too high.
        const std::int32_t before = static_cast<std::int16_t>(dst[i] - added);
        const std::int32_t sum = before + added;
        if (sum > 32767 || sum < -32768)
            list[count++] = {static_cast<std::int32_t>(i * 2), static_cast<std::int16_t>(sum < 0 ? 1 : 0)};
    }
    return count;
}

void addShifted(std::int16_t* dst, const std::int16_t* src, std::int64_t n, int k)
{
    for (std::int64_t i = 0; i < n; ++i)
        dst[i] = static_cast<std::int16_t>(dst[i] + (src[i] >> k));
}

std::pair<std::int16_t, std::int16_t> findExtremes(const std::int16_t* first, std::int64_t count)
{
    std::int16_t highest = -32768;
    std::int16_t lowest = 32767;
    std::int64_t highAt = 0;
    std::int64_t lowAt = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        // Strict comparisons keep the first of equal values. If nothing exceeds a start value, the
        // samples all equal it, so the value and index 0 are still right.
        if (first[i] > highest) {
            highest = first[i];
            highAt = i;
        }
        if (first[i] < lowest) {
            lowest = first[i];
            lowAt = i;
        }
    }
    if (lowAt < highAt)
        return {lowest, highest};
    return {highest, lowest};
}

std::pair<std::int32_t, std::int32_t> panGains(std::int32_t pan)
{
    pan = std::clamp(pan, 0, 32767);
    // One side fades while the other stays at unity: pan 8191 gives 4095 and 8192, the centre
    // 16383 gives 8192 twice, and 32767 gives 8192 and 0. The clamp keeps both gains from going
    // negative.
    return {std::min(8192, pan * 8192 / 16383), std::min(8192, (32767 - pan) * 8192 / 16383)};
}

// ---- overflows -----------------------------------------------------------

OverflowState& overflowState() { return engineState().overflows; }

void setOverflowRate(std::int32_t rate) { engineState().overflowRate = playableRate(rate); }

int applyOverflows(const std::string& name, const OverflowRecord* list, int count, std::int32_t position,
                   std::int16_t* dst, int channel)
{
    if (count <= 0)
        return 0;
    // Must come before the first access to the engine state, which the worker threads of a mixdown
    // may not touch here.
    if (quietRender())
        return resultCancelled;
    OverflowState& overflows = engineState().overflows;
    overflows.seenByPlayback = overflows.seenByGroupVolume = overflows.seenByStatus = true;
    // Records come in rising offset order, so the first one is the earliest of the chunk: position
    // 1000 and byte offset 6 give frame 1003. A later chunk does not replace it until a caller
    // clears hasFirst.
    if (!overflows.hasFirst) {
        overflows.hasFirst = true;
        overflows.firstPosition = position + list[0].offset / 2;
    }
    for (int i = 0; i < count; ++i) {
        const OverflowRecord& r = list[i];
        std::int16_t mode = overflows.mode;
        // These four modes ask again for each record, even when left over from an earlier call.
        // Any other mode, such as overflowClipAll, is kept without asking for the remaining
        // records and later calls.
        if (mode == overflowAsk || mode == overflowClip || mode == overflowIgnore || mode == overflowCancel) {
            OverflowQuestion q{name, position + r.offset / 2, engineState().overflowRate, channel};
            overflows.mode = static_cast<std::int16_t>(userInterface().askOverflow(q));
        }
        if (overflows.mode == overflowCancel)
            return resultCancelled;
        // Without clipping, the wrapped sum stays in dst. A cancel above leaves the records not
        // yet reached wrapped too, while those already clipped stay clipped.
        if (overflows.mode == overflowClipAll || overflows.mode == overflowClip)
            dst[r.offset / 2] = r.sign == 0 ? 32767 : -32767;
    }
    return 0;
}

// ---- the stereo sample reader ---------------------------------------------

StereoReader::StereoReader() : data_(new std::int16_t[4 * stereoBlockFrames]) {}

StereoReader::~StereoReader() { delete[] data_; }

void StereoReader::attach(std::FILE* file)
{
    file_ = file;
    // Where the new file stands is unknown, so the first load has to seek.
    fileOffset_ = -1;
    valid_ = false;
    position_ = 0;
}

void StereoReader::loadPair(int slot, std::int32_t pair)
{
    std::int16_t* left = block(slot, 0);
    std::size_t got = 0;
    // A stream reads its pairs one after the other: no seek for those.
    const std::int64_t offset = static_cast<std::int64_t>(pair) * stereoBlockFrames * 4;
    // Pair 3 starts at byte 3 x 32768 = 98304. Skipping the seek relies on nothing else moving
    // this file between two loads. A negative pair or a failed seek leaves got at 0, and the whole
    // slot becomes silence.
    if (file_ && pair >= 0 && (offset == fileOffset_ || seekFile(file_, offset) == 0)) {
        got = std::fread(left, 1, stereoBlockFrames * 4, file_);
        // After a short read the remembered offset is dropped, so the next load seeks again.
        fileOffset_ = got == stereoBlockFrames * 4 ? offset + static_cast<std::int64_t>(got) : -1;
    }
    // Left and right blocks lie back to back in the slot; what the file
    // does not hold is silence.
    std::memset(reinterpret_cast<char*>(left) + got, 0, stereoBlockFrames * 4 - got);
    ++pairsRead_;
}

void StereoReader::seek(std::int32_t frame)
{
    position_ = frame;
    const std::int32_t pair = frame / stereoBlockFrames;
    // While valid_ is set, firstSlot_ holds firstPair_ and the other slot holds the pair after it;
    // each branch below must restore this.
    if (valid_ && (pair == firstPair_ || pair == firstPair_ + 1))
        return;
    if (valid_ && pair == firstPair_ - 1) {
        // One step back: with pairs 4 and 5 kept, pair 3 overwrites 5 and its slot becomes the
        // first, leaving 3 and 4.
        firstSlot_ ^= 1;
        loadPair(firstSlot_, pair);
        firstPair_ = pair;
        return;
    }
    if (valid_ && pair == firstPair_ + 2) {
        // One step on: with 4 and 5 kept, pair 6 overwrites 4, and the flip makes 5 the first.
        loadPair(firstSlot_, pair);
        firstSlot_ ^= 1;
        firstPair_ = pair - 1;
        return;
    }
    firstSlot_ = 0;
    firstPair_ = pair;
    loadPair(0, pair);
    loadPair(1, pair + 1);
    valid_ = true;
}

std::pair<const std::int16_t*, const std::int16_t*> StereoReader::view(std::int32_t frame, std::int32_t frames)
{
    (void)frames;
    seek(frame);
    const std::int32_t pair = frame / stereoBlockFrames;
    const int slot = pair == firstPair_ ? firstSlot_ : firstSlot_ ^ 1;
    const std::int32_t within = frame % stereoBlockFrames;
    // A read that follows goes on behind the viewed frames.
    position_ = frame + frames;
    return {block(slot, 0) + within, block(slot, 1) + within};
}

void StereoReader::read(std::int32_t frames, std::int16_t* left, std::int16_t* right)
{
    while (frames > 0) {
        // Costs no file access inside the kept pairs. It loads when a read that began in the
        // second pair runs past its end.
        seek(position_);
        const std::int32_t pair = position_ / stereoBlockFrames;
        const int slot = pair == firstPair_ ? firstSlot_ : firstSlot_ ^ 1;
        const std::int32_t within = position_ % stereoBlockFrames;
        // Stops at the block border, because the right channel's block follows the left one there:
        // 400 frames from position 8000 are copied as 192 and then 208.
        const std::int32_t n = std::min(frames, stereoBlockFrames - within);
        std::memcpy(left, block(slot, 0) + within, static_cast<std::size_t>(n) * 2);
        std::memcpy(right, block(slot, 1) + within, static_cast<std::size_t>(n) * 2);
        left += n;
        right += n;
        frames -= n;
        position_ += n;
        // Past the end of the first pair the next one is read behind the
        // kept ones, so a stream always finds its next block waiting.
        if (pair == firstPair_ && position_ / stereoBlockFrames != pair) {
            // The finished pair gives up its slot. The load comes before the two updates because
            // it uses the old slot and pair number.
            loadPair(firstSlot_, firstPair_ + 2);
            firstSlot_ ^= 1;
            ++firstPair_;
        }
    }
}

namespace {

// The shared reader and the file it reads, kept for the run (a cache of the
// user thread's reads).
struct SharedReaderState {
    StereoReader reader;
    std::FILE* file = nullptr;
};

StereoReader& sharedReader() { return instance<SharedReaderState>().reader; }

void bindShared(std::FILE* file)
{
    SharedReaderState& shared = instance<SharedReaderState>();
    // The pointer alone is not enough: a file opened later can get the address of a closed one,
    // and the kept blocks would then be the old file's.
    if (file != shared.file || !sampleBlockCacheValid()) {
        shared.reader.attach(file);
        shared.file = file;
    }
    sampleBlockCacheValid() = true;
}

} // namespace

void seekStereo(std::FILE* file, std::int32_t frame)
{
    bindShared(file);
    sharedReader().seek(frame);
}

void readStereo(std::FILE* file, std::int32_t bytes, std::int16_t* leftDst, std::int16_t* rightDst)
{
    bindShared(file);
    // Bytes count one channel, so 16384 become 8192 frames. A larger request is cut to that, and
    // the rest of the destinations is left as it was.
    sharedReader().read(std::min(bytes, stereoBlockFrames * 2) / 2, leftDst, rightDst);
}

void readMono(std::FILE* file, std::int32_t frame, std::int32_t frames, std::int16_t* dst)
{
    std::size_t got = 0;
    // Here got counts samples, not bytes: if 300 of 1000 can be read, the last 700 are cleared. A
    // negative frame or failed seek clears them all.
    if (frames > 0 && frame >= 0 && seekFile(file, static_cast<std::int64_t>(frame) * 2) == 0)
        got = std::fread(dst, 2, static_cast<std::size_t>(frames), file);
    if (frames > 0)
        std::memset(dst + got, 0, (static_cast<std::size_t>(frames) - got) * 2);
}

// ---- rendering -----------------------------------------------------------

void showMixProgress(const PlacedSample& sample)
{
    std::string text = "Mixing: " + sample.name;
    int& progressStep = engineState().progressStep;
    // The gap wanders through ten dots: step 3 shows three dots, a space and seven dots. Steps run
    // from 0 to 10, so the second count never goes negative.
    text.append(static_cast<std::size_t>(progressStep), '.');
    text += ' ';
    text.append(static_cast<std::size_t>(10 - progressStep), '.');
    progressStep = progressStep == 10 ? 0 : progressStep + 1;
    userInterface().showStatus(text);
}

int renderPlacedSample(PlacedSample& sample, std::int32_t from, std::int32_t frames, RenderMode mode, StereoTarget dst,
                       const PlacedRenderSettings& settings)
{
    RenderSettings rendering;
    rendering.smoothCuts = settings.smoothCuts;
    rendering.checkOverflows = settings.checkOverflows;
    rendering.crossfade = settings.crossfade;
    SampleRenderer renderer;
    if (int r = renderer.open(sample, mode, rendering); r != 0)
        return r;
    ChunkHook hook;
    // The poll is asked only from this hook, so without showProgress a given poll has no effect.
    if (settings.showProgress) {
        hook = [&](std::int32_t) {
            showMixProgress(sample);
            return settings.poll && settings.poll() ? resultCancelled : 0;
        };
    }
    int result = renderer.render(from, frames, dst, hook);
    renderer.close();
    return result;
}

} // namespace kelvane
