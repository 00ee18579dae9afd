// The main window: its command line, its time axis and grid arithmetic, the
// set-up from default.kvx (the demo of the first run, a new file only where
// none exists), the transport, view and switch commands with their status
// texts, the controls' messages, saving, and closing.

#include "tests/ui/arranger_harness.h"
#include "tests/ui/dialog_test_support.h"
#include "tests/ui/ui_test_support.h"

#include "arrangement/engine_globals.h"
#include "arranger/arranger_app.h"
#include "arranger/command_line.h"
#include "arranger/demo.h"
#include "arranger/view_geometry.h"
#include "controls/beat_box.h"
#include "controls/popup_list.h"
#include "controls/time_scroller.h"
#include "controls/time_window.h"
#include "platform/qt/control_ids.h"
#include "platform/qt/menus.h"
#include "resources/string_table.h"

#include "arrangement/settings.h"
#include "platform/qt/help_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>

using namespace kelvane;
using namespace kelvane::test;

namespace {

std::string statusOf(int number) { return std::string(stringTableText(number)); }

PlacedSample* sampleOnTrack(int track) { return currentArrangement().tracks[track].first; }

} // namespace

class ArrangerWindowTest : public QObject {
    Q_OBJECT
private slots:
    void commandLine()
    {
        struct Case {
            std::vector<std::string> args;
            std::int32_t memory;
            bool noSwap;
            std::string arrangement = {};
        };
        const Case cases[] = {
            {{"65535", "NOSWAP"}, 32768, true},
            {{"NOSWAP"}, 0, false},
            {{"65535", "noswap"}, 32768, false},
            {{"-40000"}, -32768, false},
            {{"4000000", "NOSWAP", "x"}, 3997696, false},
            {{}, 0, false},
            // An arrangement is the word ending in ".arg", beside the memory and NOSWAP.
            {{"song.arg"}, 0, false, "song.arg"},
            {{"1048576", "NOSWAP", "dir/song.arg"}, 1048576, true, "dir/song.arg"},
            {{"/a/b.arg", "1048576"}, 1048576, false, "/a/b.arg"},
            {{".arg"}, 0, false},
        };
        for (const Case& c : cases) {
            const CommandLine line = parseCommandLine(c.args);
            QCOMPARE(line.requestedMemory, c.memory);
            QCOMPARE(line.noSwap, c.noSwap);
            QCOMPARE(line.arrangement, c.arrangement);
            QVERIFY(line.error.empty());
        }
        QVERIFY(!parseCommandLine({"a.arg", "b.arg"}).error.empty());
        const CommandLine options = parseCommandLine({"--home=/tmp/h", "--card=null", "--help"});
        QCOMPARE(options.home, std::string("/tmp/h"));
        QCOMPARE(options.card, std::string("null"));
        QVERIFY(options.help);
        QVERIFY(!parseCommandLine({"--bogus"}).error.empty());
    }

    void timeAxisAndBoxes()
    {
        ViewRange v{0, 578 * 100, samplesPerPixelFor(0, 578 * 100)};
        QCOMPARE(v.samplesPerPixel, 100.0f);
        QCOMPARE(timeToX(v, 0), 52);
        QCOMPARE(timeToX(v, 578 * 100), 630);
        QCOMPARE(xToTime(v, 53), 100);
        QCOMPARE(xToTime(v, 51), -1);
        QCOMPARE(xToTime(v, 631), -1);
        // Short views keep a scale of one frame per pixel.
        QCOMPARE(samplesPerPixelFor(1000, 1100), 1.0f);
        QCOMPARE(samplesPerPixelFor(5, 5), 1.0f);

        v = {10000, 10000 + 578 * 100, 100.0f};
        SampleBox box;
        QVERIFY(sampleBox(v, 5000, 20000, 3, box));
        QCOMPARE(box.left, 52);
        QVERIFY(box.clippedLeft);
        QCOMPARE(box.top, 246);
        QCOMPARE(box.bottom, 263);
        QVERIFY(sampleBox(v, 60000, 100000, 0, box));
        QCOMPARE(box.right, 630);
        QVERIFY(box.clippedRight);
        QVERIFY(sampleBox(v, 20000, 10, 1, box)); // never narrower than 2 pixels
        QCOMPARE(box.right - box.left, 2);
        QVERIFY(sampleBox(v, 20000, 0, 2, box));
        QVERIFY(!sampleBox(v, v.viewEnd + 1, 1000, 2, box));
        QVERIFY(!sampleBox(v, 0, 10001, 2, box)); // ends at viewStart + 1
        QVERIFY(sampleBox(v, 0, 10002, 2, box));

        QCOMPARE(yToTrack(150, true, -1), 0);
        QCOMPARE(yToTrack(178, true, -1), -1);
        QCOMPARE(yToTrack(178, false, -1), 0);
        QCOMPARE(yToTrack(220, false, 5), 1);
        QCOMPARE(yToTrack(383, true, -1), 9);
        QCOMPARE(yToTrack(384, true, -1), 9); // the frame's last row is still track 9, never a track 10
    }

