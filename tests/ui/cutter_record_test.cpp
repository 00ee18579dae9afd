// Recording through the Cutter window on the file card (in.wav is the DAT
// input, lock-step clock): a take into a new sample equals the input, PAUSE
// holds the writing and a take appended to the demo phrase keeps the phrase,
// a full disk keeps the whole blocks written and says so, and REC from loop
// mode starts with PAUSE up.

#include "tests/ui/cutter_harness.h"

#include "arrangement/settings.h"
#include "card/card.h"
#include "platform/file_io.h"
#include "sampleproc/display_data.h"

#include <filesystem>

using namespace kelvane;
using namespace kelvane::test;

namespace {

std::vector<std::string> boxTexts(const ScriptedUserInterface& ui)
{
    std::vector<std::string> texts;
    for (const auto& b : ui.boxes)
        if (!b.request.text.starts_with("dB hashing"))
            texts.push_back(b.request.text);
    return texts;
}

// A take is a stretch of the input that starts on one of its blocks.
bool stretchOfInput(const Channels& take, const Channels& in)
{
    for (std::size_t at = 0; at + take.size() <= in.size(); at += 8192)
        if (take == in.slice(at, take.size()))
            return true;
    return false;
}

} // namespace

class CutterRecordTest : public QObject {
    Q_OBJECT
private slots:
    void init() { settings().cutDisplay = true; }

    void aTakeIntoANewSampleEqualsTheInput()
    {
        CutterHarness h;
        const Channels in = signal(60000);
        h.input(in);
        PlacedSample* take = h.newTake("take");
        CutterWindow* c = h.openOn(take);
        QVERIFY(c);
        h.boxes.answer(BoxAnswer::yes); // "Save the Sample ?"
        // REC from the standard mode starts with PAUSE down: the user lets it go at once.
        bool pausedAtStart = false;
        Probe unpause([&] { return c->state() == CutterRecording; },
                      [&] {
                          pausedAtStart = !cutterEngineState().runFlag && c->button(319)->isPressed() &&
                              c->button(318)->isPressed();
                          clickButton(c, 319);
                      });
        QString shot;
        Probe picture([&] { return c->state() == CutterRecording && c->display()->meterShown(0) > 0; },
                      [&] { shot = saveScreenshot(c, QStringLiteral("cutter_recording")); });
        Probe stopper([&] { return c->state() == CutterRecording && cardAudioInputEnded(); },
                      [&] { clickButton(c, 310); });
        clickButton(c, 318);
        QVERIFY(pausedAtStart);
        QVERIFY(stopper.done);
        QVERIFY(!shot.isEmpty());
        QCOMPARE(c->lastResult(), 0);
        QCOMPARE(c->state(), int(CutterIdle));
        QVERIFY(!c->button(318)->isPressed() && !c->button(319)->isPressed());
        QCOMPARE(cutterEngineState().runFlag, true);
        CutterFile& s = c->sample();
        const std::int32_t frames = s.frames();
        QVERIFY2(frames >= 40960 && frames % 8192 == 0, qPrintable(QString::number(frames)));
        const std::int32_t skipped = 57344 - frames; // whole blocks of the input passed while PAUSE was down
        QVERIFY(skipped >= 0 && skipped % 8192 == 0);
        QVERIFY(readStereoData(s.sampleInfo.path, 0, frames) ==
                in.slice(static_cast<std::size_t>(skipped), static_cast<std::size_t>(frames)));
        QCOMPARE(s.playedLength(), frames);
        // The display is built again on the take, from the display data written while recording.
        QVERIFY(c->display() && c->display()->hasDisplayData());
        QVERIFY(c->scaling());
        QCOMPARE(boxTexts(h.boxes), std::vector<std::string>{"Save the Sample ?"});
        QVERIFY(std::filesystem::exists(h.file("take.cut")));
        QVERIFY(c->close());
        deliverPosted();
        QCOMPARE(readCutterFile(h.file("take.cut"))->frames(), frames);
    }

