#pragma once
// The mixing core: everything the program plays or writes as a mix is made
// by renderPlacedSample, which reads one placed sample's data through its cut
// list, applies its envelope, placement volume and pan, crossfades with its
// neighbours and the smoothing of cuts, and adds (or removes) the result into
// a stereo area. Beside it: the sample-level primitives of all players, the
// overflow handling and the "Mixing" progress text.
//
// Sample values are 16-bit signed. A gain is 8192 for unity and is applied
// as (sample x gain) >> 13, rounding towards minus infinity; adding stores the
// low 16 bits of the sum (it wraps, it never saturates) unless the mix is
// overflow-tested, when applyOverflows decides what each overflow becomes.
//
// A render of a range gives exactly the frames that a render of a larger
// range gives there: the envelope is sampled at the same times, fades follow
// the time alone, and the smoothing of a cut reaches into a range from
// either side. So windows of a merge join without a seam, and a RAM area
// that is brought up to date piece by piece equals one mixed at once.
//
// Everything here runs on the user thread.

#include "arrangement/arrangement.h"
#include "arrangement/engine_globals.h"
#include "platform/instance.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

namespace kelvane {

// ---- primitives ----------------------------------------------------------
// A count of bytes is always even; "samples" are 16-bit words.

void fillWords(std::int16_t* dst, std::int64_t n, std::int16_t v);
// Overlapping areas are allowed (copies from the end when dst lies above src).
void copyWords(std::int16_t* dst, const std::int16_t* src, std::int64_t n);
// dst[i] += (src[i] x g) >> 13, wrapping. dst and src do not overlap.
void mixScaled(std::int64_t bytes, std::int16_t* dst, const std::int16_t* src, std::int32_t g);

struct OverflowRecord {
    std::int32_t offset = 0; // byte offset of the destination sample in the chunk
    std::int16_t sign = 0;   // 0 above 32767, 1 below -32768
};
// As mixScaled, and one record for every sample whose exact sum leaves the
// 16-bit range; returns the number of records.
int mixScaledChecked(OverflowRecord* list, std::int64_t bytes, std::int16_t* dst, const std::int16_t* src,
                     std::int32_t g);
// dst[i] += src[i] >> k.
void addShifted(std::int16_t* dst, const std::int16_t* src, std::int64_t n, int k);
// The highest and the lowest of `count` (at least 1) samples, the one that
// comes first first (for equal values the first occurrence counts).
std::pair<std::int16_t, std::int16_t> findExtremes(const std::int16_t* first, std::int64_t count);

// ---- overflows -----------------------------------------------------------

// The mode words and OverflowState are in arrangement/engine_globals.h.
OverflowState& overflowState();
// The rate the overflow dialog turns positions into times with.
void setOverflowRate(std::int32_t rate);

// Handles the records of one mixScaledChecked call: 0, or -12 when the user
// chose "cancel action". `position` is the frame of the chunk's first frame
// as the caller counts it; channel 0 left, 1 right. On a mixdown's worker
// thread (quietRender()) it touches nothing and answers -12 for any record.
int applyOverflows(const std::string& name, const OverflowRecord* list, int count, std::int32_t position,
                   std::int16_t* dst, int channel);

// What a thread that renders keeps for itself (platform/instance.h,
// threadInstance).
struct RenderThreadState {
    // On the threads that help a mixdown: a render there shows and asks
    // nothing, shares no state with other renders, and answers -12 where it
    // would have had to (an overflow, an internal error); the user thread then
    // mixes that window again itself.
    bool quiet = false;
};
inline bool& quietRender() { return threadInstance<RenderThreadState>().quiet; }

// ---- the stereo sample reader ---------------------------------------------
// A .tds file holds blocks of 8192 frames: 16384 bytes of the left channel,
// then 16384 bytes of the right. The reader keeps two consecutive block pairs;
// seeking inside them reads nothing, seeking to the pair just before or after
// them reuses the overlapping one. Past the end of the file it gives silence.

constexpr std::int32_t stereoBlockFrames = 8192;

class StereoReader {
public:
    StereoReader();
    ~StereoReader();
    StereoReader(const StereoReader&) = delete;
    StereoReader& operator=(const StereoReader&) = delete;

