#pragma once
// The Cutter audio engine: records into and plays one sample for a Cutter
// window.
//
// Recording appends a take from the card's digital input to the sample: the
// standard recorder streams it to disk block by block while the card
// records (with PAUSE and, optionally, the display data written as it
// goes); the loop recorder lets the card record round a ring in memory and
// keeps the last ring's worth when stopped. Playing streams the cut list from
// disk through the HD track player (standard mode), or renders the part of
// the sample the display shows into the RAM area once (the loop memory) and
// plays a range of it in a loop, or slowly forward or backward.
//
// Every operation runs to its end inside the command that started it and
// dispatches window messages while it waits, so STOP, PAUSE and the loop
// markers reach it. The card is shared with the arrangement players and the
// MIDI sampler through `engineBusy`, which every operation here clears again
// on every way out.
//
// Everything here runs on the user thread.

#include "platform/instance.h"
#include "script/cutter_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kelvane {

// What the sample display of a Cutter offers the engine. The windows
// implement it; tests and kelvane-tool script it.
class CutterDisplay {
public:
    virtual ~CutterDisplay() = default;
    // The record information panel: the levels of the left and the right
    // input (for a mono take the level of the channel it records, and 0),
    // the frames that can still be recorded and the frames recorded so far.
    virtual void recordInformation(std::int16_t leftLevel, std::int16_t rightLevel, std::int32_t framesLeft,
                                   std::int32_t framesRecorded)
    {
        (void)leftLevel, (void)rightLevel, (void)framesLeft, (void)framesRecorded;
    }
    // The locator: the time of the frame being played, plus the display
    // offset (the sample's start position, recordedPlacementStart).
    virtual void moveLocator(std::int32_t position) { (void)position; }
};

// The channel question before a mono take (the LEFTRIGHT dialog): 1 the left
// input, 2 the right one, anything else cancels. The windows install the
// dialog; until then the question is a box whose Yes means left and No right.
using ChannelQuestion = int (*)(void* context);
void installChannelQuestion(ChannelQuestion question, void* context);
int askRecordChannel();

// ---- recording ------------------------------------------------------------
// Results: 0 the take was kept (or nothing was recorded); -12 nothing was
// kept, the user refused or cancelled, or the card is busy; -1 the card
// refused the set-up or the recording; -2 the data file cannot be opened.
// The loop recorder answers 0 when the MIDI sampler has the card.
//
// A take that is kept grows the sample and its cut list and rewrites its
// cutter file beside the data file; one that is not kept leaves the data
// file, the display data file and the cutter file exactly as they were.

int recordStandard(CutterFile& sample, CutterDisplay& display);
int recordLoop(CutterFile& sample, CutterDisplay& display);

// Set by a recording that kept a take: the next loop play renders again.
bool recordingChangedLoopMemory();

// ---- playing --------------------------------------------------------------

// A Cutter window was created: the first one sets the card up for the
// Cutters.
void cutterOpened();
// A Cutter window closed; with the last one the loop memory is forgotten.
void cutterClosed();
// STOP: the running player or recorder ends.
void cutterStop();

// What the RAM area holds for the Cutters (the loop memory).
struct LoopMemoryKey {
    bool valid = false;
    std::string name;
    std::string cutterPath;
    std::int32_t start = 0; // the sample's start position when it was rendered
    std::int32_t first = 0; // sample time of the first frame in the area
    std::int32_t last = 0;  // and of the last one (inclusive)
};

// What the Cutter engine keeps for the whole run (platform/instance.h): the
// open Cutters and the card's set-up for them, the run flag, the loop memory
// and the recorder's channel question. The windows read it; a test makes a
// fresh one (FreshCutterEngineState).
struct CutterEngineState {
    int openCutters = 0;
    bool cutterReady = false;
    std::int16_t cutterRate = 3; // FrequencyCode the card runs at for the Cutters
    // The Cutter run flag, one for all Cutters and the engine: on runs, off
    // paused (PAUSE down). While it is off the standard recorder keeps the
    // card running without writing, and the players wait before they start.
    bool runFlag = true;
    LoopMemoryKey loopMemory;
    // Loop markers moved while the loop plays, for the loop player to take over.
    std::optional<std::pair<std::int32_t, std::int32_t>> movedLoop;
    // The installed channel question and its context (none: a box asks).
    ChannelQuestion channelQuestion = nullptr;
    void* channelContext = nullptr;
    // Set by a recording that kept a take (recordingChangedLoopMemory).
    bool loopMemoryStale = false;
};
inline CutterEngineState& cutterEngineState() { return instance<CutterEngineState>(); }
using FreshCutterEngineState = FreshInstance<CutterEngineState>;

// Standard mode: plays the cut list from time `from` to its end from disk.
// 0, -1, -4, -8, -12 as the HD track player.
int playStandard(CutterDisplay& display, CutterFile& sample, std::int32_t from);

// Loop mode: loops [loopStart, loopEnd] of the range [first, last] that the
// loop memory holds (rendered when it does not hold it yet). 0, -1 card
// refused, -4 too slow, -12 render failed or stopped while waiting.
int playLoop(CutterDisplay& display, CutterFile& sample, std::int32_t first, std::int32_t last, std::int32_t loopStart,
             std::int32_t loopEnd);
// The loop markers moved while the loop plays: taken over at once, clamped
// to the rendered range.
void moveLoopRange(std::int32_t loopStart, std::int32_t loopEnd);

// Slow play from `from` to `to` of [first, last], forward or backward, two
// (factor 2) or four times slower (factor 4); after `to` the card runs on
// silently until STOP. 0, -1, -4, -12.
int playSlow(CutterDisplay& display, CutterFile& sample, std::int32_t first, std::int32_t last, std::int32_t from,
             std::int32_t to, int factor, bool backward);

// Makes sure the loop memory holds [first, last] of the sample: 0, or -12
// when the render failed (0 also when the card is busy or not set up).
int renderLoopMemory(CutterFile& sample, std::int32_t first, std::int32_t last);

// What the loop memory holds of [first, last] of the sample for the display
// to draw: frame `first` of each channel (a mono sample gives its one channel
// twice). False when the loop memory does not hold that range.
bool loopMemoryFrames(const CutterFile& sample, std::int32_t first, std::int32_t last, const std::int16_t*& left,
                      const std::int16_t*& right);

} // namespace kelvane
