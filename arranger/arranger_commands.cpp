// The Arranger's file, sample and tool commands: Freeze, Duplicate, Remove,
// Delete from disk, Export and Import of WAVE files, saving the selected
// samples' cutter files, the keys of the window, and the windows and
// dialogs a placed sample opens.

#include "arranger/arranger_window.h"

#include "arrangement/engine_globals.h"
#include "arranger/assign_event_dialog.h"
#include "arranger/cutter_link.h"
#include "arranger/midi_info_dialog.h"
#include "arranger/sample_moves.h"
#include "controls/beat_box.h"
#include "controls/time_scroller.h"
#include "controls/time_window.h"
#include "dialogs/sample_settings_dialog.h"
#include "managers/save_sample_dialog.h"
#include "managers/value_dialogs.h"
#include "midi/song_settings.h"
#include "platform/file_io.h"
#include "platform/home.h"
#include "platform/instance.h"
#include "platform/qt/menus.h"
#include "platform/user_interface.h"
#include "resources/string_table.h"
#include "sampleproc/audio_convert.h"
#include "sampleproc/display_data.h"
#include "sampleproc/export.h"
#include "sampleproc/merge_shrink.h"
#include "sampleproc/wave_file.h"
#include "script/cutter_file.h"

#include <QFileDialog>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

