#pragma once
// The mixdown: mixes a set of placed samples over a range of the time line
// into a sink, window by window through the RAM area, exactly as the
// arrangement plays them. The merge, the export and append of a range (and
// with them the key export), the WAVE export and kelvane-tool's `render` all
// mix through it.
//
// A window covers [w, w + windowFrames). For each window the RAM area is
// cleared, every placement that plays at w or starts inside the window is
// added (renderPlacedSample with the settings' smoothing of cuts and
// crossfades, overflow-tested), and the window goes to the sink. Each window
// depends only on where it starts: the range may be split at window starts
// and the parts mixed apart, each with renderers of its own (every render
// opens its own reader), as long as the sink takes the windows in order.
//
// Cores: each window is split into parts (whole stereo blocks) that are mixed
// side by side on up to `threads` threads, each rendering every playing
// placement over its part with its own renderers; the sink still takes the
// windows in order on the calling thread, and the progress and stop calls
// and the crossfade flags the renders note follow there one placement after
// the other, so the result is the same as on one core to the byte. A window
// in which a render would show or ask something (a file that does not open,
// an overflow) is mixed again the usual way, one placement after the other.
//
// The caller makes sure there is a RAM area (requireRamArea) and chooses the
// window: at most a quarter of the area, so both channels fit.

#include "arrangement/arrangement.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kelvane {

// Takes one mixed window: its first frame, the frames rendered, and the two
// channels; 0 goes on, anything else ends the mixdown with that result.
using MixdownSink = std::function<int(std::int32_t windowStart, std::int32_t frames, const std::int16_t* left,
                                      const std::int16_t* right)>;

struct MixdownSettings {
    // Frames per window, at most a quarter of the RAM area.
    std::int32_t windowFrames = 0;
    // Every window renders all its frames; otherwise the last one renders
    // only up to the end of the range.
    bool wholeWindows = true;
    // Only the placements that play in a window are rendered there;
    // otherwise every placement is rendered in every window.
    bool onlyWherePlaying = true;
    // The rate the overflow dialog turns positions into times with.
    std::int32_t rate = 48000;
    // Before a placement is rendered into the window starting at `windowStart`.
    std::function<void(const PlacedSample& sample, std::int64_t windowStart)> progress;
    // Asked after each placement's render: true ends the mixdown with -12.
    std::function<bool()> stop;
    // Threads to mix a window with: 0 for every core the program may use.
    int threads = 0;
};

// At most this many threads mix one window, and each mixes 65536 frames at least.
constexpr int maxMixdownThreads = 16;
// The threads mixdown would use with these settings.
int mixdownThreads(const MixdownSettings& mix);

// 0, the render's -2 (a data file missing, after its message) or -12
// (cancelled at an overflow, or stopped), or the sink's result. The RAM area
// is marked as no longer holding the arrangement's mix.
int mixdown(const std::vector<PlacedSample*>& placements, std::int64_t from, std::int64_t to,
            const MixdownSettings& mix, const MixdownSink& sink);

} // namespace kelvane
