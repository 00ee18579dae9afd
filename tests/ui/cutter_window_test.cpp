// The Cutter window on the demo phrase against the file card in lock-step:
// its buttons and keys in each state, the refusals, playing to the end and
// stopping, loop mode with loop and slow play, PAUSE, closing and the
// smallest size.

#include "arranger/cutter_link.h"
#include "tests/ui/cutter_harness.h"

#include "arrangement/engine_globals.h"
#include "card/card.h"
#include "cutter/level_scale.h"
#include "platform/file_io.h"
#include "platform/qt/control_ids.h"
#include "script/cut_edit.h"

#include <QTimer>

#include <cstring>
#include <filesystem>
#include <fstream>

using namespace kelvane;
using namespace kelvane::test;

namespace {

std::size_t outFrames(const std::string& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec || size < 44 ? 0 : (size - 44) / 4;
}

} // namespace

class CutterWindowTest : public QObject {
    Q_OBJECT
private slots:
    void opensAsTheArrangerOpensIt()
    {
        CutterHarness h;
        // A double click on the phrase's box in the Arranger opens its Cutter.
        QWidget* client = h.arranger->client();
        QPoint at;
        for (int x = 60; x < 600 && at.isNull(); x += 4)
            for (int y = 226; y < 384; y += 4)
                if (h.arranger->sampleAt(QPoint(x, y)) == h.phrase) {
                    at = QPoint(x, y);
                    break;
                }
        QVERIFY(!at.isNull());
        dclick(client, at);
        QTRY_VERIFY(h.phrase->cutterWindow);
        auto* c = static_cast<CutterWindow*>(h.phrase->cutterWindow);
        QCOMPARE(c->windowTitle(), QStringLiteral("demo phrase"));
        QCOMPARE(c->state(), int(CutterIdle));
        QCOMPARE(windowClass(c), QStringLiteral("SampleWin"));
        // The clicks that opened it do not reach it.
        deliverPosted();
        QVERIFY(!c->display()->markerDialog());
        QVERIFY(c->sample().positions.list().empty());
        QCOMPARE(cutterEngineState().openCutters, 1);
        QCOMPARE(c->display()->first(), 0);
        QCOMPARE(c->display()->last(), h.phrase->playedLength / 2);
        // A second double click raises the same Cutter.
        dclick(client, at);
        QCOMPARE(static_cast<CutterWindow*>(h.phrase->cutterWindow), c);
        QCOMPARE(openCutterCount(), 1);
        // The Arranger does not close while a Cutter is open.
        QVERIFY(!h.arranger->close());
        QVERIFY(c->close());
        deliverPosted();
        QVERIFY(!h.phrase->cutterWindow);
        QCOMPARE(cutterEngineState().openCutters, 0);
        // Removing a sample closes its Cutter through the Arranger's hook.
        h.openPhrase();
        QVERIFY(h.arranger->closeCutter);
        h.arranger->closeCutter(*h.phrase);
        deliverPosted();
        QCOMPARE(openCutterCount(), 0);
    }

    void theWindowKeepsItsSmallestSize()
    {
        CutterHarness h;
        CutterWindow* c = h.openPhrase();
        c->resize(100, 100);
        QTRY_VERIFY(c->width() >= 299 && c->height() >= 257);
        c->resize(700, 400);
        QTRY_COMPARE(c->display()->geometry(), QRect(43, 33, 700 - 65, 400 - 35));
    }