namespace kelvane {
namespace {

std::string text(int number) { return std::string(stringTableText(number)); }

int selectedCount(const Arrangement& a)
{
    int n = 0;
    for (const PlacedSample* p = a.samples; p; p = p->next)
        n += p->selected ? 1 : 0;
    return n;
}

// The file a path names as the program opens it, made absolute and plain,
// for telling whether two names are one file.
std::string fileIdentity(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path resolved = resolvePath(path);
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(resolved, ec);
    // The path does not have to exist for this. If it cannot be resolved, the plain resolved name
    // is compared instead.
    return (ec ? resolved : canonical).string();
}

// The error code overload does not throw: a file that is missing or cannot be removed gives false,
// and deleteFromDisk carries on with the next one.
bool removeFile(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::remove(resolvePath(path), ec);
}

} // namespace

namespace {

QString askWithFileDialog(QWidget* parent, const FileQuestion& q)
{
    QFileDialog d(parent, q.caption, q.folder, q.filter);
    d.setAcceptMode(q.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    d.setFileMode(q.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!q.suffix.isEmpty())
        d.setDefaultSuffix(q.suffix);
    // A cancelled dialog gives an empty string, which the commands take as a request to do
    // nothing.
    return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().front() : QString();
}

// Where the window's commands ask for a path; a test puts its answers here.
struct ArrangerFileDialogState {
    std::function<QString(QWidget*, const FileQuestion&)> ask = askWithFileDialog;
};

} // namespace

std::function<QString(QWidget*, const FileQuestion&)>& ArrangerWindow::fileDialog()
{
    return instance<ArrangerFileDialogState>().ask;
}

// Calling an empty std::function would throw, so a cleared hook counts as a cancelled question.
QString ArrangerWindow::askFile(const FileQuestion& q) { return fileDialog() ? fileDialog()(this, q) : QString(); }

QString ArrangerWindow::arrangementFolder() const
{
    // An arrangement without a path has no folder yet, so the program's data folder is offered.
    const std::string folder =
        s_.path.empty() ? dataDirectory(programDirectory()) : std::filesystem::path(s_.path).parent_path().string();
    return QString::fromStdString(folder);
}

// ---- placing ------------------------------------------------------------------------

PlacedSample* ArrangerWindow::placeAtEndOfResultTrack(CutterFile& cutter)
{
    Arrangement& a = currentArrangement();
    std::int32_t at = 0;
    // Leaves a gap of one screen pixel at the current zoom. A last sample at 48000 with length
    // 96000 and 100 samples per pixel puts the new one at 144100. On an empty track it starts at
    // 0.
    if (const PlacedSample* last = a.tracks[resultTrack].last)
        at = last->startloc + last->playedLength + static_cast<std::int32_t>(s_.view.samplesPerPixel);
    PlacedSample* p = placeSample(a, cutter, at, resultTrack);
    p->vol = 8192;
    p->pan = 0x3FFF;
    p->infoDialog = nullptr;
    p->cutterWindow = nullptr;
    p->drawn = true;
    growToHold(*p);
    return p;
}

void ArrangerWindow::growToHold(const PlacedSample& p)
{
    if (p.startloc + p.playedLength <= s_.maxLength)
        return;
    // One frame is added so that the length lies past the sample's end: an end at 500000 gives a
    // length of 500001.
    s_.maxLength = p.startloc + p.playedLength + 1;
    scroller_->setMaxLength(s_.maxLength);
    // During a real-time mix the margins span the whole arrangement, so they have to grow along
    // with it.
    if (arrangerSwitches().realTimeMix) {
        s_.leftRamMargin = 0;
        s_.rightRamMargin = s_.maxLength - 1;
        scroller_->setMargins(s_.leftRamMargin, s_.rightRamMargin);
    }
    // The view can no longer cover the whole length, so there is something to zoom out to.
    button(arrangerButton::zoomOut)->setDisabled(false);
}

// ---- the sample commands -----------------------------------------------------------

void ArrangerWindow::freezeSelection()
{
    Arrangement& a = currentArrangement();
    s_.modified = true;
    // A mixed selection is frozen as a whole; the samples are thawed only when every selected one
    // is already frozen. With two of three frozen the command freezes the third, and a second call
    // thaws all three.
    bool allFrozen = true;
    for (const PlacedSample* p = a.samples; p; p = p->next)
        if (p->selected && !p->freeze)
            allFrozen = false;
    for (PlacedSample* p = a.samples; p; p = p->next)
        if (p->selected)
            p->freeze = allFrozen ? 0 : 1;
    updateTrackArea();
}

void ArrangerWindow::duplicateSelection()
{
    Arrangement& a = currentArrangement();
    // Collected before anything is placed, because placeSample adds to the arrangement whose list
    // is being walked.
    std::vector<PlacedSample*> originals;
    for (PlacedSample* p = a.samples; p; p = p->next)
        if (p->selected)
            originals.push_back(p);
    for (PlacedSample* original : originals) {
        PlacedSample* copy =
            placeSample(a, *original->cutter, original->startloc + original->playedLength + 1, original->tracknr);
        copy->vol = original->vol;
        copy->pan = original->pan;
        copy->selected = false;
        copy->drawn = true;
        // Both placements share one cutter, so an open cutter window belongs to the copy as well.
        // removeSelection relies on this when it decides whether to close it.
        copy->cutterWindow = original->cutterWindow;
        // Along the placements of the same sample to the first free place;
        // another sample in the way sends the copy to the result track.
        unplaceSample(a, *copy);
        // The copy is off its track while places are tried, and one of the two insertOnTrack calls
        // below puts it back.
        bool fits = fitsOnTrack(a, *copy, engineState().overlapTolerance);
        // With an original at 0 of length 1000 the copy first tries 1001; if the same sample
        // already lies there with that length, it tries 2002. The step limit ends the search even
        // if the places keep failing.
        for (int step = 0; !fits && step <= a.sampleCount(); ++step) {
            const PlacedSample* o = overlappingSample(a, *copy);
            // The search also stops when the copy does not fit yet no overlapping sample is
            // reported, since there is then nothing to step past.
            if (!o || o->cutter != copy->cutter)
                break;
            copy->startloc = o->startloc + o->playedLength + 1;
            fits = fitsOnTrack(a, *copy, engineState().overlapTolerance);
        }
        if (fits) {
            insertOnTrack(a, *copy, copy->startloc, copy->tracknr);
        } else {
            std::int32_t at = 0;
            if (const PlacedSample* last = a.tracks[resultTrack].last)
                at = last->startloc + last->playedLength + static_cast<std::int32_t>(s_.view.samplesPerPixel);
            insertOnTrack(a, *copy, at, resultTrack);
        }
        // Grown inside the loop, so the length covers this copy before the next one is placed.
        growToHold(*copy);
    }
    if (!originals.empty())
        s_.modified = true;
    setSampleItems();
    updateTrackArea();
    updateCounters();
}

bool ArrangerWindow::removeSelection()
{
    Arrangement& a = currentArrangement();
    if (!a.samples)
        return false;
    // The count decides the wording of the question. The false returns here and at a refusal
    // matter to deleteFromDisk, which removes files only after true.
    const int count = selectedCount(a);
    if (count == 0) {
        userInterface().showBox(
            {"Error", "Error while Handling Delete Button\nPlease contact KVX", BoxIcon::hand, BoxButtons::ok, false});
        return false;
    }
    char question[64];
    if (count == 1)
        std::snprintf(question, sizeof question, "remove selected sample");
    else
        std::snprintf(question, sizeof question, "remove %d selected samples", count);
    if (userInterface().showBox({"remove sample(s)", question, BoxIcon::information, BoxButtons::okCancel, false}) !=
        BoxAnswer::ok)
        return false;
    // Removal changes the list, so the placements are gathered first and removed in a second pass.
    std::vector<PlacedSample*> doomed;
    for (PlacedSample* p = a.samples; p; p = p->next)
        if (p->selected)
            doomed.push_back(p);
    for (PlacedSample* p : doomed) {
        // The existing mix still contains this sample, so it has to be made again.
        if (p->mixedIn)
            engineState().remixNeeded = true;
        // The settings dialog was built on this placement and must close while the placement still
        // exists. The closing hooks may be unset, hence the test.
        if (p->infoDialog && closeSampleSettings)
            closeSampleSettings(*p);
        // The cutter window is shared by all placements of the sample. The count is taken before
        // the removal, so 1 means that this is the last of them.
        if (p->cutterWindow && placementCount(a, p->cutter) == 1 && closeCutter)
            closeCutter(*p);
        // Without this the mouse state would keep pointing at a removed placement.
        if (m_.hit == p)
            m_.hit = nullptr;
        removePlacedSample(a, p);
    }
    s_.modified = true;
    // Leaves the first remaining sample as the one selected, so the next sample command has
    // something to act on.
    if (a.samples) {
        for (PlacedSample* p = a.samples; p; p = p->next)
            p->selected = false;
        a.samples->selected = true;
    }
    setSampleItems();
    updateTrackArea();
    updateCounters();
    return true;
}

void ArrangerWindow::deleteFromDisk()
{
    Arrangement& a = currentArrangement();
    if (!a.samples) {
        showStatusText(texts::noSampleSpecified, true);
        return;
    }
    if (userInterface().showBox({"Warning", "Delete Samples from Harddisk", BoxIcon::question, BoxButtons::okCancel,
                                 false}) != BoxAnswer::ok) {
        showStatusText(texts::actionAborted, true);
        return;
    }
    // The files of the selected samples; the other placements of those
    // samples go with them.
    struct Doomed {
        std::string data; // empty for a region: its data belongs to another sample
        std::string cutter;
        // Held by value, like the paths above, because the display data path is worked out after
        // the placements are gone.
        SampleInfo info;
    };
    std::vector<Doomed> files;
    std::set<const CutterFile*> cutters;
    // The set lets each sample in once: three selected placements of one sample give a single
    // entry. A region gets an empty data path, which later limits its deletion to the cutter file.
    for (const PlacedSample* p = a.samples; p; p = p->next)
        if (p->selected && cutters.insert(p->cutter).second)
            files.push_back({p->cutter->sampleInfo.isregion ? std::string() : p->cutter->sampleInfo.path,
                             p->cutter->sampleInfo.cutterPath, p->cutter->sampleInfo});
    // Widens the selection to every placement of the chosen samples, so that none is left pointing
    // at a deleted file.
    for (PlacedSample* p = a.samples; p; p = p->next)
        if (!p->selected && cutters.count(p->cutter))
            p->selected = true;
    // This asks a second question of its own, and a refusal there ends the command before a file
    // is touched.
    if (!removeSelection())
        return;

    // A data file stays while another cutter file uses it: one placed here,
    // or one in the folders of the data and of the cutter file (a region, a
    // copy saved without shrinking).
    std::set<std::string> doomedCutters;
    // Cutter files about to be deleted must not count as users. Otherwise two selected samples
    // with the same data would each keep that data on disk.
    for (const Doomed& d : files)
        doomedCutters.insert(fileIdentity(d.cutter));
    // Returns the cutter file that still needs the data, or an empty string. Placed samples are
    // checked first, which spares reading the folders when one of them matches. It runs after the
    // removal, so a.samples holds just the placements that stay.
    auto usedElsewhere = [&](const Doomed& d) -> std::string {
        const std::string data = fileIdentity(d.data);
        for (const PlacedSample* p = a.samples; p; p = p->next)
            if (fileIdentity(p->cutter->sampleInfo.path) == data)
                return p->cutter->sampleInfo.cutterPath;
        // Being a set, it holds one entry when data and cutter file share a folder, which is then
        // scanned once.
        std::set<std::string> folders = {std::filesystem::path(resolvePath(d.data)).parent_path().string(),
                                         std::filesystem::path(resolvePath(d.cutter)).parent_path().string()};
        for (const std::string& folder : folders) {
            std::error_code ec;
            // A bare file name has an empty parent path, which stands for the current folder.
            for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, ec)) {
                const std::string name = entry.path().string();
                // The last four characters are compared in lower case, so "DRUM.CUT" is looked at
                // too.
                if (name.size() < 4 || QString::fromStdString(name).right(4).toLower() != QStringLiteral(".cut") ||
                    doomedCutters.count(fileIdentity(name)))
                    continue;
                SampleInfo other;
                // Reading the header is enough to learn the data path; a file whose header cannot
                // be read is passed over.
                if (readCutterHeader(name, other) && fileIdentity(other.path) == data)
                    return name;
            }
        }
        return {};
    };
    for (const Doomed& d : files) {
        std::string user;
        if (!d.data.empty())
            user = usedElsewhere(d);
        removeFile(d.cutter);
        if (d.data.empty())
            continue;
        // The display data stays together with the audio data when another cutter file uses it;
        // the selected sample's own cutter file is already gone by then.
        if (!user.empty()) {
            showStatusText("kept " + d.data + ": " + user + " uses it");
            continue;
        }
        showStatusText("removing from harddisk: " + d.data);
        removeFile(displayDataPath(d.info));
        removeFile(d.data);
    }
    showStatusText(texts::savingArranger);
    // Saved at once, because an arrangement file written earlier may still name the samples just
    // deleted.
    saveArrangement();
}

