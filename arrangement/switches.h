#pragma once
// The switches the Arranger's and the Cutter's menus toggle (0 off, 1 on),
// read by the Arranger and by every Cutter. They go into the arrangement's
// globals when it is written and come back from them when it is read.

#include <cstdint>

namespace kelvane {

struct ArrangerSwitches {
    std::int16_t cutterFollowLocator = 0;
    std::int16_t snapToGrid = 0;
    std::int16_t snapToMarker = 0;
    std::int16_t dotJoin = 1;
    std::int16_t autoremote = 0;
    std::int16_t arrangerFollowLocator = 0;
    std::int16_t fastRedraw = 0;
    std::int16_t snapToSample = 0;
    std::int16_t realTimeMix = 0;
};
ArrangerSwitches& arrangerSwitches();

} // namespace kelvane
