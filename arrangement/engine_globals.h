#pragma once
// The state of the program's engines, in one record with one owner: the RAM
// area and what it holds, the transport flags, the start-up buffers, the
// overflow state and the players' state. The main window, the players, the
// recorders and the MIDI sampler reach it through engineState(); start-up
// gives each field its first value and the comments say who changes it later.
// Everything here is read and written on the user thread only.
//
// The program has one such record, for its whole run (platform/instance.h). A
// test makes a fresh one for itself (FreshEngineState) instead of resetting
// the program's.
//
// One thing is the program's single instance by nature and is not part of
// this record: the card (CardCore::instance(), card/card_core.h). The driver
// library it stands in for exists once per program, its thread runs beside
// the program's, and the VORTAN_* operations reach it without a handle.
//
// The MIDI song's settings, the hot keys (playhots, hotchan) and the song's
// path live in the SongSettings record (midi/song_settings.h).

#include "arrangement/startup.h"
#include "driver/vortan.h"
#include "platform/instance.h"

#include <atomic>
#include <cstdint>

namespace kelvane {

class Arrangement;

// What the RAM playback block holds. 0 after start-up; -1 once the audio
// settings changed, so the next RAM playback mixes again. The MIDI sampler
// marks the block when it fills it with key sample data.
constexpr std::int16_t ramContentsNone = 0;
constexpr std::int16_t ramContentsStale = -1;

// ---- overflows -----------------------------------------------------------

// One word shared by all mixing of one operation; the overflow dialog
// returns the new value.
enum OverflowModeValue : std::int16_t {
    overflowAsk = 0,
    overflowClipAll = 1,
    overflowClip = 2,
    overflowIgnore = 3,
    overflowIgnoreAll = 4,
    overflowCancel = 5,
};

struct OverflowState {
    std::int16_t mode = overflowAsk;
    // Set whenever an overflow-testing mix finds an overflow: one for the
    // running playback, one for the group volume check, one for the status
    // report. Their owners clear and read them.
    bool seenByPlayback = false;
    bool seenByGroupVolume = false;
    bool seenByStatus = false;
    // The position of the first overflow since the player cleared it.
    bool hasFirst = false;
    std::int32_t firstPosition = 0;
};

// ---- the players ---------------------------------------------------------

// A MIDI trigger kept for the next idle turn.
struct PendingTrigger {
    bool stored = false;
    int key = -1;
    int channel = 0;
};

// What the RAM player mixed into the RAM area last.
struct RamMixState {
    bool valid = false;
    std::int32_t leftMargin = 0;
    std::int32_t sizeBytes = 0;
    bool hasOverflows = false;
    int fullRemixes = 0;
    int renders = 0;
};

struct EngineState {
    // ---- the RAM area and what it holds
    std::int16_t ramContentsState = ramContentsNone;
    // The RAM area must be mixed again before it is played: set by the Arranger
    // (opening an arrangement, removing, volume and margin changes), read and
    // cleared by the RAM player.
    bool remixNeeded = false;
    // The playback engine's change flag: 4 after a placement was removed.
    std::int16_t placementsChanged = 0;
    RamMixState ramMix;

    // ---- the transport flags of the players, recorders and the MIDI sampler
    // keepPlaying: true while a player runs; STOP clears it.
    bool keepPlaying = false;
    // A stop asked for (requestStop) that the running player takes at its next poll.
    std::atomic<bool> stopRequested{false};
    // engineBusy: the card is taken by the sampler, a Cutter's loop play or a
    // recording; the players then return at once.
    bool engineBusy = false;
    // cardReady: set at the end of start-up; without it the players refuse.
    bool cardReady = false;

    // ---- shared with the windows
    // A copy of the Arranger's locator in frames, for the other windows.
    std::int32_t globalLocator = 0;
    // When on, two placed samples of one track may overlap by 200 frames at each
    // end. On after start-up; choosing a grid switches it off for the rest of the run.
    bool overlapTolerance = true;
    // The playback memory asked for on the command line, a multiple of 32768;
    // 0 when none was given. Set by the program's entry before start-up.
    std::int32_t requestedMemory = 0;

    // ---- the start-up buffers and the card's handle
    StartUpState startUp;
    // The driver handle the last set-up returned (cardHandle()), and whether
    // it was taken from start-up's yet.
    std::int16_t cardHandle = 0;
    bool cardHandleTaken = false;

    // ---- the overflow state, and the rate the overflow dialog turns
    // positions into times with
    OverflowState overflows;
    std::int32_t overflowRate = 48000;
    // Where the dots of the "Mixing" progress text stand (0 to 10).
    int progressStep = 0;

    // ---- the players
    // The synchronisation flag guardedPlay tests ("ARRANGER HD SYNC=" for
    // the HD and trigger players, "ARRANGER MIX SYNC=" for the others).
    bool playSync = false;
    // FrequencyCode of the arrangement's rate, for VORTAN_STOP.
    std::int16_t rateCode = frequency48000;
    // sampleId of the sample whose start lies in the ring after a preload; -1 none.
    std::int16_t preloadedSample = -1;
    PendingTrigger pendingTrigger;
    DriverInfo* driverInfo = nullptr;
    // The arrangement's digital input: 0 optical, 1 coaxial 1, 2 coaxial 2.
    std::int16_t input = 0;
    // The arrangement being played, for the MIDI triggers while it plays.
    Arrangement* playing = nullptr;
};

// The engine state in use: the program's own record, or a test's fresh one.
inline EngineState& engineState() { return instance<EngineState>(); }

// A fresh engine state for as long as it lives (a test fixture's member).
using FreshEngineState = FreshInstance<EngineState>;

} // namespace kelvane
