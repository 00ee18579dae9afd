// The audio settings dialogs, the overflow dialog and the channel question:
// what they show on opening, the rules among their check boxes, what OK and
// Cancel leave in the settings, and the answers of their buttons.

#include "tests/ui/dialog_test_support.h"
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

// False for a missing control as well as for a disabled one, so a negated check does not by itself
// show that the control exists.
bool enabled(TemplateDialog& d, int id) { return d.control(id) && d.control(id)->isEnabled(); }

// Clicks `id` in the next modal dialog once it is shown.
void clickInNextModal(int id)
{
    // The caller must arm this before the call that opens the dialog, because that call blocks:
    // the zero timer then fires inside the dialog's own event loop. If no TemplateDialog is the
    // active modal widget at that moment, nothing is clicked. The id is captured by value since
    // the lambda runs after this function has returned.
    QTimer::singleShot(0, [id] {
        if (auto* d = qobject_cast<TemplateDialog*>(QApplication::activeModalWidget()))
            clickControl(*d, id);
    });
}

} // namespace

// The slots give each dialog a local Settings or question, click controls by id and then compare
// what is left behind. Only engineState() and the installed user interface reach beyond a slot.
// Q_OBJECT in a .cpp file is why the .moc file is included at the end.
class ArrangerDialogsTest : public QObject {
    Q_OBJECT
private slots:
    void arrangerSettingsIgnoreVolume()
    {
        Settings s;
        s.hdIgnoreVol = true;
        // These contradict hdIgnoreVol on purpose: the dialog must open with the three boxes
        // cleared and disabled, and OK must write them back as false.
        s.hdCrossSamples = s.hdSmoothCuts = s.hdClipOvers = true;
        s.mixWarnOvers = true;
        s.mixClipOvers = false;
        ArrangerSettingsDialog d(s);
        QVERIFY(showAndWait(&d));
        QCOMPARE(d.windowTitle(), QStringLiteral("Arranger audio settings"));
        QVERIFY(d.isChecked(663));
        for (int id : {660, 661, 662}) {
            QVERIFY(!d.isChecked(id));
            QVERIFY(!enabled(d, id));
        }
        QVERIFY(d.isChecked(666));
        QVERIFY(!d.isChecked(665));
        clickControl(d, 663); // off: the three come back, still unchecked
        for (int id : {660, 661, 662})
            QVERIFY(enabled(d, id));
        clickControl(d, 663);
        QVERIFY(!enabled(d, 660));
        // Set to something other than stale, so that the comparison after OK shows that accepting
        // the dialog changed it.
        engineState().ramContentsState = ramContentsNone;
        clickControl(d, 669);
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
        // A copy, because the dialog works on s itself and Cancel is judged against the values
        // from before.
        const Settings before = s;
        {
            ArrangerSettingsDialog d(s);
            QVERIFY(showAndWait(&d));
            QVERIFY(d.isChecked(660) && d.isChecked(661) && d.isChecked(662) && !d.isChecked(663));
            // 668 sets several boxes at once: it ticks 663, which in turn clears and disables 660.
            // Cancel must then drop this together with the click on 772.
            clickControl(d, 668);
            QVERIFY(d.isChecked(663));
            QVERIFY(!d.isChecked(660) && !enabled(d, 660));
            clickControl(d, 772);
            clickControl(d, 670);
            QCOMPARE(d.result(), int(QDialog::Rejected));
        }
        QCOMPARE(s.hdIgnoreVol, before.hdIgnoreVol);
        QCOMPARE(s.mixSync, before.mixSync);
        {
            ArrangerSettingsDialog d(s);
            QVERIFY(showAndWait(&d));
            clickControl(d, 771);
            clickControl(d, 666);
            QVERIFY(!d.isChecked(665)); // one of the two radio buttons
            clickControl(d, 669);
        }
        QCOMPARE(s.hdSync, true);
        QCOMPARE(s.mixWarnOvers, true);
        QCOMPARE(s.mixClipOvers, false);
        {
            // The close box is Cancel.
            ArrangerSettingsDialog d(s);
            QVERIFY(showAndWait(&d));
            // hdSync is on from the block before, so this click would turn it off if closing the
            // dialog saved anything.
            clickControl(d, 771);
            d.reject();
        }
        QCOMPARE(s.hdSync, true);
    }

