// The Cutter's players: the engine's start-up for Cutters, the loop memory,
// loop play and slow play.

#include "cutterengine/cutter_engine.h"
#include "cutterengine/engine_internal.h"

#include "arrangement/arrangement.h"
#include "arrangement/engine_globals.h"
#include "arrangement/settings.h"
#include "arrangement/startup.h"
#include "card/card.h"
#include "driver/driver_link.h"
#include "driver/vortan.h"
#include "engine/mixing_core.h"
#include "engine/playback.h"
#include "midi/midi_input.h"
#include "platform/results.h"
#include "platform/user_interface.h"
#include "script/message_boxes.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>

namespace kelvane {
namespace {

// The card's ring for loop and slow play: 32768 bytes per channel.
constexpr std::int32_t ringBytes = 32768;
constexpr std::int32_t ringFrames = ringBytes / 2;
// Fewer frames than this queued for the card: the computer is too slow.
constexpr std::int64_t starvedFrames = 512;

std::int16_t rateCodeOf(std::int32_t rate)
{
    switch (rate) {
    case 32000: return frequency32000;
    case 44100: return frequency44100;
    case 48000: return frequency48000;
    default: showError("No Frequenz selected, take 48KHZ"); return frequency48000;
    }
}

LinkParameters cutterLink()
{
    LinkParameters link;
    link.rate = playableRate(currentArrangement().globals.mtfreq);
    link.input = engineState().input;
    link.playSync = false;
    link.hdSync = settings().hdSync;
    return link;
}

// The area that the loop and slow players read: frame t of the sample is
// frame t - key.first of each half.
struct LoopArea {
    const std::int16_t* left = nullptr;
    const std::int16_t* right = nullptr;
    bool stereo = false;
};

enum class Loaded { ready, unavailable, failed };

// The first step of loop and slow play, and all of renderLoopMemory: the
// range [first, last] is in the RAM area afterwards. On ready the engine is
// marked busy; the caller clears it.
Loaded loadLoopMemory(CutterFile& sample, std::int32_t first, std::int32_t last, LoopArea& area)
{
    CutterEngineState& state = cutterEngineState();
    LoopMemoryKey& key = state.loopMemory;
    if (engineState().engineBusy || !state.cutterReady)
        return Loaded::unavailable;
    if (!requireRamArea())
        return Loaded::unavailable;
    const SampleInfo info = sample.sampleInfo;
    const std::int16_t code = rateCodeOf(info.rate);
    if (code != state.cutterRate || recordingChangedLoopMemory()) {
        VORTAN_TESTSEND(code);
        state.cutterRate = code;
    }
    engineState().engineBusy = true;

    const TransferArea ram = transferBuffer(ramPlaybackArea);
    const std::int64_t areaBytes = ram.sizeBytes;
    const std::int32_t start = recordedPlacementStart(&sample);
    first = std::max(0, first);
    last = std::max(first, last);
    const bool reuse = key.valid && key.name == info.name && key.cutterPath == info.cutterPath && key.start == start &&
        first >= key.first && last <= key.last && !recordingChangedLoopMemory();
    if (!reuse) {
        userInterface().setWaitCursor(true);
        fillWords(static_cast<std::int16_t*>(ram.address), areaBytes / 2, 0);
        engineState().ramContentsState = ramContentsStale;
        invalidateRamMix();
        overflowState().mode = settings().loopClipOvers ? overflowClipAll : overflowAsk;
        setOverflowRate(info.rate);
        // The inclusive range: last - first + 1 frames, as far as the area holds them.
        const auto frames = static_cast<std::int32_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(last) - first + 1, areaBytes / 4));
        auto source = cloneCutterFile(sample, info.cutterPath);
        PlacedSample placement;
        static_cast<SampleInfo&>(placement) = info;
        placement.cutter = source.get();
        placement.playedLength = sample.playedLength();
        placement.startloc = 0;
        placement.vol = info.volScale > 0 ? info.volScale : unityGain;
        placement.pan = centrePan;
        placement.tracknr = 3;
        int result = renderPlacedSample(placement, first, frames, RenderMode::add, areaTarget(ram.address, areaBytes),
                                        {.smoothCuts = settings().loopSmoothCuts, .checkOverflows = true});
        userInterface().setWaitCursor(false);
        clearRecordingChangedLoopMemory();
        if (result != 0) {
            key.valid = false;
            engineState().engineBusy = false;
            return Loaded::failed;
        }
        key = LoopMemoryKey{true, info.name, info.cutterPath, start, first, first + frames - 1};
    }
    const StereoTarget halves = areaTarget(ram.address, areaBytes);
    area.left = halves.left;
    area.right = info.stereo ? halves.right : halves.left;
    area.stereo = info.stereo != 0;
    return Loaded::ready;
}

