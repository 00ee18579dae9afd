// New/Open and Add: the arrangement and the samples chosen through the
// Arrangement and Sample Managers.

#include "arranger/arranger_window.h"

#include "arrangement/engine_globals.h"
#include "arranger/cutter_link.h"
#include "controls/beat_box.h"
#include "controls/time_scroller.h"
#include "managers/file_managers.h"
#include "platform/file_io.h"
#include "platform/home.h"
#include "platform/qt/menus.h"
#include "platform/user_interface.h"
#include "resources/string_table.h"
#include "script/cutter_file.h"

#include <QDialog>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace kelvane {

// Asks about unsaved work, closes the old samples' windows, then lets the Arrangement Manager
// choose what to load. A cancel, or a Cutter that stays open, skips the choice, but the controls
// and menus at the end are still set again.
void ArrangerWindow::newOrOpen()
{
    Arrangement& a = currentArrangement();
    bool cancelled = false;
    // A name of one character or none brings no question, even with changes pending. Answering no
    // goes on without saving.
    if (s_.modified && a.globals.mtname.size() > 1) {
        const BoxAnswer answer =
            userInterface().showBox({"Warning", std::string(stringTableText(texts::saveOldArranger)), BoxIcon::question,
                                     BoxButtons::yesNoCancel, false});
        if (answer == BoxAnswer::cancel) {
            cancelled = true;
        } else if (answer == BoxAnswer::yes) {
            storeGlobals();
            kelvane::saveArrangement(a, s_.path);
            s_.modified = false;
        }
    }
    if (!cancelled) {
        // The windows of the old arrangement's samples go first.
        for (PlacedSample* p = a.samples; p; p = p->next)
            if (p->cutterWindow)
                closeCutterWindow(p->cutterWindow);
        closeAllSampleSettings();
        // Closing may leave a Cutter open, so the count is taken after the attempt, and nothing is
        // loaded while it is above zero.
        if (openCutterCount() > 0) {
            showStatusText(texts::closeCuttersFirst, true);
        } else {
            std::string path = s_.path.empty() ? dataDirectory(programDirectory()) + "/" : s_.path;
            // The manager fills this in. It starts empty, so an accepted dialog without a name
            // opens nothing.
            std::string name;
            std::int32_t rate = a.globals.mtfreq;
            ArrangementManager manager(this, path, name, rate);
            if (manager.exec() == QDialog::Accepted && !name.empty())
                openArrangement(path, name, rate);
        }
    }
    scroller_->setRate(a.globals.mtfreq);
    beatBox_->setTempo(a.globals.mtbpm);
    s_.counterPosition = 0;
    updateCounters();
    client_->update();
    refreshGrid();
    for (int id : {arrangerCommand::removeSample, arrangerCommand::deleteSample, arrangerCommand::freezeSample})
        setMenuEnabled(id, a.samples != nullptr);
    setMenuEnabled(arrangerCommand::saveAs, true);
    for (PlacedSample* p = a.samples; p; p = p->next) {
        p->cutterWindow = nullptr;
        p->infoDialog = nullptr;
    }
}

// The chosen path leads one of three ways: a Cutter file the arrangement already holds is shared,
// one found on disk is read, and a path that does not exist becomes a new sample to record.
void ArrangerWindow::addSample()
{
    Arrangement& a = currentArrangement();
    button(arrangerButton::add)->setPressed(false);
    std::int16_t stereo = 1;
    std::string path = s_.path.empty() ? dataDirectory(programDirectory()) + "/" : s_.path;
    std::string name;
    SampleManager manager(this, stereo, path, name, a.globals.mtfreq);
    const bool chosen = manager.exec() == QDialog::Accepted && !name.empty();
    if (chosen) {
        client_->update();
        std::string lowered = path;
        // The lookup is given a lower-case path. The lambda takes unsigned char because tolower is
        // undefined for negative values.
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        CutterFile* cutter = findCutterFile(a, lowered);
        std::unique_ptr<CutterFile> read;
        std::error_code ec;
        const bool exists = std::filesystem::exists(resolvePath(path), ec);
        // If the file exists but reading gives null, cutter stays null and neither branch below
        // places a sample.
        if (!cutter && exists) {
            read = readCutterFile(path);
            cutter = read.get();
        }
        if (cutter) {
            s_.modified = true;
            showStatusText(texts::loadingSampleData);
            // Searched before the new placement is made, so that it cannot find itself. Placements
            // of one Cutter file share its window.
            PlacedSample* other = nullptr;
            for (PlacedSample* p = a.samples; p && !other; p = p->next)
                if (p->cutter == cutter)
                    other = p;
            // Gives up ownership so that the Cutter file outlives this block. It does nothing when
            // the arrangement already held the file.
            read.release();
            PlacedSample* placed = placeAtEndOfResultTrack(*cutter);
            if (other)
                placed->cutterWindow = other->cutterWindow;
        } else if (!exists) {
            // A new sample, recorded in its Cutter.
            auto fresh = std::make_unique<CutterFile>(0);
            SampleInfo& info = fresh->sampleInfo;
            info.name = name;
            // Swaps the last three characters: take.abc becomes take.tds in stereo and take.tdm in
            // mono. A shorter path is kept whole.
            info.path = path.size() >= 3 ? path.substr(0, path.size() - 3) + (stereo ? "tds" : "tdm") : path;
            info.rate = a.globals.mtfreq;
            info.stereo = stereo ? 1 : 0;
            // Zero means written. On failure nothing is placed, and the unique_ptr deletes the new
            // Cutter file.
            if (writeCutterFile(*fresh, path) == 0) {
                noteNewRecording(path);
                PlacedSample* placed = placeAtEndOfResultTrack(*fresh.release());
                showStatusText(texts::openCutter);
                preparePlacement(*placed);
                s_.modified = true;
                openCutter(*placed);
            }
        }
        setMenuEnabled(arrangerCommand::saveAs, true);
        // A lone sample is selected at once, so commands on the selection have something to work
        // on.
        if (a.sampleCount() == 1)
            a.samples->selected = true;
    }
    setSampleItems();
    updateTrackArea();
    updateCounters();
}

} // namespace kelvane
