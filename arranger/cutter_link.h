#pragma once
// How the Arranger opens its Cutters and hears from them: a Cutter is opened
// on a placed sample (a double click on it, Enter), and every placement of
// the same cutter file shows it; the Cutter's events (CutterNotifyMessage)
// bring the placements up to date; the Arranger's players move the locator
// of the Cutter that shows the sample they play.

#include "platform/qt/window_messages.h"

#include <string>
#include <vector>

namespace kelvane {

class ArrangerWindow;
class CutterWindow;
struct PlacedSample;
class CutterFile;

// The Cutter of `sample`: the open one raised, or a new one. Null when the
// sample has no cutter file.
CutterWindow* openCutter(ArrangerWindow& arranger, PlacedSample& sample);
// The Arranger's side of CutterNotifyMessage (wParam the Cutter, lParam the code).
void takeCutterEvent(ArrangerWindow& arranger, WParam cutter, LParam code);
// The Cutters open now.
int openCutterCount();
// The samples the open Cutters edit.
std::vector<CutterFile*> openCutterSamples();
// After the placements were made anew (undo, redo): each placement of a
// sample open in a Cutter shows that Cutter again.
void relinkCutters();
// Repaints the Cutter that shows `sample`, when one is open.
void repaintCutter(const PlacedSample& sample);
// Closes a Cutter window, when it is open; the placements that showed it
// forget it first, so its closing touches none of them.
void closeCutterWindow(void* cutter);
// A cutter file the program made in this run for a new recording (Add):
// when its Cutter closes with nothing recorded, its files go and the
// placement with them. Files it did not make stay, whatever their length says.
void noteNewRecording(const std::string& cutterPath);

} // namespace kelvane
