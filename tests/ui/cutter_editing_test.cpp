// Editing the demo phrase in the Cutter with the mouse and the block and
// marker dialogs, each gesture checked in the cutter file the Cutter writes
// when it closes: selecting, naming, loops, skip, mute (heard silent on the
// file card), copy, move, unmark, CANCEL, markers, the quantisation flag,
// and the envelope window's edits in the ".vol" section.

#include "tests/ui/cutter_harness.h"
#include "tests/ui/dialog_test_support.h"

#include "card/card.h"
#include "cutter/block_dialog.h"
#include "cutter/volume_display.h"
#include "platform/file_io.h"
#include "platform/instance.h"
#include "script/cut_edit.h"

#include "platform/qt/control_ids.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>

#include <filesystem>
#include <optional>

using namespace kelvane;
using namespace kelvane::test;

namespace {

// The x of a time in the display.
int xOf(SampleDisplay* d, std::int32_t t) { return d->view().toX(t); }
QPoint lanePoint(SampleDisplay* d, std::int32_t t) { return QPoint(xOf(d, t), d->lane(0).center().y()); }

// The cutter file as the Cutter wrote it when it closed.
std::unique_ptr<CutterFile> closeAndRead(CutterHarness& h, CutterWindow* c)
{
    const std::string path = resolvePath(h.phrase->cutter->sampleInfo.cutterPath);
    if (!c->close())
        return nullptr;
    deliverPosted();
    return readCutterFile(path);
}

std::vector<const CutNode*> nodes(const CutterFile& f)
{
    std::vector<const CutNode*> list;
    for (const CutNode* n = f.head()->next; n && n != f.tail(); n = n->next)
        if (n->nodeType != nodeMarker)
            list.push_back(n);
    return list;
}

// Selects [a, b] with the right button and opens its block dialog with a right click inside.
BlockDialog* selectAndOpen(SampleDisplay* d, std::int32_t a, std::int32_t b)
{
    drag(d, lanePoint(d, a), lanePoint(d, b));
    press(d, lanePoint(d, (a + b) / 2), Qt::RightButton);
    release(d, lanePoint(d, (a + b) / 2), Qt::RightButton);
    if (d->blockDialog())
        (void)QTest::qWaitForWindowExposed(d->blockDialog());
    return d->blockDialog();
}

} // namespace

class CutterEditingTest : public QObject {
    Q_OBJECT
private slots:
    // Each test starts with the dialogs' first timecode.
    void init() { dialogState_.emplace(); }
    void cleanup() { dialogState_.reset(); }

    void aRightDragSelectsAndAClickAloneSelectsNothing()
    {
        CutterHarness h;
        CutterWindow* c = h.openPhrase();
        SampleDisplay* d = c->display();
        click(d, lanePoint(d, 50000), Qt::RightButton);
        QCOMPARE(d->selectionStart(), -100);
        drag(d, lanePoint(d, 20000), lanePoint(d, 40000));
        QVERIFY(std::abs(d->selectionStart() - 20000) < 400 && std::abs(d->selectionEnd() - 40000) < 400);
        // A left press in the lanes moves the locator there.
        click(d, lanePoint(d, 60000));
        QVERIFY(std::abs(d->locator() - 60000) < 400);
    }

    void theBlockDialogNamesABlockWithinNineteenCharacters()
    {
        CutterHarness h;
        CutterWindow* c = h.openPhrase();
        SampleDisplay* d = c->display();
        BlockDialog* b = selectAndOpen(d, 24000, 48000);
        QVERIFY(b);
        QCOMPARE(d->mouseMode(), int(mouseBlockDialog));
        typeInto(*b, 103, QStringLiteral("a very long block name indeed"));
        QCOMPARE(b->control<QLineEdit>(103)->text().size(), 19);
        QPointer<BlockDialog> gone(b);
        clickControl(*b, 1);
        QTRY_VERIFY(!d->blockDialog());
        QTRY_VERIFY(gone.isNull()); // the window itself goes too
        auto f = closeAndRead(h, c);
        QVERIFY(f);
        const auto list = nodes(*f);
        QCOMPARE(int(list.size()), 2);
        QCOMPARE(list[0]->name, std::string("a very long block n"));
        QVERIFY(list[0]->open && list[1]->close && list[0]->partner == list[1]);
    }

