/*
 * Turns frame counts into time text by whole-number division: 44100 frames at rate 44100 make
 * 44100 / 44 = 1002 ms, "00:01:002".
 */
#include "controls/time_format.h"

#include <algorithm>

namespace kelvane {

QString formatTime(std::int32_t frame, std::int32_t rate) { return formatLongTime(frame, rate); }

QString formatLongTime(std::int64_t frames, std::int32_t rate)
{
    const long long perMs = std::max<long long>(1, rate / 1000);
    const long long ms = frames / perMs;
    return QString::asprintf("%02lli:%02lli:%03lli", ms / 60000, (ms % 60000) / 1000, ms % 1000);
}

} // namespace kelvane
