// The Cutter's undo and redo. Every edit of the cut list, the envelope, the
// markers or the flags marks the sample modified; once the mouse is let go
// the sample's description is kept as its cutter file's text. Undo brings
// the sample back to the text before the last edit, redo to the one after
// it, as far back as the Cutter was opened. The sample data never change, so
// nothing else is needed; an undo is saved like any edit.

#include "cutter/cutter_window.h"
#include "cutter/sample_display.h"

#include <QGuiApplication>
#include <QTimer>

namespace kelvane {

void CutterWindow::setModified()
{
    modified_ = true;
    if (restoring_ || undoQueued_)
        return;
    undoQueued_ = true;
    QTimer::singleShot(0, this, [this] { noteEdit(); });
}

void CutterWindow::noteEdit()
{
    // A drag is one edit: it is kept when the button comes up; what the
    // block dialog tries out is kept when it closes.
    if (QGuiApplication::mouseButtons() != Qt::NoButton || (display_ && display_->blockDialog())) {
        QTimer::singleShot(20, this, [this] { noteEdit(); });
        return;
    }
    undoQueued_ = false;
    undo_.record(cutterFileState(sample_), "Edit");
}

void CutterWindow::bringBack(const std::string& state)
{
    restoring_ = true;
    if (display_)
        display_->clearSelection();
    restoreCutterFile(sample_, state);
    modified_ = true;
    if (display_)
        display_->editsChanged(true);
    redrawVolumeWindow();
    restoring_ = false;
}

void CutterWindow::undoEdit()
{
    if (state_ != CutterIdle && state_ != CutterLoopIdle)
        return;
    if (undoQueued_)
        noteEdit();
    if (undo_.canUndo())
        bringBack(undo_.undo());
}

void CutterWindow::redoEdit()
{
    if (state_ != CutterIdle && state_ != CutterLoopIdle)
        return;
    if (undo_.canRedo())
        bringBack(undo_.redo());
}

} // namespace kelvane
