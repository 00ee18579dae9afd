#include "engine/mixdown.h"

#include "arrangement/engine_globals.h"
#include "arrangement/settings.h"
#include "arrangement/startup.h"
#include "engine/mixing_core.h"

#include <algorithm>

namespace kelvane {
namespace {

bool playsInWindow(const PlacedSample& s, std::int64_t w, std::int32_t window)
{
    const std::int64_t start = s.startloc;
    const bool playsAtWindow = start <= w && w <= start + s.playedLength;
    const bool startsInWindow = w <= start && start <= w + window;
    return playsAtWindow || startsInWindow;
}

} // namespace

int mixdown(const std::vector<PlacedSample*>& placements, std::int64_t from, std::int64_t to,
            const MixdownSettings& mix, const MixdownSink& sink)
{
    const TransferArea ram = transferBuffer(2);
    // The RAM area is about to hold something other than the arrangement's mix.
    engineState().ramContentsState = ramContentsStale;
    const Settings& s = settings();
    overflowState().mode = s.mixClipOvers ? overflowClipAll : overflowAsk;
    setOverflowRate(mix.rate);

    const std::int64_t areaBytes = ram.sizeBytes;
    const StereoTarget area = areaTarget(ram.address, areaBytes);
    const std::int32_t window = mix.windowFrames;
    for (std::int64_t w = from; w < to; w += window) {
        fillWords(static_cast<std::int16_t*>(ram.address), areaBytes / 2, 0);
        const auto at = static_cast<std::int32_t>(w);
        const auto frames =
            mix.wholeWindows ? window : static_cast<std::int32_t>(std::min<std::int64_t>(window, to - w));
        for (PlacedSample* p : placements) {
            if (mix.onlyWherePlaying && !playsInWindow(*p, w, window))
                continue;
            if (mix.progress)
                mix.progress(*p, w);
            int result = renderPlacedSample(*p, at, frames, RenderMode::add, area, s.mixSmoothCuts != 0, true,
                                            s.mixCrossSamples != 0, false);
            if (mix.stop && mix.stop())
                result = -12;
            if (result != 0)
                return result;
        }
        if (int result = sink(at, frames, area.left, area.right); result != 0)
            return result;
    }
    return 0;
}

} // namespace kelvane
