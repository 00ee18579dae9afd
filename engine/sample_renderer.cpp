#include "engine/sample_renderer.h"

#include "platform/results.h"
#include "platform/user_interface.h"
#include "script/binary_file.h"
#include "script/message_boxes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <tuple>

namespace kelvane {
namespace {

constexpr std::int32_t chunkFrames = stereoBlockFrames; // 16384 bytes per channel
constexpr std::int32_t smoothFrames = 200;
constexpr std::int32_t contiguousFrames = 100;
// Chunks whose gains change frame by frame (the fade zones) are cut to this.
constexpr std::int32_t rampChunkFrames = 256;

// Layout of the work buffer, in 16-bit words.
constexpr std::size_t leftChunk = 0;
constexpr std::size_t rightChunk = chunkFrames;
constexpr std::size_t bufferWords = 2 * chunkFrames;

bool isMarker(const CutNode* n) { return n->nodeType == nodeMarker; }

bool isContiguous(std::int32_t setloc, std::int32_t reached)
{
    return std::abs(static_cast<std::int64_t>(setloc) - reached) <= contiguousFrames;
}

std::int32_t truncGain(double g) { return static_cast<std::int32_t>(g); }

// Overflow records of one channel of one chunk (each mixdown thread its own).
struct OverflowScratch {
    OverflowRecord list[chunkFrames];
};
OverflowRecord* overflowList() { return threadInstance<OverflowScratch>().list; }

} // namespace

struct SampleRenderer::GainSet {
    VolumeList envelope; // a copy with this set's volume applied
    bool unity = false;
    std::int32_t panLeft = unityGain;
    std::int32_t panRight = unityGain;
    double slopeInLeft = 0, slopeInRight = 0;
    double slopeOutLeft = 0, slopeOutRight = 0;
    // The envelope's current sampling: its gain holds over [holdStart, holdEnd).
    bool holdValid = false;
    std::int32_t holdStart = 0;
    std::int32_t holdEnd = 0;
    std::int32_t holdGain = unityGain;
    VolumePoint* point = nullptr;
};

// One call of render.
struct SampleRenderer::Walk {
    StereoTarget dst;
    std::int64_t from = 0;     // arrangement frame of dst[0]
    std::int64_t placedAt = 0; // arrangement frame of the sample's time 0
    std::int32_t startT = 0;   // the range in sample time
    std::int32_t endT = 0;
    const ChunkHook* hook = nullptr;
    // Where the walk is: sample time, the node of its segment, the source
    // frame there, and whether the segment is muted.
    std::int32_t t = 0;
    CutNode* node = nullptr;
    std::int32_t src = 0;
    bool muted = false;