void ArrangerWindow::saveSelectedCutters()
{
    for (PlacedSample* p = currentArrangement().samples; p; p = p->next) {
        if (!p->selected)
            continue;
        // Runs before the write because the cutter file is written from the placement's shared
        // cutter. The file goes back to the path it already carries, without a question.
        preparePlacement(*p);
        const std::string path = p->cutter->sampleInfo.cutterPath;
        showStatusText("saving " + path + " ...");
        writeCutterFile(*p->cutter, path);
    }
}

void ArrangerWindow::exportSelected()
{
    Arrangement& a = currentArrangement();
    if (!a.samples)
        return;
    // Both no selection and several selected samples end here with the box. Past this point
    // exactly one sample is selected, so the loop below is sure to set chosen.
    if (selectedCount(a) != 1) {
        userInterface().showBox({"ERROR", text(texts::selectOneSample), BoxIcon::hand, BoxButtons::ok, false});
        return;
    }
    PlacedSample* chosen = nullptr;
    for (PlacedSample* p = a.samples; p; p = p->next)
        if (p->selected)
            chosen = p;
    const QString path =
        askFile({QString::fromLatin1(stringTableText(texts::exportSample).data()), arrangementFolder(),
                 QStringLiteral("WAVE files (*.wav);;FLAC files (*.flac)"), QStringLiteral("wav"), true});
    if (path.isEmpty())
        return;
    preparePlacement(*chosen);
    // A name ending in .flac gives a FLAC file, any other the 16-bit WAVE file.
    exportAudio(*chosen->cutter, path.toStdString(), audioFileKind(path.toStdString(), 16));
}

