#pragma once
// A first check of a card: a sine played through the driver's operations
// (VORTAN_SETUP, VORTAN_PLAY, the transfer buffers, VORTAN_STOP), as the
// players use them. For `kelvane-tool card tone`.

#include <atomic>
#include <string>

namespace kelvane {

// Plays a sine of `hz` at half of full scale for `seconds` at `rate` (32000,
// 44100 or 48000) on the card that runs. Returns 0 when it played to the end
// or `cancel` became true, otherwise the driver's negative result (with a
// message in `error`). User thread.
int playCardTone(double seconds, int hz, int rate, std::string* error = nullptr,
                 const std::atomic<bool>* cancel = nullptr);

} // namespace kelvane