// The frames the card has played since it started: counted on from the
// transfer position, and never fewer than its block counter says, so that a
// card that ran more than a ring ahead is not taken for one that waited.
class PlayedCounter {
public:
    explicit PlayedCounter(const DriverInfo* driver) : driver_(driver) {}
    std::int64_t update()
    {
        const std::uint32_t at = driver_->leftPosition.load(std::memory_order_acquire) % ringBytes;
        played_ += ((at + ringBytes - last_) % ringBytes) / 2;
        last_ = at;
        const auto counted =
            static_cast<std::int64_t>(driver_->blocksTransferred.load(std::memory_order_acquire)) * 512;
        while (played_ < counted)
            played_ += ringFrames;
        return played_;
    }

private:
    const DriverInfo* driver_;
    std::uint32_t last_ = 0;
    std::int64_t played_ = 0;
};

// The card's ring in the first of the player buffers.
struct Ring {
    std::int16_t* left = nullptr;
    std::int16_t* right = nullptr;
    bool ok() const { return left && right; }
};

Ring playerRing()
{
    const TransferArea a = transferBuffer(firstTransferBuffer), b = transferBuffer(secondTransferBuffer);
    return {static_cast<std::int16_t*>(a.address), static_cast<std::int16_t*>(b.address)};
}

// Sets the card up on the ring and starts it; false when it refused.
bool startRing(const Ring& ring)
{
    DriverLink link(cutterLink());
    std::int16_t handle =
        link.guardedSetup(cardHandle(), ring.left, ring.right, ringBytes, transferSmall, frequencyKeep);
    if (handle < 0)
        return false;
    cardHandle() = handle;
    VORTAN_GET_INFO()->blocksTransferred.store(0, std::memory_order_relaxed);
    return link.guardedPlay(transferSmall, frequencyKeep, 3, 0) >= 0;
}

void stopRing()
{
    VORTAN_STOP(frequencyKeep);
    toneOff();
}

// Ends a loop or slow play: the key stays, the card is free again.
int finishPlay(int result)
{
    engineState().engineBusy = false;
    return result;
}

// The loop player's writer: copies the loop range of the loop memory into
// the card's ring ahead of the card, wrapping to the loop start. Each wrap is
// noted with the place it was written at, so that the locator can show the
// frame the card plays. A one-shot plays the loop once and then silence.
class LoopWriter {
public:
    LoopWriter(const Ring& ring, const LoopArea& area, const LoopMemoryKey& key)
        : ring_(ring), area_(area), lowest_(key.first), highest_(key.last)
    {}

    // New loop markers, clamped to the rendered range.
    void takeRange(std::int32_t a, std::int32_t b)
    {
        a = std::clamp(a, lowest_, highest_);
        b = std::clamp(b, lowest_, highest_);
        loop_ = {std::min(a, b), std::max(a, b)};
    }
    // Takes over the markers moveLoopRange left; false when there were none.
    bool takeMovedMarkers()
    {
        auto& moved = cutterEngineState().movedLoop;
        if (!moved)
            return false;
        takeRange(moved->first, moved->second);
        moved.reset();
        return true;
    }
    std::int32_t loopStart() const { return loop_.start; }