void ArrangerWindow::importWaveFile()
{
    const QString chosen = askFile({QString::fromLatin1(stringTableText(texts::importWave).data()), arrangementFolder(),
                                    QStringLiteral("WAVE files (*.wav);;Audio files (*.wav *.wave *.aif *.aiff *.flac "
                                                   "*.ogg *.oga *.opus *.mp3 *.caf *.w64);;All files (*)"),
                                    QString(), false});
    if (chosen.isEmpty())
        return;
    const std::string path = chosen.toStdString();
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    // A dot counts only in the file name itself. "/takes.old/drum" has its last dot before the
    // last slash and is refused, while "/audio/drum.wav" gives the cutter file "/audio/drum.cut"
    // and the name "drum".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        showStatusText(texts::invalidFilename, true);
        return;
    }
    const std::string base = path.substr(0, dot);
    const std::string name = std::filesystem::path(base).filename().string();
    // A file the import refuses for its format or rate is offered for conversion.
    std::unique_ptr<CutterFile> cutter = importWaveOrConvert(path, base + ".cut", name);
    if (!cutter) {
        showStatusText(texts::cannotOpenWave, true);
        return;
    }
    // release() hands the cutter over to the arrangement; the unique_ptr must not free what a
    // placement points to.
    PlacedSample* placed = placeAtEndOfResultTrack(*cutter.release());
    showStatusText(placed->name); // the import's progress is over
    s_.modified = true;
    setMenuEnabled(arrangerCommand::saveAs, true);
    setSampleItems();
    updateTrackArea();
    updateCounters();
}