    void anEmptySampleRefusesWhatNeedsData()
    {
        CutterHarness h;
        auto* empty = new CutterFile(0);
        empty->sampleInfo.name = "new take";
        empty->sampleInfo.path = h.file("take.tds");
        empty->sampleInfo.stereo = 1;
        empty->sampleInfo.rate = 48000;
        empty->sampleInfo.cutterPath = h.file("take.cut");
        noteNewRecording(h.file("take.cut")); // made for a new recording, as Add makes it
        PlacedSample* p = placeSample(currentArrangement(), *empty, 0, 6);
        CutterWindow* c = h.openOn(p);
        QVERIFY(c);
        for (int id : {311, 302, 303, 304, 300, 312, 313, 314, 315, 321}) {
            clickButton(c, id);
            QCOMPARE(c->state(), int(CutterIdle));
            QCOMPARE(c->display()->mouseMode(), int(mouseNone));
            QVERIFY(!c->volumeWindow());
        }
        QCOMPARE(c->commandsFinished(), 0);
        QVERIFY(!c->button(311)->isPressed());
        // Closing a Cutter that recorded nothing takes the placement and its files away.
        QVERIFY(c->close());
        deliverPosted();
        QCOMPARE(currentArrangement().sampleCount(), 5);
        QVERIFY(!std::filesystem::exists(h.file("take.cut")));
    }

    void playPlaysToTheEndAndStopEndsAPlay()
    {
        {
            CutterHarness h;
            CutterWindow* c = h.openPhrase();
            std::vector<std::int32_t> seen;
            QTimer probe;
            QObject::connect(&probe, &QTimer::timeout, [&] {
                if (c->state() == CutterPlaying)
                    seen.push_back(c->display()->locator());
            });
            probe.start(0);
            clickButton(c, 311);
            probe.stop();
            QCOMPARE(c->lastResult(), 0);
            QCOMPARE(c->state(), int(CutterIdle));
            QVERIFY(!c->button(311)->isPressed());
            QVERIFY(seen.size() >= 2 && seen.back() > seen.front());
            std::string error;
            selectCard("null", &error);
            QVERIFY(outFrames(h.card("out.wav")) >= std::size_t(h.phrase->playedLength));
        }

        CutterHarness h2;
        CutterWindow* c2 = h2.openPhrase();
        Probe stopper([&] { return c2->state() == CutterPlaying && c2->display()->locator() > 48000; },
                      [&] { clickButton(c2, 310); });
        clickButton(c2, 311);
        QVERIFY(stopper.done);
        QCOMPARE(c2->lastResult(), -12);
        QCOMPARE(c2->state(), int(CutterIdle));
        QVERIFY(c2->display()->locator() < h2.phrase->playedLength);
        // Closing is refused while it plays.
        Probe closer([&] { return c2->state() == CutterPlaying; },
                     [&] {
                         QVERIFY(!c2->close());
                         QVERIFY(c2->isVisible());
                         clickButton(c2, 310);
                     });
        key(c2->display(), Qt::Key_Return);
        QVERIFY(closer.done);
        QCOMPARE(c2->state(), int(CutterIdle));
    }

    void pauseHoldsThePlayersAndTheRecorder()
    {
        CutterHarness h;
        CutterWindow* c = h.openPhrase();
        clickButton(c, 319);
        QCOMPARE(cutterEngineState().runFlag, false);
        QVERIFY(c->button(319)->isPressed());
        // PLAY waits while PAUSE is down; STOP ends the wait and releases PAUSE.
        Probe stopper([&] { return c->state() == CutterPlaying; }, [&] { clickButton(c, 310); });
        clickButton(c, 311);
        QVERIFY(stopper.done);
        QCOMPARE(cutterEngineState().runFlag, true);
        QVERIFY(!c->button(319)->isPressed());
        clickButton(c, 319);
        clickButton(c, 319);
        QCOMPARE(cutterEngineState().runFlag, true);
    }

