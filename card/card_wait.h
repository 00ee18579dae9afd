#pragma once
// Sleeping on a word until another thread changes it: the Linux futex, which
// is what an atomic wait/notify is made of, here with a deadline. The waking
// side makes one system call and neither locks nor allocates, so the card
// thread may wake a waiting player from inside process().

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kelvane {

// Sleeps while `word` holds `expected`, until `deadline` at the latest (the
// steady clock). Returns at once when the word already differs; may return
// early, so the caller looks at the word again.
void waitWhileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                    std::chrono::steady_clock::time_point deadline);

// Wakes every thread sleeping on `word` in waitWhileEqual.
void wakeAll(std::atomic<std::uint32_t>& word);

} // namespace kelvane