void ArrangerWindow::mixSelection()
{
    Arrangement& a = currentArrangement();
    bool stereo = false;
    // The start value doubles as a mark: if it is still there after the loop, nothing was selected
    // and the command ends before asking.
    std::int32_t earliest = INT32_MAX;
    for (const PlacedSample* p = a.samples; p; p = p->next)
        if (p->selected) {
            // One stereo sample is enough to make the proposed result stereo.
            stereo = stereo || p->cutter->sampleInfo.stereo;
            earliest = std::min(earliest, p->startloc);
        }
    if (earliest == INT32_MAX)
        return;
    SaveSampleRequest request;
    request.title = text(texts::mixSampleName);
    request.stereo = stereo;
    request.file = s_.path.empty() ? programDirectory() + "/mix.cut" : s_.path;
    request.rate = a.globals.mtfreq;
    if (!askSaveSample(this, request))
        return;
    // The base is the file's path without its extension (a dot in a folder's name stays).
    const std::filesystem::path file(request.file);
    const std::string base = (file.parent_path() / file.stem()).string();
    // Any result but 0 ends the command with the arrangement unchanged, as nothing has been placed
    // yet.
    if (mergeSamples(a, base, request.name) != 0)
        return;
    // The mix comes back from disk as an ordinary cutter file and is then placed like any other
    // sample.
    std::unique_ptr<CutterFile> cutter = readCutterFile(base + ".cut");
    if (!cutter)
        return;
    showStatusText(texts::loadingSampleDataEllipsis);
    // The mix starts where the earliest selected sample starts, so it lines up in time with its
    // sources.
    PlacedSample* p = placeSample(a, *cutter.release(), earliest, resultTrack);
    p->vol = 8192;
    p->pan = 0x3FFF;
    p->drawn = true;
    if (!fitsOnTrack(a, *p, engineState().overlapTolerance)) {
        std::int32_t at = 0;
        // The new sample is already on this track and has to be left out, or it would be pushed
        // behind its own end. With other samples ending at 1000 and 5000 and 100 samples per pixel
        // it moves to 5100.
        for (const PlacedSample* o = a.tracks[resultTrack].first; o; o = o->trackNext)
            if (o != p)
                at = std::max(at, o->startloc + o->playedLength + static_cast<std::int32_t>(s_.view.samplesPerPixel));
        moveSample(a, *p, at, resultTrack);
    }
    growToHold(*p);
    s_.modified = true;
    setSampleItems();
    updateTrackArea();
    updateCounters();
}

void ArrangerWindow::keySamples()
{
    const QString path = askFile({QString::fromLatin1(stringTableText(texts::openKeySet).data()), arrangementFolder(),
                                  QStringLiteral("Key sample sets (*.key)"), QString(), false});
    if (path.isEmpty())
        return;
    runAssignEvent(this, path.toStdString());
}