    // The frame of dst that sample time `at` lands on.
    std::int32_t destOf(std::int64_t at) const { return static_cast<std::int32_t>(placedAt + at - from); }
};

SampleRenderer::SampleRenderer()
    // The chunk buffers, then two arrays of per-frame gains (32-bit).
    : reader_(std::make_unique<StereoReader>()), buffer_(new std::int16_t[bufferWords + 4 * rampChunkFrames])
{}

SampleRenderer::~SampleRenderer() { close(); }

void SampleRenderer::close()
{
    if (file_)
        closeFile(file_);
    file_ = nullptr;
}

bool SampleRenderer::isMutedNode(const CutNode* node) const
{
    if (settings_.ignoreVolume)
        return false;
    // Markers are for the display: they keep the state of the segment they split.
    while (node && isMarker(node) && node->prev)
        node = node->prev;
    return node && node->labelKind == labelMute;
}

Crossfades crossfadesOf(const PlacedSample& sample, bool crossfade)
{
    const PlacedSample* next = sample.trackNext;
    const PlacedSample* prev = sample.trackPrev;
    Crossfades fades;
    fades.out = crossfade && next &&
        static_cast<std::int64_t>(sample.startloc) + sample.cutter->playedLength() >= next->startloc;
    fades.in = crossfade && prev && static_cast<std::int64_t>(prev->startloc) + prev->playedLength >= sample.startloc;
    return fades;
}

int SampleRenderer::open(PlacedSample& sample, RenderMode mode, const RenderSettings& settings,
                         std::optional<std::int32_t> placedAt, OpenFailure failure)
{
    close();
    sample_ = &sample;
    cutter_ = sample.cutter;
    mode_ = mode;
    settings_ = settings;
    if (settings_.ignoreVolume)
        settings_.smoothCuts = settings_.crossfade = false;

    file_ = cutter_ ? openBinaryRead(sample.path) : nullptr;
    if (!file_) {
        if (failure == OpenFailure::mixDown) {
            userInterface().releaseCursorClip();
            showError(sample.path + " not found, cannot mix down !!");
        } else if (failure == OpenFailure::player) {
            showError("\n Internal QMX Error: 004\n Can't open file: " + sample.path);
        }
        return resultCannotOpen;
    }
    reader_->attach(file_);
    stereo_ = cutter_->sampleInfo.stereo != 0;
    frames_ = cutter_->frames();
    playedLength_ = sample.playedLength;
    cutterLength_ = cutter_->playedLength();
    start_ = mode == RenderMode::add ? placedAt.value_or(sample.startloc) : sample.mixedStart;

    // Crossfades with the neighbours on the track.
    if (settings_.ignoreVolume) {
        fadeIn_ = fadeOut_ = false;
    } else if (mode == RenderMode::add) {
        const Crossfades fades = crossfadesOf(sample, settings_.crossfade);
        fadeOut_ = fades.out;
        fadeIn_ = fades.in;
        if (settings_.recordFades) {
            sample.mixedFadeOut = fadeOut_;
            sample.mixedFadeIn = fadeIn_;
        }
    } else {
        fadeOut_ = sample.mixedFadeOut != 0;
        fadeIn_ = sample.mixedFadeIn != 0;
    }
    fadeOutStart_ = fadeOut_ ? cutterLength_ - smoothFrames : INT32_MAX;

    // The gains: a copy of the envelope, scaled with each volume. The
    // CutterFile's own envelope (what a Cutter window shows) is only read.
    auto makeSet = [&](std::int32_t vol, std::int32_t pan) {
        auto set = std::make_unique<GainSet>();
        if (settings_.ignoreVolume) {
            set->unity = true;
            return set;
        }
        set->envelope.copyFrom(cutter_->volumes);
        set->envelope.applyVolScale(vol);
        auto [left, right] = panGains(pan);
        set->panLeft = left;
        set->panRight = right;
        const std::int32_t in = set->envelope.volumeAt(smoothFrames, cutterLength_);
        const std::int32_t out =
            set->envelope.volumeAt(std::max(0, fadeOutStart_ == INT32_MAX ? 0 : fadeOutStart_), cutterLength_);
        set->slopeInLeft = ((in * left) >> 13) / 200.0;
        set->slopeInRight = ((in * right) >> 13) / 200.0;
        set->slopeOutLeft = ((out * left) >> 13) / 200.0;
        set->slopeOutRight = ((out * right) >> 13) / 200.0;
        return set;
    };
    recorded_.reset();
    if (mode != RenderMode::add)
        recorded_ = makeSet(sample.mixedVol, sample.mixedPan);
    current_.reset();
    if (mode != RenderMode::remove)
        current_ = makeSet(sample.vol, sample.pan);
    return 0;
}

std::int32_t SampleRenderer::envelopeAt(GainSet& set, std::int32_t t, std::int32_t* holdUntil)
{
    if (set.unity) {
        *holdUntil = INT32_MAX;
        return unityGain;
    }
    if (set.holdValid && t >= set.holdStart && t < set.holdEnd) {
        *holdUntil = set.holdEnd;
        return set.holdGain;
    }
    VolumeList& env = set.envelope;
    std::int32_t q;
    VolumePoint* p;
    if (set.holdValid && t >= set.holdEnd) {
        q = set.holdEnd; // a sampling time: the walk goes on from there
        p = set.point;
    } else {
        p = env.pointAt(t);
        q = p->time;
    }
    std::int32_t gain = unityGain;
    std::int64_t end = INT32_MAX;
    for (;;) {
        while (p != env.endPoint() && p->next && p->next->time <= q)
            p = p->next;
        if (p == env.endPoint()) {
            gain = unityGain;
            end = INT32_MAX;
        } else if (p->gain == p->next->gain) {
            // Flat between two points: one gain up to the next point.
            gain = env.volumeAt(q, cutterLength_);
            end = p->next == env.endPoint() ? INT32_MAX : p->next->time;
        } else {
            std::int32_t step = 0;
            gain = env.volumeAt(q, cutterLength_, &step);
            end = static_cast<std::int64_t>(q) + std::max(step, 1);
        }
        if (t < end || end >= INT32_MAX)
            break;
        q = static_cast<std::int32_t>(end);
    }
    set.holdValid = true;
    set.holdStart = q;
    set.holdEnd = static_cast<std::int32_t>(std::min<std::int64_t>(end, INT32_MAX));
    set.holdGain = gain;
    set.point = p;
    *holdUntil = set.holdEnd;
    return gain;
}

SampleRenderer::Gains SampleRenderer::gainsAt(GainSet& set, std::int32_t t)
{
    if (fadeIn_ && t < smoothFrames)
        return {truncGain(t * set.slopeInLeft), truncGain(t * set.slopeInRight)};
    if (fadeOut_ && t >= fadeOutStart_) {
        const double left = static_cast<double>(playedLength_) - t;
        return {truncGain(left * set.slopeOutLeft), truncGain(left * set.slopeOutRight)};
    }
    std::int32_t until = 0;
    const std::int32_t env = envelopeAt(set, t, &until);
    return {(env * set.panLeft) >> 13, (env * set.panRight) >> 13};
}

void SampleRenderer::readSource(std::int32_t frame, std::int32_t frames, std::int16_t* left, std::int16_t* right)
{
    // Nothing is read beyond the sample's data: silence there.
    const std::int32_t inside = std::clamp(frames_ - frame, 0, frames);
    if (inside > 0) {
        if (stereo_) {
            reader_->seek(frame);
            reader_->read(inside, left, right);
        } else {
            readMono(file_, frame, inside, left);
        }
    }
    std::memset(left + inside, 0, static_cast<std::size_t>(frames - inside) * 2);
    if (stereo_)
        std::memset(right + inside, 0, static_cast<std::size_t>(frames - inside) * 2);
}

// Adds `frames` source frames (in the work buffer's chunk) at dstOffset with
// scalar gains, or with per-frame gains gl / gr.
int SampleRenderer::addWeighted(Walk& w, std::int32_t dstOffset, std::int32_t frames, const std::int16_t* srcLeft,
                                const std::int16_t* srcRight, const std::int32_t* gl, const std::int32_t* gr,
                                std::int32_t gainLeft, std::int32_t gainRight, bool perFrame, bool check)
{
    std::int16_t* dsts[2] = {w.dst.left + dstOffset, w.dst.right + dstOffset};
    const std::int16_t* srcs[2] = {srcLeft, srcRight};
    const std::int32_t* perFrameGains[2] = {gl, gr};
    const std::int32_t gains[2] = {gainLeft, gainRight};
    for (int c = 0; c < 2; ++c) {
        std::int16_t* d = dsts[c];
        const std::int16_t* s = srcs[c];
        if (!check) {
            if (perFrame) {
                const std::int32_t* g = perFrameGains[c];
                for (std::int32_t i = 0; i < frames; ++i)
                    d[i] = static_cast<std::int16_t>(d[i] + ((s[i] * g[i]) >> 13));
            } else {
                mixScaled(static_cast<std::int64_t>(frames) * 2, d, s, gains[c]);
            }
            continue;
        }
        OverflowRecord* list = overflowList();
        int count = 0;
        if (perFrame) {
            const std::int32_t* g = perFrameGains[c];
            for (std::int32_t i = 0; i < frames; ++i) {
                const std::int32_t sum = d[i] + ((s[i] * g[i]) >> 13);
                if (sum > 32767 || sum < -32768)
                    list[count++] = {i * 2, static_cast<std::int16_t>(sum < 0 ? 1 : 0)};
                d[i] = static_cast<std::int16_t>(sum);
            }
        } else {
            count = mixScaledChecked(list, static_cast<std::int64_t>(frames) * 2, d, s, gains[c]);
        }
        const std::int32_t position = static_cast<std::int32_t>(w.from + dstOffset);
        if (applyOverflows(sample_->name, list, count, position, d, c) != 0)
            return resultCancelled;
    }
    return 0;
}

// The chunk of source frames in the work buffer, sample times [t, t + n),
// added at dstOffset in the way the mode says.
int SampleRenderer::mixChunk(Walk& w, std::int32_t t, std::int32_t n, std::int32_t dstOffset,
                             const std::int16_t* srcLeft, const std::int16_t* srcRight)
{
    const bool perFrame = (fadeIn_ && t < smoothFrames) || (fadeOut_ && t + n > fadeOutStart_);
    std::int32_t* g = reinterpret_cast<std::int32_t*>(buffer_.get() + bufferWords);
    std::int32_t* gl = g;
    std::int32_t* gr = g + rampChunkFrames;
    auto pass = [&](GainSet& set, bool negate, bool check) -> int {
        const std::int32_t sign = negate ? -1 : 1;
        if (perFrame) {
            for (std::int32_t i = 0; i < n; ++i) {
                Gains x = gainsAt(set, t + i);
                gl[i] = sign * x.left;
                gr[i] = sign * x.right;
            }
            return addWeighted(w, dstOffset, n, srcLeft, srcRight, gl, gr, 0, 0, true, check);
        }
        Gains x = gainsAt(set, t);
        return addWeighted(w, dstOffset, n, srcLeft, srcRight, nullptr, nullptr, sign * x.left, sign * x.right, false,
                           check);
    };
    switch (mode_) {
    case RenderMode::add: return pass(*current_, false, settings_.checkOverflows);
    case RenderMode::remove: return pass(*recorded_, true, false);
    case RenderMode::replace: pass(*recorded_, true, false); return pass(*current_, false, settings_.checkOverflows);
    }
    return 0;
}

// A smoothing ramp of `frames` frames read from `sourceFrame` on, added at
// dstOffset. A tail fades the old material out after a cut: its frame j (from
// the cut) gets (200 - j) / 200 of the gains before the cut. A pre-roll fades
// the new material in before it: the frame k before the cut gets
// (200 - k) / 200. `first` is j or k of the ramp's first frame.
int SampleRenderer::mixRamp(Walk& w, std::int32_t dstOffset, std::int32_t frames, std::int32_t sourceFrame,
                            std::int32_t cutTime, bool isTail)
{
    if (frames <= 0)
        return 0;
    std::int16_t* left = buffer_.get() + leftChunk;
    std::int16_t* right = buffer_.get() + rightChunk;
    readSource(sourceFrame, frames, left, right);
    // Sample time of the ramp's first frame, from the destination offset.
    const std::int64_t firstTime = w.from + dstOffset - start_;
    std::int32_t* g = reinterpret_cast<std::int32_t*>(buffer_.get() + bufferWords);
    std::int32_t* gl = g;
    std::int32_t* gr = g + rampChunkFrames;
    auto pass = [&](GainSet& set, bool negate, bool check) -> int {
        const Gains before = gainsAt(set, std::max(0, cutTime - 1));
        const double sign = negate ? -1.0 : 1.0;
        for (std::int32_t i = 0; i < frames; ++i) {
            const std::int64_t t = firstTime + i;
            const std::int64_t distance = isTail ? t - cutTime : cutTime - t;
            const double factor = (smoothFrames - distance) / 200.0;
            gl[i] = truncGain(sign * before.left * factor);
            gr[i] = truncGain(sign * before.right * factor);
        }
        return addWeighted(w, dstOffset, frames, left, stereo_ ? right : left, gl, gr, 0, 0, true, check);
    };
    switch (mode_) {
    case RenderMode::add: return pass(*current_, false, settings_.checkOverflows);
    case RenderMode::remove: return pass(*recorded_, true, false);
    case RenderMode::replace: pass(*recorded_, true, false); return pass(*current_, false, settings_.checkOverflows);
    }
    return 0;
}

int SampleRenderer::render(std::int32_t from, std::int32_t frames, StereoTarget dst, const ChunkHook& hook)
{
    if (!file_ || frames <= 0)
        return 0;
    Walk w;
    w.dst = dst;
    w.from = from;
    w.placedAt = start_;
    w.hook = hook ? &hook : nullptr;
    const std::int64_t rangeStart = std::max<std::int64_t>(from, w.placedAt) - w.placedAt;
    const std::int64_t rangeEnd =
        std::min<std::int64_t>(static_cast<std::int64_t>(from) + frames - w.placedAt, cutterLength_);
    if (rangeStart >= rangeEnd)
        return 0;
    w.startT = static_cast<std::int32_t>(rangeStart);
    w.endT = static_cast<std::int32_t>(rangeEnd);

    w.t = w.startT;
    w.node = cutter_->nodeAt(w.t);
    if (!w.node || !w.node->next) {
        if (!quietRender()) {
            userInterface().releaseCursorClip();
            showError("Internal QmxError 0003");
        }
        return resultCancelled;
    }
    w.src = w.node->setloc + (w.t - w.node->time);
    w.muted = isMutedNode(w.node);
    const bool smooth = settings_.smoothCuts;
    if (smooth && w.t > 0) {
        if (int r = mixTailsBefore(w); r != 0)
            return r;
    }

    bool reachedTail = false;
    for (;;) {
        const std::int32_t segmentLeft = w.node->next->ifloc - w.src;
        if (segmentLeft <= 0) {
            if (int r = leaveSegment(w, reachedTail); r != 0)
                return r;
            if (reachedTail)
                break;
            continue;
        }
        if (w.t >= w.endT)
            break;
        if (int r = playChunk(w, chunkLength(w, segmentLeft)); r != 0)
            return r;
    }
    return smooth && !reachedTail ? mixPreRollsAfter(w) : 0;
}

// A render that starts inside the sample picks up the fading tails of the
// cuts just before its start.
int SampleRenderer::mixTailsBefore(Walk& w)
{
    const std::int32_t t = w.t;
    const CutNode* head = cutter_->head();
    for (CutNode* m = w.node; m && m != head && m->time > t - smoothFrames; m = m->prev) {
        if (isMutedNode(m->prev) || isContiguous(m->setloc, m->ifloc))
            continue;
        const std::int32_t length =
            std::min<std::int64_t>(smoothFrames, static_cast<std::int64_t>(playedLength_) - m->time);
        const std::int32_t j0 = t - m->time;
        const std::int32_t count = std::min<std::int64_t>(length - j0, w.endT - t);
        if (int r = mixRamp(w, w.destOf(t), count, m->ifloc + j0, m->time, true); r != 0)
            return r;
    }
    return 0;
}

// The segment is used up: the cut's fading tail, then on to the next node
// and the pre-roll of its material. `atTail` when that node ends the cut list.
int SampleRenderer::leaveSegment(Walk& w, bool& atTail)
{
    CutNode* next = w.node->next;
    const bool contiguous = isContiguous(next->setloc, w.src);
    const bool smooth = settings_.smoothCuts;
    if (smooth && !w.muted && !contiguous) {
        const std::int32_t length =
            std::min<std::int64_t>({smoothFrames, w.endT - w.t, static_cast<std::int64_t>(playedLength_) - w.t});
        if (int r = mixRamp(w, w.destOf(w.t), length, w.src, w.t, true); r != 0)
            return r;
    }
    if (next == cutter_->tail()) {
        atTail = true;
        return 0;
    }
    w.node = next;
    w.src = next->setloc;
    w.muted = isMutedNode(next);
    if (smooth && !w.muted && !contiguous) {
        const std::int32_t width = std::min<std::int64_t>({smoothFrames, w.t - w.startT, next->setloc});
        if (int r = mixRamp(w, w.destOf(w.t) - width, width, next->setloc - width, w.t, false); r != 0)
            return r;
    }
    return 0;
}

// The frames the next chunk takes: at most the segment's rest and a chunk,
// never past a fade zone's edge or the point where a gain is sampled next,
// and within one block of stereo data.
std::int32_t SampleRenderer::chunkLength(Walk& w, std::int32_t segmentLeft)
{
    const std::int32_t t = w.t;
    std::int32_t count = std::min({w.endT - t, segmentLeft, chunkFrames});
    const bool fadingIn = fadeIn_ && t < smoothFrames;
    const bool fadingOut = fadeOut_ && t >= fadeOutStart_;
    if (fadingIn || fadingOut) {
        count = std::min(count, rampChunkFrames);
        if (fadingIn)
            count = std::min(count, smoothFrames - t);
    } else {
        if (fadeOut_)
            count = std::min<std::int64_t>(count, static_cast<std::int64_t>(fadeOutStart_) - t);
        for (GainSet* set : {current_.get(), recorded_.get()}) {
            if (!set)
                continue;
            std::int32_t until = 0;
            envelopeAt(*set, t, &until);
            count = std::min<std::int64_t>(count, static_cast<std::int64_t>(until) - t);
        }
    }
    // A chunk of stereo data keeps to one block, so that it can be mixed
    // where the reader holds it.
    if (stereo_ && w.src >= 0)
        count = std::min(count, chunkFrames - w.src % chunkFrames);
    return std::max(count, 1);
}

// Mixes `count` frames of the segment (nothing when it is muted) and moves
// the walk on; then the caller's hook.
int SampleRenderer::playChunk(Walk& w, std::int32_t count)
{
    if (!w.muted) {
        const std::int32_t src = w.src;
        const std::int16_t* left = buffer_.get() + leftChunk;
        const std::int16_t* right = buffer_.get() + rightChunk;
        if (stereo_ && src + count <= frames_ && src % chunkFrames + count <= chunkFrames) {
            // Within one block of the data: mixed from where the reader keeps it.
            std::tie(left, right) = reader_->view(src, count);
        } else {
            readSource(src, count, buffer_.get() + leftChunk, buffer_.get() + rightChunk);
            if (!stereo_)
                right = left;
        }
        if (int r = mixChunk(w, w.t, count, w.destOf(w.t), left, right); r != 0)
            return r;
    }
    w.t += count;
    w.src += count;
    if (w.hook) {
        if (int r = (*w.hook)(static_cast<std::int32_t>(w.placedAt + w.t)); r != 0)
            return r;
    }
    return 0;
}

// The cuts just after the range reach into it with their pre-rolls.
int SampleRenderer::mixPreRollsAfter(Walk& w)
{
    const CutNode* tail = cutter_->tail();
    for (CutNode* m = w.node->next; m && m != tail && m->time < static_cast<std::int64_t>(w.t) + smoothFrames;
         m = m->next) {
        if (isMutedNode(m) || isContiguous(m->setloc, m->ifloc))
            continue;
        const std::int32_t width = std::min<std::int64_t>({smoothFrames, m->setloc, m->time - w.startT});
        const std::int32_t first = m->time - width; // sample time of the pre-roll's first frame
        const std::int32_t count = std::min(w.endT, m->time) - first;
        if (count <= 0)
            continue;
        if (int r = mixRamp(w, w.destOf(first), count, m->setloc - width, m->time, false); r != 0)
            return r;
    }
    return 0;
}

} // namespace kelvane
