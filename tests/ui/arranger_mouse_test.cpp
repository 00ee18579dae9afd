// The Arranger's mouse, driven through the window system as a person drives
// it (presses, moves and releases on the window's QWindow, so that the
// confinement of a drag acts as it does for a user): sample drags with and
// without the grid, collisions, snap to sample, Ctrl drags, the selection
// and zoom bands, the locators, the RAM area and its margins, the bar
// display and double clicks. What a drag changed is checked in the .arg file
// the window writes afterwards.

#include "tests/ui/arranger_harness.h"
#include "tests/ui/ui_test_support.h"

#include "arrangement/engine_globals.h"
#include "arrangement/startup.h"
#include "arranger/sample_moves.h"
#include "controls/popup_list.h"
#include "platform/qt/pointer_clip.h"
#include "resources/string_table.h"

#include <QTest>

#include <filesystem>
#include <map>

using namespace kelvane;
using namespace kelvane::test;

namespace {

// The demo: the phrase on track 2 at 0, the drum loop, the bass line and the
// lead on tracks 3 to 5 at 8 s, the pad on the HD track; 8 s are 384000 frames.
constexpr std::int32_t phraseFrames = 384000;

PlacedSample* named(const std::string& name)
{
    for (PlacedSample* p = currentArrangement().samples; p; p = p->next)
        if (p->name == name)
            return p;
    return nullptr;
}

// The mouse over the window's client, through the window system.
struct Mouse {
    ArrangerWindow& w;
    void press(QPoint at, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {})
    {
        test::press(w.client(), at, b, m);
    }
    void move(QPoint at) { test::move(w.client(), at); }
    void release(QPoint at, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {})
    {
        test::release(w.client(), at, b, m);
    }
    // A press, moves in steps of a few pixels, a release.
    void drag(QPoint from, QPoint to, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {})
    {
        press(from, b, m);
        const int steps = std::max(1, std::max(std::abs(to.x() - from.x()), std::abs(to.y() - from.y())) / 4);
        for (int i = 1; i <= steps; ++i)
            move(from + (to - from) * i / steps);
        release(to, b, m);
    }
    void doubleClick(QPoint at, Qt::MouseButton b = Qt::LeftButton) { dclick(w.client(), at, b); }
};

// The x of a time, and a point in the middle of a sample's box.
int xOf(const ArrangerWindow& w, std::int32_t t) { return timeToX(w.state().view, t); }
QPoint middleOf(const ArrangerWindow& w, const PlacedSample* p)
{
    SampleBox box;
    sampleBox(w.state().view, p->startloc, p->playedLength, p->tracknr, box);
    return {(box.left + box.right) / 2, (box.top + box.bottom) / 2};
}
int yOfTrack(int track) { return (trackTop(track) + trackBottom(track)) / 2; }

// What the window wrote: the placements of the .arg file read back.
struct Placement {
    std::int32_t startloc;
    int track;
    bool frozen;
};
std::map<std::string, std::vector<Placement>> written(const std::string& path)
{
    Arrangement a;
    std::map<std::string, std::vector<Placement>> out;
    if (readArrangement(a, path) != 0)
        return out;
    for (const PlacedSample* p = a.samples; p; p = p->next)
        out[p->name].push_back({p->startloc, p->tracknr, p->freeze != 0});
    return out;
}

// Saves and reads back the arrangement's placements.
std::map<std::string, std::vector<Placement>> saved(ArrangerWindow& w)
{
    if (!chooseFromMenu(&w, 24333))
        QTest::qFail("File > Arrangement > Save could not be chosen", __FILE__, __LINE__);
    return written(w.state().path);
}

} // namespace

class ArrangerMouseTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<ArrangerHarness> h;
    ArrangerWindow* w = nullptr;

    ArrangerWindow& fresh()
    {
        h.reset();
        h = std::make_unique<ArrangerHarness>();
        w = &h->open();
        w->show();
        [&] { QVERIFY(showAndWait(w)); }();
        engineState().overlapTolerance = false;
        return *w;
    }

