// Undo and redo in the Cutter as a user gives them (the block dialog by
// mouse, Ctrl+Z and Ctrl+Y through the window): two skips undone give the
// sample's description as it was when the Cutter opened, byte for byte;
// redone, as after; the file the Cutter writes when it closes is that.

#include "tests/ui/cutter_harness.h"

#include "cutter/block_dialog.h"
#include "platform/file_io.h"
#include "platform/qt/control_ids.h"
#include "script/undo_history.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

QPoint lanePoint(SampleDisplay* d, std::int32_t t) { return QPoint(d->view().toX(t), d->lane(0).center().y()); }

// Selects [a, b] with the right button and skips it through the block dialog.
bool skip(SampleDisplay* d, std::int32_t a, std::int32_t b)
{
    drag(d, lanePoint(d, a), lanePoint(d, b));
    press(d, lanePoint(d, (a + b) / 2), Qt::RightButton);
    release(d, lanePoint(d, (a + b) / 2), Qt::RightButton);
    BlockDialog* dialog = d->blockDialog();
    if (!dialog || !QTest::qWaitForWindowExposed(dialog))
        return false;
    QWidget* button = findControl(dialog, 118);
    if (!button)
        return false;
    click(button, centre(button));
    return QTest::qWaitFor([d] { return !d->blockDialog(); }, 5000);
}

void keyTo(CutterWindow* c, Qt::Key k, Qt::KeyboardModifiers m)
{
    key(c, k, m);
    QTest::qWait(1);
}

} // namespace

class CutterUndoTest : public QObject {
    Q_OBJECT
private slots:
    void skipsUndoneAndRedoneGiveTheSampleAsItWasAndAsAfter()
    {
        CutterHarness h;
        CutterWindow* c = h.openPhrase();
        SampleDisplay* d = c->display();
        const std::string opened = cutterFileState(c->sample());
        QVERIFY(!c->undoHistory().canUndo());

        QVERIFY(skip(d, 10000, 20000));
        QTest::qWait(1);
        const std::string one = cutterFileState(c->sample());
        QVERIFY(skip(d, 40000, 60000));
        QTest::qWait(1);
        const std::string two = cutterFileState(c->sample());
        QVERIFY(one != opened && two != one);
        QCOMPARE(int(c->undoHistory().depth()), 2);

        keyTo(c, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(cutterFileState(c->sample()), one);
        keyTo(c, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(cutterFileState(c->sample()), opened);
        QCOMPARE(c->sample().playedLength(), h.phrase->playedLength);
        QVERIFY(c->modified());
        keyTo(c, Qt::Key_Y, Qt::ControlModifier);
        keyTo(c, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(cutterFileState(c->sample()), two);
        QVERIFY(!c->undoHistory().canRedo());

        const std::string path = resolvePath(h.phrase->cutter->sampleInfo.cutterPath);
        QVERIFY(c->close());
        deliverPosted();
        auto written = readCutterFile(path);
        QVERIFY(written);
        QCOMPARE(cutterFileState(*written), two);
    }
};

KELVANE_UI_SUITE("cutter_undo", CutterUndoTest);

#include "cutter_undo_test.moc"
