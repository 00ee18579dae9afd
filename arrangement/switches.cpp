#include "arrangement/switches.h"

namespace kelvane {

ArrangerSwitches& arrangerSwitches()
{
    static ArrangerSwitches switches;
    return switches;
}

} // namespace kelvane
