#include "controls/time_format.h"

#include <algorithm>

namespace kelvane {

QString formatTime(std::int32_t frame, std::int32_t rate)
{
    const long perMs = std::max<long>(1, rate / 1000);
    const long ms = frame / perMs;
    return QString::asprintf("%02li:%02li:%03li", ms / 60000, (ms % 60000) / 1000, ms % 1000);
}

} // namespace kelvane