void ArrangerWindow::arrangementLength()
{
    Arrangement& a = currentArrangement();
    // Frames in a minute, 2880000 at 48000. A rate of 0 or less falls back to 48000, which also
    // keeps the divisions below defined.
    const std::int64_t minute = static_cast<std::int64_t>(a.globals.mtfreq > 0 ? a.globals.mtfreq : 48000) * 60;
    std::int64_t latest = s_.locator;
    // In a real-time mix the right margin follows the arrangement's length, so counting it would
    // stop the arrangement from being shortened.
    if (!arrangerSwitches().realTimeMix)
        latest = std::max<std::int64_t>(latest, s_.rightRamMargin);
    for (const PlacedSample* p = a.samples; p; p = p->next)
        latest = std::max<std::int64_t>(latest, static_cast<std::int64_t>(p->startloc) + p->playedLength);
    // Rounds up to a length beyond the last used frame. At 48000 a latest frame of 1000000 needs 1
    // minute, and one of exactly 2880000 needs 2.
    const int smallest = static_cast<int>((latest + minute) / minute);
    int minutes = static_cast<int>((s_.maxLength + minute) / minute);
    ArrangementLengthDialog dialog(this, smallest, minutes);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Never shorter than what is placed, never longer than a frame count holds.
    minutes = std::clamp(minutes, smallest, static_cast<int>(INT32_MAX / minute));
    // At 48000 the upper bound is 745 minutes, or 2145600000 frames, which still fits in 32 bits;
    // 746 would not.
    s_.maxLength = static_cast<std::int32_t>(minutes * minute);
    scroller_->setMaxLength(s_.maxLength);
    // Zooming out is pointless once the view covers the whole new length.
    button(arrangerButton::zoomOut)->setDisabled(s_.view.viewStart == 0 && s_.view.viewEnd == s_.maxLength);
    if (arrangerSwitches().realTimeMix) {
        s_.leftRamMargin = 0;
        s_.rightRamMargin = s_.maxLength;
        scroller_->setMargins(s_.leftRamMargin, s_.rightRamMargin);
    }
    s_.modified = true;
    updateTrackArea();
}

void ArrangerWindow::midiInformation()
{
    Arrangement& a = currentArrangement();
    MidiInfoDialog dialog(songSettings(), a, this);
    // The result is not looked at: however the dialog is closed, the displays are brought up to
    // date and the arrangement counts as modified.
    dialog.exec();
    beatBox_->setTempo(a.globals.mtbpm);
    refreshCutters();
    timeWindow_->setTimeBase({a.globals.mtfreq, a.globals.mtbpm, a.globals.mtbar[0], a.globals.mtbar[1]});
    update();
    client_->update();
    timeWindow_->update();
    refreshGrid();
    s_.modified = true;
}

// ---- the windows a sample opens ------------------------------------------------------

void ArrangerWindow::openCutter(PlacedSample& sample) { kelvane::openCutter(*this, sample); }

void ArrangerWindow::openSampleSettings(PlacedSample& sample)
{
    // A placement has one settings dialog at a time, and asking again brings the open one to the
    // front.
    if (auto* open = static_cast<SampleSettingsDialog*>(sample.infoDialog)) {
        open->raise();
        open->activateWindow();
        return;
    }
    preparePlacement(sample);
    refreshPlacement(currentArrangement(), sample);
    showStatusText(texts::displaySampleInformation);
    auto* dialog = new SampleSettingsDialog(sample, currentArrangement().globals.mtfreq, this);
    // Qt destroys the dialog when it closes, so it is not deleted here. infoDialog is how
    // removeSelection and adjustGroupVolume find it while it is open.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    sample.infoDialog = dialog;
    dialog->show();
}

