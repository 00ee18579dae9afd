/*
 * Gives the Arranger and the Cutters one shared record of switches.
 */
#include "arrangement/switches.h"

#include "platform/instance.h"

namespace kelvane {

ArrangerSwitches& arrangerSwitches() { return instance<ArrangerSwitches>(); }

} // namespace kelvane
