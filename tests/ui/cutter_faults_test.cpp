// What the Cutter mends where the old behaviour was plainly wrong, and how it
// saves: the waveform's column step when 1 / scale is whole, the dialogs'
// times below 1 kHz and a grid of a tempo of 0, a loop that would play past
// 2^31 - 1 frames, saving with and without shrink, and a save or a close
// that fails keeping the window and its edits.

#include "tests/ui/cutter_harness.h"

#include "cutter/display_math.h"
#include "platform/file_io.h"
#include "script/cut_edit.h"

#include <climits>
#include <filesystem>

using namespace kelvane;
using namespace kelvane::test;

class CutterFaultsTest : public QObject {
    Q_OBJECT
private slots:
    void theColumnStepNeverDividesByZero()
    {
        struct Case {
            double scale;
            std::int32_t perColumn, recompute;
        };
        for (const Case& c : {Case{0.25, 4, 0}, Case{0.5, 2, 0}, Case{1.0 / 3.0, 3, 0}, Case{0.3, 3, 3},
                              Case{0.4, 2, 2}, Case{2.0, 1, 0}, Case{0.0, 1, 0}}) {
            const ColumnStep s = columnStep(c.scale);
            QCOMPARE(s.perColumn, c.perColumn);
            QCOMPARE(s.recompute, c.recompute);
        }
        // An empty view has no scale and maps everything to its start.
        DisplayView v;
        v.first = v.last = 100;
        v.scale = DisplayView::scaleFor(500, 32, v.first, v.last);
        QCOMPARE(v.scale, 0.0);
        QCOMPARE(v.toPosition(40), 0);
        QCOMPARE(v.framesIn(5), 0);
    }

    void timesAndGridsBelowWhatPlays()
    {
        // A rate below 1 kHz counts one frame per millisecond; Bars with tempo 0 and bar 0/0 still answer.
        QCOMPARE(timecodeText(1500, timecodeMinutes, 800, 120, 4, 4), QStringLiteral("00:01:500"));
        QCOMPARE(timecodeText(1500, timecodeBars, 0, 0, 0, 0), timecodeText(1500, timecodeBars, 1, 1, 1, 1));
        QCOMPARE(timecodeText(77, timecodeDataWords, 48000, 120, 4, 4), QStringLiteral("77"));
        QCOMPARE(arrowUnit(timecodeMinutes, 44100), 44);
        QCOMPARE(arrowUnit(timecodeMinutes, 500), 1);
        const CutterGrid g = cutterGrid(48000, 0, 0, 0, 4);
        QVERIFY(g.beat > 0 && g.bar > 0 && g.step > 0);
        QVERIFY(!cutterGrid(48000, 120, 4, 4, -1).on());
        // 120 bpm in 4/4 at 48 kHz, a grid of sixteenths: 6000-frame steps on 96000-frame bars.
        QCOMPARE(cutterGrid(48000, 120, 4, 4, 4).step, 24000);
        const CutterGrid q = cutterGrid(48000, 120, 4, 4, 16);
        QCOMPARE(q.bar, 96000);
        QCOMPARE(q.step, 6000);
        QCOMPARE(gridPosition(q, 8990, 0), 6000);
        QCOMPARE(gridPosition(q, 9010, 0), 12000);
        QCOMPARE(gridPosition(q, 9010, 3000), 9000); // the bar starts 3000 frames before the sample
        QCOMPARE(meterCount(-32767), 16);
        QCOMPARE(meterCount(28000), 10);
        QCOMPARE(meterCount(0), 0);
    }

    void aLoopPastTheLongestSampleIsRefused()
    {
        CutterHarness h;
        CutterWindow* c = h.openPhrase();
        SampleDisplay* d = c->display();
        const std::string before = cutterFileText(c->sample());
        // 99 extra plays of a block that long would pass 2^31 - 1 frames.
        BlockDescriptor b;
        b.start = 0;
        b.end = 30000000;
        b.loops = 99;
        b.action = blockAction::loops;
        d->applyBlockAction(b);
        QCOMPARE(cutterFileText(c->sample()), before);
        QVERIFY(!h.boxes.boxes.empty());
        QCOMPARE(h.boxes.boxes.back().request.text, std::string("The loop would be longer than the longest sample"));
        // A loop of the phrase is fine, and taking it apart divides by its own play count.
        d->setSelection(1000, 9000);
        BlockDescriptor l = d->block();
        l.loops = 2;
        l.action = blockAction::loops;
        d->applyBlockAction(l);
        CutNode* loop = loopAt(c->sample(), 2000);
        QVERIFY(loop);
        QCOMPARE(loop->count, std::int16_t(3));
        l = d->block();
        l.loops = 0;
        l.action = blockAction::loops;
        d->applyBlockAction(l);
        QVERIFY(!loopAt(c->sample(), 2000));
        QVERIFY(std::abs(d->selectionEnd() - d->selectionStart() - 8000) <= 2);
    }

