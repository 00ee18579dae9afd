// The audio settings dialogs, the overflow dialog and the channel question:
// what they show on opening, the rules among their check boxes, what OK and
// Cancel leave in the settings, and the answers of their buttons.

#include "tests/ui/ui_test_support.h"

#include "arrangement/engine_globals.h"
#include "arrangement/qt_audio_settings_dialog.h"
#include "arrangement/qt_overflow_dialog.h"
#include "arranger/arranger_ui.h"
#include "cutterengine/cutter_engine.h"
#include "platform/qt/control_ids.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace kelvane;
using namespace kelvane::test;

namespace {

void click(TemplateDialog& d, int id)
{
    auto* b = d.control<QAbstractButton>(id);
    QVERIFY2(b, qPrintable(QStringLiteral("no control %1").arg(id)));
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(4, b->height() / 2));
}

bool enabled(TemplateDialog& d, int id) { return d.control(id) && d.control(id)->isEnabled(); }

// Clicks `id` in the next modal dialog once it is shown.
void clickInNextModal(int id)
{
    QTimer::singleShot(0, [id] {
        if (auto* d = qobject_cast<TemplateDialog*>(QApplication::activeModalWidget()))
            click(*d, id);
    });
}

} // namespace

class ArrangerDialogsTest : public QObject {
    Q_OBJECT
private slots:
    void arrangerSettingsIgnoreVolume()
    {
        Settings s;
        s.hdIgnoreVol = true;
        s.hdCrossSamples = s.hdSmoothCuts = s.hdClipOvers = true;
        s.mixWarnOvers = true;
        s.mixClipOvers = false;
        ArrangerSettingsDialog d(s);
        QCOMPARE(d.windowTitle(), QStringLiteral("Arranger audio settings"));
        QVERIFY(d.isChecked(663));
        for (int id : {660, 661, 662}) {
            QVERIFY(!d.isChecked(id));
            QVERIFY(!enabled(d, id));
        }
        QVERIFY(d.isChecked(666));
        QVERIFY(!d.isChecked(665));
        click(d, 663); // off: the three come back, still unchecked
        for (int id : {660, 661, 662})
            QVERIFY(enabled(d, id));
        click(d, 663);
        QVERIFY(!enabled(d, 660));
        engineState().ramContentsState = ramContentsNone;
        click(d, 669);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(s.hdIgnoreVol, true);
        QCOMPARE(s.hdCrossSamples, false);
        QCOMPARE(s.hdSmoothCuts, false);
        QCOMPARE(s.hdClipOvers, false);
        QCOMPARE(engineState().ramContentsState, ramContentsStale);
    }

    void arrangerSettingsSlowComputerAndCancel()
    {
        Settings s;
        const Settings before = s;
        {
            ArrangerSettingsDialog d(s);
            QVERIFY(d.isChecked(660) && d.isChecked(661) && d.isChecked(662) && !d.isChecked(663));
            click(d, 668);
            QVERIFY(d.isChecked(663));
            QVERIFY(!d.isChecked(660) && !enabled(d, 660));
            click(d, 772);
            click(d, 670);
            QCOMPARE(d.result(), int(QDialog::Rejected));
        }
        QCOMPARE(s.hdIgnoreVol, before.hdIgnoreVol);
        QCOMPARE(s.mixSync, before.mixSync);
        {
            ArrangerSettingsDialog d(s);
            click(d, 771);
            click(d, 666);
            QVERIFY(!d.isChecked(665)); // one of the two radio buttons
            click(d, 669);
        }
        QCOMPARE(s.hdSync, true);
        QCOMPARE(s.mixWarnOvers, true);
        QCOMPARE(s.mixClipOvers, false);
        {
            // The close box is Cancel.
            ArrangerSettingsDialog d(s);
            click(d, 771);
            d.reject();
        }
        QCOMPARE(s.hdSync, true);
    }

