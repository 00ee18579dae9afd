#include "engine/playback.h"

#include "arrangement/engine_globals.h"
#include "arrangement/settings.h"
#include "arrangement/startup.h"
#include "card/card.h"
#include "driver/driver_link.h"
#include "engine/mixing_core.h"
#include "engine/ring.h"
#include "engine/sample_renderer.h"
#include "midi/midi_input.h"
#include "midi/song_player.h"
#include "midi/song_settings.h"
#include "platform/instance.h"
#include "platform/results.h"
#include "platform/user_interface.h"
#include "script/message_boxes.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <deque>
#include <string>

namespace kelvane {
namespace {

constexpr std::int32_t hdRingBytes = 196608;   // 98304 frames
constexpr std::int32_t ramRingBytes = 262144;  // 131072 frames
constexpr std::int64_t tooSlowFrames = 16384;  // 32768 bytes queued
constexpr std::int32_t ringChunkFrames = 8192; // 16384 bytes
constexpr std::int32_t crossFrames = 200;

// What the trigger player keeps between two calls (platform/instance.h): its
// ring, which holds the preload, and the MIDI channel its input was started
// for (-1 none yet).
struct TriggerPlayerState {
    PlaybackRing ring;
    std::int16_t inputChannel = -1;
};

LinkParameters linkParameters(const Arrangement& a)
{
    LinkParameters p;
    p.rate = playableRate(a.globals.mtfreq);
    p.input = engineState().input;
    p.playSync = engineState().playSync;
    p.hdSync = settings().hdSync;
    return p;
}

bool isMixedTrack(const PlacedSample& s) { return s.tracknr >= firstSampleTrack && s.tracknr < trackCount; }
bool isPlayedInMix(const PlacedSample& s) { return s.selected && isMixedTrack(s); }
std::int64_t endOf(const PlacedSample& s) { return static_cast<std::int64_t>(s.startloc) + s.playedLength; }

// The power of two of a beat unit: 1 -> 0, 2 -> 1, 4 -> 2, 8 -> 3, 16 -> 4.
std::int16_t beatUnitPower(std::int16_t unit)
{
    std::int16_t power = 0;
    while (power < 4 && (1 << power) < unit)
        ++power;
    return power;
}

// The guarded set-up of a ring; false after the driver's boxes.
bool setUpRing(const Arrangement& a, std::int16_t* left, std::int16_t* right, std::int32_t bytes, std::int16_t mode)
{
    std::int16_t handle =
        DriverLink(linkParameters(a)).guardedSetup(cardHandle(), left, right, bytes, mode, engineState().rateCode);
    if (handle < 0)
        return false;
    cardHandle() = handle;
    return true;
}

// guardedPlay: 0, -1 (refused) or -12 (synchronisation given up).
int startCard(const Arrangement& a, std::int16_t mode)
{
    std::int16_t r = DriverLink(linkParameters(a)).guardedPlay(mode, -1, 3, 0);
    if (r >= 0)
        return 0;
    return r == resultCancelled ? resultCancelled : resultRefused;
}

// The opening and closing the players share. open() comes first: nothing
// while the card is taken (the player then returns 0 at once), else the
// status text, the synchronisation flag and the rate code for VORTAN_STOP.
// After its own checks a player calls start(): the play begins (the preload
// is forgotten, the remote and the MIDI output start, keepPlaying is set)
// and the card is set up for the player's ring. close() ends it: MIDI input
// and the transfer stop, the tone goes off, keepPlaying and the arrangement
// being played are cleared.
class PlayerSession {
public:
    PlayerSession() = default;
    PlayerSession(const PlayerSession&) = delete;
    PlayerSession& operator=(const PlayerSession&) = delete;
    ~PlayerSession()
    {
        if (started_)
            close();
    }

    bool open(const Arrangement& a, bool playSync, const char* status = "Preloading...")
    {
        if (engineState().engineBusy)
            return false;
        userInterface().showStatus(status);
        engineState().playSync = playSync;
        engineState().rateCode = frequencyCodeOf(playableRate(a.globals.mtfreq));
        return true;
    }

    // False (after the driver's boxes, and closed again) when the card could
    // not be set up; the player then returns -1. `keepPreload` keeps the
    // preloaded sample the trigger player is about to play.
    bool start(Arrangement& a, std::int32_t startFrame, std::int16_t* left, std::int16_t* right, std::int32_t bytes,
               std::int16_t mode, bool keepPreload = false)
    {
        if (!keepPreload)
            engineState().preloadedSample = -1;
        begin(a, startFrame);
        started_ = true;
        if (setUpRing(a, left, right, bytes, mode))
            return true;
        engineState().preloadedSample = -1;
        close();
        return false;
    }

    void close()
    {
        started_ = false;
        VORTAN_MIDI_EXIT();
        VORTAN_STOP(engineState().rateCode);
        toneOff();
        engineState().keepPlaying = false;
        engineState().playing = nullptr;
    }

private:
    static void begin(Arrangement& a, std::int32_t start)
    {
        engineState().stopRequested.store(false, std::memory_order_relaxed);
        engineState().playing = &a;
        if (a.globals.autoremote == 1)
            VORTAN_REMOTESEND(2);
        SongSettings& song = songSettings();
        song.beatsPerBar = a.globals.mtbar[0];
        song.beatUnit = beatUnitPower(a.globals.mtbar[1]);
        song.tempo = a.globals.mtbpm;
        startMidiOutput(start, midiRateIndexOf(playableRate(a.globals.mtfreq)), song,
                        static_cast<std::int16_t>(song.hotchan - 1));
        engineState().driverInfo = VORTAN_GET_INFO();
        engineState().keepPlaying = true;
        setOverflowRate(a.globals.mtfreq);
    }

