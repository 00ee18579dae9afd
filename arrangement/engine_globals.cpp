#include "arrangement/engine_globals.h"

namespace kelvane {
namespace {

// The program's engine state, for its whole run, and the one in use.
EngineState programEngineState;
EngineState* inUse = &programEngineState;

} // namespace

EngineState& engineState() { return *inUse; }

FreshEngineState::FreshEngineState() : previous_(inUse) { inUse = &state_; }

FreshEngineState::~FreshEngineState() { inUse = previous_; }

} // namespace kelvane