    // The writing starts at the loop start.
    void begin(bool oneShot)
    {
        oneShot_ = oneShot;
        wraps_ = {{0, loop_.start}};
        source_ = loop_.start;
    }
    // After new markers the next frames written follow them.
    void followMarkers()
    {
        if (oneShotEnd_ < 0 && (source_ > loop_.end || source_ < loop_.start)) {
            source_ = loop_.start;
            wraps_.push_back({written_, source_});
        }
    }

    void fill(std::int64_t count)
    {
        while (count > 0) {
            const auto at = static_cast<std::int32_t>(written_ % ringFrames);
            std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(count, ringFrames - at));
            if (oneShotEnd_ >= 0) {
                std::memset(ring_.left + at, 0, 2 * static_cast<std::size_t>(n));
                std::memset(ring_.right + at, 0, 2 * static_cast<std::size_t>(n));
            } else {
                n = std::min(n, loop_.end - source_ + 1);
                std::memcpy(ring_.left + at, area_.left + (source_ - lowest_), 2 * static_cast<std::size_t>(n));
                std::memcpy(ring_.right + at, area_.right + (source_ - lowest_), 2 * static_cast<std::size_t>(n));
                source_ += n;
            }
            written_ += n;
            count -= n;
            if (oneShotEnd_ < 0 && source_ > loop_.end) {
                if (oneShot_) {
                    oneShotEnd_ = written_;
                } else {
                    source_ = loop_.start;
                    wraps_.push_back({written_, source_});
                }
            }
        }
    }

    std::int64_t written() const { return written_; }
    // The card has played the whole one-shot.
    bool oneShotPlayed(std::int64_t played) const { return oneShotEnd_ >= 0 && played >= oneShotEnd_; }
    // Sample time of the frame the card plays after `played` frames.
    std::int32_t playing(std::int64_t played)
    {
        while (wraps_.size() > 1 && wraps_[1].at <= played)
            wraps_.pop_front();
        const std::int64_t frame = wraps_.front().source + (played - wraps_.front().at);
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(frame, lowest_, highest_));
    }

private:
    struct Range {
        std::int32_t start, end; // inclusive, within the rendered range
    };
    struct Wrap {
        std::int64_t at;     // frames written before it
        std::int32_t source; // sample time of the frame written there
    };

    Ring ring_;
    LoopArea area_;
    std::int32_t lowest_, highest_;
    Range loop_{};
    std::deque<Wrap> wraps_;
    std::int64_t written_ = 0;
    std::int32_t source_ = 0;
    bool oneShot_ = false;
    std::int64_t oneShotEnd_ = -1; // frames written up to the loop end of a one-shot
};

// PAUSE down: waits, taking moved markers over; a MIDI key makes the play one
// turn of the loop (oneShot). True when STOP was pressed meanwhile.
bool waitWhilePaused(LoopWriter& writer, bool& oneShot)
{
    if (!cutterEngineState().runFlag)
        ensureMidiInput();
    while (!cutterEngineState().runFlag) {
        if (cutterPoll())
            return true;
        KeyEvent event;
        if (readMidiEvent(event, true) && event.valid) {
            oneShot = true;
            break;
        }
        writer.takeMovedMarkers();
        cardWait();
    }
    return false;
}

// Keeps the ring filled while the card plays the loop, until STOP or the end
// of a one-shot (0), or until the card caught up with the writer (-4).
int loopWhilePlaying(CutterDisplay& display, LoopWriter& writer, std::int32_t offset)
{
    PlayedCounter counter(VORTAN_GET_INFO());
    for (;;) {
        const std::int64_t played = counter.update();
        if (writer.takeMovedMarkers())
            writer.followMarkers();
        const std::int64_t queued = writer.written() - played;
        if (writer.oneShotPlayed(played))
            return 0;
        if (queued < starvedFrames)
            return resultTooSlow;
        if (queued < ringFrames) {
            writer.fill(ringFrames - queued);
            continue;
        }
        if (cutterPoll())
            return 0;
        display.moveLocator(writer.playing(played) + offset);
        cardWait();
    }
}

} // namespace

bool cutterPoll() { return pollWhilePlaying(); }