    void cutterSettings()
    {
        Settings s;
        s.cutIgnoreVol = true;
        s.peakSearch = 0;
        s.loopWarnOvers = true;
        s.loopClipOvers = false;
        {
            CutterSettingsDialog d(s);
            QCOMPARE(d.windowTitle(), QStringLiteral("Cutter audio settings"));
            QVERIFY(d.isChecked(673) && d.isChecked(683) && !d.isChecked(681));
            QVERIFY(!enabled(d, 670) && !enabled(d, 680));
            QVERIFY(d.isChecked(675));
            click(d, 673);
            QVERIFY(enabled(d, 670) && enabled(d, 680));
            click(d, 670);
            click(d, 682);
            click(d, 678);
        }
        QCOMPARE(s.cutIgnoreVol, false);
        QCOMPARE(s.cutDisplay, true);
        QCOMPARE(s.peakSearch, std::int16_t(1));
        QCOMPARE(s.loopWarnOvers, true);
        {
            CutterSettingsDialog d(s);
            QVERIFY(d.isChecked(682));
            click(d, 677);
            QVERIFY(d.isChecked(673) && d.isChecked(683) && !d.isChecked(682) && !enabled(d, 671));
            click(d, 679);
        }
        QCOMPARE(s.cutIgnoreVol, false);
        {
            CutterSettingsDialog d(s);
            click(d, 677);
            click(d, 678);
        }
        QCOMPARE(s.cutIgnoreVol, true);
        QCOMPARE(s.peakSearch, std::int16_t(2));
        QCOMPARE(s.cutSmoothCuts, false);
    }

    void overflowDialog()
    {
        const OverflowQuestion q{"drums", 2883000, 48000, 1};
        {
            OverflowDialog d(q);
            QCOMPARE(d.windowTitle(), QStringLiteral("Warning: Overflow found !"));
            QCOMPARE(d.rowText(6500), QStringLiteral("drums"));
            QCOMPARE(d.rowText(6502), QStringLiteral("2883000"));
            QCOMPARE(d.rowText(6501), QStringLiteral("1:0:62"));
            QCOMPARE(d.rowText(6508), QStringLiteral("right"));
            QCOMPARE(d.answer(), 5);
            d.reject(); // the close box
            QCOMPARE(d.answer(), 5);
        }
        for (auto [id, answer] : {std::pair{6503, 3}, {6504, 4}, {6505, 2}, {6506, 1}, {6507, 5}}) {
            OverflowDialog d(q);
            click(d, id);
            QCOMPARE(d.answer(), answer);
            QCOMPARE(d.result(), answer);
        }
        // The engine's question goes to the dialog while the windows run.
        ScriptedUserInterface boxes;
        ArrangerUserInterface ui(boxes);
        ScopedUserInterface installed(ui);
        clickInNextModal(6506);
        QCOMPARE(userInterface().askOverflow(q), 1);
        QVERIFY(boxes.boxes.empty());
    }

    void channelQuestion()
    {
        for (auto [id, answer] : {std::pair{6000, 1}, {6001, 2}, {6002, 0}}) {
            ChannelDialog d;
            QCOMPARE(d.windowTitle(), QStringLiteral("Question"));
            QCOMPARE(windowClass(&d), QStringLiteral("LeftRight"));
            click(d, id);
            QCOMPARE(d.answer(), answer);
        }
        {
            ChannelDialog d;
            d.reject();
            QCOMPARE(d.answer(), 0);
        }
        ScriptedUserInterface boxes;
        {
            ArrangerUserInterface ui(boxes);
            clickInNextModal(6001);
            QCOMPARE(askRecordChannel(), 2);
        }
        // Without the windows the recorder asks with a box again.
        boxes.answer(BoxAnswer::yes);
        ScopedUserInterface installed(boxes);
        QCOMPARE(askRecordChannel(), 1);
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
    }
};

KELVANE_UI_SUITE("arranger_dialogs", ArrangerDialogsTest);

#include "arranger_dialogs_test.moc"