void ArrangerWindow::adjustGroupVolume()
{
    showStatusText(texts::adjustGroupVolume);
    Arrangement& a = currentArrangement();
    // Starts at 1 so that the division for the limit is defined even when every volume is 0.
    std::int32_t peak = 1;
    double ratio = 32767.0;
    bool any = false;
    for (PlacedSample* p = a.samples; p; p = p->next) {
        if (!p->selected)
            continue;
        any = true;
        const std::int32_t startloc = p->startloc;
        refreshPlacement(a, *p);
        // Refreshing may shift the placement's start, so it is moved back; a volume change must
        // not move samples in time.
        if (p->startloc != startloc)
            moveSample(a, *p, startloc, p->tracknr);
        peak = std::max(peak, p->logvol);
        const double limit = p->cutter ? p->cutter->volumes.scaleLimit() : 32767.0;
        // Keeps the smallest headroom in the group, so the sample closest to its limit decides for
        // all. A volume of 0 cannot be divided by and takes the limit itself.
        ratio = std::min(ratio, p->vol > 0 ? limit / p->vol : limit);
    }
    if (!any)
        return;
    // On this scale 50 leaves the volumes as they are and 100 doubles them, the most that is
    // offered. With a ratio of 4 and a peak of 20000 the first term is 100 and the second about
    // 81.9, so the dialog stops at 81.9.
    const double limit = std::min(50.0 * std::min(ratio, 2.0), 50.0 * std::min(32767.0 / peak, 2.0));
    double value = 50.0;
    GroupVolumeDialog dialog(this, limit, value);
    if (dialog.exec() != QDialog::Accepted)
        return;
    s_.modified = true;
    engineState().remixNeeded = true;
    setMenuEnabled(arrangerCommand::save, true);
    for (PlacedSample* p = a.samples; p; p = p->next) {
        if (!p->selected)
            continue;
        // Each volume is scaled by the same factor, which keeps the balance within the group apart
        // from rounding. A value of 75 turns 8192 into 12288.
        p->vol = static_cast<std::int32_t>(p->vol * value / 50.0);
        preparePlacement(*p);
        // An open settings dialog is told to refresh, or it would go on showing the old volume.
        if (p->infoDialog)
            sendMessage(static_cast<QObject*>(static_cast<SampleSettingsDialog*>(p->infoDialog)),
                        refreshSettingsMessage);
    }
    refreshCutters();
}

// ---- keys -------------------------------------------------------------------------------

bool ArrangerWindow::sampleKey(int key, Qt::KeyboardModifiers modifiers)
{
    Arrangement& a = currentArrangement();
    const bool ctrl = modifiers & Qt::ControlModifier;
    // Cleared on each key, so a later release does not act on an earlier arrow move.
    m_.arrowMoved = false;
    if (!a.samples)
        return false;
    const GridBase grid = gridBase();
    const auto pixel = static_cast<std::int32_t>(s_.view.samplesPerPixel);
    bool moved = false;
    switch (key) {
    case Qt::Key_Left:
        setDragImages(true);
        // With a grid the left key asks for one frame back, while the right key asks for a full
        // grid step. Without one both move by a pixel's worth of frames, for example 100 at 100
        // samples per pixel.
        moved = moveSelection(grid.quantsPerBeat > 0 ? -1 : -pixel, 0, true);
        m_.arrowMoved = moved;
        break;
    case Qt::Key_Right:
        setDragImages(true);
        moved = moveSelection(grid.quantsPerBeat > 0 ? gridStepFrames(grid) : pixel, 0, true);
        m_.arrowMoved = moved;
        break;
    case Qt::Key_Up: moved = moveSelection(0, -1, false); break;
    case Qt::Key_Down: moved = moveSelection(0, 1, false); break;
    case Qt::Key_Delete:
        setMenuEnabled(arrangerCommand::saveAs, true);
        command(arrangerCommand::removeSample);
        return true;
    case Qt::Key_F:
        // Ctrl+F is reported as not handled, which leaves it free for another use.
        if (ctrl)
            return false;
        command(arrangerCommand::freezeSample);
        return true;
    case Qt::Key_I:
        if (!ctrl)
            return false;
        // Samples whose dialog is already open are skipped, so they are not raised again.
        for (PlacedSample* p = a.samples; p; p = p->next)
            if (p->selected && !p->infoDialog)
                openSampleSettings(*p);
        return true;
    default: return false;
    }
    // The key counts as handled even if the samples could not move; only a real move enables
    // saving.
    if (moved) {
        setMenuEnabled(arrangerCommand::saveAs, true);
        setSampleButtons();
    }
    return true;
}

void ArrangerWindow::keyReleased(int key, Qt::KeyboardModifiers)
{
    if (key != Qt::Key_Left && key != Qt::Key_Right)
        return;
    // Ends the drag images that the left and right keys switched on in sampleKey.
    setDragImages(false);
    // The cutters are refreshed on release, so sampleKey does not have to do it at every arrow
    // step.
    if (m_.arrowMoved)
        refreshCutters();
}

} // namespace kelvane