    // Reads from `file` (not owned) from now on; the kept blocks are dropped.
    void attach(std::FILE* file);
    void invalidate() { valid_ = false; }
    void seek(std::int32_t frame);
    // Up to stereoBlockFrames frames from the read position.
    void read(std::int32_t frames, std::int16_t* left, std::int16_t* right);
    // The kept data of `frames` frames from `frame` on, which must lie in one
    // block: pointers into the reader, valid until its next seek or read.
    std::pair<const std::int16_t*, const std::int16_t*> view(std::int32_t frame, std::int32_t frames);

    // How many block pairs were read from the file, for tests.
    std::int64_t pairsRead() const { return pairsRead_; }

private:
    void loadPair(int slot, std::int32_t pair);
    std::int16_t* block(int slot, int channel) { return data_ + (slot * 2 + channel) * stereoBlockFrames; }

    std::FILE* file_ = nullptr;
    std::int16_t* data_; // [slot][channel][frame]
    int firstSlot_ = 0;
    std::int32_t firstPair_ = 0;
    bool valid_ = false;
    std::int32_t position_ = 0;
    std::int64_t fileOffset_ = -1; // where the file stands after the last read, or -1
    std::int64_t pairsRead_ = 0;
};

// The shared reader over one file at a time: the kept blocks hold as long as
// no binary file was opened since (sampleBlockCacheValid) and the file is
// the same. `bytes` is per channel, at most 16384.
void seekStereo(std::FILE* file, std::int32_t frame);
void readStereo(std::FILE* file, std::int32_t bytes, std::int16_t* leftDst, std::int16_t* rightDst);

// A mono .tdm file: `frames` samples from `frame` on, silence past its end.
void readMono(std::FILE* file, std::int32_t frame, std::int32_t frames, std::int16_t* dst);

// ---- rendering -----------------------------------------------------------

enum class RenderMode : std::int16_t {
    add = 0,
    remove = 1,  // takes out what was added with the recorded start, volume, pan and fades
    replace = 2, // remove with the recorded values, then add with the current ones
};

// Where frame 0 of a render lands in each channel.
struct StereoTarget {
    std::int16_t* left = nullptr;
    std::int16_t* right = nullptr;
};
// A stereo area of `bytes` bytes: the left channel in its first half.
inline StereoTarget areaTarget(void* area, std::int64_t bytes)
{
    auto* p = static_cast<std::int16_t*>(area);
    return {p, p + bytes / 4};
}

// The stop poll a caller gives for progress: true to stop.
using StopPoll = std::function<bool()>;

// How renderPlacedSample mixes.
struct PlacedRenderSettings {
    bool smoothCuts = false;     // the smoothing of cuts
    bool checkOverflows = false; // overflow-tested adding (applyOverflows)
    bool crossfade = false;      // crossfades with the neighbours on the track
    // The "Mixing" text and the poll follow every chunk.
    bool showProgress = false;
    StopPoll poll;
};

// Renders the frames [from, from + frames) of the arrangement's time line of
// `sample` into `dst`: 0, -2 when its data file cannot be opened (after the
// box), -12 when the user cancelled at an overflow or the poll said stop.
int renderPlacedSample(PlacedSample& sample, std::int32_t from, std::int32_t frames, RenderMode mode, StereoTarget dst,
                       const PlacedRenderSettings& settings);

// "Mixing: NAME" and a line of dots that moves on by one per call.
void showMixProgress(const PlacedSample& sample);

// The pan law: left and right gain of a pan 0..32767 (16383 = centre).
std::pair<std::int32_t, std::int32_t> panGains(std::int32_t pan);

} // namespace kelvane