void cutterOpened()
{
    CutterEngineState& state = cutterEngineState();
    if (state.openCutters++ > 0)
        return;
    if (!engineState().cardReady) {
        showError("Player not initialised !!");
        return;
    }
    const std::int32_t rate = currentArrangement().globals.mtfreq;
    state.cutterRate = rateCodeOf(rate);
    const TransferArea a = transferBuffer(firstTransferBuffer), b = transferBuffer(secondTransferBuffer);
    std::int16_t handle =
        DriverLink(cutterLink())
            .guardedSetup(cardHandle(), static_cast<std::int16_t*>(a.address), static_cast<std::int16_t*>(b.address),
                          transferBufferBytes, transferLarge, frequencyKeep);
    state.cutterReady = handle >= 0;
    if (state.cutterReady)
        cardHandle() = handle;
}

void cutterClosed()
{
    CutterEngineState& state = cutterEngineState();
    if (state.openCutters > 0 && --state.openCutters == 0)
        state.loopMemory = LoopMemoryKey{};
}

void cutterStop() { engineState().keepPlaying = false; }

bool loopMemoryFrames(const CutterFile& sample, std::int32_t first, std::int32_t last, const std::int16_t*& left,
                      const std::int16_t*& right)
{
    const SampleInfo& info = sample.sampleInfo;
    const LoopMemoryKey& key = cutterEngineState().loopMemory;
    if (!key.valid || key.name != info.name || key.cutterPath != info.cutterPath ||
        key.start != recordedPlacementStart(&sample) || first < key.first || last > key.last)
        return false;
    const TransferArea ram = transferBuffer(ramPlaybackArea);
    if (!ram.address)
        return false;
    const StereoTarget halves = areaTarget(ram.address, ram.sizeBytes);
    left = halves.left + (first - key.first);
    right = (info.stereo ? halves.right : halves.left) + (first - key.first);
    return true;
}

void moveLoopRange(std::int32_t loopStart, std::int32_t loopEnd)
{
    cutterEngineState().movedLoop = {loopStart, loopEnd};
}

int playStandard(CutterDisplay& display, CutterFile& sample, std::int32_t from)
{
    const SampleInfo& info = sample.sampleInfo;
    PlacedSample placement;
    static_cast<SampleInfo&>(placement) = info;
    placement.cutter = &sample;
    placement.playedLength = sample.playedLength();
    placement.pan = centrePan;
    placement.vol = info.volScale > 0 ? info.volScale : unityGain;
    placement.startloc = recordedPlacementStart(&sample);
    placement.tracknr = -1;
    const Settings& s = settings();
    CutterPlayMode mode;
    mode.smoothCuts = s.cutSmoothCuts;
    mode.ignoreVolume = s.cutIgnoreVol;
    mode.clipOvers = s.cutClipOvers;
    mode.runFlag = &cutterEngineState().runFlag;
    mode.moveLocator = [&display](std::int32_t position) { display.moveLocator(position); };
    mode.measurePeak = s.peakSearch == 0;
    const std::int32_t volScale = info.volScale;
    const int result = playHdSample(currentArrangement(), placement,
                                    saturateTime(static_cast<std::int64_t>(from) + placement.startloc), mode);
    if (volScale != 0 && mode.measurePeak)
        sample.sampleInfo.logvol =
            static_cast<std::int32_t>(static_cast<std::int64_t>(mode.peak) * unityGain / volScale);
    return result;
}

int renderLoopMemory(CutterFile& sample, std::int32_t first, std::int32_t last)
{
    LoopArea area;
    switch (loadLoopMemory(sample, first, last, area)) {
    case Loaded::unavailable: return resultOk;
    case Loaded::failed: return resultCancelled;
    case Loaded::ready: break;
    }
    return finishPlay(0);
}

