#pragma once
// The clock of the null and file backends: a thread that runs the card at the
// sample clock (times `speed`), or, in lock-step, no thread at all and the
// card running only inside cardWait / cardAdvance on the user thread.

#include "card/card_core.h"

#include <atomic>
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
    static constexpr std::uint32_t maxTick = 1024;
    // Stops the clock thread; no tick runs afterwards.
    void stopClock();

private:
    void run();
    ClockOptions options_;
    std::thread thread_;
    std::atomic<bool> quit_{false};
};

} // namespace kelvane
