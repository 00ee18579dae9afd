/*
 * Puts threads to sleep on a 32-bit word and wakes them through the Linux futex. The kernel
 * compares the word with `expected` before it sleeps, so a change made just before the call is not
 * slept through. For that the waking side must change the word first and call wakeAll afterwards.
 */
#include "card/card_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace kelvane {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the futex needs a plain 32-bit word");

void waitWhileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                    std::chrono::steady_clock::time_point deadline)
{
    // The steady clock is CLOCK_MONOTONIC; FUTEX_WAIT_BITSET takes an absolute time on it.
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    // A time before the clock's epoch would give a negative timespec, which the kernel refuses;
    // such a deadline has passed anyway.
    if (since <= 0)
        return;
    timespec at;
    // 2.5 s becomes 2 and 500000000, as tv_nsec must stay below one second.
    at.tv_sec = static_cast<time_t>(since / 1'000'000'000);
    at.tv_nsec = static_cast<long>(since % 1'000'000'000);
    ::syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG,
              expected, &at, nullptr, FUTEX_BITSET_MATCH_ANY);
}

// The private flag must be the same here as in the wait, or the two would not meet on the same
// futex.
void wakeAll(std::atomic<std::uint32_t>& word)
{
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX, nullptr,
              nullptr, 0);
}

} // namespace kelvane