    void loopsGrowShrinkAndAreClamped()
    {
        CutterHarness h;
        CutterWindow* c = h.openPhrase();
        SampleDisplay* d = c->display();
        const std::int32_t length = h.phrase->playedLength;
        BlockDialog* b = selectAndOpen(d, 24000, 48000);
        QVERIFY(b);
        for (int i = 0; i < 3; ++i)
            clickControl(*b, 115);
        QCOMPARE(b->control<QLineEdit>(114)->text(), QStringLiteral("3"));
        CutNode* loop = loopAt(c->sample(), 30000);
        QVERIFY(loop);
        QCOMPARE(loop->count, std::int16_t(4)); // 3 shown plays 4 times
        QVERIFY(c->sample().playedLength() > length + 3 * 23000);
        // Down to 0: a plain block again (the loop's own count divides, never the new 0).
        for (int i = 0; i < 3; ++i)
            clickControl(*b, 116);
        QCOMPARE(b->control<QLineEdit>(114)->text(), QStringLiteral("0"));
        QVERIFY(!loopAt(c->sample(), 30000));
        QVERIFY(std::abs(c->sample().playedLength() - length) <= 2);
        clickControl(*b, 116); // "<" at 0 stays 0
        QCOMPARE(b->control<QLineEdit>(114)->text(), QStringLiteral("0"));
        // A typed count beyond 99 is taken as 99.
        typeInto(*b, 114, QStringLiteral("150"));
        clickControl(*b, 1);
        QTRY_VERIFY(!d->blockDialog());
        auto f = closeAndRead(h, c);
        QVERIFY(f);
        const CutNode* written = loopAt(*f, 30000);
        QVERIFY(written);
        QCOMPARE(written->count, std::int16_t(100));
    }

    void skipCutsTheBlockOutAndCancelGivesEverythingBack()
    {
        CutterHarness h;
        CutterWindow* c = h.openPhrase();
        SampleDisplay* d = c->display();
        const std::int32_t length = h.phrase->playedLength;
        const std::string before = cutterFileText(c->sample());
        // CANCEL after a loop: the cut list is as it was when the dialog opened.
        BlockDialog* b = selectAndOpen(d, 10000, 20000);
        clickControl(*b, 115);
        QVERIFY(c->sample().playedLength() > length);
        clickControl(*b, 122);
        QTRY_VERIFY(!d->blockDialog());
        QCOMPARE(cutterFileText(c->sample()), before);
        QCOMPARE(d->selectionStart(), -100);
        // Skip.
        b = selectAndOpen(d, 10000, 20000);
        const std::int32_t a = d->selectionStart(), e = d->selectionEnd();
        clickControl(*b, 118);
        QTRY_VERIFY(!d->blockDialog());
        auto f = closeAndRead(h, c);
        QVERIFY(f);
        const auto list = nodes(*f);
        QCOMPARE(int(list.size()), 1);
        QCOMPARE(list[0]->labelKind, std::int16_t(labelDeletion));
        QCOMPARE(f->playedLength(), length - (e - a));
    }

