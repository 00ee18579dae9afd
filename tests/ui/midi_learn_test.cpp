// The MIDI learn fields: notes played into the file card's MIDI input (its
// script midi-in.txt, on the lock-step clock) show up in the focused field
// as a key name or a channel; what arrived before the focus is discarded,
// and an unfocused field neither polls nor takes what arrives meanwhile.

#include "tests/ui/dialog_test_support.h"
#include "tests/ui/ui_test_support.h"

#include "card/card.h"
#include "dialogs/midi_learn_field.h"
#include "driver/vortan.h"
#include "midi/midi_input.h"
#include "platform/scripted_ui.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

using namespace kelvane;
using namespace kelvane::test;

namespace {

const DialogTemplate& learnTemplate()
{
    static const DialogTemplate layout{9000,
                                       "learn",
                                       "MS Sans Serif",
                                       8,
                                       120,
                                       60,
                                       {
                                           {10, ControlKind::edit, "", 6, 6, 40, 12, controlStyle::centre, 5},
                                           {11, ControlKind::edit, "", 56, 6, 20, 12, controlStyle::centre, 2},
                                           {12, ControlKind::pushButton, "other", 6, 36, 40, 14},
                                       }};
    return layout;
}

// Runs the event loop for `ms`, so the fields' 1 ms polls run at their pace
// (QTest::qWait sleeps between its passes).
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the polls until they have read everything in the MIDI-in ring (or a
// few seconds have passed on a very slow machine).
void letPoll()
{
    DriverInfo* info = VORTAN_GET_INFO();
    QElapsedTimer clock;
    clock.start();
    runFor(10);
    while (info->midiInRead.load() != info->midiInWrite.load() && clock.elapsed() < 5000)
        runFor(10);
    runFor(5);
}

void focusByClick(QWidget* w) { click(w, QPoint(4, w->height() / 2)); }

} // namespace

class MidiLearnTest : public QObject {
    Q_OBJECT
private slots:
    void notesReachTheFocusedField()
    {
        QTemporaryDir dir;
        writeText(dir.filePath(QStringLiteral("midi-in.txt")).toStdString(),
                  "100 note 60 100\n"   // before any focus: discarded
                  "2000 note 62 90\n"   // the key field: d3
                  "4000 note 65 90 5\n" // the channel field: channel 5
                  "6000 note 67 90\n"   // the key field again: g3
                  "8000 note 70 90\n"); // while no field has the focus
        std::string error;
        QVERIFY2(selectCard("file:" + dir.path().toStdString() + ",clock=step", &error), error.c_str());
        midiChannel() = 0;
        QVERIFY(ensureMidiInput());

        TemplateDialog d(learnTemplate());
        MidiLearnField* key = attachLearnField(d, 10, MidiLearnField::Kind::key);
        MidiLearnField* channel = attachLearnField(d, 11, MidiLearnField::Kind::channel);
        QVERIFY(key && channel);
        QCOMPARE(key->maxLength(), 5);
        QSignalSpy keys(key, &MidiLearnField::learned);
        QVERIFY(showAndWait(&d));
        d.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&d));
        focusByClick(d.control(12));
        QVERIFY(!key->isActive() && !channel->isActive());

        cardAdvance(1000); // note 60 waits in the ring
        DriverInfo* info = VORTAN_GET_INFO();
        QVERIFY(info->midiInRead.load() != info->midiInWrite.load());
        focusByClick(key);
        QVERIFY(key->isActive());
        QCOMPARE(midiChannel(), std::int16_t(16)); // a learn field hears every channel
        QCOMPARE(info->midiInRead.load(), info->midiInWrite.load());
        letPoll();
        QCOMPARE(key->text(), QString()); // no MIDI: the text stays
        type(key, QStringLiteral("c4"));
        letPoll();
        QCOMPARE(key->text(), QStringLiteral("c4"));
        cardAdvance(1500);
        letPoll();
        QCOMPARE(key->text(), QStringLiteral("d3"));
        QCOMPARE(keys.count(), 1);
        QCOMPARE(keys.at(0).at(0).toInt(), 62);

        focusByClick(channel);
        QVERIFY(!key->isActive() && channel->isActive());
        cardAdvance(2000);
        letPoll();
        QCOMPARE(channel->text(), QStringLiteral("5"));
        QCOMPARE(key->text(), QStringLiteral("d3"));

        focusByClick(key);
        cardAdvance(2000);
        letPoll();
        QCOMPARE(key->text(), QStringLiteral("g3"));

        // Away: the poll stops and the input is back on its channel.
        focusByClick(d.control(12));
        QVERIFY(!key->isActive());
        QCOMPARE(midiChannel(), std::int16_t(0));
        cardAdvance(2000); // note 70 arrives on channel 1 while nobody listens
        runFor(30);
        QVERIFY(info->midiInRead.load() != info->midiInWrite.load());
        QCOMPARE(key->text(), QStringLiteral("g3"));
        focusByClick(key);
        letPoll();
        QCOMPARE(key->text(), QStringLiteral("g3")); // discarded on the focus
        focusByClick(d.control(12));
        selectCard("null", &error);
    }

    void aRefusedMidiInputIsShownOnce()
    {
        ScriptedUserInterface boxes;
        ScopedUserInterface installed(boxes);
        std::string error;
        QVERIFY(selectCard("null", &error));
        VORTAN_MIDI_EXIT();
        QVERIFY(setCardFaults("midi=-3x5"));
        TemplateDialog d(learnTemplate());
        MidiLearnField* key = attachLearnField(d, 10, MidiLearnField::Kind::key);
        QVERIFY(showAndWait(&d));
        d.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&d));
        focusByClick(key);
        letPoll();
        QVERIFY(!key->isActive());
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].request.text,
                 std::string("MIDI-Sampler internal error: vortan_midi_init returned error -3\n"));
        focusByClick(d.control(12));
        clearCardFaults();
        midiChannel() = 0;
    }
};

KELVANE_UI_SUITE("midi_learn", MidiLearnTest);
#include "midi_learn_test.moc"
