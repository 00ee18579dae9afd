#pragma once
// What the recorder and the players of the Cutter engine share among
// themselves.

namespace kelvane {

// One pass of the window message queue while a player or recorder waits;
// true when STOP was pressed (keepPlaying is cleared).
bool cutterPoll();

// The loop player has rendered again after a recording.
void clearRecordingChangedLoopMemory();

} // namespace kelvane