    void aMutedBlockIsSilentWhenPlayed()
    {
        CutterHarness h;
        CutterWindow* c = h.openPhrase();
        SampleDisplay* d = c->display();
        // An envelope point inside the block must not make it sound again.
        VolumePoint* inside = c->sample().volumes.insertPoint(30000);
        inside->gain = 16000;
        c->sample().volumes.setPointGain(inside, c->sample().sampleInfo.volScale);
        BlockDialog* b = selectAndOpen(d, 24000, 48000);
        const std::int32_t a = d->selectionStart(), e = d->selectionEnd();
        clickControl(*b, 123);
        QTRY_VERIFY(!d->blockDialog());
        // Play it all on the file card.
        d->setLocator(0);
        clickButton(c, 311);
        QCOMPARE(c->lastResult(), 0);
        auto f = closeAndRead(h, c);
        QVERIFY(f);
        for (const VolumePoint* p = f->volumes.first(); p != f->volumes.endPoint(); p = p->next)
            QVERIFY(!(p->time > a + 1 && p->time < e - 1));
        std::string error;
        selectCard("null", &error);
        std::ifstream in(h.card("out.wav"), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        QVERIFY(bytes.size() > 44 + std::size_t(e) * 4);
        int loudInside = 0, loudOutside = 0;
        for (std::int32_t i = 0; i < h.phrase->playedLength && 44 + std::size_t(i) * 4 + 4 <= bytes.size(); ++i) {
            std::int16_t v;
            std::memcpy(&v, bytes.data() + 44 + std::size_t(i) * 4, 2);
            if (std::abs(int(v)) > 200)
                ++(i > a + 400 && i < e - 400 ? loudInside : loudOutside);
        }
        QCOMPARE(loudInside, 0);
        QVERIFY(loudOutside > 1000);
    }

    void copyMoveAndUnmark()
    {
        CutterHarness h;
        CutterWindow* c = h.openPhrase();
        SampleDisplay* d = c->display();
        const std::int32_t length = h.phrase->playedLength;
        BlockDialog* b = selectAndOpen(d, 24000, 36000);
        typeInto(*b, 103, QStringLiteral("hit"));
        clickControl(*b, 101); // Copy: the dialog stays, the next left click places it
        QCOMPARE(d->mouseMode(), int(mouseCopyBlock));
        const std::int32_t a = d->selectionStart(), e = d->selectionEnd();
        click(d, lanePoint(d, 30000)); // inside itself: refused
        QCOMPARE(c->sample().playedLength(), length);
        click(d, lanePoint(d, 120000));
        QCOMPARE(c->sample().playedLength(), length + (e - a));
        QCOMPARE(d->selectionStart(), a); // copied after it: the selection stays
        // Move: a copy at the place, the block itself cut out, the selection on the copy.
        clickControl(*b, 102);
        QCOMPARE(d->mouseMode(), int(mouseMoveBlock));
        click(d, lanePoint(d, 170000));
        const std::int32_t moved = d->selectionStart();
        QCOMPARE(d->selectionEnd() - moved, e - a);
        QVERIFY(moved > 150000);
        clickControl(*b, 117); // Unmark: the dialog closes
        QTRY_VERIFY(!d->blockDialog());
        auto f = closeAndRead(h, c);
        QVERIFY(f);
        int copies = 0, deletions = 0;
        for (const CutNode* n : nodes(*f)) {
            copies += n->labelKind == labelCopy;
            deletions += n->labelKind == labelDeletion;
        }
        QCOMPARE(copies, 4);
        QCOMPARE(deletions, 1);
        QCOMPARE(f->playedLength(), length + (e - a));
    }

    void markersByDoubleClickAndTheirDialog()
    {
        CutterHarness h;
        CutterWindow* c = h.openPhrase();
        SampleDisplay* d = c->display();
        dclick(d, lanePoint(d, 60000));
        QTRY_VERIFY(d->markerDialog());
        MarkerDialog* m = d->markerDialog();
        (void)QTest::qWaitForWindowExposed(m);
        typeInto(*m, 200, QStringLiteral("12abc"));
        QCOMPARE(m->control<QLineEdit>(200)->text(), QStringLiteral("abc"));
        QPointer<MarkerDialog> gone(m);
        clickControl(*m, 1);
        QTRY_VERIFY(!d->markerDialog());
        QTRY_VERIFY(gone.isNull());
        QVERIFY(c->sample().positions.find("abc"));
        // A second new marker left "untitled" blocks the next one.
        dclick(d, lanePoint(d, 90000));
        QTRY_VERIFY(d->markerDialog());
        d->markerDialog()->hide(); // left open, unnamed
        h.boxes.boxes.clear();
        d->markerDialogClosed();
        dclick(d, lanePoint(d, 120000));
        QVERIFY(!h.boxes.boxes.empty());
        QCOMPARE(h.boxes.boxes.back().request.text, std::string("You must give a unique name!"));
        c->sample().positions.remove("untitled");
        refreshMarkers(c->sample());
        auto f = closeAndRead(h, c);
        QVERIFY(f);
        const NamedPosition* abc = f->positions.find("abc");
        QVERIFY(abc);
        QVERIFY(std::abs(abc->position - 60000) < 400);
        QVERIFY(!f->positions.find("untitled"));
    }

    void newSampleAndRegionExportTheBlock()
    {
        CutterHarness h;
        CutterWindow* c = h.openPhrase();
        SampleDisplay* d = c->display();
        BlockDialog* b = selectAndOpen(d, 24000, 72000);
        const std::int32_t length = d->selectionEnd() - d->selectionStart();
        std::vector<std::string> titles;
        std::string answerFile;
        saveSampleHook() = [&](SaveSampleRequest& r) {
            titles.push_back(r.title + "|" + r.name);
            r.file = answerFile;
            return true;
        };
        answerFile = h.file("block.cut");
        h.boxes.answer(BoxAnswer::no); // "Ignore volume settings ?"
        clickControl(*b, 113);
        auto exported = readCutterFile(h.file("block.cut"));
        QVERIFY(exported);
        QCOMPARE(exported->frames(), length);
        QVERIFY(std::filesystem::exists(h.file("block.tds")));
        answerFile = h.file("region.cut");
        clickControl(*b, 125);
        auto region = readCutterFile(h.file("region.cut"));
        QVERIFY(region);
        QCOMPARE(region->sampleInfo.isregion, std::int16_t(1));
        // The region keeps the few edge frames its cut list editing keeps.
        QVERIFY2(region->playedLength() >= length && region->playedLength() <= length + 8,
                 qPrintable(QStringLiteral("%1 %2").arg(region->playedLength()).arg(length)));
        QCOMPARE(titles, (std::vector<std::string>{"Save block|NEW:demo phrase", "Export region|REGION:demo phrase"}));
        // Key Sample: the block into a key file under the name in the name edit.
        typeInto(*b, 103, QStringLiteral("stab"));
        keyFileHook() = [&] { return h.file("set.key"); };
        clickControl(*b, 112);
        keyFileHook() = nullptr;
        std::ifstream keys(h.file("set.key"), std::ios::binary);
        const std::string keyText{std::istreambuf_iterator<char>(keys), std::istreambuf_iterator<char>()};
        QVERIFY2(keyText.find("stab") != std::string::npos, keyText.c_str());
        QVERIFY(d->blockDialog()); // the exports leave the dialog open
        clickControl(*b, 122);
    }

    void theMarkerDialogsArrowsAndDelete()
    {
        CutterHarness h;
        CutterWindow* c = h.openPhrase();
        SampleDisplay* d = c->display();
        c->sample().positions.add("hit", 48000);
        refreshMarkers(c->sample());
        d->redraw();
        dialogTimecode() = timecodeDataWords;
        dclick(d, lanePoint(d, 48000));
        QTRY_VERIFY(d->markerDialog());
        MarkerDialog* m = d->markerDialog();
        QVERIFY(!m->control<QLineEdit>(200)->isEnabled()); // an existing marker keeps its name
        QWidget* later = findControl(m, 206);
        click(later, centre(later));
        click(later, centre(later));
        QCOMPARE(c->sample().positions.positionOf("hit"), 48003); // steps of 1, then 2
        clickControl(*m, 203);
        QTRY_VERIFY(!d->markerDialog());
        QVERIFY(!c->sample().positions.find("hit"));
        auto f = closeAndRead(h, c);
        QVERIFY(f && f->positions.list().empty());
    }

    void theFlagChooserSetsTheQuantisationPoint()
    {
        CutterHarness h;
        CutterWindow* c = h.openPhrase();
        SampleDisplay* d = c->display();
        clickButton(c, 300);
        QWidget* chooser = nullptr;
        QTRY_VERIFY([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("MARKER_DLG") && w->isVisible())
                    chooser = w;
            return chooser != nullptr;
        }());
        (void)QTest::qWaitForWindowExposed(chooser);
        clickControl(*chooser, 301);
        QCOMPARE(d->mouseMode(), int(mouseFlag));
        click(d, lanePoint(d, 48000));
        QCOMPARE(d->mouseMode(), int(mouseNone));
        auto f = closeAndRead(h, c);
        QVERIFY(f);
        QVERIFY(std::abs(f->sampleInfo.quantloc - 48000) < 400);
    }