    bool started_ = false;
};

void moveCutterLocators(Arrangement& a, PlaybackReports& reports, std::int32_t position)
{
    for (PlacedSample* s = a.samples; s; s = s->next)
        if (s->cutterWindow && position >= s->startloc)
            reports.cutterLocatorMoved(*s, position - s->startloc);
}

// The locator of the large-block players: counted blocks of 8192 frames
// from where the card was started.
std::int32_t blockLocator(std::int32_t startPosition)
{
    DriverInfo* info = engineState().driverInfo ? engineState().driverInfo : VORTAN_GET_INFO();
    return static_cast<std::int32_t>(info->blocksTransferred.load(std::memory_order_acquire) * 8192LL + startPosition);
}

bool matchesPlacedSample(const Arrangement& a, int key)
{
    for (const PlacedSample* s = a.samples; s; s = s->next)
        if (s->loadmidi == key || s->startmidi == key)
            return true;
    return false;
}

// ---- the HD track and trigger players' streaming ---------------------------

// How an HD stream renders its samples.
struct HdOptions {
    bool smoothCuts = true;
    bool clipOvers = true;
    bool crossfades = true; // the samples fade into their neighbours on the track
    bool ignoreVolume = false;
    CutterPlayMode* cutter = nullptr; // the Cutter mode
};

HdOptions hdTrackOptions(bool crossfades)
{
    const Settings& st = settings();
    HdOptions o;
    o.smoothCuts = st.hdSmoothCuts;
    o.clipOvers = st.hdClipOvers;
    o.crossfades = crossfades && st.hdCrossSamples;
    o.ignoreVolume = st.hdIgnoreVol;
    return o;
}

// Writes the stream of the HD track (or of one triggered sample) into the
// ring: samples laid one after the other, silence between them.
class HdStream {
public:
    HdStream(Arrangement& a, PlaybackReports& reports, PlaybackRing& ring, bool mayStart, const HdOptions& options)
        : a_(a), reports_(reports), ring_(ring), mayStart_(mayStart), options_(options)
    {}

    // Silence for `frames` frames. With a callback the locator is reported
    // through playLocatorMoved, up to the end of the played material, and
    // the silence ends once the card has played past it.
    int silence(std::int64_t frames, bool callback, std::int32_t materialEnd);
    template <typename Fill>
    int fillRing(std::int64_t end, bool callback, std::int32_t materialEnd, Fill fill);
    // The sample from its time t0, at most `limit` frames; `crossIn` lays
    // its fade-in over the fade-out of the sample before it.
    int sample(PlacedSample& s, std::int32_t t0, std::int64_t limit, bool crossIn);

    // The arrangement position the stream counts at its end.
    std::int32_t position = 0;
    // Where the card was started (the play position at the first wrap).
    std::int32_t startPosition = 0;

private:
    struct Piece {
        std::int64_t streamStart;
        std::int32_t label;
    };
    struct OverflowNotice {
        std::int64_t streamFrame;
        std::string name;
    };

    std::int32_t labelAt(std::int64_t f) const;
    int written(std::int64_t frames, bool silent);
    int afterChunk();
    int duties(bool callback, std::int32_t materialEnd);

