// Pictures of the Cutter on the demo phrase, written to
// <build>/screenshots/ for a person to look at: as it opens, zoomed in with
// a block selected, with a grid, blocks, a loop and a marker, with the
// volume window, in loop mode, and each of its dialogs (the recording one
// comes from the recording suite).

#include "tests/ui/cutter_harness.h"

#include "cutter/level_scale.h"
#include "cutter/volume_display.h"
#include "script/cut_edit.h"

#include <QImage>

using namespace kelvane;
using namespace kelvane::test;

class CutterScreenshotsTest : public QObject {
    Q_OBJECT
private slots:
    void cutterPictures()
    {
        CutterHarness h;
        QVERIFY(h.phrase);
        CutterWindow* c = h.openPhrase();
        QVERIFY(c);
        SampleDisplay* d = c->display();
        d->setLocator(48000);
        QVERIFY(!saveScreenshot(c, QStringLiteral("cutter_normal")).isEmpty());

        // Zoomed on the second beat, a block selected over part of it.
        d->setView(24000, 48000);
        d->setSelection(30000, 36000);
        d->setLocator(27000);
        QVERIFY(!saveScreenshot(c, QStringLiteral("cutter_zoomed")).isEmpty());
        d->clearSelection();

        // The arrangement's grid over one bar, with a block, a loop and a marker.
        currentArrangement().globals.quantsperbeat = 4;
        c->sample().positions.add("hit", 60000);
        makeBlock(c->sample(), 10000, 20000, "intro");
        makeLoop(c->sample(), 30000, 40000, 3);
        refreshMarkers(c->sample());
        c->sample().sampleInfo.quantloc = 48000;
        d->setView(0, 120000);
        QVERIFY(!saveScreenshot(c, QStringLiteral("cutter_grid_and_blocks")).isEmpty());
        currentArrangement().globals.quantsperbeat = -1;

        d->setView(0, h.phrase->playedLength);
        clickButton(c, 321);
        QVERIFY(c->volumeWindow());
        QVERIFY(!saveScreenshot(c, QStringLiteral("cutter_volume")).isEmpty());
        clickButton(c, 321);

        clickButton(c, 301);
        QCOMPARE(c->state(), int(CutterLoopIdle));
        d->setView(24000, 24400);
        d->redraw();
        QVERIFY(!saveScreenshot(c, QStringLiteral("cutter_loop_mode")).isEmpty());
        clickButton(c, 301);

        // The dialogs.
        d->setView(0, 96000);
        d->setSelection(12000, 36000);
        d->openBlockDialog();
        QVERIFY(d->blockDialog());
        (void)QTest::qWaitForWindowExposed(d->blockDialog());
        QVERIFY(!saveScreenshot(d->blockDialog(), QStringLiteral("cutter_block_dialog")).isEmpty());
        d->blockDialog()->close();
        d->newMarkerAt(60000);
        QVERIFY(d->markerDialog());
        (void)QTest::qWaitForWindowExposed(d->markerDialog());
        QVERIFY(!saveScreenshot(d->markerDialog(), QStringLiteral("cutter_marker_dialog")).isEmpty());
        d->markerDialog()->close();
        clickButton(c, 300);
        QWidget* chooser = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("MARKER_DLG") && w->isVisible())
                chooser = w;
        QVERIFY(chooser);
        (void)QTest::qWaitForWindowExposed(chooser);
        QVERIFY(!saveScreenshot(chooser, QStringLiteral("cutter_flag_chooser")).isEmpty());
        chooser->close();
    }
};

KELVANE_UI_SUITE("cutter_screenshots", CutterScreenshotsTest);

#include "cutter_screenshots_test.moc"