    void theEdgeArrowsSpeedUpWhileHeld()
    {
        CutterHarness h;
        CutterWindow* c = h.openPhrase();
        SampleDisplay* d = c->display();
        BlockDialog* b = selectAndOpen(d, 24000, 48000);
        clickControl(*b, 121); // Data words
        QCOMPARE(dialogTimecode(), int(timecodeDataWords));
        QWidget* endUp = findControl(b, 110);
        const std::int32_t end = d->selectionEnd();
        // Held: each tick moves it by one more frame; the release moves it once more.
        press(endUp, centre(endUp));
        QTRY_COMPARE(d->selectionEnd(), end + 1);
        QTRY_COMPARE(d->selectionEnd(), end + 3);
        release(endUp, centre(endUp));
        QCOMPARE(d->selectionEnd(), end + 6);
        // The end arrow keeps its step: one more click moves by 4.
        click(endUp, centre(endUp));
        QCOMPARE(d->selectionEnd(), end + 10);
        // The start arrow starts again from 1 after its release.
        QWidget* startUp = findControl(b, 108);
        const std::int32_t start = d->selectionStart();
        click(startUp, centre(startUp));
        click(startUp, centre(startUp));
        QCOMPARE(d->selectionStart(), start + 2);
        QCOMPARE(b->control<QLabel>(104)->text(), QString::number(start + 2));
        clickControl(*b, 122);
    }