    Arrangement& a_;
    PlaybackReports& reports_;
    PlaybackRing& ring_;
    bool mayStart_;
    HdOptions options_;
    std::deque<Piece> pieces_;
    std::deque<OverflowNotice> notices_;
    PlacedSample* current_ = nullptr;
    std::int32_t lastLocator_ = INT32_MIN;
};

std::int32_t HdStream::labelAt(std::int64_t f) const
{
    std::int32_t label = position;
    for (auto it = pieces_.rbegin(); it != pieces_.rend(); ++it) {
        if (it->streamStart <= f)
            return static_cast<std::int32_t>(it->label + (f - it->streamStart));
        label = it->label;
    }
    return label;
}

// `frames` more frames are in the ring; starts the card at the first wrap.
int HdStream::written(std::int64_t frames, bool silent)
{
    ring_.setWritten(ring_.written() + frames);
    while (pieces_.size() > 2 && pieces_[1].streamStart + ring_.frames() < ring_.written())
        pieces_.pop_front();
    if (!ring_.started() && mayStart_ && ring_.written() >= ring_.frames()) {
        // A Cutter waits with its start while PAUSE is down.
        if (options_.cutter && options_.cutter->runFlag) {
            while (!*options_.cutter->runFlag) {
                if (pollWhilePlaying())
                    return resultCancelled;
                cardWait();
            }
        }
        startPosition = labelAt(ring_.written() - ring_.frames());
        userInterface().showStatus(silent ? "Playing..." : "Playing ...");
        if (int r = startCard(a_, transferLarge); r != 0)
            return r;
        ring_.markStarted();
    }
    return 0;
}

int HdStream::afterChunk()
{
    if (ring_.started()) {
        if (ring_.queued() < tooSlowFrames) {
            VORTAN_MIDI_EXIT();
            VORTAN_STOP(engineState().rateCode);
            userInterface().releaseCursorClip();
            showError("Your computer is too slow !!");
            return resultTooSlow;
        }
        const std::int64_t playing = ring_.consumed();
        while (!notices_.empty() && playing >= notices_.front().streamFrame) {
            userInterface().showStatus("Overflow detected in " + notices_.front().name + " !!");
            notices_.pop_front();
        }
    }
    return 0;
}

int HdStream::duties(bool callback, std::int32_t materialEnd)
{
    if (ring_.started()) {
        if (callback) {
            const std::int64_t playPosition = startPosition + ring_.consumed();
            const auto at = static_cast<std::int32_t>(std::min<std::int64_t>(playPosition, materialEnd));
            reports_.playLocatorMoved(at);
            if (current_ && current_->cutterWindow && at >= current_->startloc)
                reports_.cutterLocatorMoved(*current_, at - current_->startloc);
        } else if (options_.cutter) {
            const std::int32_t locator = blockLocator(startPosition);
            if (locator != lastLocator_ && current_) {
                lastLocator_ = locator;
                if (options_.cutter->moveLocator)
                    options_.cutter->moveLocator(
                        static_cast<std::int32_t>(std::min<std::int64_t>(locator, endOf(*current_) - 1)));
            }
        } else {
            const std::int32_t locator = blockLocator(startPosition);
            if (locator != lastLocator_) {
                lastLocator_ = locator;
                reports_.playLocatorMoved(locator);
                if (current_ && current_->cutterWindow && locator >= current_->startloc)
                    reports_.cutterLocatorMoved(*current_, locator - current_->startloc);
            }
        }
    }
    fillMidiOutput(songSettings());
    return pollWhilePlaying() ? resultCancelled : 0;
}

// Fills the ring up to `end` a chunk at a time: each chunk is cleared and
// handed to `fill(at, frames)`, and the player's duties run between chunks.
template <typename Fill>
int HdStream::fillRing(std::int64_t end, bool callback, std::int32_t materialEnd, Fill fill)
{
    int result = 0;
    while (ring_.written() < end) {
        const std::int64_t n =
            std::min({end - ring_.written(), ring_.freeFrames(), static_cast<std::int64_t>(ring_.untilWrap()),
                      static_cast<std::int64_t>(ringChunkFrames)});
        if (n <= 0) {
            cardWait();
        } else {
            const std::int64_t at = ring_.written();
            fillWords(ring_.left(at), n, 0);
            fillWords(ring_.right(at), n, 0);
            if ((result = fill(at, n)) != 0)
                break;
        }
        if ((result = afterChunk()) != 0 || (result = duties(callback, materialEnd)) != 0)
            break;
        if (callback && ring_.started() && startPosition + ring_.consumed() > materialEnd)
            break;
    }
    return result;
}

int HdStream::silence(std::int64_t frames, bool callback, std::int32_t materialEnd)
{
    pieces_.push_back({ring_.written(), position});
    const std::int64_t end = ring_.written() + frames;
    const int result =
        fillRing(end, callback, materialEnd, [&](std::int64_t, std::int64_t n) { return written(n, true); });
    position = static_cast<std::int32_t>(position + frames);
    if (result == 0 && ring_.started())
        cardWait(); // the card moves on once more
    return result;
}

int HdStream::sample(PlacedSample& s, std::int32_t t0, std::int64_t limit, bool crossIn)
{
    RenderSettings rs;
    rs.smoothCuts = options_.smoothCuts;
    rs.checkOverflows = options_.clipOvers;
    rs.crossfade = options_.crossfades;
    rs.ignoreVolume = options_.ignoreVolume;
    rs.recordFades = false;

    // Where the sample's stream begins: at the end of what is written, or,
    // when the sample before reaches its start, 200 frames earlier, so that
    // its fade-in lies over that sample's fade-out.
    std::int64_t begin = ring_.written();
    const PlacedSample* prev = s.trackPrev;
    if (rs.crossfade && !rs.ignoreVolume && crossIn && prev && endOf(*prev) >= s.startloc && !pieces_.empty()) {
        const std::int64_t back = std::min<std::int64_t>({crossFrames, begin, begin - pieces_.back().streamStart});
        begin -= std::max<std::int64_t>(back, 0);
    }
    const auto placedAt = static_cast<std::int32_t>(begin - t0);
    SampleRenderer renderer;
    if (renderer.open(s, RenderMode::add, rs, placedAt, OpenFailure::player) != 0)
        return resultCancelled;
    current_ = &s;
    pieces_.push_back({begin, s.startloc + t0});
    const std::int64_t length =
        std::min<std::int64_t>(limit, static_cast<std::int64_t>(renderer.end()) - placedAt - t0);
    const std::int64_t end = begin + std::max<std::int64_t>(length, 0);

    overflowState().hasFirst = false;
    auto noteOverflow = [&] {
        if (overflowState().hasFirst) {
            notices_.push_back({overflowState().firstPosition, s.name});
            overflowState().hasFirst = false;
        }
    };

    // The overlap is added onto what lies in the ring already.
    for (std::int64_t at = begin; at < std::min(end, ring_.written());) {
        const std::int64_t n =
            std::min<std::int64_t>(std::min(end, ring_.written()) - at, ring_.frames() - at % ring_.frames());
        renderer.render(static_cast<std::int32_t>(at), static_cast<std::int32_t>(n), {ring_.left(at), ring_.right(at)});
        at += n;
    }
    noteOverflow();

    const int result = fillRing(end, false, 0, [&](std::int64_t at, std::int64_t n) {
        const int rendered = renderer.render(static_cast<std::int32_t>(at), static_cast<std::int32_t>(n),
                                             {ring_.left(at), ring_.right(at)});
        if (options_.cutter && options_.cutter->measurePeak) {
            for (const std::int16_t* channel : {ring_.left(at), ring_.right(at)})
                for (std::int64_t i = 0; i < n; ++i)
                    options_.cutter->peak = std::max<std::int32_t>(options_.cutter->peak, std::abs(channel[i]));
        }
        noteOverflow();
        return rendered != 0 ? rendered : written(n, false);
    });
    renderer.close();
    position = static_cast<std::int32_t>(std::min<std::int64_t>(endOf(s), INT32_MAX));
    return result;
}

// ---- the RAM player's area -------------------------------------------------

struct RamArea {
    std::int16_t* base = nullptr;
    std::int32_t frames = 0; // per channel
    std::int16_t* left() const { return base; }
    std::int16_t* right() const { return base + frames; }
};

// What a mixed-in sample needs now.
enum class MixAction { none, replace, remove };

void fadesNow(const PlacedSample& s, bool crossfade, bool& fadeIn, bool& fadeOut)
{
    const std::int64_t cutterLength = s.cutter ? s.cutter->playedLength() : s.playedLength;
    fadeOut = crossfade && s.trackNext && s.startloc + cutterLength >= s.trackNext->startloc;
    fadeIn = crossfade && s.trackPrev && endOf(*s.trackPrev) >= s.startloc;
}

bool overlaps(const PlacedSample& s, std::int64_t from, std::int64_t to) { return s.startloc < to && endOf(s) > from; }

MixAction actionFor(const PlacedSample& s, bool crossfade, std::int32_t left, std::int32_t right)
{
    if (!s.mixedIn)
        return MixAction::none;
    if (!isPlayedInMix(s) || s.startloc != s.mixedStart || !overlaps(s, left, right))
        return MixAction::remove;
    bool fadeIn = false;
    bool fadeOut = false;
    fadesNow(s, crossfade, fadeIn, fadeOut);
    if (fadeIn != (s.mixedFadeIn != 0) || fadeOut != (s.mixedFadeOut != 0))
        return MixAction::remove;
    if (s.vol != s.mixedVol || s.pan != s.mixedPan)
        return MixAction::replace;
    return MixAction::none;
}

bool needsAdding(const PlacedSample& s, std::int32_t left, std::int32_t right)
{
    return !s.mixedIn && isPlayedInMix(s) && overlaps(s, left, right);
}

void recordMixed(PlacedSample& s)
{
    s.mixedIn = true;
    s.mixedStart = s.startloc;
    s.mixedVol = s.vol;
    s.mixedPan = s.pan;
}

int renderIntoArea(PlacedSample& s, std::int32_t from, std::int32_t frames, RenderMode mode, const RamArea& area,
                   std::int32_t offset)
{
    const Settings& st = settings();
    ++engineState().ramMix.renders;
    return renderPlacedSample(s, from, frames, mode, {area.left() + offset, area.right() + offset},
                              {.smoothCuts = st.mixSmoothCuts,
                               .checkOverflows = true,
                               .crossfade = st.mixCrossSamples,
                               .showProgress = true,
                               .poll = [] { return pollWhilePlaying(); }});
}

// Brings the area up to date for [left, right): 0 or -12.
// Whether the RAM area must be mixed anew rather than brought up to date: it
// holds something else or is stale, or (seen from the old margins) the
// margins moved far, or moved while a sample changed, or a sample changed in
// a mix with overflows.
bool needsFullRemix(const Arrangement& a, std::int32_t left, std::int32_t right, const RamArea& area, bool crossfade,
                    std::int64_t shift)
{
    const RamMixState& mix = engineState().ramMix;
    const bool invalid =
        !mix.valid || area.frames * 4 != mix.sizeBytes || engineState().ramContentsState != ramContentsArrangementMix;
    bool changed = false;
    for (const PlacedSample* s = a.samples; s && !changed; s = s->next)
        changed = actionFor(*s, crossfade, left, right) != MixAction::none || needsAdding(*s, left, right);
    // A sample moved across a margin changes what the shifted part holds.
    return invalid || engineState().remixNeeded || std::abs(shift) >= area.frames / 2 || (shift != 0 && changed) ||
        (mix.hasOverflows && changed);
}

void clearForFullRemix(Arrangement& a, std::int32_t left, const RamArea& area)
{
    fillWords(area.base, static_cast<std::int64_t>(area.frames) * 2, 0);
    for (PlacedSample* s = a.samples; s; s = s->next)
        s->mixedIn = false;
    RamMixState& mix = engineState().ramMix;
    mix.leftMargin = left;
    mix.sizeBytes = area.frames * 4;
    mix.hasOverflows = false;
    ++mix.fullRemixes;
}

// The margins moved by less than half the area: the part that stays moves
// along, and the mixed samples are rendered into the part that came in.
int shiftRamMix(Arrangement& a, std::int32_t left, std::int32_t right, const RamArea& area, std::int64_t shift,
                bool& mixed)
{
    const auto sh = static_cast<std::int32_t>(std::abs(shift));
    const std::int32_t kept = area.frames - sh;
    for (std::int16_t* channel : {area.left(), area.right()}) {
        if (shift > 0) {
            copyWords(channel, channel + sh, kept);
            fillWords(channel + kept, sh, 0);
        } else {
            copyWords(channel + sh, channel, kept);
            fillWords(channel, sh, 0);
        }
    }
    // The part that came into the range: [from, from + sh).
    const std::int32_t from = shift > 0 ? right - sh : left;
    const std::int32_t offset = shift > 0 ? kept : 0;
    engineState().ramMix.leftMargin = left;
    for (PlacedSample* s = a.samples; s; s = s->next) {
        if (!s->mixedIn)
            continue;
        if (!overlaps(*s, left, right)) {
            s->mixedIn = false;
            continue;
        }
        if (overlaps(*s, from, static_cast<std::int64_t>(from) + sh)) {
            if (int r = renderIntoArea(*s, from, sh, RenderMode::add, area, offset); r != 0)
                return r;
            mixed = true;
        }
    }
    return 0;
}

// The samples that changed are replaced or removed, the new ones added.
int mixChangedSamples(Arrangement& a, std::int32_t left, std::int32_t right, const RamArea& area, bool crossfade,
                      bool& mixed)
{
    for (PlacedSample* s = a.samples; s; s = s->next) {
        MixAction action = actionFor(*s, crossfade, left, right);
        if (action == MixAction::none)
            continue;
        const RenderMode mode = action == MixAction::replace ? RenderMode::replace : RenderMode::remove;
        if (int r = renderIntoArea(*s, left, area.frames, mode, area, 0); r != 0)
            return r;
        mixed = true;
        if (action == MixAction::replace)
            recordMixed(*s);
        else
            s->mixedIn = false;
    }
    for (PlacedSample* s = a.samples; s; s = s->next) {
        if (!needsAdding(*s, left, right))
            continue;
        if (int r = renderIntoArea(*s, left, area.frames, RenderMode::add, area, 0); r != 0)
            return r;
        mixed = true;
        recordMixed(*s);
    }
    return 0;
}

int updateRamMix(Arrangement& a, std::int32_t left, std::int32_t right, const RamArea& area)
{
    const bool crossfade = settings().mixCrossSamples;
    const std::int64_t shift = static_cast<std::int64_t>(left) - engineState().ramMix.leftMargin;
    const bool full = needsFullRemix(a, left, right, area, crossfade, shift);

    overflowState().seenByPlayback = false;
    bool mixed = false;
    if (full) {
        clearForFullRemix(a, left, area);
    } else if (shift != 0) {
        if (int r = shiftRamMix(a, left, right, area, shift, mixed); r != 0)
            return r;
    }
    if (int r = mixChangedSamples(a, left, right, area, crossfade, mixed); r != 0)
        return r;
    if (mixed && overflowState().seenByPlayback)
        engineState().ramMix.hasOverflows = true;
    return 0;
}

} // namespace

void requestStop() { engineState().stopRequested.store(true, std::memory_order_relaxed); }

void invalidateRamMix() { engineState().ramMix.valid = false; }

RamMixInfo ramMixInfo()
{
    return {engineState().ramMix.valid,        engineState().ramMix.leftMargin,  engineState().ramMix.sizeBytes,
            engineState().ramMix.hasOverflows, engineState().ramMix.fullRemixes, engineState().ramMix.renders};
}

bool pollWhilePlaying()
{
    if (engineState().stopRequested.exchange(false, std::memory_order_relaxed))
        engineState().keepPlaying = false;
    const SongSettings& song = songSettings();
    if (engineState().preloadedSample > 0 && song.playhots == 1 && engineState().playing) {
        KeyEvent event;
        if (readMidiEvent(event, true) && event.channel + 1 == song.hotchan &&
            matchesPlacedSample(*engineState().playing, event.midiKey)) {
            engineState().pendingTrigger = {true, event.midiKey, event.channel};
            engineState().keepPlaying = false;
            return true;
        }
    }
    userInterface().dispatchOneMessage();
    if (engineState().stopRequested.exchange(false, std::memory_order_relaxed))
        engineState().keepPlaying = false;
    return !engineState().keepPlaying;
}

int playHdTrack(Arrangement& a, std::int32_t startFrame, PlaybackReports& reports)
{
    PlayerSession session;
    if (!session.open(a, settings().hdSync))
        return 0;
    PlacedSample* s = a.tracks[hdTrack].first;
    while (s && endOf(*s) < startFrame)
        s = s->trackNext;
    TransferArea first = transferBuffer(firstTransferBuffer);
    TransferArea second = transferBuffer(secondTransferBuffer);
    if (!engineState().cardReady || !s || !first.address || !second.address)
        return resultNotReady;
    auto* left = static_cast<std::int16_t*>(first.address);
    auto* right = static_cast<std::int16_t*>(second.address);
    if (!session.start(a, startFrame, left, right, hdRingBytes, transferLarge))
        return resultRefused;
    OverflowState& ov = overflowState();
    ov.mode = overflowClipAll;
    ov.seenByPlayback = false;

    PlaybackRing ring;
    ring.setUp(left, right, hdRingBytes, transferLarge, engineState().driverInfo);
    HdStream stream(a, reports, ring, true, hdTrackOptions(true));
    stream.position = startFrame;
    int result = 0;
    bool firstSample = true;
    for (; s && result == 0; s = s->trackNext) {
        if (static_cast<std::int64_t>(s->startloc) > static_cast<std::int64_t>(stream.position) + 1) {
            result = stream.silence(static_cast<std::int64_t>(s->startloc) - stream.position, false, 0);
            if (result != 0)
                break;
        }
        const std::int32_t t0 = firstSample ? std::max(0, startFrame - s->startloc) : 0;
        result = stream.sample(*s, t0, INT64_MAX, !firstSample);
        firstSample = false;
    }
    if (result == 0)
        result = stream.silence(ring.frames() + 32768LL, false, 0);
    session.close();
    return result;
}

int playHdSample(Arrangement& a, PlacedSample& sample, std::int32_t startFrame, CutterPlayMode& mode)
{
    PlayerSession session;
    if (!session.open(a, false)) // a Cutter never synchronises with the DAT
        return 0;
    TransferArea first = transferBuffer(firstTransferBuffer);
    TransferArea second = transferBuffer(secondTransferBuffer);
    if (!engineState().cardReady || !sample.cutter || endOf(sample) <= startFrame || !first.address || !second.address)
        return resultNotReady;
    auto* left = static_cast<std::int16_t*>(first.address);
    auto* right = static_cast<std::int16_t*>(second.address);
    if (!session.start(a, startFrame, left, right, hdRingBytes, transferLarge))
        return resultRefused;
    overflowState().mode = overflowClipAll;
    mode.peak = 0;
    HdOptions options;
    options.smoothCuts = mode.smoothCuts;
    options.clipOvers = mode.clipOvers;
    options.crossfades = false;
    options.ignoreVolume = mode.ignoreVolume;
    options.cutter = &mode;
    PlaybackRing ring;
    ring.setUp(left, right, hdRingBytes, transferLarge, engineState().driverInfo);
    PlaybackReports none;
    HdStream stream(a, none, ring, true, options);
    stream.position = startFrame;
    int result = 0;
    if (sample.startloc > startFrame + 1)
        result = stream.silence(static_cast<std::int64_t>(sample.startloc) - startFrame, false, 0);
    if (result == 0)
        result = stream.sample(sample, std::max(0, startFrame - sample.startloc), INT64_MAX, false);
    if (result == 0)
        result = stream.silence(ring.frames() + 32768LL, false, 0);
    session.close();
    return result;
}

int preloadSample(Arrangement& a, PlacedSample& sample, PlaybackReports& reports)
{
    // The preload fills the ring without playing: the session only opens.
    PlayerSession session;
    if (!session.open(a, settings().hdSync))
        return 0;
    TransferArea first = transferBuffer(firstTransferBuffer);
    TransferArea second = transferBuffer(secondTransferBuffer);
    if (!engineState().cardReady || !first.address || !second.address)
        return resultNotReady;
    engineState().preloadedSample = -1;
    PlaybackRing& triggerRing = instance<TriggerPlayerState>().ring;
    triggerRing.setUp(static_cast<std::int16_t*>(first.address), static_cast<std::int16_t*>(second.address),
                      hdRingBytes, transferLarge, VORTAN_GET_INFO());
    overflowState().mode = overflowClipAll;
    const bool wasPlaying = engineState().keepPlaying;
    engineState().keepPlaying = true;
    HdStream stream(a, reports, triggerRing, false, hdTrackOptions(false));
    stream.position = sample.startloc;
    int result = stream.sample(sample, 0, triggerRing.frames(), false);
    if (result == 0 && triggerRing.written() < triggerRing.frames())
        result = stream.silence(triggerRing.frames() - triggerRing.written(), false, 0);
    engineState().keepPlaying = wasPlaying;
    if (result != 0)
        return result;
    engineState().preloadedSample = sample.sampleId;
    reports.playLocatorMoved(sample.startloc);
    userInterface().showStatus("Ready.");
    return 0;
}

int startTriggeredSample(Arrangement& a, PlacedSample& sample, PlaybackReports& reports)
{
    PlayerSession session;
    if (!session.open(a, settings().hdSync, "Playing HD track..."))
        return 0;
    if (!engineState().cardReady)
        return resultNotReady;
    if (engineState().preloadedSample != sample.sampleId) {
        if (int r = preloadSample(a, sample, reports); r != 0)
            return r;
    }
    PlaybackRing& triggerRing = instance<TriggerPlayerState>().ring;
    if (!session.start(a, sample.startloc, triggerRing.leftBuffer(), triggerRing.rightBuffer(), hdRingBytes,
                       transferLarge, true))
        return resultRefused;
    HdStream stream(a, reports, triggerRing, true, hdTrackOptions(false));
    stream.position = sample.startloc;
    stream.startPosition = sample.startloc;
    int result = startCard(a, transferLarge);
    if (result == 0) {
        triggerRing.markStarted();
        overflowState().mode = overflowClipAll;
        // The ring holds the sample's first R / 2 frames: the rest follows.
        result = stream.sample(sample, triggerRing.frames(), INT64_MAX, false);
        if (result == 0)
            result = stream.silence(triggerRing.frames() + 16384LL, true,
                                    static_cast<std::int32_t>(std::min<std::int64_t>(endOf(sample), INT32_MAX)));
    }
    engineState().preloadedSample = -1;
    session.close();
    userInterface().showStatus("Ready.");
    return result;
}

int pollMidiTriggers(Arrangement& a, PlaybackReports& reports)
{
    SongSettings& song = songSettings();
    if (song.playhots != 1)
        return 1;
    // MIDI input started for another channel (start-up takes channel 1) is
    // started again for the hot keys' channel.
    std::int16_t& inputChannel = instance<TriggerPlayerState>().inputChannel;
    midiChannel() = static_cast<std::int16_t>(song.hotchan - 1);
    if (inputChannel != midiChannel())
        VORTAN_MIDI_EXIT();
    if (ensureMidiInput())
        inputChannel = midiChannel();
    KeyEvent event;
    if (engineState().pendingTrigger.stored) {
        event.midiKey = engineState().pendingTrigger.key;
        event.channel = engineState().pendingTrigger.channel;
        event.valid = true;
        engineState().pendingTrigger = {};
    } else if (!readMidiEvent(event, true)) {
        return 1;
    }
    if (event.channel + 1 != song.hotchan)
        return 1;
    for (PlacedSample* s = a.samples; s; s = s->next) {
        if (s->loadmidi == event.midiKey) {
            preloadSample(a, *s, reports);
            return 1;
        }
    }
    for (PlacedSample* s = a.samples; s; s = s->next) {
        if (s->startmidi == event.midiKey) {
            startTriggeredSample(a, *s, reports);
            return 1;
        }
    }
    return 1;
}

namespace {

// The RAM player's second half: the mixed range [start, rightMargin) of
// the RAM area (which begins at leftMargin) copied through the ring while the
// card plays it, then silence for one ring length: 0, or what ended the play.
int playRamArea(Arrangement& a, PlaybackReports& reports, const RamArea& area, std::int16_t* ringLeft,
                std::int16_t* ringRight, std::int32_t start, std::int32_t leftMargin, std::int32_t rightMargin)
{
    PlaybackRing ring;
    ring.setUp(ringLeft, ringRight, ramRingBytes, transferSmall, engineState().driverInfo);
    const std::int64_t material = static_cast<std::int64_t>(rightMargin) - start;
    const std::int64_t offset = static_cast<std::int64_t>(start) - leftMargin;
    auto copyTo = [&](std::int64_t upTo) {
        while (ring.written() < upTo) {
            const std::int64_t at = ring.written();
            const std::int64_t n = std::min<std::int64_t>(upTo - at, ring.untilWrap());
            const std::int64_t fromArea = std::clamp<std::int64_t>(material - at, 0, n);
            copyWords(ring.left(at), area.left() + offset + at, fromArea);
            copyWords(ring.right(at), area.right() + offset + at, fromArea);
            fillWords(ring.left(at) + fromArea, n - fromArea, 0);
            fillWords(ring.right(at) + fromArea, n - fromArea, 0);
            ring.setWritten(at + n);
        }
    };
    copyTo(ring.frames());
    int result =
        setUpRing(a, ringLeft, ringRight, ramRingBytes, transferSmall) ? startCard(a, transferSmall) : resultRefused;
    if (result == 0) {
        ring.markStarted();
        auto report = [&](bool limitToEnd) {
            std::int64_t position = start + ring.consumed();
            if (limitToEnd)
                position = std::min<std::int64_t>(position, rightMargin);
            reports.playTrackLocatorMoved(static_cast<std::int32_t>(position));
            moveCutterLocators(a, reports, static_cast<std::int32_t>(position));
            fillMidiOutput(songSettings());
        };
        while (ring.written() < material) {
            const std::int64_t n = std::min(ring.freeFrames(), material - ring.written());
            if (n <= 0)
                cardWait();
            else
                copyTo(ring.written() + n);
            report(false);
            if (pollWhilePlaying()) {
                result = resultCancelled;
                break;
            }
        }
        // Silence for one ring length, until the card has played the range.
        const std::int64_t silenceEnd = ring.written() + ring.frames();
        while (result == 0 && ring.written() < silenceEnd && start + ring.consumed() <= rightMargin) {
            const std::int64_t n = std::min(ring.freeFrames(), silenceEnd - ring.written());
            if (n <= 0)
                cardWait();
            else
                copyTo(ring.written() + n);
            report(true);
            if (pollWhilePlaying())
                result = resultCancelled;
        }
        if (result == 0)
            cardWait();
    }
    return result;
}

} // namespace

int playRamMix(Arrangement& a, std::int32_t leftMargin, std::int32_t rightMargin, PlaybackReports& reports,
               std::int32_t trackLocator)
{
    PlayerSession session;
    if (!session.open(a, settings().mixSync))
        return 0;
    TransferArea first = transferBuffer(firstTransferBuffer);
    TransferArea second = transferBuffer(secondTransferBuffer);
    TransferArea ram = transferBuffer(ramPlaybackArea);
    if (!engineState().cardReady || !a.samples || rightMargin <= leftMargin || !first.address || !second.address)
        return resultNotReady;
    if (!requireRamArea())
        return resultNotReady;
    const std::int64_t rangeFrames = static_cast<std::int64_t>(rightMargin) - leftMargin;
    if (rangeFrames * 4 > ram.sizeBytes) {
        showError("The range between the RAM margins is longer than the RAM area (" +
                  std::to_string(ram.sizeBytes / 4) + " frames) !");
        return resultNotReady;
    }
    std::int32_t start = trackLocator;
    if (start < leftMargin || start >= rightMargin - 1)
        start = leftMargin;
    auto* ringLeft = static_cast<std::int16_t*>(first.address);
    auto* ringRight = static_cast<std::int16_t*>(second.address);
    if (!session.start(a, start, ringLeft, ringRight, ramRingBytes, transferSmall))
        return resultRefused;
    OverflowState& ov = overflowState();
    ov.mode = settings().mixClipOvers ? overflowClipAll : overflowAsk;

    RamArea area{static_cast<std::int16_t*>(ram.address), static_cast<std::int32_t>(rangeFrames)};
    engineState().ramMix.renders = 0;
    if (updateRamMix(a, leftMargin, rightMargin, area) != 0) {
        // Cancelled, stopped or a missing file: what the area holds is unknown.
        engineState().ramMix.valid = false;
        session.close();
        return resultCancelled;
    }
    engineState().ramMix.valid = true;
    engineState().ramContentsState = ramContentsArrangementMix;
    engineState().remixNeeded = false;
    userInterface().showStatus("Playing Ram...");

    const int result = playRamArea(a, reports, area, ringLeft, ringRight, start, leftMargin, rightMargin);
    session.close();
    return result;
}

namespace {

// The real-time mixer's blocks: each buffer in two halves, one mixed while
// the card plays the other.
struct RealtimeBlocks {
    Arrangement& a;
    PlaybackReports& reports;
    PlaybackRing& ring;
    std::int16_t* left;
    std::int16_t* right;
    std::int32_t half; // frames of one half
    RenderSettings settings;
    std::int32_t startFrame;
    std::int64_t materialEnd;
    bool overflowPosted = false;
    std::int32_t lastLocator = INT32_MIN;