int playLoop(CutterDisplay& display, CutterFile& sample, std::int32_t first, std::int32_t last, std::int32_t loopStart,
             std::int32_t loopEnd)
{
    LoopArea area;
    switch (loadLoopMemory(sample, first, last, area)) {
    case Loaded::unavailable: return resultOk;
    case Loaded::failed: return resultCancelled;
    case Loaded::ready: break;
    }
    const Ring ring = playerRing();
    if (!ring.ok())
        return finishPlay(resultRefused);
    const LoopMemoryKey& key = cutterEngineState().loopMemory;
    LoopWriter writer(ring, area, key);
    writer.takeRange(loopStart, loopEnd);
    cutterEngineState().movedLoop.reset();
    const std::int32_t offset = key.start;

    if (currentArrangement().globals.autoremote == 1)
        VORTAN_REMOTESEND(2);
    engineState().keepPlaying = true;
    display.moveLocator(writer.loopStart() + offset);

    bool oneShot = false;
    if (waitWhilePaused(writer, oneShot))
        return finishPlay(resultRefused);
    writer.begin(oneShot);
    writer.fill(ringFrames);
    if (!startRing(ring)) {
        stopRing();
        return finishPlay(resultRefused);
    }
    const int result = loopWhilePlaying(display, writer, offset);
    stopRing();
    if (result == resultTooSlow)
        showError("Too SLOW CPU !!");
    return finishPlay(result);
}

int playSlow(CutterDisplay& display, CutterFile& sample, std::int32_t first, std::int32_t last, std::int32_t from,
             std::int32_t to, int factor, bool backward)
{
    LoopArea area;
    switch (loadLoopMemory(sample, first, last, area)) {
    case Loaded::unavailable: return resultOk;
    case Loaded::failed: return resultCancelled;
    case Loaded::ready: break;
    }
    const Ring ring = playerRing();
    if (!ring.ok())
        return finishPlay(resultRefused);
    const std::int32_t f = factor == 4 ? 4 : 2;
    const LoopMemoryKey& key = cutterEngineState().loopMemory;
    const std::int32_t lowest = key.first, highest = key.last;
    from = std::clamp(from, lowest, highest);
    to = std::clamp(to, lowest, highest);
    const int step = backward ? -1 : 1;
    // The source frames from `from` to `to` in the direction of play.
    const std::int64_t count = backward ? (from >= to ? from - to + 1 : 0) : (to >= from ? to - from + 1 : 0);
    const std::int64_t stretched = count * f;

    if (currentArrangement().globals.autoremote == 1)
        VORTAN_REMOTESEND(2);
    engineState().keepPlaying = true;
    std::int64_t written = 0;
    // Every source sample f times in a row, then silence.
    auto fill = [&](std::int64_t n) {
        for (; n > 0; --n, ++written) {
            const auto at = static_cast<std::size_t>(written % ringFrames);
            if (written < stretched) {
                const std::int32_t t = from + static_cast<std::int32_t>(step * (written / f)) - lowest;
                ring.left[at] = area.left[t];
                ring.right[at] = area.right[t];
            } else {
                ring.left[at] = 0;
                ring.right[at] = 0;
            }
        }
    };
    std::memset(ring.left, 0, ringBytes);
    std::memset(ring.right, 0, ringBytes);
    fill(ringFrames);
    if (!startRing(ring)) {
        stopRing();
        return finishPlay(resultRefused);
    }
    PlayedCounter counter(VORTAN_GET_INFO());
    int result = 0;
    for (;;) {
        const std::int64_t played = counter.update();
        const bool reached = played >= stretched;
        const std::int64_t queued = written - played;
        if (queued < starvedFrames) {
            result = resultTooSlow;
            break;
        }
        if (queued < ringFrames) {
            // Past `to` the card runs on silently, in small pieces.
            fill(reached ? std::min<std::int64_t>(256, ringFrames - queued) : ringFrames - queued);
            if (!reached)
                continue;
        }
        if (cutterPoll()) {
            result = reached ? resultOk : resultCancelled;
            break;
        }
        display.moveLocator(key.start + (reached ? to : from + static_cast<std::int32_t>(step * (played / f))));
        cardWait();
    }
    stopRing();
    if (result == resultTooSlow)
        showError("Too slow CPU !!");
    return finishPlay(result);
}

} // namespace kelvane