    void theEnvelopeWindowsEditsAreInTheVolSection()
    {
        CutterHarness h;
        CutterWindow* c = h.openPhrase();
        clickButton(c, 321);
        VolumeDisplay* v = c->volumeWindow();
        QVERIFY(v);
        (void)QTest::qWaitForWindowExposed(c);
        SampleDisplay* d = c->display();
        d->setView(0, h.phrase->playedLength);
        // A double click on the line adds a point at unity.
        const int x = v->width() / 2;
        dclick(v, QPoint(x, v->yOf(unityGain)));
        QCOMPARE(c->sample().volumes.pointCount(), 3);
        VolumePoint* p = c->sample().volumes.first()->next;
        // Dragged up: louder.
        press(v, QPoint(x, v->yOf(p->gain)));
        move(v, QPoint(x, v->yOf(16384)));
        release(v, QPoint(x, v->yOf(16384)));
        QVERIFY(std::abs(p->gain - 16384) < 400);
        // The right button switches it to a decibel ramp.
        click(v, QPoint(x + 2, v->height() - 2), Qt::RightButton);
        QCOMPARE(p->type, std::int16_t(1));
        // A double click on the first point sets it to unity instead of removing it.
        c->sample().volumes.first()->gain = 4000;
        dclick(v, QPoint(1, v->yOf(4000)));
        QCOMPARE(c->sample().volumes.first()->gain, unityGain);
        QCOMPARE(c->sample().volumes.pointCount(), 3);
        clickButton(c, 321);
        auto f = closeAndRead(h, c);
        QVERIFY(f);
        QCOMPARE(f->volumes.pointCount(), 3);
        const VolumePoint* w = f->volumes.first()->next;
        QVERIFY(std::abs(w->time - h.phrase->playedLength / 2) < 2000);
        QCOMPARE(w->type, std::int16_t(1));
        QVERIFY(w->vol > unityGain);
    }

private:
    std::optional<FreshInstance<DescriptorDialogState>> dialogState_;
};

KELVANE_UI_SUITE("cutter_editing", CutterEditingTest);

#include "cutter_editing_test.moc"
