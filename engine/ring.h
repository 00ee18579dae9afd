#pragma once
// The ring the card plays from: the driver's two channel buffers of R bytes
// each, which it plays round and round once started. The player writes a
// stream of frames into them; stream frame f lies at frame f mod (R / 2) of
// both buffers, so the card, started at the buffers' start, plays stream
// frame f as its f-th frame.
//
// What the card has played is worked out from its block counter and its
// transfer position together, so a full ring (the positions meet, nothing
// played since the last wrap) and an empty one (the card went round once
// more than the player wrote) are told apart: once the card has started,
// meeting positions mean a full ring unless the counter says otherwise.
//
// Threads: the card moves the position and the counter on its own thread;
// this side only reads them (acquire) on the user thread.

#include "driver/vortan.h"

#include <cstdint>

namespace kelvane {

class PlaybackRing {
public:
    // `bytes` per channel; `mode` the transfer mode (blocks of 8192 frames
    // in mode 4, 512 in mode 5).
    void setUp(std::int16_t* left, std::int16_t* right, std::int32_t bytes, std::int16_t mode, DriverInfo* info);

    std::int32_t frames() const { return frames_; }
    // Stream frames written so far (the write position W is this mod R / 2).
    std::int64_t written() const { return written_; }
    void setWritten(std::int64_t frames) { written_ = frames; }
    bool started() const { return started_; }
    // The card was started at stream frame 0 (after guardedPlay).
    void markStarted() { started_ = true; }

    // Frames the card has played since it was started (0 before).
    std::int64_t consumed() const;
    // Frames written and not played yet; before the start, all written.
    std::int64_t queued() const;
    // Frames that may be written now.
    std::int64_t freeFrames() const;
    // Frames until the write position wraps to the buffers' start.
    std::int32_t untilWrap() const { return frames_ - static_cast<std::int32_t>(written_ % frames_); }

    std::int16_t* left(std::int64_t streamFrame) const { return left_ + streamFrame % frames_; }
    std::int16_t* right(std::int64_t streamFrame) const { return right_ + streamFrame % frames_; }
    std::int16_t* leftBuffer() const { return left_; }
    std::int16_t* rightBuffer() const { return right_; }
    std::int32_t bytes() const { return frames_ * 2; }

private:
    std::int16_t* left_ = nullptr;
    std::int16_t* right_ = nullptr;
    std::int32_t frames_ = 1;
    std::int32_t blockFrames_ = 8192;
    DriverInfo* info_ = nullptr;
    std::int64_t written_ = 0;
    bool started_ = false;
};

} // namespace kelvane
