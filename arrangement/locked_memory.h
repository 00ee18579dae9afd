#pragma once
// Memory the card and its callbacks may touch while a transfer runs.
//
// Every buffer the card streams from or into, and every block the driver's
// callbacks read, comes from here: page-aligned memory that is locked into
// RAM with mlock() so the pager never moves it out while the card works. A
// failing mlock (a low RLIMIT_MEMLOCK, no privilege) is not an error: the
// memory stays usable, it is merely not pinned.
//
// The manager keeps a table of 200 blocks; a block is identified by the
// address allocLocked returned. There is no compaction and no reuse of a
// block under another size. Every failure is shown at once with showError and
// the call returns nullptr; the caller decides whether to go on.
//
// Threads: allocation and release happen on the user thread only. The blocks
// themselves are shared with the card thread.

#include "platform/instance.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kelvane {

constexpr int lockedMemoryEntries = 200;

struct LockedEntry {
    // Non-zero while the entry holds a block. The address stays after a
    // release, so that a second release of it is recognised.
    std::uintptr_t handle = 0;
    void* address = nullptr;
    std::size_t sizeBytes = 0;
    bool pinned = false; // mlock succeeded
};

// The manager's record: the block table, how often it was initialised, and
// the test hooks' lockable size and failing allocation (below).
struct LockedMemoryState {
    std::int16_t initCount = 0;
    LockedEntry entries[lockedMemoryEntries];
    std::optional<std::int64_t> lockableOverride;
    int failAllocationCountdown = 0;
};

// The first call clears the table; any further call shows
// "QMX: MEMINIT LOCKED called twice" and changes nothing.
void initLockedMemory();

// A zero-filled block of `bytes` bytes, or nullptr.
void* allocLocked(std::int32_t bytes);

// Releases the block at `address`; returns `address` when it was released,
// nullptr otherwise.
void* freeLocked(void* address);

// The bytes that RAM playback may use, from the lockable memory of the
// machine and the size requested on the command line (a multiple of 32768; 0
// when none was given). Without a request at most 16711680 bytes; a request
// may reach a quarter of the lockable memory, at most 1 GiB. Out-of-range
// requests are answered with a box and the size that fits.
std::int32_t ramPlaybackSize(std::int32_t requestedSize);

// The memory that can be locked: the kernel's MemAvailable, in bytes.
std::int64_t lockableMemoryBytes();

// How many blocks are allocated now.
int lockedBlockCount();

// Test hooks. The lockable size reported instead of MemAvailable (nullopt
// goes back to the real figure); the Nth allocLocked from now fails as if
// the system had no memory left (0 = never); and a fresh manager, every block
// released and the initialisation count back to 0.
void overrideLockableMemory(std::optional<std::int64_t> bytes);
void failLockedAllocationAt(int nth);
void resetLockedMemory();

// A test's own manager for as long as it lives (usually a fixture's member):
// empty, not initialised, the real lockable size. The blocks still held when
// it goes are released with it.
class FreshLockedMemory : public FreshInstance<LockedMemoryState> {
public:
    FreshLockedMemory() = default;
    ~FreshLockedMemory();
};

} // namespace kelvane
