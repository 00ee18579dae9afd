// The card check tone (see card_tone.h): a small player of its own that keeps
// a ring of two buffers filled behind the card's transfer position.

#include "card/card_tone.h"

#include "card/card.h"
#include "driver/vortan.h"
#include "platform/results.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace kelvane {

// Blocks the calling thread until the tone has played or `cancel` is seen. Both buffers get the
// same samples.
int playCardTone(double seconds, int hz, int rate, std::string* error, const std::atomic<bool>* cancel)
{
    std::int16_t code = rate == 32000 ? frequency32000
        : rate == 44100               ? frequency44100
        : rate == 48000               ? frequency48000
                                      : 0;
    // Must come before the step is computed, as it also keeps a rate of 0 out of that division.
    if (code == 0) {
        if (error)
            *error = "The card runs at 32000, 44100 or 48000 Hz, not " + std::to_string(rate);
        return resultRefused;
    }
    constexpr std::uint32_t ringFrames = 8192;
    std::vector<std::int16_t> left(ringFrames);
    std::vector<std::int16_t> right(ringFrames);
    const auto toneFrames = static_cast<std::uint64_t>(std::max(0.0, seconds) * rate);
    const double step = 2.0 * std::numbers::pi * hz / rate;
    std::uint64_t written = 0;
    // `written` runs on across calls, so the sine keeps its phase from one refill to the next and
    // over the ring's end. Past `toneFrames` it writes silence, which is what the card plays if it
    // runs on a little before the stop.
    auto fill = [&](std::uint32_t from, std::uint32_t count) {
        for (std::uint32_t k = 0; k < count; ++k, ++written) {
            std::int16_t value = 0;
            if (written < toneFrames)
                value = static_cast<std::int16_t>(std::lround(16384.0 * std::sin(step * static_cast<double>(written))));
            left[(from + k) % ringFrames] = value;
            right[(from + k) % ringFrames] = value;
        }
    };

    auto failed = [&](const char* what, int result) {
        if (error)
            *error = std::string(what) + " returned " + std::to_string(result);
        return result;
    };
    // The whole ring is filled before the start, so the card has 8192 frames in hand before the
    // first refill.
    fill(0, ringFrames);
    // The size is in bytes for each buffer: 8192 frames of 16 bits are 16384 bytes.
    std::int16_t handle = VORTAN_SETUP(0, left.data(), right.data(), ringFrames * 2, transferSmall, code);
    if (handle < 0)
        return failed("VORTAN_SETUP", handle);
    DriverInfo* info = VORTAN_GET_INFO();
    info->blocksTransferred = 0;
    if (int result = VORTAN_PLAY(transferSmall, frequencyKeep, 3, 0); result < 0)
        return failed("VORTAN_PLAY", result);

    // The card plays what lies behind its position; the ring is refilled up to it.
    std::uint32_t writeAt = 0;
    std::uint64_t played = 0;
    std::uint32_t last = 0;
    while (played < toneFrames && !(cancel && cancel->load(std::memory_order_relaxed))) {
        cardWait();
        // The position counts bytes in one buffer, so half of it is the frame index.
        std::uint32_t position = info->leftPosition.load(std::memory_order_acquire) / 2;
        // The distance modulo the ring: from 8000 to 100 it is 292 frames. A move of a full ring
        // between two looks would count as 0, so the loop has to come round sooner than that.
        std::uint32_t moved = (position + ringFrames - last) % ringFrames;
        played += moved;
        last = position;
        // Equal positions mean a full ring and nothing to write. Otherwise this is the stretch the
        // card has already played.
        std::uint32_t space = (position + ringFrames - writeAt) % ringFrames;
        fill(writeAt, space);
        writeAt = position;
    }
    // Has to precede the return, which frees the two buffers the card is playing from.
    VORTAN_STOP(-1);
    return 0;
}

} // namespace kelvane
