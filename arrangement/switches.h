#pragma once
// The switches the Arranger's and the Cutter's menus toggle, read by the
// Arranger and by every Cutter. They go into the arrangement's globals when it
// is written (as 1 or 0) and come back from them when it is read (any number
// but 0 is on).

namespace kelvane {

struct ArrangerSwitches {
    bool cutterFollowLocator = false;
    bool snapToGrid = false;
    bool snapToMarker = false;
    bool dotJoin = true;
    bool autoremote = false;
    bool arrangerFollowLocator = false;
    bool fastRedraw = false;
    bool snapToSample = false;
    bool realTimeMix = false;
};
ArrangerSwitches& arrangerSwitches();

} // namespace kelvane
