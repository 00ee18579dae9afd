#pragma once
// The clock of the null and file backends: a thread that runs the card at the
// sample clock (times `speed`) one period at a time and sleeps until the next
// period is due, or, in lock-step, no thread at all and the card running only
// inside cardWait / cardAdvance on the user thread.

#include "card/card_core.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace kelvane {

class ClockedBackend : public CardBackend {
public:
    explicit ClockedBackend(const ClockOptions& options) : options_(options) {}

    void start() override;
    void close() override;
    bool isLockStep() const override { return options_.lockStep; }
    void step(std::uint32_t frames) override;
    std::uint32_t stepFrames() const override { return options_.stepFrames; }
    double speed() const override { return options_.speed; }

protected:
    // The card thread (or the user thread in lock-step): runs `frames` frames,
    // at most maxTick at a time.
    virtual void tick(std::uint32_t frames) = 0;
    // The frames of one period of the real-time clock (about 43 ms at 48 kHz),
    // run in one tick so that a waiting player wakes once a period; no period
    // shorter than periodMinimum of wall time (at speed=N).
    static constexpr std::uint32_t periodFrames = 2048;
    static constexpr std::uint32_t maxTick = periodFrames;
    // Lock-step runs its frames in ticks of this size.
    static constexpr std::uint32_t stepTick = 1024;
    static constexpr auto periodMinimum = std::chrono::milliseconds(1);
    // Stops the clock thread; no tick runs afterwards.
    void stopClock();

private:
    void run();
    ClockOptions options_;
    std::thread thread_;
    std::atomic<std::uint32_t> quit_{0}; // 1: stop; a futex word, so that stopping wakes the clock
};

} // namespace kelvane
