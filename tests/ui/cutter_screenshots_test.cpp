// Pictures of the Cutter on the demo phrase, written to
// <build>/screenshots/ for a person to look at: as it opens, zoomed in with
// a block selected, with the volume window, in loop mode, while recording,
// and each of its dialogs.

#include "tests/ui/cutter_harness.h"

#include "cutter/level_scale.h"
#include "cutter/volume_display.h"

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

        d->setView(0, h.phrase->playedLength);
        c->command(321);
        QVERIFY(c->volumeWindow());
        QVERIFY(!saveScreenshot(c, QStringLiteral("cutter_volume")).isEmpty());
        c->command(321);

        c->command(301);
        QCOMPARE(c->state(), int(CutterLoopIdle));
        d->setView(24000, 24400);
        d->redraw();
        QVERIFY(!saveScreenshot(c, QStringLiteral("cutter_loop_mode")).isEmpty());
        c->command(301);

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
        c->command(300);
        QWidget* chooser = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("MARKER_DLG") && w->isVisible())
                chooser = w;
        QVERIFY(chooser);
        (void)QTest::qWaitForWindowExposed(chooser);
        QVERIFY(!saveScreenshot(chooser, QStringLiteral("cutter_flag_chooser")).isEmpty());
        chooser->close();

        // The record information panel, as the recorder fills it.
        d->showRecordPanel();
        d->updateRecordPanel(20000, 30500, 48000 * 75, 48000 * 12);
        QVERIFY(!saveScreenshot(d, QStringLiteral("cutter_record_panel_idle")).isEmpty());
    }
};

KELVANE_UI_SUITE("cutter_screenshots", CutterScreenshotsTest);

#include "cutter_screenshots_test.moc"
