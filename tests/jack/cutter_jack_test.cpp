// Recording through the Cutter window on the device card, on the test JACK
// server: another JACK client sends a ramp into the card's input, REC and
// PAUSE and STOP are clicked as a user does, and the take on disk follows
// the ramp.

#include "tests/ui/cutter_harness.h"

#include "card/card.h"

#include <QApplication>
#include <QTest>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

using namespace kelvane;
using namespace kelvane::test;

namespace {

std::int16_t ramp(std::uint64_t frame) { return static_cast<std::int16_t>((frame % 4000) * 8 + 8); }

// A JACK client that sends the ramp on two outputs (the right one negated).
class Sender {
public:
    bool open()
    {
        jack_status_t status{};
        client_ = jack_client_open("kelvane-cutter-sender", JackNoStartServer, &status);
        if (!client_)
            return false;
        out_[0] = jack_port_register(client_, "out_0", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        out_[1] = jack_port_register(client_, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &Sender::process, this);
        return jack_activate(client_) == 0;
    }
    ~Sender()
    {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    bool connect(const char* mine, const char* theirs)
    {
        const std::string from = std::string(jack_get_client_name(client_)) + ":" + mine;
        return jack_connect(client_, from.c_str(), theirs) == 0;
    }
    std::uint64_t sent() const { return sent_.load(std::memory_order_acquire); }

private:
    static int process(jack_nframes_t frames, void* self)
    {
        auto* s = static_cast<Sender*>(self);
        const std::uint64_t at = s->sent_.load(std::memory_order_relaxed);
        for (int c = 0; c < 2; ++c) {
            auto* out = static_cast<float*>(jack_port_get_buffer(s->out_[c], frames));
            for (jack_nframes_t k = 0; k < frames; ++k)
                out[k] = (c == 0 ? 1 : -1) * ramp(at + k) / 32768.0f;
        }
        s->sent_.store(at + frames, std::memory_order_release);
        return 0;
    }
    jack_client_t* client_ = nullptr;
    jack_port_t* out_[2] = {};
    std::atomic<std::uint64_t> sent_{0};
};

} // namespace

class CutterJackTest : public QObject {
    Q_OBJECT
private slots:
    void aTakeThroughTheWindowFollowsWhatWasSent()
    {
        Sender sender;
        if (!sender.open())
            QSKIP("no JACK server (ctest starts one)");
        CutterHarness h(",clock=step");
        std::string error;
        QVERIFY2(selectCard("device", &error), error.c_str());
        QCOMPARE(cardStatus().audioApi, std::string("jack"));
        QVERIFY(sender.connect("out_0", "Kelvane:inport 0"));
        QVERIFY(sender.connect("out_1", "Kelvane:inport 1"));
        const std::uint64_t from = sender.sent();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (sender.sent() < from + 4096 && std::chrono::steady_clock::now() < deadline)
            cardWait();

        PlacedSample* take = h.newTake("jacktake");
        CutterWindow* c = h.openOn(take);
        QVERIFY(c);
        h.boxes.answer(BoxAnswer::yes);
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
        // Most of the take follows the ramp frame by frame (a busy server may drop a period).
        std::int32_t following = 0;
        for (std::int32_t i = 1; i < frames; ++i) {
            const int step = got.left[i] - got.left[i - 1];
            if ((step == 8 || got.left[i] == 8) && got.right[i] == -got.left[i])
                ++following;
        }
        QVERIFY2(following > frames * 9 / 10, qPrintable(QStringLiteral("%1 of %2").arg(following).arg(frames)));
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