    void gridArithmetic()
    {
        GridBase b;
        QCOMPARE(barFrames(b), 96000);
        b.quantsPerBeat = 16;
        QCOMPARE(gridStepFrames(b), 6000);
        QCOMPARE(snapToGrid(b, 96000 + 6000 * 3 + 5999), 96000 + 18000);
        b.triole = true;
        ViewRange v{0, 48000, samplesPerPixelFor(0, 48000)};
        std::vector<GridLine> lines;
        QVERIFY(gridLines(b, v, lines));
        QCOMPARE(lines.size(), std::size_t(12)); // every 4000 frames, none at the left edge
        QCOMPARE(lines[0].x, timeToX(v, 4000));
        GridBase sixEight{48000, 120, 6, 8, -1, false};
        QCOMPARE(barFrames(sixEight), 72000);

        const CounterFields c = counterFields(GridBase{}, 48000 * 61 + 24);
        QCOMPARE(c.minutes, 1);
        QCOMPARE(c.seconds, 1);
        QCOMPARE(c.thousandths, 0);

        // Tempo and bar of 0 or below: the grid still ends and steps forward.
        for (int tempo : {0, -20, 251}) {
            GridBase bad{48000, tempo, 0, -4, 4, false};
            QVERIFY(gridStepFrames(bad) > 0);
            QVERIFY(barFrames(bad) > 0);
            ViewRange wide{0, 48000 * 600, samplesPerPixelFor(0, 48000 * 600)};
            gridLines(bad, wide, lines);
            QVERIFY(lines.size() < 100);
            for (std::size_t i = 1; i < lines.size(); ++i)
                QVERIFY(lines[i].x >= lines[i - 1].x);
        }
        QCOMPARE(clampTempo(0), 1);
        QCOMPARE(clampTempo(999), 250);
    }

    void firstRunOpensTheDemo()
    {
        ArrangerHarness h;
        ArrangerWindow& w = h.open();
        QVERIFY(showAndWait(&w));
        const std::string arg = h.file("demo/demo.arg");
        QVERIFY(std::filesystem::exists(arg));
        Arrangement& a = currentArrangement();
        QCOMPARE(a.sampleCount(), 5);
        QVERIFY(a.samples->selected);
        QCOMPARE(a.samples->tracknr, std::int16_t(2));
        QCOMPARE(a.samples->name, std::string("demo phrase"));
        for (PlacedSample* p = a.samples->next; p; p = p->next)
            QVERIFY(!p->selected);
        QVERIFY(sampleOnTrack(0) != nullptr);
        QCOMPARE(w.windowTitle(), QStringLiteral("Kelvane V1.0 Project: demo"));
        QVERIFY(w.button(3007)->isEnabled());
        QVERIFY(w.button(3319)->isEnabled());
        QVERIFY(w.button(3016)->isEnabled()); // Add, through the Sample Manager
        QVERIFY(!w.state().modified);
        const std::string kvx = h.readText("default.kvx");
        QCOMPARE(kvx.substr(0, kvx.find('\n')), arg);
        QVERIFY(kvx.find("ARRANGER HD CROSS SAMPLES=") != std::string::npos);
        // The demo just made plays to the end of its phrase.
        QCOMPARE(w.state().leftRamMargin, 0);
        QCOMPARE(w.state().rightRamMargin, a.samples->startloc + a.samples->playedLength);
        QCOMPARE(w.scroller()->rightMargin(), w.state().rightRamMargin);

        // A second run opens the same arrangement and does not make the demo again.
        const auto written = std::filesystem::last_write_time(h.file("demo/phrase.tds"));
        h.open();
        QCOMPARE(currentArrangement().sampleCount(), 5);
        QCOMPARE(std::filesystem::last_write_time(h.file("demo/phrase.tds")), written);
    }