    void saveWithAndWithoutShrink()
    {
        CutterHarness h;
        CutterWindow* c = h.openPhrase();
        SampleDisplay* d = c->display();
        d->setSelection(100000, 200000);
        BlockDescriptor b = d->block();
        b.action = blockAction::skip;
        d->applyBlockAction(b);
        const std::int32_t played = c->sample().playedLength();
        const std::string oldData = resolvePath(c->sample().sampleInfo.path);
        // Without shrink: a new cutter file sharing the data.
        SaveSampleRequest asked;
        saveSampleHook() = [&](SaveSampleRequest& r) {
            asked = r;
            r.file = h.file("copy.cut");
            r.name = "phrase copy";
            r.shrink = false;
            return true;
        };
        QVERIFY(c->save());
        QCOMPARE(asked.title, std::string("Save sample"));
        QVERIFY(asked.offerShrink && asked.editing && !asked.shrink);
        QCOMPARE(asked.name, std::string("demo phrase"));
        QCOMPARE(c->windowTitle(), QStringLiteral("phrase copy"));
        auto copy = readCutterFile(h.file("copy.cut"));
        QVERIFY(copy);
        QCOMPARE(copy->playedLength(), played);
        QCOMPARE(resolvePath(copy->sampleInfo.path), oldData);
        // With shrink (F2): new data holding only what plays.
        saveSampleHook() = [&](SaveSampleRequest& r) {
            r.file = h.file("small.cut");
            r.name = "phrase small";
            r.shrink = true;
            return true;
        };
        key(d, Qt::Key_F2);
        QCOMPARE(c->windowTitle(), QStringLiteral("phrase small"));
        auto small = readCutterFile(h.file("small.cut"));
        QVERIFY(small);
        QCOMPARE(small->playedLength(), played);
        QVERIFY(std::filesystem::exists(h.file("small.tds")));
        QVERIFY(std::filesystem::file_size(h.file("small.tds")) < std::filesystem::file_size(oldData));
        QVERIFY(c->display() && c->display()->hasDisplayData());
        // Cancel saves nothing.
        saveSampleHook() = [](SaveSampleRequest&) { return false; };
        QVERIFY(!c->save());
    }

    void aFailedSaveOrCloseKeepsTheWindowAndItsEdits()
    {
        CutterHarness h;
        CutterWindow* c = h.openPhrase();
        SampleDisplay* d = c->display();
        d->setSelection(1000, 5000);
        BlockDescriptor b = d->block();
        b.name = "kept";
        b.action = blockAction::name;
        d->applyBlockAction(b);
        const std::string path = resolvePath(c->sample().sampleInfo.cutterPath);
        const std::string before = [&] {
            std::ifstream in(path, std::ios::binary);
            return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        }();
        saveSampleHook() = [&](SaveSampleRequest& r) {
            r.file = h.file("other.cut");
            r.name = "renamed";
            return true;
        };
        FileFaults faults;
        faults.failWriteAt = 1;
        setFileFaults(faults);
        QVERIFY(!c->save());
        clearFileFaults();
        QCOMPARE(c->sample().sampleInfo.name, std::string("demo phrase"));
        QCOMPARE(resolvePath(c->sample().sampleInfo.cutterPath), path);
        QVERIFY(!std::filesystem::exists(h.file("other.cut")));
        // Closing when the cutter file cannot be written: refused, the old file untouched, the edit kept.
        setFileFaults(faults);
        QVERIFY(!c->close());
        clearFileFaults();
        QVERIFY(c->isVisible());
        std::ifstream in(path, std::ios::binary);
        QCOMPARE((std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}), before);
        QVERIFY(c->modified());
        QVERIFY(c->close());
        auto f = readCutterFile(path);
        QVERIFY(f && f->head()->next->name == "kept");
    }
};

KELVANE_UI_SUITE("cutter_faults", CutterFaultsTest);

#include "cutter_faults_test.moc"
