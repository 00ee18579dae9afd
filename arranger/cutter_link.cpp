/*
 * Keeps the link between placed samples and the Cutter windows that edit their files. A placement
 * holds a plain pointer to its window, which can outlive the window, so the list of open windows
 * is asked before such a pointer is used. openCutter gives a new window to all placements of the
 * same cutter file; takeCutterEvent later finds them by that pointer and brings them up to date.
 * The list and the set of new recordings are the shared state behind these functions.
 */
#include "arranger/cutter_link.h"

#include "arrangement/arrangement.h"
#include "arrangement/engine_globals.h"
#include "arranger/arranger_window.h"
#include "cutter/cutter_window.h"
#include "cutter/sample_display.h"
#include "dialogs/sample_settings_dialog.h"
#include "platform/file_io.h"
#include "platform/instance.h"
#include "sampleproc/display_data.h"

#include <QPointer>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace kelvane {
namespace {

// The Cutters the Arranger opened, and the cutter files made for new
// recordings in this run, by their lowered paths.
struct CutterLinkState {
    // A QPointer turns null by itself when its window is destroyed, so closing a Cutter needs no
    // call to take it off this list.
    std::vector<QPointer<CutterWindow>> open;
    std::set<std::string> newRecordings;
};

std::vector<QPointer<CutterWindow>>& cutters()
{
    std::vector<QPointer<CutterWindow>>& list = instance<CutterLinkState>().open;
    // Entries of destroyed windows are dropped on each access, so callers can use what they get
    // without a null test.
    list.erase(std::remove_if(list.begin(), list.end(), [](const QPointer<CutterWindow>& c) { return c.isNull(); }),
               list.end());
    return list;
}

std::set<std::string>& newRecordings() { return instance<CutterLinkState>().newRecordings; }

// Used only for comparing: paths that differ in case alone count as the same recording, while the
// files are removed by the path as written.
std::string fileKey(const std::string& path)
{
    std::string key = path;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    return key;
}

// Compares addresses without touching the window, so a pointer to a destroyed Cutter may be
// passed.
bool isOpenCutter(const CutterWindow* c)
{
    for (const auto& p : cutters())
        if (p.data() == c)
            return true;
    return false;
}

} // namespace

int openCutterCount() { return static_cast<int>(cutters().size()); }

std::vector<CutterFile*> openCutterSamples()
{
    std::vector<CutterFile*> samples;
    for (const auto& c : cutters())
        samples.push_back(&c->sample());
    return samples;
}

void relinkCutters()
{
    // Matched by the address of the CutterFile object: a placement with its own copy of the same
    // file would not be found.
    for (const auto& c : cutters())
        for (PlacedSample* p = currentArrangement().samples; p; p = p->next)
            if (p->cutter == &c->sample())
                p->cutterWindow = c.data();
}

void repaintCutter(const PlacedSample& sample)
{
    auto* cutter = static_cast<CutterWindow*>(sample.cutterWindow);
    if (cutter && isOpenCutter(cutter)) {
        // The grid and the locator follow the placement: the lanes are drawn again.
        if (cutter->display())
            cutter->display()->redraw();
        cutter->update();
    }
}

CutterWindow* openCutter(ArrangerWindow& arranger, PlacedSample& sample)
{
    if (!sample.cutter)
        return nullptr;
    preparePlacement(sample);
    if (auto* open = static_cast<CutterWindow*>(sample.cutterWindow); open && isOpenCutter(open)) {
        open->raise();
        open->activateWindow();
        open->update();
        return open;
    }
    // Both callbacks are set once and kept; they capture nothing and take the window from the
    // placement on each call, so they go on working after this Cutter is gone.
    if (!arranger.cutterLocator)
        arranger.cutterLocator = [](PlacedSample& p, std::int32_t time) {
            auto* c = static_cast<CutterWindow*>(p.cutterWindow);
            if (c && isOpenCutter(c) && c->display())
                c->display()->setLocator(time);
        };
    if (!arranger.closeCutter)
        arranger.closeCutter = [](PlacedSample& p) {
            auto* c = static_cast<CutterWindow*>(p.cutterWindow);
            if (c && isOpenCutter(c))
                c->close();
        };
    auto* cutter = new CutterWindow(&arranger, *sample.cutter, &arranger);
    // Closing destroys the window, which is what empties its QPointer in the list.
    cutter->setAttribute(Qt::WA_DeleteOnClose);
    cutters().push_back(cutter);
    for (PlacedSample* p = currentArrangement().samples; p; p = p->next)
        if (p->cutter == sample.cutter)
            p->cutterWindow = cutter;
    cutter->show();
    return cutter;
}

