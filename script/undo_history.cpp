/*
 * Undo and redo move an index along a list of complete text states, which holds at least one state
 * from construction on. Two helpers turn a cutter into such a text and back.
 */
#include "script/undo_history.h"

#include "script/cut_edit.h"

namespace kelvane {

namespace {
const std::string nothing;
} // namespace

UndoHistory::UndoHistory(std::string opened) { reset(std::move(opened)); }

void UndoHistory::reset(std::string state)
{
    states_.clear();
    states_.push_back({std::move(state), {}});
    at_ = 0;
}

bool UndoHistory::record(std::string state, std::string what)
{
    if (state == states_[at_].text)
        return false;
    // Cuts off the states that could have been redone before the new one is added.
    states_.resize(at_ + 1);
    states_.push_back({std::move(state), std::move(what)});
    ++at_;
    return true;
}

// A name is stored with the state its edit led to, so undo reads the current entry and redo the
// one after it.
const std::string& UndoHistory::undoName() const { return canUndo() ? states_[at_].what : nothing; }
const std::string& UndoHistory::redoName() const { return canRedo() ? states_[at_ + 1].what : nothing; }

const std::string& UndoHistory::undo()
{
    if (canUndo())
        --at_;
    return states_[at_].text;
}

const std::string& UndoHistory::redo()
{
    if (canRedo())
        ++at_;
    return states_[at_].text;
}

std::string cutterFileState(CutterFile& cutter)
{
    removeMarkers(cutter);
    std::string text = cutterFileText(cutter);
    refreshMarkers(cutter);
    return text;
}

bool restoreCutterFile(CutterFile& cutter, const std::string& text)
{
    // The text is read into a separate object first, so a failure leaves `cutter` untouched.
    auto restored = readCutterFileText(text, cutter.sampleInfo.cutterPath);
    if (!restored)
        return false;
    cutter.takeContents(*restored);
    return true;
}

} // namespace kelvane
