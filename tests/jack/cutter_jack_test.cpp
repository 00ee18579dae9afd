// Recording through the Cutter window on the device card, on the test JACK
// server: another JACK client sends a ramp into the card's input, REC and
// PAUSE and STOP are clicked as a user does, and the take on disk follows
// the ramp.

#include "tests/ui/cutter_harness.h"

#include "card/card.h"
#include "tests/jack/jack_peer.h"

#include <QApplication>
#include <QTest>

#include <cstdlib>

using namespace kelvane;
using namespace kelvane::test;

class CutterJackTest : public QObject {
    Q_OBJECT
private slots:
    void aTakeThroughTheWindowFollowsWhatWasSent()
    {
        JackPeer sender;
        if (!sender.open("kelvane-cutter-sender", {.audioOut = 2}))
            QSKIP("no JACK server (ctest starts one)");
        CutterHarness h(",clock=step");
        std::string error;
        QVERIFY2(selectCard("device", &error), error.c_str());
        QCOMPARE(cardStatus().audioApi, std::string("jack"));
        QVERIFY(sender.connect(sender.port("out_0"), "Kelvane:inport 0"));
        QVERIFY(sender.connect(sender.port("out_1"), "Kelvane:inport 1"));
        sender.runFrames(4096);

        PlacedSample* take = h.newTake("jacktake");
        CutterWindow* c = h.openOn(take);
        QVERIFY(c);
        h.boxes.answer(BoxAnswer::yes);
        const int xrunsBefore = sender.xruns();
        std::uint64_t startFrames = 0;
        Probe unpause([&] { return c->state() == CutterRecording; },
                      [&] {
                          startFrames = cardStatus().framesRecorded;
                          clickButton(c, 319);
                      });
        Probe stopper([&] { return unpause.done && cardStatus().framesRecorded - startFrames >= 144000; },
                      [&] { clickButton(c, 310); });
        clickButton(c, 318);
        QVERIFY(stopper.done);
        QCOMPARE(c->lastResult(), 0);
        const std::int32_t frames = c->sample().frames();
        QVERIFY2(frames >= 8 * 8192, qPrintable(QString::number(frames)));
        const Channels got = readStereoData(c->sample().sampleInfo.path, 0, frames);
        // The take follows the ramp; it may restart where the server reported
        // an xrun meanwhile (a period the server dropped: the sender's, the
        // card's, or both, so twice for each), and break nowhere else.
        Stereo recorded;
        recorded.left.assign(got.left.begin(), got.left.end());
        recorded.right.assign(got.right.begin(), got.right.end());
        const std::size_t first = rampRunFrom(recorded, 0).first;
        const int xruns = 2 * (sender.xruns() - xrunsBefore);
        int restarts = 0;
        const std::size_t gap = unexplainedBreak(recorded, first, [&](std::size_t) { return restarts++ < xruns; });
        QVERIFY2(gap == recorded.size(),
                 qPrintable(QStringLiteral("the take breaks at frame %1 of %2 (from frame %3, %4 xruns)")
                                .arg(gap)
                                .arg(recorded.size())
                                .arg(first)
                                .arg(xruns)));
        QVERIFY(c->close());
    }
};

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CutterJackTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "cutter_jack_test.moc"
