#pragma once
// Undo and redo of a window's edits. A sample's or an arrangement's edits
// change only its description (the cutter file, the arrangement), never the
// sample data, so each state is kept as the exact text the description's
// writer gives: an undo brings the description back to the text before the
// edit, byte for byte, and a redo to the text after it. The history reaches
// back to the state the window opened with; an edit after undos drops what
// could have been redone.

#include "script/cutter_file.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kelvane {

class UndoHistory {
public:
    // A history at `opened`, the state the window opened with.
    explicit UndoHistory(std::string opened = {});

    // Starts again at `state` (another file was opened, or saved as).
    void reset(std::string state);
    // The state after an edit named `what` ("Move", "Delete" ...). A state
    // equal to the current one records nothing; false then.
    bool record(std::string state, std::string what);

    bool canUndo() const { return at_ > 0; }
    bool canRedo() const { return at_ + 1 < states_.size(); }
    // The edit an undo or a redo would take back or make again ("" when none).
    const std::string& undoName() const;
    const std::string& redoName() const;
    // Steps back (or on) one edit; the state to bring the description to.
    // Only when canUndo() (canRedo()).
    const std::string& undo();
    const std::string& redo();
    const std::string& current() const { return states_[at_].text; }
    // The edits that can be undone.
    std::size_t depth() const { return at_; }

private:
    struct State {
        std::string text;
        std::string what; // the edit that led here
    };
    std::vector<State> states_;
    std::size_t at_ = 0;
};

// The state of `cutter` as its file's text (without the display markers,
// which the Cutter shows but never writes).
std::string cutterFileState(CutterFile& cutter);

// Brings `cutter` to the state `text` (a cutter file's text) describes,
// keeping the object (and so every placement of it) and its path; false,
// with `cutter` unchanged, when the text does not read.
bool restoreCutterFile(CutterFile& cutter, const std::string& text);

} // namespace kelvane