    void arrowKeysStepTheLocatorTwicePerPress()
    {
        CutterHarness h;
        CutterWindow* c = h.openPhrase();
        SampleDisplay* d = c->display();
        d->setLocator(48000);
        const double s = d->scale();
        const auto small = static_cast<std::int32_t>(100 / s + 1), large = static_cast<std::int32_t>(300 / s + 1);
        struct Case {
            Qt::Key key;
            Qt::KeyboardModifiers mods;
            std::int32_t delta;
        };
        for (const Case& k : {Case{Qt::Key_Right, {}, 2 * small}, Case{Qt::Key_Left, {}, -2 * small},
                              Case{Qt::Key_Right, Qt::ControlModifier, 2 * large},
                              Case{Qt::Key_Left, Qt::ControlModifier, -2 * large}}) {
            const std::int32_t before = d->locator();
            keyDown(d, k.key, k.mods);
            keyUp(d, k.key, k.mods);
            QCOMPARE(d->locator() - before, k.delta);
        }
        // In loop mode too (Up switches to it, Down back).
        key(d, Qt::Key_Up);
        QCOMPARE(c->state(), int(CutterLoopIdle));
        QCOMPARE(c->button(313)->bitmapName(), QStringLiteral("SFP_BMP"));
        const std::int32_t before = d->locator();
        keyDown(d, Qt::Key_Right);
        keyUp(d, Qt::Key_Right);
        QCOMPARE(d->locator() - before, 2 * static_cast<std::int32_t>(100 / d->scale() + 1));
        key(d, Qt::Key_Up); // not in loop mode
        QCOMPARE(c->state(), int(CutterLoopIdle));
        key(d, Qt::Key_Down);
        QCOMPARE(c->state(), int(CutterIdle));
        QCOMPARE(c->button(313)->bitmapName(), QStringLiteral("F_BMP"));
        // Backward, a step larger than the locator becomes half of it.
        d->setLocator(10);
        keyDown(d, Qt::Key_Left);
        QCOMPARE(d->locator(), 5);
    }

