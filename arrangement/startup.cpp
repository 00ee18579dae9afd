/*
 * Brings up the memory, card, MIDI input and decibel table that playback relies on, and takes them
 * down again. startUp fills one StartUpState inside the engine state and sets its done flag once
 * the buffers and the driver are in place; shutDown, transferBuffer, cardHandle and ramAreaUsable
 * all test that flag. The card is first set up on the two transfer buffers, and setUpCardForRate
 * later repeats this for another rate, replacing the handle that cardHandle keeps.
 */
#include "arrangement/startup.h"

#include "arrangement/engine_globals.h"
#include "arrangement/locked_memory.h"
#include "driver/vortan.h"
#include "midi/midi_input.h"
#include "midi/song_settings.h"
#include "platform/home.h"
#include "platform/results.h"
#include "platform/user_interface.h"
#include "script/message_boxes.h"
#include "script/volume_list.h"

#include <cstdint>
#include <utility>

namespace kelvane {

const char* const ramAreaMissingText =
    "There is no memory for ram operation !\n Please make sure that there are 4MB free memory when starting Kelvane !";

namespace {

// Start-up's record in the engine state.
StartUpState& current() { return engineState().startUp; }

constexpr std::int32_t oneMegabyte = 1048576;

// The usable RAM area from the size the locked memory grants. Never below 0:
// the reserve of 32768 bytes is taken from what there is, and what is left
// is a whole number of 64 KB pieces, possibly none.
std::int32_t usableRamBytes(std::int32_t granted)
{
    std::int32_t bytes = granted - 32768;
    if (bytes <= 0)
        return 0;
    // A grant of 4194304 leaves 4161536 after the reserve, which is 63.5 pieces, so 63 pieces or
    // 4128768 bytes are usable.
    return bytes - bytes % 65536;
}

} // namespace

const StartUpState& startUpState() { return current(); }

int startUp(const std::string& directory, const LinkParameters& link)
{
    // Stands before the done test, so a repeated call also resets the song's start values, though
    // nothing is allocated again.
    setSongStartValues(songSettings());
    if (current().done)
        return resultOk;

    initLockedMemory();
    current().engineWork = allocLocked(engineWorkBytes);
    if (!current().engineWork)
        return resultRefused;

    void* a = allocLocked(transferBufferBytes);
    if (!a)
        return resultRefused;
    void* b = allocLocked(transferBufferBytes);
    if (!b)
        return resultRefused;
    // Puts the lower address first, which keeps transferDistance positive. The comparison goes
    // through integers because the language gives no dependable order for pointers into separate
    // blocks.
    if (reinterpret_cast<std::uintptr_t>(b) < reinterpret_cast<std::uintptr_t>(a))
        std::swap(a, b);
    current().firstTransfer = a;
    current().secondTransfer = b;
    current().transferDistance =
        static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(b) - reinterpret_cast<std::uintptr_t>(a));

    current().quarterBlock = allocLocked(quarterBlockBytes);
    if (!current().quarterBlock)
        return resultRefused;
    // Four steps of 32768 fill the 131072 bytes exactly. The quarters point into quarterBlock and
    // are not released on their own.
    for (int i = 0; i < 4; ++i)
        current().quarters[i] = static_cast<char*>(current().quarterBlock) + i * 32768;

    current().ramPlaybackBytes = usableRamBytes(ramPlaybackSize(engineState().requestedMemory));
    // The reserve keeps this request above zero even when no usable piece is left, so a null
    // result means a failed allocation and not an empty area.
    current().ramPlayback = allocLocked(current().ramPlaybackBytes + ramPlaybackReserveBytes);
    if (!current().ramPlayback)
        return resultRefused;

    INSTALL_VORTAN(directory.c_str());
    current().driverHandle = 0;
    current().driverHandle = DriverLink(link).guardedSetup(
        current().driverHandle, static_cast<std::int16_t*>(current().firstTransfer),
        static_cast<std::int16_t*>(current().secondTransfer), transferBufferBytes, transferLarge, frequency48000);