    void pauseAndATakeAppendedToASample()
    {
        CutterHarness h;
        const Channels in = signal(80000, 3);
        h.input(in);
        CutterWindow* c = h.openPhrase();
        const std::string path = resolvePath(h.phrase->cutter->sampleInfo.path);
        const std::int32_t before = c->sample().frames();
        const Channels old = readStereoData(path, 0, before);
        h.boxes.answer(BoxAnswer::yes);
        // PAUSE stays down for a while, then goes up.
        int polls = 0;
        Probe unpause([&] { return c->state() == CutterRecording && ++polls == 200; }, [&] { clickButton(c, 319); });
        Probe stopper([&] { return c->state() == CutterRecording && cardAudioInputEnded(); },
                      [&] { clickButton(c, 310); });
        clickButton(c, 318);
        QVERIFY(unpause.done && stopper.done);
        QCOMPARE(c->lastResult(), 0);
        const std::int32_t grown = c->sample().frames() - before;
        QVERIFY2(grown > 0 && grown < 80000, qPrintable(QString::number(grown)));
        QVERIFY(readStereoData(path, 0, before) == old);
        const Channels added = readStereoData(path, before, grown);
        QVERIFY(stretchOfInput(added, in));
        QCOMPARE(c->sample().playedLength(), before + grown);
    }

    void aFullDiskKeepsTheWholeBlocksAndSaysSo()
    {
        CutterHarness h;
        const Channels in = signal(60000, 5);
        h.input(in);
        PlacedSample* take = h.newTake("full");
        CutterWindow* c = h.openOn(take);
        FileFaults faults;
        faults.failWriteAt = 3;
        h.boxes.answer(BoxAnswer::ok);  // "Disk is full !!"
        h.boxes.answer(BoxAnswer::yes); // "Save the Sample ?"
        Probe unpause([&] { return c->state() == CutterRecording; },
                      [&] {
                          setFileFaults(faults);
                          clickButton(c, 319);
                      });
        Probe stopper([&] { return c->state() == CutterRecording && cardAudioInputEnded(); },
                      [&] { clickButton(c, 310); });
        clickButton(c, 318);
        clearFileFaults();
        const auto texts = boxTexts(h.boxes);
        QVERIFY(std::find(texts.begin(), texts.end(), "Disk is full !!") != texts.end());
        const std::int32_t frames = c->sample().frames();
        QVERIFY(frames > 0 && frames % 8192 == 0);
        QVERIFY(stretchOfInput(readStereoData(resolvePath(c->sample().sampleInfo.path), 0, frames), in));
        QCOMPARE(std::filesystem::file_size(resolvePath(c->sample().sampleInfo.path)), std::uintmax_t(frames) * 4);
    }

    void recordFromLoopModeStartsRunningAndNoKeepsNothing()
    {
        CutterHarness h;
        h.input(signal(30000, 7));
        PlacedSample* take = h.newTake("looped");
        CutterWindow* c = h.openOn(take);
        clickButton(c, 301);
        QCOMPARE(c->state(), int(CutterLoopIdle));
        h.boxes.answer(BoxAnswer::no);
        bool running = false;
        Probe stopper([&] { return c->state() == CutterRecording && cardAudioInputEnded(); },
                      [&] {
                          running = cutterEngineState().runFlag && !c->button(319)->isPressed();
                          clickButton(c, 310);
                      });
        clickButton(c, 318);
        QVERIFY(running);
        QCOMPARE(c->lastResult(), -12);
        QCOMPARE(c->state(), int(CutterIdle));
        QCOMPARE(c->sample().frames(), 0);
        QVERIFY(!std::filesystem::exists(h.file("looped.tds")));
    }
};

KELVANE_UI_SUITE("cutter_record", CutterRecordTest);

#include "cutter_record_test.moc"