    // Mixes the material of [blockStart, blockStart + half) into half `h`:
    // 0, or what ends the play.
    int mix(int h, std::int64_t blockStart)
    {
        std::int16_t* dl = left + h * half;
        std::int16_t* dr = right + h * half;
        fillWords(dl, half, 0);
        fillWords(dr, half, 0);
        const std::int64_t blockEnd = blockStart + half;
        for (PlacedSample* s = a.samples; s; s = s->next) {
            if (!isPlayedInMix(*s) || !overlaps(*s, blockStart, blockEnd))
                continue;
            SampleRenderer renderer;
            if (renderer.open(*s, RenderMode::add, settings, std::nullopt, OpenFailure::player) != 0)
                return resultCancelled;
            // The card must not reach what is still being written: counted
            // from the start, so that a card that went round once more is
            // caught as well.
            ChunkHook hook = [&](std::int32_t reached) {
                return ring.started() && ring.consumed() >= reached - static_cast<std::int64_t>(startFrame)
                    ? resultTooSlow
                    : 0;
            };
            if (int r = renderer.render(static_cast<std::int32_t>(blockStart), half, {dl, dr}, hook); r != 0)
                return r;
        }
        return 0;
    }

    // Follows the card (locators, overflow note, MIDI out, STOP) until it
    // has left half `next`: 0 to mix on, 1 when the material has been
    // played, or what ends the play.
    int waitToLeave(int next)
    {
        const OverflowState& ov = overflowState();
        for (;;) {
            const std::int64_t card = ring.consumed() % (2LL * half);
            const std::int32_t locator = blockLocator(startFrame);
            if (locator != lastLocator) {
                lastLocator = locator;
                reports.playTrackLocatorMoved(locator);
            }
            if (!overflowPosted && ov.hasFirst && locator >= ov.firstPosition) {
                userInterface().showStatus("Overflow detected !!");
                overflowPosted = true;
            }
            moveCutterLocators(a, reports, locator);
            fillMidiOutput(songSettings());
            if (pollWhilePlaying())
                return resultCancelled;
            if (ring.consumed() >= ring.written())
                return resultTooSlow; // the card played past the blocks written
            if (startFrame + ring.consumed() >= materialEnd)
                return 1; // the material has been played
            if (card < next * half || card >= (next + 1) * half)
                return 0;
            cardWait();
        }
    }
};

} // namespace

int playRealtimeMix(Arrangement& a, std::int32_t startFrame, PlaybackReports& reports)
{
    PlayerSession session;
    if (!session.open(a, settings().mixSync))
        return 0;
    std::int64_t materialEnd = 0;
    for (const PlacedSample* s = a.samples; s; s = s->next)
        if (isPlayedInMix(*s) && endOf(*s) > startFrame)
            materialEnd = std::max(materialEnd, endOf(*s));
    if (!engineState().cardReady || materialEnd == 0)
        return resultNotReady;
    if (!requireRamArea())
        return resultNotReady;
    TransferArea ram = transferBuffer(ramPlaybackArea);
    const std::int32_t blockBytes = ram.sizeBytes < 2 * 1048576 ? ram.sizeBytes / 2 : 1048576;
    const std::int32_t half = blockBytes / 4; // frames of one block, half of each buffer
    if (half <= 0)
        return resultNotReady;
    // The card plays the RAM area: what it held is gone.
    engineState().ramMix.valid = false;
    engineState().ramContentsState = ramContentsStale;
    auto* left = static_cast<std::int16_t*>(ram.address);
    auto* right = left + blockBytes / 2;
    if (!session.start(a, startFrame, left, right, blockBytes, transferLarge))
        return resultRefused;
    const Settings& st = settings();
    RenderSettings rs;
    rs.smoothCuts = st.mixSmoothCuts;
    rs.checkOverflows = !st.mixWarnOvers;
    rs.crossfade = st.mixCrossSamples;
    OverflowState& ov = overflowState();
    ov.mode = overflowClipAll;
    ov.hasFirst = false;
    ov.seenByPlayback = false;

    PlaybackRing ring;
    ring.setUp(left, right, blockBytes, transferLarge, engineState().driverInfo);
    RealtimeBlocks blocks{a, reports, ring, left, right, half, rs, startFrame, materialEnd};
    std::int64_t blockStart = startFrame;
    int result = 0;
    for (std::int64_t k = 0; result == 0; ++k) {
        if ((result = blocks.mix(static_cast<int>(k % 2), blockStart)) != 0)
            break;
        blockStart += half;
        ring.setWritten(blockStart - startFrame);
        if (!ring.started()) {
            userInterface().showStatus("Playing ...");
            if ((result = startCard(a, transferLarge)) != 0)
                break;
            ring.markStarted();
        }
        // Wait until the card has left the half to be filled next.
        result = blocks.waitToLeave(static_cast<int>((k + 1) % 2));
    }
    if (result == 1)
        result = 0;
    session.close();
    if (result == resultTooSlow) {
        userInterface().showBox({"Error", "Sorry, Your computer is too slow !!", BoxIcon::hand, BoxButtons::ok, true});
    }
    return result;
}

} // namespace kelvane