    installToneRoutines();

    SongSettings& song = songSettings();
    engineState().ramContentsState = ramContentsNone;
    engineState().remixNeeded = false;
    song.playhots = 0;
    song.midisong.clear();
    engineState().globalLocator = 0;
    engineState().overlapTolerance = true;
    // From here on transferBuffer and cardHandle give out the new buffers and handle.
    current().done = true;

    // A small area, even one of 0 bytes, brings a warning and start-up goes on; requireRamArea
    // refuses the operations that cannot work without it.
    if (current().ramPlaybackBytes < oneMegabyte)
        userInterface().showBox({"Warning",
                                 "There are less than 1MB for ram operation !\n Slow computers may have speed problems "
                                 "now.\n Please make sure that there are 4MB free memory when starting Kelvane !",
                                 BoxIcon::none, BoxButtons::ok, false});

    song.hotchan = 1;
    VORTAN_MIDI_EXIT();
    midiChannel() = 0;
    ensureMidiInput();

    if (!directory.empty() && directory.back() == '/')
        current().helpFile = directory + "kelvane.hlp";
    else
        current().helpFile = directory + "/kelvane.hlp";

    // Without this block the decibel conversions compute every value.
    current().decibelBlock = static_cast<std::int16_t*>(allocLocked(decibelBlockBytes));
    // The table can always be made again: it lives with the program's cache.
    const std::string cache = cacheDirectory(directory);
    ensureDirectory(cache);
    loadDecibelTable(cache, current().decibelBlock);
    engineState().cardReady = true;
    return resultOk;
}

void shutDown()
{
    if (!current().done)
        return;
    freeLocked(current().engineWork);
    freeLocked(current().firstTransfer);
    freeLocked(current().secondTransfer);
    freeLocked(current().quarterBlock);
    freeLocked(current().ramPlayback);
    freeMidiSong(songSettings());
    freeDecibelTable();
    // This block is optional, so unlike the others it may be null here.
    if (current().decibelBlock)
        freeLocked(current().decibelBlock);
    // Nothing may reach the released blocks any more.
    current() = StartUpState{};
    engineState().cardReady = false;
}

TransferArea transferBuffer(int kind)
{
    if (!current().done)
        return {};
    switch (kind) {
    case firstTransferBuffer: return {current().firstTransfer, transferBufferBytes};
    case secondTransferBuffer: return {current().secondTransfer, transferBufferBytes};
    case ramPlaybackArea: return {current().ramPlayback, current().ramPlaybackBytes};
    default: return {};
    }
}

std::int16_t& cardHandle()
{
    EngineState& engine = engineState();
    // The start-up handle is copied once, on the first call after start-up. Copying it each time
    // would undo the newer handle that setUpCardForRate stores through this reference. A call made
    // while start-up is not done clears the mark, so the next start-up's handle is taken afresh.
    if (!engine.startUp.done)
        engine.cardHandleTaken = false;
    else if (!engine.cardHandleTaken) {
        engine.cardHandle = engine.startUp.driverHandle;
        engine.cardHandleTaken = true;
    }
    return engine.cardHandle;
}

void setUpCardForRate(std::int32_t rate)
{
    VORTAN_GET_INFO();
    TransferArea first = transferBuffer(firstTransferBuffer);
    TransferArea second = transferBuffer(secondTransferBuffer);
    if (!first.address || !second.address)
        return;
    std::int16_t result =
        VORTAN_SETUP(cardHandle(), static_cast<std::int16_t*>(first.address),
                     static_cast<std::int16_t*>(second.address), first.sizeBytes, transferLarge, frequencyCodeOf(rate));
    // A negative result is a refusal by the driver, and the previous handle stays in use.
    if (result >= 0)
        cardHandle() = result;
}

bool ramAreaUsable() { return current().done && current().ramPlaybackBytes > 0; }

bool requireRamArea()
{
    if (ramAreaUsable())
        return true;
    showError(ramAreaMissingText);
    return false;
}

} // namespace kelvane