void closeCutterWindow(void* window)
{
    auto* cutter = static_cast<CutterWindow*>(window);
    if (!cutter || !isOpenCutter(cutter))
        return;
    for (PlacedSample* p = currentArrangement().samples; p; p = p->next)
        if (p->cutterWindow == window)
            p->cutterWindow = nullptr;
    cutter->close();
}

void noteNewRecording(const std::string& cutterPath) { newRecordings().insert(fileKey(cutterPath)); }

void takeCutterEvent(ArrangerWindow& arranger, WParam wParam, LParam code)
{
    auto* cutter = reinterpret_cast<CutterWindow*>(wParam);
    Arrangement& a = currentArrangement();
    // Collected before anything is handled: the cases below move placements, clear cutterWindow
    // and may remove one, which could upset a walk along the list.
    std::vector<PlacedSample*> shown;
    for (PlacedSample* p = a.samples; p; p = p->next)
        if (p->cutterWindow == cutter)
            shown.push_back(p);
    for (PlacedSample* p : shown) {
        switch (code) {
        case cutterEvent::saved: {
            // Longer or shorter: a longer sample pushes the later ones of its track on.
            const std::int32_t before = p->playedLength;
            // The old length is read before this call. With a length of 5000 grown to 8000, a
            // later sample starting at 7000 is moved to 10000; one with the same start as p stays,
            // and a shorter sample pulls nothing back.
            refreshPlacement(a, *p);
            const std::int32_t grown = p->playedLength - before;
            if (grown > 0) {
                // Listed first, since moving a sample while following trackNext could change the
                // links being followed.
                std::vector<PlacedSample*> later;
                for (PlacedSample* q = a.tracks[p->tracknr].first; q; q = q->trackNext)
                    if (q != p && q->startloc > p->startloc)
                        later.push_back(q);
                for (PlacedSample* q : later) {
                    moveSample(a, *q, q->startloc + grown, q->tracknr);
                    arranger.growToHold(*q);
                }
            }
            engineState().remixNeeded = true;
            arranger.growToHold(*p);
            break;
        }
        case cutterEvent::ended: refreshPlacement(a, *p); break;
        case cutterEvent::levelChanged:
            if (p->infoDialog) {
                refreshPlacement(a, *p);
                sendMessage(static_cast<QObject*>(static_cast<SampleSettingsDialog*>(p->infoDialog)),
                            refreshSettingsMessage);
            }
            break;
        case cutterEvent::closes: {
            p->cutterWindow = nullptr;
            refreshPlacement(a, *p);
            // A new recording that recorded nothing leaves no files behind;
            // a sample whose file only lacks a length is kept as it is.
            const SampleInfo info = p->cutter ? p->cutter->sampleInfo : SampleInfo{};
            std::error_code ec;
            const std::string data = resolvePath(info.path);
            // A missing data file counts as empty. When the size cannot be read, file_size gives
            // its largest value instead of 0, and the files stay.
            const bool empty =
                info.length == 0 && (!std::filesystem::exists(data, ec) || std::filesystem::file_size(data, ec) == 0);
            if (p->cutter && empty && newRecordings().count(fileKey(info.cutterPath))) {
                newRecordings().erase(fileKey(info.cutterPath));
                std::remove(resolvePath(info.cutterPath).c_str());
                std::remove(data.c_str());
                std::remove(resolvePath(displayDataPath(info)).c_str());
                removePlacedSample(a, p);
            }
            break;
        }
        default: break;
        }
    }
    arranger.update();
    if (arranger.client())
        arranger.client()->update();
}

} // namespace kelvane
