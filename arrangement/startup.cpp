#include "arrangement/startup.h"

#include "arrangement/engine_globals.h"
#include "arrangement/locked_memory.h"
#include "driver/vortan.h"
#include "midi/midi_input.h"
#include "midi/song_settings.h"
#include "platform/user_interface.h"
#include "script/message_boxes.h"
#include "script/volume_list.h"

#include <cstdint>
#include <utility>

namespace kelvane {

const char* const ramAreaMissingText =
    "There is no memory for ram operation !\n Please make sure that there are 4MB free memory when starting Kelvane !";

namespace {

StartUpState state;

constexpr std::int32_t oneMegabyte = 1048576;

// The usable RAM area from the size the locked memory grants. Never below 0:
// the reserve of 32768 bytes is taken from what there is, and what is left
// is a whole number of 64 KB pieces, possibly none.
std::int32_t usableRamBytes(std::int32_t granted)
{
    std::int32_t bytes = granted - 32768;
    if (bytes <= 0)
        return 0;
    return bytes - bytes % 65536;
}

} // namespace

const StartUpState& startUpState() { return state; }

int startUp(const std::string& directory, const LinkParameters& link)
{
    setSongStartValues(songSettings());
    if (state.done)
        return 0;

    initLockedMemory();
    state.engineWork = allocLocked(engineWorkBytes);
    if (!state.engineWork)
        return -1;

    void* a = allocLocked(transferBufferBytes);
    if (!a)
        return -1;
    void* b = allocLocked(transferBufferBytes);
    if (!b)
        return -1;
    if (reinterpret_cast<std::uintptr_t>(b) < reinterpret_cast<std::uintptr_t>(a))
        std::swap(a, b);
    state.firstTransfer = a;
    state.secondTransfer = b;
    state.transferDistance = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(b) -
                                                       reinterpret_cast<std::uintptr_t>(a));

    state.quarterBlock = allocLocked(quarterBlockBytes);
    if (!state.quarterBlock)
        return -1;
    for (int i = 0; i < 4; ++i)
        state.quarters[i] = static_cast<char*>(state.quarterBlock) + i * 32768;

    state.ramPlaybackBytes = usableRamBytes(ramPlaybackSize(requestedMemory));
    state.ramPlayback = allocLocked(state.ramPlaybackBytes + ramPlaybackReserveBytes);
    if (!state.ramPlayback)
        return -1;

    INSTALL_VORTAN(directory.c_str());
    state.driverHandle = 0;
    state.driverHandle =
        DriverLink(link).guardedSetup(state.driverHandle, static_cast<std::int16_t*>(state.firstTransfer),
                                      static_cast<std::int16_t*>(state.secondTransfer), transferBufferBytes,
                                      transferLarge, frequency48000);

    installToneRoutines();

    SongSettings& song = songSettings();
    ramContentsState = ramContentsNone;
    remixNeeded = 0;
    song.playhots = 0;
    song.midisong.clear();
    globalLocator = 0;
    overlapTolerance = 1;
    state.done = true;

    if (state.ramPlaybackBytes < oneMegabyte)
        userInterface().showBox({"Warning",
                                 "There are less than 1MB for ram operation !\n Slow computers may have speed problems "
                                 "now.\n Please make sure that there are 4MB free memory when starting Kelvane !",
                                 BoxIcon::none, BoxButtons::ok, false});

    song.hotchan = 1;
    VORTAN_MIDI_EXIT();
    midiChannel = 0;
    ensureMidiInput();

    if (!directory.empty() && directory.back() == '/')
        state.helpFile = directory + "kelvane.hlp";
    else
        state.helpFile = directory + "/kelvane.hlp";

    // Without this block the decibel conversions compute every value.
    state.decibelBlock = static_cast<std::int16_t*>(allocLocked(decibelBlockBytes));
    loadDecibelTable(directory, state.decibelBlock);
    cardReady = 1;
    return 0;
}

void shutDown()
{
    if (!state.done)
        return;
    freeLocked(state.engineWork);
    freeLocked(state.firstTransfer);
    freeLocked(state.secondTransfer);
    freeLocked(state.quarterBlock);
    freeLocked(state.ramPlayback);
    freeMidiSong(songSettings());
    freeDecibelTable();
    if (state.decibelBlock)
        freeLocked(state.decibelBlock);
    // Nothing may reach the released blocks any more.
    state = StartUpState{};
    cardReady = 0;
}

TransferArea transferBuffer(int kind)
{
    if (!state.done)
        return {};
    switch (kind) {
    case 0: return {state.firstTransfer, transferBufferBytes};
    case 1: return {state.secondTransfer, transferBufferBytes};
    case 2: return {state.ramPlayback, state.ramPlaybackBytes};
    default: return {};
    }
}

std::int16_t& cardHandle()
{
    static std::int16_t handle = 0;
    static bool taken = false;
    if (!startUpState().done)
        taken = false;
    else if (!taken) {
        handle = startUpState().driverHandle;
        taken = true;
    }
    return handle;
}

void setUpCardForRate(std::int32_t rate)
{
    VORTAN_GET_INFO();
    TransferArea first = transferBuffer(0);
    TransferArea second = transferBuffer(1);
    if (!first.address || !second.address)
        return;
    std::int16_t result = VORTAN_SETUP(cardHandle(), static_cast<std::int16_t*>(first.address),
                                       static_cast<std::int16_t*>(second.address), first.sizeBytes, transferLarge,
                                       frequencyCodeOf(rate));
    if (result >= 0)
        cardHandle() = result;
}

bool ramAreaUsable() { return state.done && state.ramPlaybackBytes > 0; }

bool requireRamArea()
{
    if (ramAreaUsable())
        return true;
    showError(ramAreaMissingText);
    return false;
}

void resetStartUpState() { state = StartUpState{}; }

} // namespace kelvane
