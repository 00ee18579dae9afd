/*
 * Hands out zeroed, page-aligned blocks pinned with mlock, and works out how large the RAM
 * playback area may be. initLockedMemory must run first, since allocLocked refuses to work before
 * it. allocLocked then records each block in a fixed table, where freeLocked finds it again by
 * address. The sizing functions do not touch the table; they only read the lockable size that a
 * test may have overridden.
 */
#include "arrangement/locked_memory.h"

#include "platform/instance.h"
#include "platform/user_interface.h"
#include "script/message_boxes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelvane {
namespace {

LockedMemoryState& lockedMemory() { return instance<LockedMemoryState>(); }

std::size_t pageSize()
{
    // sysconf returns -1 on failure. The result serves as alignment and divisor, so it must stay
    // positive.
    long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

constexpr std::int64_t oneMegabyte = 1048576;
// The largest RAM area without a request (the old platform's largest block),
// and the largest one may ask for: a quarter of the available memory, at most 1 GiB.
constexpr std::int64_t ramPlaybackLimit = 0xFF0000;
constexpr std::int64_t requestedRamLimit = 1073741824;

// A box without owner, captioned "Error", with an OK button.
void showSizeError(const char* format, std::int64_t size)
{
    char text[128];
    std::snprintf(text, sizeof text, format, static_cast<long>(size));
    userInterface().showBox({"Error", text, BoxIcon::none, BoxButtons::ok, false});
}

} // namespace

void initLockedMemory()
{
    LockedMemoryState& memory = lockedMemory();
    if (memory.initCount > 0) {
        showError("QMX: MEMINIT LOCKED called twice");
        return;
    }
    ++memory.initCount;
    for (auto& entry : memory.entries)
        entry = LockedEntry{};
}

void* allocLocked(std::int32_t bytes)
{
    LockedMemoryState& memory = lockedMemory();
    if (memory.initCount == 0) {
        showError("QMX: No initialisation of Locked Memory !!");
        return nullptr;
    }
    LockedEntry* entry = nullptr;
    // The lowest free entry is taken, and freeLocked relies on it. When an entry is filled, all
    // entries below it hold live blocks at other addresses. If the allocator gives out an old
    // address again, a stale copy of it can therefore only sit higher up, and a search from the
    // front meets the live block first.
    for (auto& e : memory.entries) {
        if (e.handle == 0) {
            entry = &e;
            break;
        }
    }
    if (!entry) {
        showError("Memerror: Not enough Lockmemhandles");
        return nullptr;
    }

    // The countdown moves only on calls that got this far. Set to 2, it drops to 1 on the next
    // call, reaches 0 and fails the one after, then stays at 0 and has no more effect.
    bool injectedFailure = memory.failAllocationCountdown > 0 && --memory.failAllocationCountdown == 0;
    const std::size_t page = pageSize();
    void* block = nullptr;
    std::size_t size = 0;
    // A negative size leaves block null and is reported below as lack of memory.
    if (bytes >= 0 && !injectedFailure) {
        // Whole pages, at least one, so that locking never touches a
        // neighbour's memory and a zero-byte request still gets its own address.
        size = std::max<std::size_t>(page, (static_cast<std::size_t>(bytes) + page - 1) / page * page);
        // With 4096-byte pages, 5000 bytes become 8192 and 0 bytes become 4096. The rounding also
        // gives aligned_alloc a size that is a multiple of the alignment.
        block = std::aligned_alloc(page, size);
    }
    if (!block) {
        showError("Memerror: Not enough Memory");
        return nullptr;
    }
    std::memset(block, 0, size);
    entry->handle = reinterpret_cast<std::uintptr_t>(block);
    entry->address = block;
    entry->sizeBytes = size;
    entry->pinned = ::mlock(block, size) == 0;
    return block;
}

void* freeLocked(void* address)
{
    LockedEntry* entry = nullptr;
    for (auto& e : lockedMemory().entries) {
        if (e.address == address) {
            entry = &e;
            break;
        }
    }
    if (!entry) {
        showError("MemError: Internal Memerror !!");
        return nullptr;
    }
    if (entry->handle == 0) {
        showError("MemError: Mem freed twice !!");
        return nullptr;
    }
    // Unlocking comes before free, because afterwards the pages belong to the allocator again. A
    // failed munlock is only reported; the block is still released.
    if (entry->pinned && ::munlock(entry->address, entry->sizeBytes) != 0)
        showError("MemError: Unlock failed !!");
    std::free(entry->address);
    entry->handle = 0;
    entry->pinned = false;
    return address;
}

std::int64_t lockableMemoryBytes()
{
    // Tests whether an override is present, not its value, so an override of 0 bytes counts.
    if (const auto& lockable = lockedMemory().lockableOverride)
        return *lockable;
    if (std::FILE* file = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        long long kilobytes = -1;
        while (std::fgets(line, sizeof line, file)) {
            if (std::sscanf(line, "MemAvailable: %lld kB", &kilobytes) == 1)
                break;
        }
        std::fclose(file);
        if (kilobytes >= 0)
            return static_cast<std::int64_t>(kilobytes) * 1024;
    }
    // Reached when /proc/meminfo cannot be opened or has no MemAvailable line; counts the free
    // physical pages instead.
    long pages = ::sysconf(_SC_AVPHYS_PAGES);
    return pages > 0 ? static_cast<std::int64_t>(pages) * static_cast<std::int64_t>(pageSize()) : 0;
}

std::int32_t ramPlaybackSize(std::int32_t requestedSize)
{
    std::int64_t lockable = lockableMemoryBytes();
    if (lockable < oneMegabyte)
        return 0;
    const std::int64_t available = lockable;
    lockable -= oneMegabyte; // left to the rest of the system
    // Between 1 and 2 MB the remainder is returned whatever was requested, without a box: 1572864
    // bytes give 524288.
    if (lockable < oneMegabyte)
        return static_cast<std::int32_t>(lockable);
    lockable = std::min(lockable, ramPlaybackLimit);

    if (requestedSize < oneMegabyte) {
        if (requestedSize != 0)
            showSizeError("Selected memorylength is less then 1Mb, take %ld", lockable);
        return static_cast<std::int32_t>(lockable);
    }
    // A request may go past the default size, in whole 32 KB pieces.
    std::int64_t limit = std::min(available / 4, requestedRamLimit);
    // The default size is the floor, as a quarter of a small memory can be less. With 32 MB
    // available the quarter is 8388608, so the limit stays 16711680; with 128 MB it rises to
    // 33554432.
    limit = std::max(lockable, limit - limit % 32768);
    if (requestedSize <= limit)
        return requestedSize;
    showSizeError("Selected memorylength is too big for your computer, take %ld", limit);
    return static_cast<std::int32_t>(limit);
}

int lockedBlockCount()
{
    const LockedMemoryState& memory = lockedMemory();
    return static_cast<int>(std::count_if(std::begin(memory.entries), std::end(memory.entries),
                                          [](const LockedEntry& e) { return e.handle != 0; }));
}

void overrideLockableMemory(std::optional<std::int64_t> bytes) { lockedMemory().lockableOverride = bytes; }

void failLockedAllocationAt(int nth) { lockedMemory().failAllocationCountdown = nth; }

// Clears whole entries, so the old addresses are forgotten too. The lockable override stays in
// force.
void resetLockedMemory()
{
    LockedMemoryState& memory = lockedMemory();
    for (auto& entry : memory.entries) {
        if (entry.handle != 0) {
            if (entry.pinned)
                ::munlock(entry.address, entry.sizeBytes);
            std::free(entry.address);
        }
        entry = LockedEntry{};
    }
    memory.initCount = 0;
    memory.failAllocationCountdown = 0;
}

FreshLockedMemory::~FreshLockedMemory() { resetLockedMemory(); }

} // namespace kelvane