    void cutterSettings()
    {
        Settings s;
        s.cutIgnoreVol = true;
        // Does not fit with cutIgnoreVol: the dialog opens on 683, the choice saved as 2 in the
        // last block, and not on 681.
        s.peakSearch = 0;
        s.loopWarnOvers = true;
        s.loopClipOvers = false;
        {
            CutterSettingsDialog d(s);
            QVERIFY(showAndWait(&d));
            QCOMPARE(d.windowTitle(), QStringLiteral("Cutter audio settings"));
            QVERIFY(d.isChecked(673) && d.isChecked(683) && !d.isChecked(681));
            QVERIFY(!enabled(d, 670) && !enabled(d, 680));
            QVERIFY(d.isChecked(675));
            clickControl(d, 673);
            QVERIFY(enabled(d, 670) && enabled(d, 680));
            clickControl(d, 670);
            // Possible only once 673 is off; OK stores this choice as peakSearch 1.
            clickControl(d, 682);
            clickControl(d, 678);
        }
        QCOMPARE(s.cutIgnoreVol, false);
        QCOMPARE(s.cutDisplay, true);
        QCOMPARE(s.peakSearch, std::int16_t(1));
        QCOMPARE(s.loopWarnOvers, true);
        {
            CutterSettingsDialog d(s);
            QVERIFY(showAndWait(&d));
            QVERIFY(d.isChecked(682));
            clickControl(d, 677);
            QVERIFY(d.isChecked(673) && d.isChecked(683) && !d.isChecked(682) && !enabled(d, 671));
            // Cancel: 677 had ticked 673 again, yet cutIgnoreVol stays false. The next block makes
            // the same click and ends with OK, which stores it.
            clickControl(d, 679);
        }
        QCOMPARE(s.cutIgnoreVol, false);
        {
            CutterSettingsDialog d(s);
            QVERIFY(showAndWait(&d));
            clickControl(d, 677);
            clickControl(d, 678);
        }
        QCOMPARE(s.cutIgnoreVol, true);
        QCOMPARE(s.peakSearch, std::int16_t(2));
        QCOMPARE(s.cutSmoothCuts, false);
    }

    void overflowDialog()
    {
        // 2883000 frames at 48000 a second are 60.0625 s, shown as 1:0:62: one minute, no seconds
        // and 62 ms, the half dropped. The final 1 is shown as "right".
        const OverflowQuestion q{"drums", 2883000, 48000, 1};
        {
            OverflowDialog d(q);
            QVERIFY(showAndWait(&d));
            QCOMPARE(d.windowTitle(), QStringLiteral("Warning: Overflow found !"));
            QCOMPARE(d.rowText(6500), QStringLiteral("drums"));
            QCOMPARE(d.rowText(6502), QStringLiteral("2883000"));
            QCOMPARE(d.rowText(6501), QStringLiteral("1:0:62"));
            QCOMPARE(d.rowText(6508), QStringLiteral("right"));
            // The answer is 5 before any click, the same as button 6507 gives, so closing the box
            // counts as that button.
            QCOMPARE(d.answer(), 5);
            d.reject(); // the close box
            QCOMPARE(d.answer(), 5);
        }
        for (auto [id, answer] : {std::pair{6503, 3}, {6504, 4}, {6505, 2}, {6506, 1}, {6507, 5}}) {
            OverflowDialog d(q);
            QVERIFY(showAndWait(&d));
            clickControl(d, id);
            QCOMPARE(d.answer(), answer);
            QCOMPARE(d.result(), answer);
        }
        // The engine's question goes to the dialog while the windows run.
        ScriptedUserInterface boxes;
        ArrangerUserInterface ui(boxes);
        ScopedUserInterface installed(ui);
        // Armed first, since askOverflow returns only when the dialog has been answered. The empty
        // box list afterwards shows that the question did not fall through to the scripted boxes.
        clickInNextModal(6506);
        QCOMPARE(userInterface().askOverflow(q), 1);
        QVERIFY(boxes.boxes.empty());
    }

    void channelQuestion()
    {
        for (auto [id, answer] : {std::pair{6000, 1}, {6001, 2}, {6002, 0}}) {
            ChannelDialog d;
            QVERIFY(showAndWait(&d));
            QCOMPARE(d.windowTitle(), QStringLiteral("Question"));
            QCOMPARE(windowClass(&d), QStringLiteral("LeftRight"));
            clickControl(d, id);
            QCOMPARE(d.answer(), answer);
        }
        {
            ChannelDialog d;
            QVERIFY(showAndWait(&d));
            // Closing gives 0, the same answer as button 6002.
            d.reject();
            QCOMPARE(d.answer(), 0);
        }
        ScriptedUserInterface boxes;
        {
            // Not installed through ScopedUserInterface here: its existence alone makes
            // askRecordChannel use the dialog. The inner block ends its life before the box is
            // tried.
            ArrangerUserInterface ui(boxes);
            clickInNextModal(6001);
            QCOMPARE(askRecordChannel(), 2);
        }
        // Without the windows the recorder asks with a box again.
        boxes.answer(BoxAnswer::yes);
        // The scripted yes becomes channel answer 1. A count of exactly one box also shows that
        // the dialog question above used none.
        ScopedUserInterface installed(boxes);
        QCOMPARE(askRecordChannel(), 1);
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
    }
};

KELVANE_UI_SUITE("arranger_dialogs", ArrangerDialogsTest);

#include "arranger_dialogs_test.moc"
