// The clock thread of the null and file backends.

#include "card/clocked_backend.h"

#include "card/card_wait.h"

#include <algorithm>
#include <chrono>

namespace kelvane {

void ClockedBackend::start()
{
    if (options_.lockStep || thread_.joinable())
        return;
    quit_.store(0, std::memory_order_relaxed);
    thread_ = std::thread([this] { run(); });
}

void ClockedBackend::stopClock()
{
    if (!thread_.joinable())
        return;
    quit_.store(1, std::memory_order_release);
    wakeAll(quit_);
    thread_.join();
}

void ClockedBackend::close() { stopClock(); }

void ClockedBackend::step(std::uint32_t frames)
{
    if (!options_.lockStep)
        return;
    while (frames > 0) {
        std::uint32_t n = std::min(frames, stepTick);
        tick(n);
        frames -= n;
    }
}

// Runs the frames the sample clock has reached since the last rate change,
// then sleeps until the next period is due; a late wake-up catches up, as
// hardware would have played on.
void ClockedBackend::run()
{
    using Clock = std::chrono::steady_clock;
    auto& core = CardCore::instance();
    int rate = 0;
    double framesPerSecond = 0;
    std::uint64_t period = periodFrames;
    auto origin = Clock::now();
    std::uint64_t done = 0;
    while (quit_.load(std::memory_order_acquire) == 0) {
        auto now = Clock::now();
        if (core.rate() != rate) {
            rate = core.rate();
            framesPerSecond = rate * options_.speed;
            const auto shortest =
                static_cast<std::uint64_t>(framesPerSecond * std::chrono::duration<double>(periodMinimum).count());
            period = std::max<std::uint64_t>(periodFrames, shortest);
            origin = now;
            done = 0;
        }
        const double seconds = std::chrono::duration<double>(now - origin).count();
        const auto target = static_cast<std::uint64_t>(seconds * framesPerSecond);
        while (done < target && quit_.load(std::memory_order_relaxed) == 0) {
            auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(target - done, maxTick));
            tick(n);
            done += n;
        }
        // The time at which the clock reaches the end of the next period.
        const std::uint64_t next = (done / period + 1) * period;
        const auto due = origin +
            std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(static_cast<double>(next) / framesPerSecond)) +
            std::chrono::microseconds(1);
        waitWhileEqual(quit_, 0, due);
    }
}

} // namespace kelvane