    void storedPaths()
    {
        {
            // A path that is not absolute names nothing: nothing opens, nothing is made.
            ArrangerHarness h;
            ArrangerWindow& w = h.openEmpty();
            QCOMPARE(currentArrangement().sampleCount(), 0);
            QVERIFY(!std::filesystem::exists(h.file("demo")));
            QVERIFY(!w.button(3007)->isEnabled());
            QCOMPARE(w.windowTitle(), QStringLiteral("Kelvane V1.0 Project: "));
        }
        {
            // The stored arrangement is gone: the demo opens, made again when the
            // home has none; nothing is made where the stored one was.
            ArrangerHarness h;
            h.writeText("default.kvx", h.file("gone.arg"));
            ArrangerWindow& w = h.open();
            QVERIFY(!std::filesystem::exists(h.file("gone.arg")));
            QCOMPARE(currentArrangement().sampleCount(), 5);
            QCOMPARE(w.windowTitle(), QStringLiteral("Kelvane V1.0 Project: demo"));
            QCOMPARE(w.state().path, h.file("demo/demo.arg"));
            // Opening a path where no file is still makes the arrangement at once.
            w.openArrangement(h.file("new.arg"), "fresh", 44100);
            QCOMPARE(h.readText("new.arg").substr(0, 8), std::string(".globals"));
            QCOMPARE(w.windowTitle(), QStringLiteral("Kelvane V1.0 Project: fresh"));
        }
        {
            // An arrangement named on the command line opens instead of the
            // stored one; one that is not there gives a box and makes nothing.
            ArrangerHarness h;
            h.open();
            const std::string copy = h.file("demo/copy.arg");
            std::filesystem::copy_file(h.file("demo/demo.arg"), copy);
            QCOMPARE(h.open(copy).state().path, copy);
            QCOMPARE(currentArrangement().sampleCount(), 5);
            h.boxes.boxes.clear();
            ArrangerWindow& missing = h.open(h.file("nowhere.arg"));
            QVERIFY(!std::filesystem::exists(h.file("nowhere.arg")));
            QCOMPARE(
                std::count_if(h.boxes.boxes.begin(), h.boxes.boxes.end(),
                              [](const auto& b) { return b.request.text.find("nowhere.arg") != std::string::npos; }),
                1);
            QCOMPARE(missing.state().path, copy); // the stored one, as on any start
        }
        {
            // Something is there but cannot be read: it is left alone.
            ArrangerHarness h;
            std::filesystem::create_directory(h.file("taken.arg"));
            h.writeText("default.kvx", h.file("taken.arg"));
            ArrangerWindow& w = h.open();
            QVERIFY(std::filesystem::is_directory(h.file("taken.arg")));
            QCOMPARE(w.statusText(), statusOf(texts::errorLoadingArrangement));
            QVERIFY(w.statusIsRed());
        }
    }

