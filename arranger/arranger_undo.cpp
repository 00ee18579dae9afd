// The Arranger's undo and redo. After each click, key or menu choice the
// placements are compared with the last state kept; a change (a move, an
// add, a remove, a duplicate, a volume) is kept as the arrangement's text.
// Undo brings the placements back to the state before it, redo to the one
// after; the view, the grid and the switches stay as they are. An undo is
// an edit like any other: the arrangement is then modified and saved as usual.

#include "arranger/arranger_window.h"
#include "arranger/cutter_link.h"

#include "arrangement/arrangement.h"
#include "arrangement/engine_globals.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

namespace kelvane {
namespace {

// The part of an arrangement's text that holds its placements.
std::string placementsOf(const std::string& text)
{
    const auto at = text.find("\n.samples\n");
    return at == std::string::npos ? std::string() : text.substr(at);
}

std::string globalsOf(const std::string& text)
{
    const auto at = text.find("\n.samples\n");
    return at == std::string::npos ? text : text.substr(0, at);
}

} // namespace

void ArrangerWindow::restartUndo()
{
    undo_.reset(arrangementText(currentArrangement()));
    setMenuEnabled(arrangerCommand::undo, false);
    setMenuEnabled(arrangerCommand::redo, false);
}

void ArrangerWindow::noteEdits()
{
    undoCheckQueued_ = false;
    if (s_.playing)
        return;
    std::string now = arrangementText(currentArrangement());
    if (placementsOf(now) == placementsOf(undo_.current()))
        return;
    undo_.record(std::move(now), "Edit");
    setMenuEnabled(arrangerCommand::undo, true);
    setMenuEnabled(arrangerCommand::redo, false);
}

bool ArrangerWindow::eventFilter(QObject* watched, QEvent* event)
{
    // What the user just did has been handled once the queued check runs.
    switch (event->type()) {
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Close:
        if (!undoCheckQueued_) {
            undoCheckQueued_ = true;
            QTimer::singleShot(0, this, [this] { noteEdits(); });
        }
        break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

namespace {

void bringBack(ArrangerWindow& window, const std::string& state, const std::string& path)
{
    Arrangement& a = currentArrangement();
    // The placements of the state, the rest as it is now.
    const std::string text = globalsOf(arrangementText(a)) + placementsOf(state);
    restoreArrangement(a, text, path, openCutterSamples());
    relinkCutters();
    engineState().remixNeeded = true;
    engineState().placementsChanged = 4;
    (void)window;
}

} // namespace

void ArrangerWindow::undoEdit()
{
    noteEdits();
    if (s_.playing || !undo_.canUndo())
        return;
    bringBack(*this, undo_.undo(), s_.path);
    s_.modified = true;
    setMenuEnabled(arrangerCommand::undo, undo_.canUndo());
    setMenuEnabled(arrangerCommand::redo, true);
    setSampleItems();
    updateTrackArea();
    updateCounters();
}

void ArrangerWindow::redoEdit()
{
    if (s_.playing || !undo_.canRedo())
        return;
    bringBack(*this, undo_.redo(), s_.path);
    s_.modified = true;
    setMenuEnabled(arrangerCommand::undo, true);
    setMenuEnabled(arrangerCommand::redo, undo_.canRedo());
    setSampleItems();
    updateTrackArea();
    updateCounters();
}

} // namespace kelvane
