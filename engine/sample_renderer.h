#pragma once
// The render of one placed sample, open for as many ranges as its caller
// needs: renderPlacedSample opens one for a single range, the HD track player
// keeps one open while it streams a sample into the ring piece by piece.
//
// The walk of a render: from the node the range starts in, the source frames
// of each segment are read chunk by chunk (at most 8192 frames, never past
// the segment, the fade zones or the point where the envelope's gain is
// sampled next), weighted with the channel gains and added into the target.
// At a cut (a jump that lands more than 100 frames away) the old material
// fades out over 200 frames after the cut and the new one fades in over the
// 200 frames before it, on top of the plain cut. A muted segment ([M])
// takes time and adds nothing.
//
// Gains: the envelope (with the placement volume applied) is sampled at
// times fixed by the envelope alone, starting at each of its points and
// moving on by the step it allows; between two samplings the gain holds.
// Crossfades ramp the gain frame by frame over the first 200 frames (from
// the predecessor's end) and the last 200 frames (into the successor).

#include "engine/mixing_core.h"

#include <memory>
#include <optional>

namespace kelvane {

struct RenderSettings {
    bool smoothCuts = false;
    bool checkOverflows = false;
    bool crossfade = false;
    // Copy the source unchanged: no envelope, pan, fades, smoothing or muting.
    bool ignoreVolume = false;
    // Write the crossfade flags into mixedFadeIn / mixedFadeOut (add mode).
    bool recordFades = true;
};

// Called after each chunk with the arrangement frame the render reached:
// 0 goes on, anything else ends the render with that result.
using ChunkHook = std::function<int(std::int32_t reached)>;

// The message a render shows when the data file cannot be opened.
enum class OpenFailure {
    mixDown, // "%s not found, cannot mix down !!"
    player,  // "\n Internal QMX Error: 004\n Can't open file: %s"
    silent,
};

// Whether a placement fades in from the one before it on its track and out
// into the one after it, as a render in add mode works it out.
struct Crossfades {
    bool in = false;
    bool out = false;
};
Crossfades crossfadesOf(const PlacedSample& sample, bool crossfade);

class SampleRenderer {
public:
    SampleRenderer();
    ~SampleRenderer();
    SampleRenderer(const SampleRenderer&) = delete;
    SampleRenderer& operator=(const SampleRenderer&) = delete;

    // Opens the data file and works out fades and gains. `placedAt` puts the
    // sample's time 0 there instead of its start (the HD track lays its
    // samples one after the other). 0, or -2 (after the message).
    int open(PlacedSample& sample, RenderMode mode, const RenderSettings& settings,
             std::optional<std::int32_t> placedAt = std::nullopt, OpenFailure failure = OpenFailure::mixDown);
    // Renders [from, from + frames) of the time line into `dst` (frame 0 of
    // the range): 0, -12 (overflow cancelled), -12 (internal error) or the
    // hook's result.
    int render(std::int32_t from, std::int32_t frames, StereoTarget dst, const ChunkHook& hook = {});
    void close();

    bool isOpen() const { return file_ != nullptr; }
    // Where time 0 of the sample lies, and where it ends (placed + played length).
    std::int32_t placedAt() const { return start_; }
    std::int32_t end() const { return start_ + playedLength_; }
    bool fadesIn() const { return fadeIn_; }
    bool fadesOut() const { return fadeOut_; }

private:
    struct GainSet;
    struct Gains {
        std::int32_t left = 0;
        std::int32_t right = 0;
    };
    struct Walk;

    Gains gainsAt(GainSet& set, std::int32_t t);
    std::int32_t envelopeAt(GainSet& set, std::int32_t t, std::int32_t* holdUntil);
    void readSource(std::int32_t frame, std::int32_t frames, std::int16_t* left, std::int16_t* right);
    // The steps of render.
    int mixTailsBefore(Walk& w);
    int leaveSegment(Walk& w, bool& atTail);
    std::int32_t chunkLength(Walk& w, std::int32_t segmentLeft);
    int playChunk(Walk& w, std::int32_t count);
    int mixPreRollsAfter(Walk& w);
    int mixChunk(Walk& w, std::int32_t t, std::int32_t n, std::int32_t dstOffset, const std::int16_t* srcLeft,
                 const std::int16_t* srcRight);
    int mixRamp(Walk& w, std::int32_t dstOffset, std::int32_t frames, std::int32_t sourceFrame, std::int32_t cutTime,
                bool isTail);
    int addWeighted(Walk& w, std::int32_t dstOffset, std::int32_t frames, const std::int16_t* srcLeft,
                    const std::int16_t* srcRight, const std::int32_t* gl, const std::int32_t* gr, std::int32_t gainLeft,
                    std::int32_t gainRight, bool perFrame, bool check);
    bool isMutedNode(const CutNode* node) const;

    PlacedSample* sample_ = nullptr;
    CutterFile* cutter_ = nullptr;
    RenderMode mode_ = RenderMode::add;
    RenderSettings settings_;
    std::FILE* file_ = nullptr;
    bool stereo_ = true;
    std::int32_t start_ = 0;
    std::int32_t playedLength_ = 0; // L, the placement's
    std::int32_t cutterLength_ = 0; // T, the cut list's
    std::int32_t frames_ = 0;       // F, the data file's
    bool fadeIn_ = false;
    bool fadeOut_ = false;
    std::int32_t fadeOutStart_ = 0;
    std::unique_ptr<GainSet> current_;
    std::unique_ptr<GainSet> recorded_;
    std::unique_ptr<StereoReader> reader_;
    std::unique_ptr<std::int16_t[]> buffer_; // left and right chunk, then per-frame gains
};

} // namespace kelvane
