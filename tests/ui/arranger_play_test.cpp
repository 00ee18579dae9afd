// Play, Stop and the winding buttons of the main window against the file
// card in lock-step: the locators move while the players report, out.wav
// holds what was played, Stop ends a play, and closing the window while a
// player runs stops it first and closes once it has returned.

#include "tests/ui/arranger_harness.h"
#include "tests/ui/ui_test_support.h"

#include "arrangement/engine_globals.h"
#include "controls/time_scroller.h"
#include "controls/time_window.h"
#include "platform/qt/menus.h"
#include "platform/qt/pointer_clip.h"

#include <QApplication>

#include <QTest>
#include <QTimer>

#include <cstring>
#include <filesystem>
#include <fstream>

using namespace kelvane;
using namespace kelvane::test;

namespace {

struct OutWave {
    std::size_t frames = 0;
    std::size_t loudFrames = 0;
    int peak = 0;
};

OutWave readOut(const std::string& path)
{
    OutWave w;
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < 44)
        return w;
    w.frames = (bytes.size() - 44) / 4;
    for (std::size_t i = 0; i < w.frames * 2; ++i) {
        std::int16_t v;
        std::memcpy(&v, bytes.data() + 44 + i * 2, 2);
        w.peak = std::max(w.peak, std::abs(int(v)));
        if (i % 2 == 0 && std::abs(int(v)) > 300)
            ++w.loudFrames;
    }
    return w;
}

// Clicks a button of the window through the window system, as a person does:
// the event goes to the window, and Qt hands it to whatever is under the
// pointer (or to a grab).
void clickButton(ArrangerWindow& w, int id, Qt::MouseButton mouse = Qt::LeftButton)
{
    click(w.button(id), QPoint(10, 10), mouse);
}

// Presses Play and waits until the play it started has ended.
bool playToEnd(ArrangerWindow& w)
{
    const int before = w.playsFinished();
    clickButton(w, 3007);
    return QTest::qWaitFor([&] { return w.playsFinished() > before; }, 120000);
}

} // namespace