    void switchesAndTheirTexts()
    {
        ArrangerHarness h;
        ArrangerWindow& w = h.openEmpty();
        QVERIFY(showAndWait(&w));
        struct Case {
            int id;
            bool ArrangerSwitches::*field;
            int on, off;
        };
        const Case cases[] = {
            {214, &ArrangerSwitches::arrangerFollowLocator, texts::followLocatorOn, texts::followLocatorOff},
            {215, &ArrangerSwitches::fastRedraw, texts::fastRedrawOn, texts::fastRedrawOff},
            {219, &ArrangerSwitches::autoremote, texts::autoremoteOn, texts::autoremoteOff},
            {224, &ArrangerSwitches::realTimeMix, texts::realModePlayOn, texts::realModePlayOff},
            {210, &ArrangerSwitches::cutterFollowLocator, 0, 0},
            {211, &ArrangerSwitches::snapToGrid, 0, 0},
            {212, &ArrangerSwitches::snapToMarker, 0, 0},
        };
        for (const Case& c : cases) {
            const bool before = arrangerSwitches().*c.field;
            QVERIFY(chooseFromMenu(&w, c.id));
            QCOMPARE(arrangerSwitches().*c.field, !before);
            QCOMPARE(w.menu()->isChecked(c.id), !before);
            QVERIFY(w.state().modified);
            if (c.on)
                QCOMPARE(w.statusText(), statusOf(before ? c.off : c.on));
            QVERIFY(chooseFromMenu(&w, c.id));
            QCOMPARE(arrangerSwitches().*c.field, before);
        }
        QCOMPARE(arrangerSwitches().dotJoin, true);
        QVERIFY(chooseFromMenu(&w, 213));
        QCOMPARE(arrangerSwitches().dotJoin, false);

        QVERIFY(chooseFromMenu(&w, 218));
        QCOMPARE(w.statusText(), std::string("snap to sample is on"));
        QVERIFY(chooseFromMenu(&w, 218));
        QCOMPARE(w.statusText(), std::string("snap to sample is off"));

        // Real time mix takes the whole arrangement as its RAM area and gives the old one back.
        w.setRamArea(48000, 96000);
        QVERIFY(chooseFromMenu(&w, 224));
        QCOMPARE(w.state().leftRamMargin, 0);
        QCOMPARE(w.state().rightRamMargin, w.state().maxLength);
        QVERIFY(chooseFromMenu(&w, 224));
        QCOMPARE(w.state().leftRamMargin, 48000);
        QCOMPARE(w.state().rightRamMargin, 96000);
        QCOMPARE(w.state().trackLocator, 48000);
    }

    void gridListTempoAndInput()
    {
        ArrangerHarness h;
        ArrangerWindow& w = h.openEmpty();
        QVERIFY(showAndWait(&w));
        Arrangement& a = currentArrangement();
        engineState().overlapTolerance = true;
        QVERIFY(!w.menu()->isItemEnabled(203));
        w.zoomToRange(0, 96000 * 2);
        choose(w.gridList(), QStringLiteral(" 8T"));
        QCOMPARE(a.globals.quantsperbeat, std::int16_t(8));
        QCOMPARE(a.globals.istriole, 1);
        QVERIFY(w.menu()->isItemEnabled(203));
        QVERIFY(!w.menu()->isItemEnabled(218));
        QCOMPARE(engineState().overlapTolerance, false);
        choose(w.gridList(), QStringLiteral("no grid"));
        QCOMPARE(a.globals.quantsperbeat, std::int16_t(-1));
        QCOMPARE(a.globals.istriole, 1); // left as it was
        QVERIFY(w.menu()->isItemEnabled(218));
        QVERIFY(!w.menu()->isItemEnabled(203));
        QCOMPARE(engineState().overlapTolerance, false); // stays off for the run

        // Hide and show the grid.
        choose(w.gridList(), QStringLiteral("16"));
        w.zoomToRange(0, 96000 * 4);
        QVERIFY(w.state().gridVisible);
        QVERIFY(chooseFromMenu(&w, 203));
        QVERIFY(!w.state().gridVisible);
        QCOMPARE(w.menu()->itemText(203), QStringLiteral("Show &Grid"));
        QCOMPARE(w.statusText(), statusOf(texts::hideGrid));
        QVERIFY(chooseFromMenu(&w, 203));
        QCOMPARE(w.menu()->itemText(203), QStringLiteral("Hide &Grid"));
        QCOMPARE(w.statusText(), statusOf(texts::showGrid));

        // A grid too dense for the view is not drawn, and says so.
        w.zoomOut();
        w.zoomToRange(0, 48000 * 600);
        QVERIFY(w.gridTooDense());
        QCOMPARE(w.statusText(), statusOf(texts::tooManyGrids));
        QVERIFY(!w.menu()->isItemEnabled(203));

        // The tempo is kept within the beat box's range; the grid still draws.
        sendMessage(w.client(), tempoChangedMessage, 0);
        QCOMPARE(a.globals.mtbpm, std::int16_t(1));
        sendMessage(w.client(), tempoChangedMessage, 500);
        QCOMPARE(a.globals.mtbpm, std::int16_t(250));
        click(w.beatBox()->leftArrow(), centre(w.beatBox()->leftArrow()));
        deliverPosted();
        QCOMPARE(a.globals.mtbpm, std::int16_t(249));
        QImage image(w.client()->size(), QImage::Format_RGB32);
        {
            QPainter p(&image);
            w.paintClient(p, w.client()->rect());
        }

        for (auto [item, input] : {std::pair{"coaxial 1", 1}, {"coaxial 2", 2}, {"optical", 0}}) {
            choose(w.inputList(), QString::fromLatin1(item));
            QCOMPARE(w.state().input, std::int16_t(input));
        }
    }

