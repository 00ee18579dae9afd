// Pictures of the main window and of its dialogs, written to
// <build>/screenshots/ for a person to look at: the window empty, with the
// demo, with the demo zoomed in on a grid, and each of the four dialogs.

#include "tests/ui/arranger_harness.h"
#include "tests/ui/ui_test_support.h"

#include "arrangement/qt_audio_settings_dialog.h"
#include "arrangement/qt_overflow_dialog.h"
#include "controls/popup_list.h"
#include "platform/qt/window_messages.h"

#include <QImage>
#include <QTest>

using namespace kelvane;
using namespace kelvane::test;

namespace {

bool notBlank(const QString& path)
{
    const QImage image(path);
    if (image.isNull())
        return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

} // namespace

class ArrangerScreenshotsTest : public QObject {
    Q_OBJECT
private slots:
    void mainWindow()
    {
        {
            ArrangerHarness h;
            ArrangerWindow& w = h.openEmpty();
            QVERIFY(showAndWait(&w));
            QVERIFY(notBlank(saveScreenshot(&w, QStringLiteral("arranger_window_empty"))));
        }
        ArrangerHarness h;
        ArrangerWindow& w = h.open();
        QVERIFY(showAndWait(&w));
        w.setRamArea(0, 48000 * 24);
        w.wind(3006, 1); // two ticks of the held fast-forward button, which a click alone does not give
        w.wind(3006, 1);
        w.showStatusText(std::string("demo arrangement"));
        QVERIFY(notBlank(saveScreenshot(&w, QStringLiteral("arranger_window_demo"))));
        QVERIFY(notBlank(saveScreenshot(&w, QStringLiteral("arranger_window_demo_x2"), 2.0)));
        choose(w.gridList(), QStringLiteral(" 4"));
        if (!w.state().gridVisible)
            QVERIFY(chooseFromMenu(&w, 203));
        w.zoomToRange(0, 48000 * 20);
        QVERIFY(notBlank(saveScreenshot(&w, QStringLiteral("arranger_window_demo_grid"))));
    }

    void dialogs()
    {
        Settings s;
        ArrangerSettingsDialog arr(s);
        QVERIFY(showAndWait(&arr));
        QVERIFY(notBlank(saveScreenshot(&arr, QStringLiteral("dialog_arrsets"))));
        s.cutIgnoreVol = true;
        CutterSettingsDialog cut(s);
        QVERIFY(showAndWait(&cut));
        QVERIFY(notBlank(saveScreenshot(&cut, QStringLiteral("dialog_cutsets"))));
        OverflowDialog overflow({"demo phrase", 2883000, 48000, 0});
        QVERIFY(showAndWait(&overflow));
        QVERIFY(notBlank(saveScreenshot(&overflow, QStringLiteral("dialog_crashdialog"))));
        ChannelDialog channel;
        QVERIFY(showAndWait(&channel));
        QVERIFY(notBlank(saveScreenshot(&channel, QStringLiteral("dialog_leftright"))));
    }
};

KELVANE_UI_SUITE("arranger_screenshots", ArrangerScreenshotsTest);

#include "arranger_screenshots_test.moc"
