#include "engine/ring.h"

#include <algorithm>

namespace kelvane {

void PlaybackRing::setUp(std::int16_t* left, std::int16_t* right, std::int32_t bytes, std::int16_t mode,
                         DriverInfo* info)
{
    left_ = left;
    right_ = right;
    frames_ = std::max(1, bytes / 2);
    blockFrames_ = mode == transferSmall ? 512 : 8192;
    info_ = info;
    written_ = 0;
    started_ = false;
}

std::int64_t PlaybackRing::consumed() const
{
    if (!started_ || !info_)
        return 0;
    // The card stores the position before it counts the block, so the
    // position is never behind the counter and at most a little ahead of it:
    // the played frames are the counted blocks plus the position's distance
    // beyond them, modulo the ring.
    const std::int64_t blocks = info_->blocksTransferred.load(std::memory_order_acquire);
    const std::int64_t position = info_->leftPosition.load(std::memory_order_acquire) / 2;
    const std::int64_t base = blocks * blockFrames_;
    const std::int64_t beyond = ((position - base) % frames_ + frames_) % frames_;
    return base + beyond;
}

std::int64_t PlaybackRing::queued() const
{
    if (!started_)
        return written_;
    return std::max<std::int64_t>(0, written_ - consumed());
}

std::int64_t PlaybackRing::freeFrames() const { return std::max<std::int64_t>(0, frames_ - queued()); }

} // namespace kelvane
