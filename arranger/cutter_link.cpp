#include "arranger/cutter_link.h"

#include "arranger/arranger_window.h"
#include "arrangement/arrangement.h"
#include "cutter/cutter_window.h"
#include "cutter/sample_display.h"
#include "platform/file_io.h"
#include "sampleproc/display_data.h"

#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace kelvane {
namespace {

std::vector<QPointer<CutterWindow>>& cutters()
{
    static std::vector<QPointer<CutterWindow>> list;
    list.erase(std::remove_if(list.begin(), list.end(), [](const QPointer<CutterWindow>& c) { return c.isNull(); }),
               list.end());
    return list;
}

bool isOpenCutter(const CutterWindow* c)
{
    for (const auto& p : cutters())
        if (p.data() == c)
            return true;
    return false;
}

} // namespace

int openCutterCount() { return static_cast<int>(cutters().size()); }

void repaintCutter(const PlacedSample& sample)
{
    auto* cutter = static_cast<CutterWindow*>(sample.cutterWindow);
    if (cutter && isOpenCutter(cutter))
        cutter->update();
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
    if (!arranger.cutterLocator)
        arranger.cutterLocator = [](PlacedSample& p, std::int32_t time) {
            auto* c = static_cast<CutterWindow*>(p.cutterWindow);
            if (c && isOpenCutter(c) && c->display())
                c->display()->setLocator(time);
        };
    auto* cutter = new CutterWindow(&arranger, *sample.cutter, &arranger);
    cutter->setAttribute(Qt::WA_DeleteOnClose);
    cutters().push_back(cutter);
    for (PlacedSample* p = currentArrangement().samples; p; p = p->next)
        if (p->cutter == sample.cutter)
            p->cutterWindow = cutter;
    cutter->show();
    return cutter;
}

void takeCutterEvent(ArrangerWindow& arranger, WParam wParam, LParam code)
{
    auto* cutter = reinterpret_cast<CutterWindow*>(wParam);
    Arrangement& a = currentArrangement();
    std::vector<PlacedSample*> shown;
    for (PlacedSample* p = a.samples; p; p = p->next)
        if (p->cutterWindow == cutter)
            shown.push_back(p);
    for (PlacedSample* p : shown) {
        switch (code) {
        case cutterEvent::saved:
        case cutterEvent::ended: refreshPlacement(a, *p); break;
        case cutterEvent::closes: {
            p->cutterWindow = nullptr;
            refreshPlacement(a, *p);
            if (p->cutter && p->cutter->sampleInfo.length == 0) {
                // A Cutter that recorded nothing leaves no files behind.
                const SampleInfo info = p->cutter->sampleInfo;
                std::remove(resolvePath(info.cutterPath).c_str());
                std::remove(resolvePath(info.path).c_str());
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