class ArrangerPlayTest : public QObject {
    Q_OBJECT
private slots:
    void playTheRamAreaToItsEnd()
    {
        QTemporaryDir cardDir;
        ArrangerHarness h("file:" + cardDir.path().toStdString() + ",clock=step");
        ArrangerWindow& w = h.open();
        w.setRamArea(0, 96000);
        w.show();
        QVERIFY(showAndWait(&w));
        std::vector<std::int32_t> seen;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (w.state().playing)
                seen.push_back(w.state().trackLocator);
        });
        probe.start(0);
        QVERIFY(playToEnd(w));
        probe.stop();
        QCOMPARE(w.lastPlayResult(), 0);
        QVERIFY(!w.state().playing);
        QVERIFY(!w.button(3007)->isPressed());
        QVERIFY(w.state().trackLocator > 48000);
        QCOMPARE(w.scroller()->trackLocator(), w.state().trackLocator);
        QVERIFY(std::adjacent_find(seen.begin(), seen.end(), std::greater<>()) == seen.end());
        QVERIFY(seen.size() >= 2 && seen.front() < seen.back());
        std::string error;
        selectCard("null", &error); // completes out.wav
        const OutWave out = readOut(cardDir.path().toStdString() + "/out.wav");
        QVERIFY2(out.frames >= 96000, qPrintable(QString::number(out.frames)));
        QVERIFY(out.loudFrames > 20000); // the phrase, not silence
        QVERIFY(out.peak > 3000);
    }

    void stopEndsThePlayAndHdModeMovesTheLocator()
    {
        QTemporaryDir cardDir;
        ArrangerHarness h("file:" + cardDir.path().toStdString() + ",clock=step");
        ArrangerWindow& w = h.open();
        w.setRamArea(0, 48000 * 20);
        w.show();
        QVERIFY(showAndWait(&w));
        int ticks = 0;
        QTimer stopper;
        QObject::connect(&stopper, &QTimer::timeout, [&] {
            if (w.state().playing && w.state().trackLocator > 24000 && ++ticks == 1)
                clickButton(w, 3008);
        });
        stopper.start(0);
        QVERIFY(playToEnd(w));
        stopper.stop();
        QCOMPARE(w.lastPlayResult(), -12);
        QVERIFY(!w.state().playing);
        QVERIFY(w.state().trackLocator < 48000 * 30);

        // The HD track: the locator moves, the time window and the scroller follow it.
        clickButton(w, 3319);
        QVERIFY(w.state().hdMode);
        ticks = 0;
        QTimer hdStopper;
        QObject::connect(&hdStopper, &QTimer::timeout, [&] {
            if (w.state().playing && w.state().locator > 48000 && ++ticks == 1)
                clickButton(w, 3008);
        });
        hdStopper.start(0);
        QVERIFY(playToEnd(w));
        hdStopper.stop();
        QCOMPARE(w.lastPlayResult(), -12);
        QVERIFY(w.state().locator > 48000);
        QCOMPARE(engineState().globalLocator, w.state().locator);
        QCOMPARE(w.timeWindow()->locator(), w.state().locator);
        QCOMPARE(w.scroller()->locator(), w.state().locator);

        // Winding with the buttons: a left press steps, a right press skips to a start.
        const std::int32_t at = w.state().locator;
        press(w.button(3005), QPoint(10, 10), Qt::RightButton);
        release(w.button(3005), QPoint(10, 10), Qt::RightButton);
        QCOMPARE(w.state().locator, 0);
        QVERIFY(at > 0);
        press(w.button(3006), QPoint(10, 10));
        QTRY_VERIFY(w.state().locator > 0); // the button repeats while held
        release(w.button(3006), QPoint(10, 10));
        QCOMPARE(w.state().locator % ((w.state().view.viewEnd - w.state().view.viewStart) / 120), 0);
    }

    void duringAPlayOnlyTheTransportActsThroughTheWindow()
    {
        QTemporaryDir cardDir;
        ArrangerHarness h("file:" + cardDir.path().toStdString() + ",clock=step");
        ArrangerWindow& w = h.open();
        w.setRamArea(0, 48000 * 20);
        w.show();
        QVERIFY(showAndWait(&w));
        int saveAsAsked = 0;
        ArrangerWindow::fileDialog() = [&](QWidget*, const FileQuestion&) {
            ++saveAsAsked;
            return QString();
        };
        const ViewRange view = w.state().view;
        bool tried = false;
        bool stopClicked = false;
        bool popupOpened = false;
        QTimer during;
        QObject::connect(&during, &QTimer::timeout, [&] {
            if (!w.state().playing || w.state().trackLocator <= 24000)
                return;
            if (!tried) {
                tried = true;
                // Play again, the HD button, the menu bar, the menu's key and
                // the view keys: none of them acts while the player runs.
                clickButton(w, 3007);
                clickButton(w, 3319);
                click(&w, QPoint(15, w.menu()->height() / 2));
                key(&w, Qt::Key_F, Qt::AltModifier);
                popupOpened = QApplication::activePopupWidget() != nullptr;
                if (QWidget* popup = QApplication::activePopupWidget())
                    popup->close();
                // No control gives Save as while playing (the menu bar is greyed): the window still refuses it.
                w.command(24334);
                key(&w, Qt::Key_PageDown);
                key(&w, Qt::Key_B, Qt::ControlModifier);
                return;
            }
            if (!stopClicked) {
                stopClicked = true;
                clickButton(w, 3008);
            }
        });
        during.start(0);
        const int before = w.playsFinished();
        clickButton(w, 3007);
        QVERIFY(QTest::qWaitFor([&] { return w.playsFinished() > before; }, 120000));
        during.stop();
        ArrangerWindow::fileDialog() = nullptr;
        QVERIFY(tried && stopClicked);
        QCOMPARE(w.playsFinished(), before + 1);
        QCOMPARE(w.lastPlayResult(), -12); // ended by Stop, not by the end of the area
        QVERIFY(w.state().trackLocator < 48000 * 19);
        QVERIFY(!popupOpened);
        QCOMPARE(saveAsAsked, 0);
        QVERIFY(!w.state().hdMode);
        QCOMPARE(w.state().view.viewStart, view.viewStart);
        QCOMPARE(arrangerSwitches().realTimeMix, false);
        QVERIFY(!w.button(3007)->isPressed());
        QVERIFY(w.menu()->isEnabled());
        QVERIFY(!isPointerConfined());
        QVERIFY(w.statusText().find("Playing") == std::string::npos);

        // After the play the window answers again: the wind buttons through the window.
        clickButton(w, 3005, Qt::RightButton);
        QCOMPARE(w.state().trackLocator, 0); // back to the phrase's start
        press(w.button(3006), QPoint(10, 10));
        QTRY_VERIFY(w.state().trackLocator > 0);
        release(w.button(3006), QPoint(10, 10));
        QCOMPARE(w.state().trackLocator % ((view.viewEnd - view.viewStart) / 120), 0);
        key(&w, Qt::Key_PageDown);
        QVERIFY(w.state().view.viewStart > view.viewStart);
    }

    void closingWhilePlaying()
    {
        QTemporaryDir cardDir;
        ArrangerHarness h("file:" + cardDir.path().toStdString() + ",clock=step");
        ArrangerWindow& w = h.open();
        w.setRamArea(0, 48000 * 20);
        w.show();
        QVERIFY(showAndWait(&w));
        bool asked = false;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (w.state().playing && w.state().trackLocator > 24000 && !asked) {
                asked = true;
                w.close();
                QVERIFY(w.isVisible()); // not while the player still runs
            }
        });
        closer.start(0);
        QVERIFY(playToEnd(w));
        closer.stop();
        QVERIFY(asked);
        QCOMPARE(w.lastPlayResult(), -12);
        QTRY_VERIFY(!w.isVisible());
        QCOMPARE(currentArrangement().sampleCount(), 5); // nothing was taken from under the player
        for (const auto& box : h.boxes.boxes)            // only the first run's decibel table question
            QVERIFY2(box.request.text.starts_with("dB hashing"), box.request.text.c_str());
    }
};

KELVANE_UI_SUITE("arranger_play", ArrangerPlayTest);

#include "arranger_play_test.moc"