private slots:
    void cleanup() { h.reset(); }

    void draggingASampleWithoutTheGrid()
    {
        ArrangerWindow& win = fresh();
        Mouse mouse{win};
        PlacedSample* drums = named("drum loop");
        const QPoint from = middleOf(win, drums);
        const float spp = win.state().view.samplesPerPixel;
        mouse.press(from);
        QVERIFY(isPointerConfined()); // a drag keeps the pointer in the track area
        QVERIFY(drums->selected);
        for (int dx = 4; dx <= 40; dx += 4)
            mouse.move(from + QPoint(dx, 0));
        QVERIFY(win.mouse().dragImages);
        QVERIFY(!saveScreenshot(&win, QStringLiteral("arranger_drag_in_progress")).isEmpty());
        mouse.release(from + QPoint(40, 0));
        QVERIFY(!isPointerConfined());
        QVERIFY(!win.mouse().dragImages);
        const std::int32_t moved = drums->startloc - phraseFrames;
        QVERIFY2(std::abs(moved - static_cast<std::int32_t>(40 * spp)) <= static_cast<std::int32_t>(spp),
                 qPrintable(QString::number(moved)));
        QCOMPARE(win.statusText(), std::string("drum loop"));
        QVERIFY(win.state().modified);

        // Down three tracks and back left: over the bass line's and the
        // lead's tracks the move is refused, the empty track 6 takes it.
        mouse.drag(middleOf(win, drums), middleOf(win, drums) + QPoint(-40, 60));
        QCOMPARE(drums->tracknr, std::int16_t(6));
        auto arg = saved(win);
        QCOMPARE(arg["drum loop"].front().track, 6);
        QCOMPARE(arg["drum loop"].front().startloc, drums->startloc);
        QVERIFY(std::abs(drums->startloc - phraseFrames) <= static_cast<std::int32_t>(2 * spp));
    }

    void collisionsAreRefusedAndSnapToSampleFindsAnEdge()
    {
        ArrangerWindow& win = fresh();
        Mouse mouse{win};
        PlacedSample* drums = named("drum loop");
        PlacedSample* phrase = named("demo phrase");
        // At once onto the phrase's track, into the phrase: refused, everything where it was.
        const QPoint from = middleOf(win, drums);
        mouse.press(from);
        mouse.move(QPoint(xOf(win, phraseFrames / 2), yOfTrack(2)));
        mouse.release(QPoint(xOf(win, phraseFrames / 2), yOfTrack(2)));
        QCOMPARE(drums->tracknr, std::int16_t(3));
        QCOMPARE(drums->startloc, phraseFrames);
        QCOMPARE(win.statusText(), std::string(stringTableText(texts::invalidPosition)));
        QVERIFY(win.statusIsRed());
        QCOMPARE(phrase->startloc, 0);

        // With snap to sample the drum loop goes to the phrase's nearer edge: its end.
        QVERIFY(chooseFromMenu(&win, 218));
        QVERIFY(arrangerSwitches().snapToSample);
        const std::int32_t grab = drums->playedLength / 2;
        mouse.drag(middleOf(win, drums), QPoint(xOf(win, phraseFrames - phraseFrames / 4 + grab), yOfTrack(2)));
        QCOMPARE(drums->tracknr, std::int16_t(2));
        QCOMPARE(drums->startloc, phraseFrames + 1);
        QCOMPARE(saved(win)["drum loop"].front().startloc, phraseFrames + 1);
    }

    void aMoveWithNoRoomEndsAndIsRefused()
    {
        // A long sample and a short one with a gap too small for a third:
        // snap to sample would send it from the end of the one to before the
        // other and back for ever.
        ArrangerWindow& win = fresh();
        Arrangement& a = currentArrangement();
        PlacedSample* lead = named("lead");
        PlacedSample* bass = named("bass line");
        bass->playedLength = 1000000;
        moveSample(a, *bass, 100000, 6);
        moveSample(a, *lead, 1100100, 6);
        PlacedSample* drums = named("drum loop");
        win.selectOnly(drums);
        arrangerSwitches().snapToSample = true;
        QVERIFY(!win.moveSelection(900000 - drums->startloc, 3, false));
        QCOMPARE(win.statusText(), std::string(stringTableText(texts::invalidPosition)));
        QCOMPARE(drums->tracknr, std::int16_t(3));
        QCOMPARE(drums->startloc, phraseFrames);

        // A track-only move with every other track full at that time: the
        // search goes round once and ends on the sample's own track.
        arrangerSwitches().snapToSample = false;
        for (int t = 0; t < trackCount; ++t)
            if (t != 3 && !a.tracks[t].first)
                placeSample(a, *drums->cutter, phraseFrames, static_cast<std::int16_t>(t));
        moveSample(a, *named("demo phrase"), phraseFrames, 2);
        moveSample(a, *lead, phraseFrames, 6);
        moveSample(a, *bass, phraseFrames, 4);
        moveSample(a, *named("pad"), phraseFrames, 0);
        win.selectOnly(drums);
        win.moveSelection(0, 1, false);
        QCOMPARE(drums->tracknr, std::int16_t(3));
        QCOMPARE(drums->startloc, phraseFrames);
    }

    void theGridSnapsLeftAtOnceAndRightAfterAWholeStep()
    {
        ArrangerWindow& win = fresh();
        Mouse mouse{win};
        choose(win.gridList(), QStringLiteral(" 4"));
        const std::int32_t step = gridStepFrames(win.gridBase());
        QCOMPARE(step, 24000);
        win.zoomToRange(0, 578 * 200); // 200 frames a pixel: a step is 120 pixels
        PlacedSample* phrase = named("demo phrase");
        moveSample(currentArrangement(), *phrase, 48000, 2);
        const QPoint from = middleOf(win, phrase);
        // Rightwards by less than a step: nothing; leftwards by a pixel: one step at once.
        mouse.drag(from, from + QPoint(60, 0));
        QCOMPARE(phrase->startloc, 48000);
        mouse.drag(from, from + QPoint(-1, 0));
        QCOMPARE(phrase->startloc, 48000 - step);
        // A whole step and a half to the right: one step.
        mouse.drag(middleOf(win, phrase), middleOf(win, phrase) + QPoint(180, 0));
        QCOMPARE(phrase->startloc, 48000);
        QCOMPARE(saved(win)["demo phrase"].front().startloc, 48000);
    }

    void ctrlDragChangesOnlyTheTrackToTheNextFreeOne()
    {
        ArrangerWindow& win = fresh();
        Mouse mouse{win};
        PlacedSample* drums = named("drum loop");
        const std::int32_t start = drums->startloc;
        // Down one track with Ctrl: track 4 holds the bass line at that time,
        // track 5 the lead, so track 6.
        const QPoint from = middleOf(win, drums);
        mouse.press(from, Qt::LeftButton, Qt::ControlModifier);
        mouse.move(from + QPoint(30, 20));
        mouse.release(from + QPoint(30, 20), Qt::LeftButton, Qt::ControlModifier);
        QCOMPARE(drums->startloc, start);
        QCOMPARE(drums->tracknr, std::int16_t(6));
    }

    void theSelectionBandSelectsWhatItCrosses()
    {
        ArrangerWindow& win = fresh();
        Mouse mouse{win};
        // From an empty place after the samples, back over the drum loop and the bass line.
        const QPoint from(xOf(win, phraseFrames * 2 + 20000), yOfTrack(3) - 2);
        mouse.press(from, Qt::RightButton);
        for (int i = 1; i <= 10; ++i)
            mouse.move(from + QPoint(-i * 10, i * 3));
        QCOMPARE(win.mouse().mode, DragMode::selectionBand);
        QVERIFY(!saveScreenshot(&win, QStringLiteral("arranger_selection_band")).isEmpty());
        mouse.release(from + QPoint(-100, 30), Qt::RightButton);
        QVERIFY(named("drum loop")->selected);
        QVERIFY(named("bass line")->selected);
        QVERIFY(!named("lead")->selected);
        QVERIFY(!named("demo phrase")->selected);
        QVERIFY(win.button(3013)->isEnabled()); // Mix wants two
        // A band over nothing selects the first sample of the list.
        mouse.drag(QPoint(xOf(win, phraseFrames * 2 + 20000), yOfTrack(8)),
                   QPoint(xOf(win, phraseFrames * 2 + 40000), yOfTrack(9)), Qt::RightButton);
        QVERIFY(currentArrangement().samples->selected);
    }

    void locatorsAndTheRamArea()
    {
        ArrangerWindow& win = fresh();
        Mouse mouse{win};
        const float spp = win.state().view.samplesPerPixel;
        // A press in the HD track's empty part moves the locator, a drag takes it along.
        mouse.drag(QPoint(500, yOfTrack(0)), QPoint(540, yOfTrack(0)));
        QVERIFY(std::abs(win.state().locator - xToTime(win.state().view, 540)) <= 1);
        QCOMPARE(engineState().globalLocator, win.state().locator);

        // The right margin (the end of the phrase in a new demo) resized with the right button.
        QCOMPARE(win.state().rightRamMargin, phraseFrames);
        const int right = xOf(win, phraseFrames);
        mouse.drag(QPoint(right, yOfTrack(7)), QPoint(right + 50, yOfTrack(7)), Qt::RightButton);
        QVERIFY(std::abs(win.state().rightRamMargin - (phraseFrames + static_cast<std::int32_t>(50 * spp))) <=
                static_cast<std::int32_t>(spp) + 1);
        QVERIFY(engineState().remixNeeded);
        // ... never past the RAM area's size.
        const std::int32_t limit = startUpState().ramPlaybackBytes / 4;
        win.setRamArea(0, limit / 2);
        win.zoomToRange(0, limit * 3);
        mouse.drag(QPoint(xOf(win, limit / 2), yOfTrack(7)), QPoint(620, yOfTrack(7)), Qt::RightButton);
        QCOMPARE(win.state().rightRamMargin, limit);

        // The whole area moved by its left margin keeps its width.
        win.zoomToRange(0, 48000 * 24);
        win.setRamArea(48000, 96000);
        mouse.drag(QPoint(xOf(win, 48000), yOfTrack(8)), QPoint(xOf(win, 48000) + 100, yOfTrack(8)));
        QCOMPARE(win.state().rightRamMargin - win.state().leftRamMargin, 48000);
        QVERIFY(win.state().leftRamMargin > 48000);
        QVERIFY(win.state().trackLocator >= win.state().leftRamMargin);

        // A double click on a margin shows the RAM area.
        mouse.doubleClick(QPoint(xOf(win, win.state().leftRamMargin), yOfTrack(8)));
        QCOMPARE(win.state().view.viewStart, win.state().leftRamMargin);
    }

    void theZoomBand()
    {
        ArrangerWindow& win = fresh();
        Mouse mouse{win};
        click(win.button(3003), QPoint(10, 10));
        QVERIFY(win.state().zoomInTool);
        const ViewRange before = win.state().view;
        mouse.drag(QPoint(152, yOfTrack(6)), QPoint(252, yOfTrack(8)));
        QVERIFY(!win.state().zoomInTool);
        QCOMPARE(win.state().view.viewStart, static_cast<std::int32_t>(100 * before.samplesPerPixel));
        QCOMPARE(win.state().view.viewEnd, static_cast<std::int32_t>(200 * before.samplesPerPixel));
    }

    void theBarDisplayChangesTheBar()
    {
        ArrangerWindow& win = fresh();
        Mouse mouse{win};
        click(win.client(), QPoint(380, 52));
        click(win.client(), QPoint(420, 52), Qt::RightButton);
        QCOMPARE(currentArrangement().globals.mtbar[0], std::int16_t(3));
        QCOMPARE(currentArrangement().globals.mtbar[1], std::int16_t(8));
        for (int i = 0; i < 5; ++i)
            click(win.client(), QPoint(420, 52), Qt::RightButton);
        QCOMPARE(currentArrangement().globals.mtbar[1], std::int16_t(16));
        QVERIFY(win.state().modified);
        QVERIFY(chooseFromMenu(&win, 24333));
        Arrangement back;
        QCOMPARE(readArrangement(back, win.state().path), 0);
        QCOMPARE(back.globals.mtbar[0], std::int16_t(3));
        QCOMPARE(back.globals.mtbar[1], std::int16_t(16));
    }

    void aFrozenSampleStays()
    {
        ArrangerWindow& win = fresh();
        Mouse mouse{win};
        PlacedSample* drums = named("drum loop");
        win.selectOnly(drums);
        key(&win, Qt::Key_F);
        QVERIFY(drums->freeze);
        mouse.drag(middleOf(win, drums), middleOf(win, drums) + QPoint(40, 0));
        QCOMPARE(drums->startloc, phraseFrames);
        QCOMPARE(win.statusText(), std::string("sample drum loop is frozen"));
        QVERIFY(saved(win)["drum loop"].front().frozen);
        // The arrow keys move the selection by a pixel, up and down by a track.
        key(&win, Qt::Key_F);
        key(&win, Qt::Key_Right);
        QCOMPARE(drums->startloc, phraseFrames + static_cast<std::int32_t>(win.state().view.samplesPerPixel));
        key(&win, Qt::Key_Down);
        QCOMPARE(drums->tracknr, std::int16_t(6)); // 4 and 5 are taken at that time
    }
};

KELVANE_UI_SUITE("arranger_mouse", ArrangerMouseTest);

#include "arranger_mouse_test.moc"