    void loopModePlaysTheSelectionAndSlowPlayRunsWhileHeld()
    {
        CutterHarness h;
        CutterWindow* c = h.openPhrase();
        SampleDisplay* d = c->display();
        d->setView(0, 96000);
        clickButton(c, 301);
        QCOMPARE(c->state(), int(CutterLoopIdle));
        QVERIFY(c->button(301)->isPressed());
        QCOMPARE(c->button(314)->bitmapName(), QStringLiteral("VSBP_BMP"));
        // Zoom out is refused in loop mode.
        clickButton(c, 304);
        QCOMPARE(d->mouseMode(), int(mouseNone));
        d->setSelection(12000, 24000);
        int turns = 0;
        std::int32_t lowest = INT32_MAX, highest = 0;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (c->state() != CutterLoopPlaying)
                return;
            lowest = std::min(lowest, d->locator());
            highest = std::max(highest, d->locator());
            if (++turns == 400)
                clickButton(c, 310);
        });
        watch.start(0);
        clickButton(c, 311);
        watch.stop();
        QCOMPARE(c->state(), int(CutterLoopIdle));
        QVERIFY(!c->button(311)->isPressed());
        QVERIFY2(lowest >= 12000 && highest <= 24000, qPrintable(QStringLiteral("%1 %2").arg(lowest).arg(highest)));
        QVERIFY(highest > lowest);

        // Slow forward play runs while 313 is held and ends on its release.
        d->clearSelection();
        d->setLocator(30000);
        QWidget* slow = c->button(313);
        Probe releaser([&] { return c->state() == CutterLoopPlaying && d->locator() > 30100; },
                       [&] { release(slow, centre(slow)); });
        press(slow, centre(slow));
        QVERIFY(releaser.done);
        QCOMPARE(c->state(), int(CutterLoopIdle));
        QVERIFY(d->locator() > 30000);
        // LOOP in loop mode goes back to the standard buttons.
        clickButton(c, 301);
        QCOMPARE(c->state(), int(CutterIdle));
        QCOMPARE(c->button(312)->bitmapName(), QStringLiteral("FF_BMP"));
    }

    void whatPlayingAndRecordingRefuse()
    {
        CutterHarness h;
        h.input(signal(200000));
        CutterWindow* c = h.openPhrase();
        SampleDisplay* d = c->display();
        // While it plays: REC, PEAK and the transport buttons do nothing; PLAY stays down.
        const std::int32_t logvol = c->sample().sampleInfo.logvol;
        bool checked = false;
        Probe whilePlaying([&] { return c->state() == CutterPlaying && d->locator() > 24000; },
                           [&] {
                               for (int id : {318, 302, 312, 313, 314, 315, 311}) {
                                   clickButton(c, id);
                                   if (c->state() != CutterPlaying)
                                       return;
                               }
                               checked = c->sample().sampleInfo.logvol == logvol && c->button(311)->isPressed();
                               key(d, Qt::Key_Space);
                           });
        clickButton(c, 311);
        QVERIFY(whilePlaying.done && checked);
        QCOMPARE(c->state(), int(CutterIdle));
        // While it records: PLAY is refused and released, LOOP only released, zoom, flag, peak,
        // volume, the transport and save do nothing; Space stops it.
        const std::int32_t frames = c->sample().frames();
        int refused = 0;
        Probe whileRecording([&] { return c->state() == CutterRecording; },
                             [&] {
                                 const std::int32_t before = d->locator();
                                 clickButton(c, 311);
                                 refused += !c->button(311)->isPressed() && c->state() == CutterRecording;
                                 clickButton(c, 301);
                                 refused += !c->button(301)->isPressed() && c->state() == CutterRecording;
                                 for (int id : {303, 304, 300, 302, 321, 312, 315, 316}) {
                                     clickButton(c, id);
                                     refused += c->state() == CutterRecording && !c->volumeWindow() &&
                                         d->mouseMode() == mouseNone && d->locator() == before;
                                 }
                                 key(c->display(), Qt::Key_Space);
                             });
        key(d, Qt::Key_R, Qt::ControlModifier); // Ctrl+R: REC
        QVERIFY(whileRecording.done);
        QCOMPARE(refused, 10);
        QCOMPARE(c->state(), int(CutterIdle));
        // PAUSE was down all along: nothing written, nothing asked.
        QCOMPARE(c->lastResult(), 0);
        QCOMPARE(c->sample().frames(), frames);
    }

    void peakSplitterAndLevelScale()
    {
        CutterHarness h;
        CutterWindow* c = h.openPhrase();
        // PEAK: the loudest point; the locator goes there.
        c->sample().sampleInfo.logvol = 1;
        clickButton(c, 302);
        QVERIFY(c->sample().sampleInfo.logvol > 10000);
        QVERIFY(c->display()->locator() > 0);
        // The splitter between the waveform and the volume window.
        clickButton(c, 321);
        QCOMPARE(c->ratio(), 0.75);
        const int y = static_cast<int>(c->height() * 0.75) + 1;
        press(c, QPoint(200, y));
        QCOMPARE(c->state(), int(CutterSplitterDrag));
        move(c, QPoint(200, c->height() / 2));
        release(c, QPoint(200, c->height() / 2));
        QCOMPARE(c->state(), int(CutterIdle));
        QVERIFY(std::abs(c->ratio() - 0.5) < 0.02);
        press(c, QPoint(200, static_cast<int>(c->height() * c->ratio()) + 1));
        move(c, QPoint(200, 5));
        release(c, QPoint(200, 5));
        QCOMPARE(c->ratio(), 0.3);
        clickButton(c, 321);
        QCOMPARE(c->ratio(), 1.0);
        // The level scale: its box's top edge dragged sets A, never below 500; a double click switches.
        LevelScale* l = c->scaling();
        const int a = l->amplitude();
        press(l, QPoint(10, l->boxTop()));
        move(l, QPoint(10, l->height() / 2 - 1));
        QCOMPARE(l->amplitude(), 500);
        move(l, QPoint(10, l->height() / 4));
        QVERIFY(l->amplitude() > 10000);
        release(l, QPoint(10, l->height() / 4));
        QCOMPARE(l->dragState(), 0);
        const int before = l->amplitude();
        dclick(l, QPoint(10, 5));
        QCOMPARE(l->amplitude(), before == 32767 ? std::max(500, int(c->sample().sampleInfo.maxval)) : 32767);
        QVERIFY(a >= 500);
    }

    void theOverviewStripAndFollowLocator()
    {
        CutterHarness h;
        CutterWindow* c = h.openPhrase();
        SampleDisplay* d = c->display();
        const std::int32_t length = h.phrase->playedLength;
        const std::int32_t step = d->overviewStep();
        const std::int32_t span = d->last() - d->first();
        // The box moved by its middle: the view follows by the overview step per pixel.
        const QRect box = d->overviewBox();
        press(d, QPoint(box.left() + 40, 10));
        move(d, QPoint(box.left() + 90, 10));
        release(d, QPoint(box.left() + 90, 10));
        QCOMPARE(d->first(), 50 * step);
        QCOMPARE(d->last() - d->first(), span);
        // Its right edge dragged: the view ends there.
        const QRect moved = d->overviewBox();
        press(d, QPoint(moved.right(), 10));
        move(d, QPoint(moved.right() + 30, 10));
        release(d, QPoint(moved.right() + 30, 10));
        QCOMPARE(d->last(), (moved.right() + 30) * step);
        // A double click in the box shows everything, a second one the view before.
        const std::int32_t first = d->first(), last = d->last();
        dclick(d, QPoint(d->overviewBox().center().x(), 10));
        QCOMPARE(d->first(), 0);
        QCOMPARE(d->last(), length);
        dclick(d, QPoint(d->overviewBox().center().x(), 10));
        QCOMPARE(d->first(), first);
        QCOMPARE(d->last(), last);
        // Follow Locator: a locator past four fifths of the view moves the view on by three fifths.
        d->setView(0, 100000);
        arrangerSwitches().cutterFollowLocator = true;
        d->setLocator(85000);
        QCOMPARE(d->first(), 60000);
        QCOMPARE(d->last(), 160000);
        arrangerSwitches().cutterFollowLocator = false;
        d->setLocator(150000);
        QCOMPARE(d->first(), 60000);
    }

    void zoomInAndOut()
    {
        CutterHarness h;
        CutterWindow* c = h.openPhrase();
        SampleDisplay* d = c->display();
        const int y = d->lane(0).center().y();
        // Zoom in: the band's edges become the view.
        clickButton(c, 303);
        QCOMPARE(d->mouseMode(), int(mouseZoomIn));
        const std::int32_t a = d->view().toPosition(100), b = d->view().toPosition(300);
        drag(d, QPoint(100, y), QPoint(300, y), Qt::LeftButton);
        QCOMPARE(d->first(), a);
        QCOMPARE(d->last(), b);
        // Zoom out: the whole view fits into the band.
        clickButton(c, 304);
        const std::int32_t span = d->last() - d->first();
        drag(d, QPoint(200, y), QPoint(300, y), Qt::LeftButton);
        QVERIFY(d->last() - d->first() > 4 * span);
        // Zooming in stops at 5 pixels per drawn value.
        clickButton(c, 303);
        d->setView(1000, 1000 + d->width() * 32 / 6);
        const std::int32_t first = d->first(), last = d->last();
        drag(d, QPoint(100, y), QPoint(110, y), Qt::LeftButton);
        QCOMPARE(d->first(), first);
        QCOMPARE(d->last(), last);
        clickButton(c, 320);
        QCOMPARE(d->mouseMode(), int(mouseNone));
    }

    void closingWritesTheCutterFile()
    {
        CutterHarness h;
        CutterWindow* c = h.openPhrase();
        const std::string path = h.phrase->cutter->sampleInfo.cutterPath;
        c->display()->setSelection(1000, 5000);
        BlockDescriptor b = c->display()->block();
        b.name = "intro";
        b.action = blockAction::name;
        c->display()->applyBlockAction(b);
        QVERIFY(c->close());
        std::ifstream in(resolvePath(path));
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        QVERIFY2(text.find("intro") != std::string::npos, text.c_str());
    }
};

KELVANE_UI_SUITE("cutter_window", CutterWindowTest);

#include "cutter_window_test.moc"
