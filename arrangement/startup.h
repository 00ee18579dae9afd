#pragma once
// The start-up initialisation the main window runs once before anything
// plays, and the matching shut-down: the locked buffers of the players, the
// card's installation and first set-up, its callback slots, MIDI input, the
// help file path and the decibel table.
//
// Everything here runs on the user thread. The buffers live from start-up to
// shut-down; the card and its thread touch them while transfers run.

#include "driver/driver_link.h"

#include <cstdint>
#include <string>

namespace kelvane {

constexpr std::int32_t engineWorkBytes = 98304;
constexpr std::int32_t transferBufferBytes = 262144;
constexpr std::int32_t quarterBlockBytes = 131072;
constexpr std::int32_t ramPlaybackReserveBytes = 16384; // allocated beyond the usable RAM area
constexpr std::int32_t decibelBlockBytes = 180618;

struct TransferArea {
    void* address = nullptr;
    std::int32_t sizeBytes = 0;
};

// What start-up allocated and set up, for the engines and windows.
struct StartUpState {
    bool done = false;
    void* engineWork = nullptr;    // the mixing core's work block
    void* firstTransfer = nullptr; // the lower of the two transfer buffers
    void* secondTransfer = nullptr;
    std::int64_t transferDistance = 0; // bytes from the first to the second
    void* quarterBlock = nullptr;
    void* quarters[4] = {}; // its four quarters of 32768 bytes (players, remote window)
    void* ramPlayback = nullptr;
    std::int32_t ramPlaybackBytes = 0;    // usable size: a multiple of 65536, possibly 0
    std::int16_t* decibelBlock = nullptr; // none when it could not be allocated
    std::int16_t driverHandle = 0;
    std::string helpFile;
};

const StartUpState& startUpState();

// 0 on success or when start-up already ran, resultRefused (-1) when an allocation failed
// (after the locked memory's box). `link` is what the guarded first set-up
// reads: the arrangement's defaults at that point.
int startUp(const std::string& directory, const LinkParameters& link = {});

// Releases what start-up allocated, the MIDI song and the decibel table.
void shutDown();

// The areas transferBuffer hands out, by their numbers.
enum TransferBufferKind : int {
    firstTransferBuffer = 0,
    secondTransferBuffer = 1,
    ramPlaybackArea = 2, // its usable size
};
// One of the areas above; any other kind, or before start-up, gives none.
TransferArea transferBuffer(int kind);

// The driver handle the last set-up returned, as start-up began it.
std::int16_t& cardHandle();
// Sets the card up for `rate` on the two transfer buffers (mode 4) and keeps
// the driver's new handle. Nothing happens before start-up.
void setUpCardForRate(std::int32_t rate);

// Whether there is a RAM playback area to work in. With too little memory the
// area is empty; operations that need it call requireRamArea, which then
// shows ramAreaMissingText and refuses.
bool ramAreaUsable();
bool requireRamArea();
extern const char* const ramAreaMissingText;

} // namespace kelvane
