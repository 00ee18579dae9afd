// Merging the selected samples of an arrangement into a new sample.

#include "sampleproc/merge_shrink.h"

#include "arrangement/arrangement.h"
#include "arrangement/engine_globals.h"
#include "arrangement/settings.h"
#include "arrangement/startup.h"
#include "engine/mixdown.h"
#include "engine/mixing_core.h"
#include "platform/results.h"
#include "platform/user_interface.h"
#include "sampleproc/sample_files.h"
#include "script/message_boxes.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace kelvane {
namespace {

bool isMerged(const PlacedSample& s) { return s.selected && s.tracknr >= 0; }

// The times the merged samples cover, and whether any of them is stereo.
struct MergeSpan {
    bool stereo = false;
    std::int64_t first = INT64_MAX;
    std::int64_t last = INT64_MIN;
    bool empty() const { return first > last; }
    std::int64_t frames() const { return last - first; }
};

MergeSpan mergeSpan(const Arrangement& arrangement)
{
    MergeSpan span;
    for (const PlacedSample* s = arrangement.samples; s; s = s->next) {
        if (!isMerged(*s))
            continue;
        span.stereo = span.stereo || s->stereo != 0;
        span.first = std::min<std::int64_t>(span.first, s->startloc);
        span.last = std::max<std::int64_t>(span.last, static_cast<std::int64_t>(s->startloc) + s->playedLength);
    }
    return span;
}

// Mixes the merged samples over the span into `out`, one RAM-area window at
// a time, each window's whole runs left then right; the mixdown's result.
int mixMerged(Arrangement& arrangement, const MergeSpan& span, SampleDataOutput& out)
{
    std::vector<PlacedSample*> placements;
    for (PlacedSample* s = arrangement.samples; s; s = s->next)
        if (isMerged(*s))
            placements.push_back(s);
    const std::int64_t first = span.first, last = span.last, total = span.frames();
    MixdownSettings mix;
    mix.windowFrames = static_cast<std::int32_t>(transferBuffer(ramPlaybackArea).sizeBytes / 4);
    mix.rate = arrangement.globals.mtfreq;
    mix.progress = [&](const PlacedSample& s, std::int64_t w) {
        char text[512];
        std::snprintf(text, sizeof text, "Merged %3d %% , Sample = %s",
                      percentOf(static_cast<std::uint64_t>(w - first), static_cast<std::uint64_t>(total)),
                      s.name.c_str());
        userInterface().showStatus(text);
    };
    return mixdown(
        placements, first, last, mix,
        [&](std::int32_t w, std::int32_t frames, const std::int16_t* left, const std::int16_t* right) -> int {
            const std::int64_t runs = std::min<std::int64_t>(frames, last - w + runFrames) / runFrames;
            for (std::int64_t i = 0; i < runs; ++i) {
                if (!out.write(left + i * runFrames, runBytes) ||
                    (span.stereo && !out.write(right + i * runFrames, runBytes)))
                    return resultWriteFailed;
            }
            return resultOk;
        });
}

// The new sample plays the merged data plainly, from its first frame to its last.
void describeMerged(SampleInfo& info, const MergeSpan& span, const std::string& dataPath, const std::string& name,
                    std::int32_t rate)
{
    const auto frames = static_cast<std::int32_t>(span.frames());
    info.stereo = span.stereo ? 1 : 0;
    info.name = name;
    info.path = dataPath;
    info.rate = rate;
    info.maxval = 1;
    info.quantloc = 0;
    info.fadeinloc = 0;
    info.fadeoutloc = frames;
    info.length = static_cast<std::int32_t>(span.frames() * (span.stereo ? 4 : 2));
}

} // namespace

int mergeSamples(Arrangement& arrangement, const std::string& basePath, const std::string& name)
{
    const MergeSpan span = mergeSpan(arrangement);
    if (span.empty()) {
        showWarning("Merge: no sample is selected !");
        return resultCancelled;
    }
    // A sample counts its bytes in 32 bits.
    if (span.frames() * (span.stereo ? 4 : 2) > INT32_MAX) {
        showError("Merge: the merged sample would be too long !");
        return resultCancelled;
    }
    if (!requireRamArea())
        return resultRefused;

    const std::string dataPath = basePath + (span.stereo ? ".tds" : ".tdm");
    SampleDataOutput out(dataPath);
    if (!out.open()) {
        showError("Cant create outputfile !!!");
        return resultWriteFailed;
    }

    WaitCursor wait;
    // "cancel action" at an overflow, or a sample without its data, ends the
    // merge: nothing half-mixed is kept.
    int result = mixMerged(arrangement, span, out);
    if (result == resultOk && !out.finish())
        result = resultWriteFailed;
    if (result != resultOk) {
        out.discard();
        if (result == resultWriteFailed)
            showError("Error: Disk may be full !");
        return result;
    }

    CutterFile merged(static_cast<std::int32_t>(span.frames()));
    describeMerged(merged.sampleInfo, span, dataPath, name, arrangement.globals.mtfreq);
    if (!commitSample(out, merged, basePath + ".cut"))
        return resultWriteFailed;
    userInterface().showStatus("Merging done .");
    return resultOk;
}

} // namespace kelvane