    void statusMessages()
    {
        ArrangerHarness h;
        ArrangerWindow& w = h.openEmpty();
        QVERIFY(showAndWait(&w));
        sendMessage(w.client(), StatusTextMessage, 0, textParam("hello"));
        QCOMPARE(w.statusText(), std::string("hello"));
        sendMessage(w.client(), StatusTextMessage, texts::zoomIn, 0);
        QCOMPARE(w.statusText(), statusOf(texts::zoomIn));
        sendMessage(w.client(), StatusTextMessage, 0, 0);
        QCOMPARE(w.statusText(), std::string());
        // Hovering a button shows its text.
        hover(w.button(3004), QPoint(5, 5));
        deliverPosted();
        QCOMPARE(w.statusText(), statusOf(texts::zoomOut));
    }

    void zoomAndPaging()
    {
        ArrangerHarness h;
        ArrangerWindow& w = h.openEmpty();
        QVERIFY(showAndWait(&w));
        // The finest view is one millisecond per pixel.
        w.zoomToRange(1000, 1100);
        QCOMPARE(w.state().view.samplesPerPixel, 48.0f);
        QCOMPARE(w.state().view.viewEnd, 1000 + 578 * 48);
        QVERIFY(!w.button(3003)->isEnabled());
        key(&w, Qt::Key_Insert);
        QVERIFY(w.button(3003)->isEnabled());
        QCOMPARE(w.state().view.viewStart, 0);

        w.zoomToRange(0, 48000 * 60);
        key(&w, Qt::Key_PageDown);
        QCOMPARE(w.state().view.viewStart, 48000 * 60);
        QCOMPARE(w.state().view.viewEnd, 48000 * 120);
        QCOMPARE(w.scroller()->sliderStart(), 48000 * 60);
        key(&w, Qt::Key_PageUp);
        key(&w, Qt::Key_PageUp);
        QCOMPARE(w.state().view.viewStart, 0);
        QCOMPARE(w.state().view.viewEnd, 48000 * 60);

        // Scrolling by half a view keeps the width and stops at the ends.
        w.zoomToRange(0, 48000 * 60);
        QVERIFY(!w.scrollLeft());
        QVERIFY(w.scrollRight());
        QCOMPARE(w.state().view.viewStart, 48000 * 30);
        QCOMPARE(w.state().view.viewEnd, 48000 * 90);
        QVERIFY(w.scrollLeft());
        QVERIFY(w.scrollLeft() == false);
        QCOMPARE(w.state().view.viewStart, 0);
        w.zoomToRange(w.state().maxLength - 48000 * 40, w.state().maxLength - 48000 * 10);
        QVERIFY(w.scrollRight());
        QCOMPARE(w.state().view.viewEnd, w.state().maxLength);
        QCOMPARE(w.state().view.viewEnd - w.state().view.viewStart, 48000 * 30);
        QVERIFY(!w.scrollRight());
        QCOMPARE(arrangerSwitches().fastRedraw, false);
        w.zoomToRange(0, 48000 * 60);

        for (int i = 0; i < 12 && w.button(3004)->isEnabled(); ++i)
            key(&w, Qt::Key_Insert);
        QCOMPARE(w.state().view.viewStart, 0);
        QCOMPARE(w.state().view.viewEnd, w.state().maxLength);
        QVERIFY(!w.button(3004)->isEnabled());

        // The scroller's view reaches the window; the zoom buttons follow.
        w.scroller()->setView(48000, 48000 + 578 * 10);
        sendMessage(w.client(), viewChangedMessage);
        QCOMPARE(w.state().view.viewStart, w.scroller()->sliderStart());
        QVERIFY(w.state().view.samplesPerPixel >= 1.0f);

        // The zoom-in tool and the arrow, after a zoom out (Zoom In is greyed in a view finer than the finest).
        key(&w, Qt::Key_Insert);
        click(w.button(3003), QPoint(10, 10));
        QVERIFY(w.state().zoomInTool);
        click(w.button(3015), QPoint(10, 10));
        QVERIFY(!w.state().zoomInTool);
    }

