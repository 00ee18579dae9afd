// The clock thread of the null and file backends.

#include "card/clocked_backend.h"

#include <algorithm>
#include <chrono>

namespace kelvane {

void ClockedBackend::start()
{
    if (options_.lockStep || thread_.joinable())
        return;
    quit_.store(false, std::memory_order_relaxed);
    thread_ = std::thread([this] { run(); });
}

void ClockedBackend::stopClock()
{
    if (!thread_.joinable())
        return;
    quit_.store(true, std::memory_order_relaxed);
    thread_.join();
}

void ClockedBackend::close() { stopClock(); }

void ClockedBackend::step(std::uint32_t frames)
{
    if (!options_.lockStep)
        return;
    while (frames > 0) {
        std::uint32_t n = std::min(frames, maxTick);
        tick(n);
        frames -= n;
    }
}

// Wakes every millisecond and runs the frames the sample clock has reached
// since the last rate change; a late wake-up catches up, as hardware would
// have played on.
void ClockedBackend::run()
{
    using Clock = std::chrono::steady_clock;
    auto& core = CardCore::instance();
    int rate = core.rate();
    auto origin = Clock::now();
    std::uint64_t done = 0;
    while (!quit_.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto now = Clock::now();
        if (core.rate() != rate) {
            rate = core.rate();
            origin = now;
            done = 0;
        }
        double seconds = std::chrono::duration<double>(now - origin).count();
        auto target = static_cast<std::uint64_t>(seconds * rate * options_.speed);
        while (done < target && !quit_.load(std::memory_order_relaxed)) {
            auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(target - done, maxTick));
            tick(n);
            done += n;
        }
    }
}

} // namespace kelvane
