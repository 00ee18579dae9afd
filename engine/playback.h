#pragma once
// The arrangement players. Each runs to completion inside the command that
// started it, pumping one window message per poll so the program stays
// usable; STOP clears keepPlaying.
//
// - playHdTrack streams the samples of track 0 one after the other straight
//   from their files through the ring;
// - playRamMix keeps the mix of the selected samples of tracks 2 to 9
//   between the RAM margins in the RAM area, brings it up to date
//   incrementally (replace, remove, add, moved margins) and plays it;
// - playRealtimeMix mixes the selected samples of tracks 2 to 9 block by
//   block while the card plays;
// - pollMidiTriggers preloads and starts single samples when their MIDI key
//   arrives on the hot-key channel.
//
// Results: 0 done (or the card is taken by another engine), -1 the card
// refused a set-up or play, -4 the computer is too slow, -8 the card is not
// ready or there is nothing to play, -12 stopped, cancelled or refused.
//
// Everything runs on the user thread; the card advances its transfer
// position and block counter on its own and the players only read them.

#include "arrangement/arrangement.h"
#include "arrangement/engine_globals.h"
#include "driver/vortan.h"

#include <cstdint>
#include <functional>

namespace kelvane {

// Where the players report their position: the Arranger implements it.
class PlaybackReports {
public:
    virtual ~PlaybackReports() = default;
    // The HD and trigger players' position (arrangement frames).
    virtual void playLocatorMoved(std::int32_t position) { (void)position; }
    // The RAM player's and the real-time mixer's position.
    virtual void playTrackLocatorMoved(std::int32_t position) { (void)position; }
    // The open Cutter of `sample` (its cutterWindow) moves its locator to
    // `time` of the sample.
    virtual void cutterLocatorMoved(PlacedSample& sample, std::int32_t time)
    {
        (void)sample;
        (void)time;
    }
};

// The players' state (PendingTrigger, the playSync, rateCode and preload
// fields) is part of EngineState, arrangement/engine_globals.h.

// What the RAM area holds once the RAM player has mixed into it.
constexpr std::int16_t ramContentsArrangementMix = 1;

int playHdTrack(Arrangement& arrangement, std::int32_t startFrame, PlaybackReports& reports);
int playRamMix(Arrangement& arrangement, std::int32_t leftMargin, std::int32_t rightMargin, PlaybackReports& reports,
               std::int32_t trackLocator);
int playRealtimeMix(Arrangement& arrangement, std::int32_t startFrame, PlaybackReports& reports);

// The idle-time hot keys: nothing unless `playhots` is 1; otherwise one MIDI
// trigger (or the pending one) preloads or starts the first sample whose
// loadmidi or startmidi key it is. Returns 1.
int pollMidiTriggers(Arrangement& arrangement, PlaybackReports& reports);
// The trigger player's two halves, also for the Arranger.
int preloadSample(Arrangement& arrangement, PlacedSample& sample, PlaybackReports& reports);
int startTriggeredSample(Arrangement& arrangement, PlacedSample& sample, PlaybackReports& reports);

// The HD track player's Cutter mode: the standard play of a Cutter streams
// one sample (a placement on no track, crossfades off) from `startFrame` on
// with the Cutter's own settings. Before it starts the card it waits while
// `*runFlag` is off (PAUSE down), dispatching messages, and gives -12 when
// playing is stopped meanwhile; it moves only the Cutter's locator, to at
// most the sample's last frame; with `measurePeak` it keeps the largest
// magnitude it wrote into the ring.
struct CutterPlayMode {
    bool smoothCuts = false;
    bool ignoreVolume = false;
    bool clipOvers = false;
    const bool* runFlag = nullptr;
    std::function<void(std::int32_t)> moveLocator; // arrangement frames: startloc + the time played
    bool measurePeak = false;
    std::int32_t peak = 0; // out
};
int playHdSample(Arrangement& arrangement, PlacedSample& sample, std::int32_t startFrame, CutterPlayMode& mode);

// Every player's poll: true when it must stop. Dispatches one window message.
bool pollWhilePlaying();

// Stops the running player as STOP does. Safe from a signal handler.
void requestStop();

// The RAM area no longer holds the arrangement's mix (the next RAM play
// mixes it anew).
void invalidateRamMix();

// What the RAM player's area holds, for tests and the status line.
struct RamMixInfo {
    bool valid = false;
    std::int32_t leftMargin = 0;
    std::int32_t sizeBytes = 0;
    bool hasOverflows = false;
    int fullRemixes = 0; // since the program started
    int renders = 0;     // render calls of the last play
};
RamMixInfo ramMixInfo();

} // namespace kelvane