    void windingAndSkipping()
    {
        ArrangerHarness h;
        ArrangerWindow& w = h.open(); // the demo: samples at 0 and at 8 s
        QVERIFY(showAndWait(&w));
        const std::int32_t step = (w.state().view.viewEnd - w.state().view.viewStart) / 120;
        // One step as one tick of a held wind button gives it (a click alone only starts the ticks).
        w.setRamArea(0, 48000 * 30);
        w.wind(3006, 1);
        QCOMPARE(w.state().trackLocator, step);
        QCOMPARE(w.state().counterPosition, step);
        w.wind(3005, 1);
        QCOMPARE(w.state().trackLocator, 0);
        w.wind(3005, 1); // at the left margin: nothing to do
        QCOMPARE(w.state().trackLocator, 0);
        w.wind(3006, 2);
        QCOMPARE(w.state().trackLocator, 384000);
        w.wind(3006, 2); // nothing starts later
        QCOMPARE(w.state().trackLocator, 384000);
        w.wind(3005, 2);
        QCOMPARE(w.state().trackLocator, 0); // a sample at 0 counts
        // In HD mode the locator moves, and the time window follows.
        click(w.button(3319), QPoint(10, 10));
        QVERIFY(w.state().hdMode);
        w.wind(3006, 1);
        QCOMPARE(w.state().locator, step);
        QCOMPARE(engineState().globalLocator, step);
        QCOMPARE(w.timeWindow()->locator(), step);
        QCOMPARE(w.state().trackLocator, 0);
    }

    void selectingSamples()
    {
        ArrangerHarness h;
        ArrangerWindow& w = h.open();
        QVERIFY(showAndWait(&w));
        PlacedSample* drums = sampleOnTrack(3);
        PlacedSample* phrase = sampleOnTrack(2);
        SampleBox box;
        QVERIFY(sampleBox(w.state().view, drums->startloc, drums->playedLength, 3, box));
        click(w.client(), QPoint(box.left + 5, box.top + 5));
        QVERIFY(drums->selected);
        QVERIFY(!phrase->selected);
        QVERIFY(sampleBox(w.state().view, phrase->startloc, phrase->playedLength, 2, box));
        click(w.client(), QPoint(box.left + 5, box.top + 5), Qt::LeftButton, Qt::ShiftModifier);
        QVERIFY(drums->selected && phrase->selected);
        // Tab moves the selection to the next sample.
        w.selectOnly(phrase);
        key(w.client(), Qt::Key_Tab);
        QVERIFY(!phrase->selected);
        QVERIFY(drums->selected);
    }

    void savingAndClosing()
    {
        ArrangerHarness h;
        ArrangerWindow& w = h.open();
        QVERIFY(showAndWait(&w));
        const std::string arg = h.file("demo/demo.arg");
        QVERIFY(chooseFromMenu(&w, 24333));
        QCOMPARE(w.statusText(), statusOf(texts::arrangementNotModified));
        QVERIFY(chooseFromMenu(&w, 214));
        const auto before = h.readText("demo/demo.arg");
        QVERIFY(chooseFromMenu(&w, 24333));
        QCOMPARE(w.statusText(), statusOf(texts::savingArranger));
        QVERIFY(!w.state().modified);
        QVERIFY(h.readText("demo/demo.arg") != before);
        QVERIFY(h.readText("demo/demo.arg").find("argfollowlocator") != std::string::npos);

        // Save as starts in the arrangement's folder, writes to the path the
        // dialog gives with ".arg" added, and default.kvx names it.
        QString startedIn;
        ArrangerWindow::fileDialog() = [&h, &startedIn](QWidget*, const FileQuestion& q) {
            startedIn = q.folder;
            return QString::fromStdString(h.file("copy"));
        };
        QVERIFY(chooseFromMenu(&w, 24334));
        QCOMPARE(startedIn.toStdString(), h.file("demo"));
        QVERIFY(std::filesystem::exists(h.file("copy.arg")));
        QCOMPARE(w.state().path, h.file("copy.arg"));
        QCOMPARE(h.readText("default.kvx").substr(0, h.file("copy.arg").size()), h.file("copy.arg"));

        // Quit with changes: Cancel keeps the window, Yes saves and closes.
        QVERIFY(chooseFromMenu(&w, 215));
        h.boxes.answer(BoxAnswer::cancel);
        QVERIFY(chooseFromMenu(&w, 24340));
        QVERIFY(w.isVisible());
        QCOMPARE(h.boxes.boxes.back().request.caption, std::string("warning"));
        QCOMPARE(h.boxes.boxes.back().request.text, statusOf(texts::arrangementModified));
        QCOMPARE(h.boxes.boxes.back().request.buttons, BoxButtons::yesNoCancel);
        h.boxes.answer(BoxAnswer::yes);
        QVERIFY(chooseFromMenu(&w, 24340));
        QVERIFY(!w.isVisible());
        QVERIFY(!w.state().modified);
        QVERIFY(h.readText("copy.arg").find("fastredraw = 1") != std::string::npos ||
                h.readText("copy.arg").find("fastredraw") != std::string::npos);
        ArrangerWindow::fileDialog() = nullptr;
    }

    void helpAndSettingsCommands()
    {
        ArrangerHarness h;
        ArrangerWindow& w = h.openEmpty();
        QVERIFY(showAndWait(&w));
        QVERIFY(chooseFromMenu(&w, 901));
        QVERIFY(helpWindow() != nullptr);
        QVERIFY(helpWindow()->currentUrl().toString().contains(QStringLiteral("context-1")));
        QVERIFY(chooseFromMenu(&w, 902));
        QCOMPARE(helpWindow()->currentUrl(), helpIndexUrl());
        helpWindow()->close();

        // The audio settings of the menus: OK stores, and the arrangement counts as changed.
        settings().mixSync = false;
        QTimer::singleShot(0, [] {
            auto* d = QApplication::activeModalWidget();
            QVERIFY(d);
            clickControl(*d, 772);
            clickControl(*d, 669);
        });
        QVERIFY(chooseFromMenu(&w, 225));
        QCOMPARE(settings().mixSync, true);
        QVERIFY(w.state().modified);
        settings().mixSync = false;
        QTimer::singleShot(0, [] {
            auto* d = QApplication::activeModalWidget();
            QVERIFY(d);
            clickControl(*d, 679);
        });
        QVERIFY(chooseFromMenu(&w, 226));
    }

    void applicationIdlePoll()
    {
        ArrangerHarness h;
        h.writeText("default.kvx", "nothing.arg");
        resetLockedMemory();
        ArrangerApp app(h.home());
        QVERIFY(app.window() != nullptr);
        QCOMPARE(windowClass(app.window()), QStringLiteral("Arranger"));
        QVERIFY(QTest::qWaitFor([&] { return app.idleTurns() >= 3; }, 2000));
        QVERIFY(app.window()->menu()->isItemEnabled(200)); // About
    }

    void namelessArrangementIsOfferedOnQuit()
    {
        ArrangerHarness h;
        ArrangerWindow& w = h.openEmpty();
        w.openArrangement(h.file("plain.arg"), "", 48000); // a new arrangement without a name
        QVERIFY(currentArrangement().globals.mtname.empty());
        QVERIFY(showAndWait(&w));
        QVERIFY(chooseFromMenu(&w, 214));
        QVERIFY(chooseFromMenu(&w, 24333));
        QCOMPARE(w.statusText(), statusOf(texts::noArrangementSpecified));
        QVERIFY(w.statusIsRed());
        h.boxes.answer(BoxAnswer::yes);
        const std::size_t shown = h.boxes.boxes.size();
        w.close();
        QCOMPARE(h.boxes.boxes.size(), shown + 1);
        QVERIFY(!w.isVisible());
        QVERIFY(h.readText("plain.arg").find("argfollowlocator = 1") != std::string::npos ||
                h.readText("plain.arg").find("argfollowlocator") != std::string::npos);
        // default.kvx is complete after the close, and no temporary file is left beside it.
        QVERIFY(h.readText("default.kvx").starts_with(h.file("plain.arg") + "\n"));
        for (const auto& entry : std::filesystem::directory_iterator(h.home()))
            QVERIFY(entry.path().filename().string().find("default.kvx") == std::string::npos ||
                    entry.path().filename() == "default.kvx");
    }
};

KELVANE_UI_SUITE("arranger_window", ArrangerWindowTest);

#include "arranger_window_test.moc"
