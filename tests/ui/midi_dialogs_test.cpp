// The Assign To Event and Midi Information dialogs, driven by their control
// numbers through the window system: the key sample list and its edits, the
// memory check, START playing a key sample on the file card when its PC key
// is pressed and STOP, DELETE, OK writing the .key file; the song import (a
// failed one leaves the song as it was), the metronome and hot-key fields
// with their ranges, Ok writing back settings only, Delete then Cancel.

// The key sample headers come first: Qt's headers take the word "slots".
#include "keys/key_maintenance.h"
#include "keys/key_sample.h"
#include "keys/sampler.h"

#include "tests/ui/arranger_harness.h"
#include "tests/ui/dialog_test_support.h"
#include "tests/ui/ui_test_support.h"

#include "arranger/assign_event_dialog.h"
#include "arranger/midi_info_dialog.h"
#include "controls/beat_box.h"
#include "midi/midi_file.h"
#include "midi/midi_input.h"
#include "platform/qt/control_ids.h"

#include <QApplication>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <filesystem>
#include <fstream>

using namespace kelvane;
using namespace kelvane::test;

namespace {

QString textOf(QDialog& d, int id)
{
    if (auto* e = findControl<QLineEdit>(&d, id))
        return e->text();
    if (auto* l = findControl<QLabel>(&d, id))
        return l->text();
    return {};
}

bool checked(QDialog& d, int id) { return findControl<QAbstractButton>(&d, id)->isChecked(); }

// A standard MIDI file of one track: 3/4 at 600000 us a quarter, one note.
std::string midiFile()
{
    std::string track = {0,          char(0xFF), 0x58,       4,    3,    2,          24,         8,          0,
                         char(0xFF), 0x51,       3,          0x09, 0x27, char(0xC0), 0,          char(0x90), 60,
                         100,        0x60,       char(0x80), 60,   0,    0,          char(0xFF), 0x2F,       0};
    std::string out = "MThd";
    out += std::string{0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60};
    out += "MTrk";
    const auto n = static_cast<std::uint32_t>(track.size());
    out += std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return out + track;
}

} // namespace

class MidiDialogsTest : public QObject {
    Q_OBJECT
private slots:
    void assignToEvent()
    {
        QTemporaryDir cardDir;
        ArrangerHarness h("file:" + cardDir.path().toStdString() + ",clock=step");
        ArrangerWindow& w = h.open();
        // Two key samples from the demo's phrase: a quarter of a second each.
        auto phrase = readCutterFile(h.file("demo/phrase.cut"));
        QVERIFY(phrase);
        const std::string key = h.file("demo/set.key");
        QCOMPARE(exportKeySample(*phrase, key, 0, 12000, "kick"), 1);
        QCOMPARE(exportKeySample(*phrase, key, 48000, 60000, "snare"), 1);

        // A file that is not there: a box, no dialog.
        {
            AssignEventDialog missing(h.file("demo/none.key"));
            QVERIFY(!missing.isReady());
            QVERIFY(h.boxes.boxes.back().request.text.starts_with("Keyfile does not exist"));
        }

        AssignEventDialog d(key, &w);
        QVERIFY(d.isReady());
        QVERIFY(showAndWait(&d));
        QCOMPARE(d.lines().size(), 2);
        QVERIFY(!saveScreenshot(&d, QStringLiteral("dialog_assign_event")).isEmpty());
        QVERIFY2(d.lines()[0].startsWith(QStringLiteral("kick        0 :0 :250")), qPrintable(d.lines()[0]));
        // Name, PC key and MIDI key of the first line.
        typeInto(d, AssignEventDialog::nameEdit, QStringLiteral("boom"));
        typeInto(d, AssignEventDialog::pcKeyEdit, QStringLiteral("q"));
        typeInto(d, AssignEventDialog::midiKeyField, QStringLiteral("61"));
        QVERIFY2(d.lines()[0].startsWith(QStringLiteral("boom")), qPrintable(d.lines()[0]));
        QVERIFY(d.lines()[0].contains(QStringLiteral("'Q'")));
        const KeySample* first = d.set()->find(1);
        QCOMPARE(first->midikey, std::int16_t(61));
        // A number out of range is no key; the arrows stay within 1..127.
        typeInto(d, AssignEventDialog::midiKeyField, QStringLiteral("200"));
        QCOMPARE(first->midikey, std::int16_t(0));
        typeInto(d, AssignEventDialog::midiKeyField, QStringLiteral("127"));
        clickControl(d, AssignEventDialog::midiKeyUp);
        QCOMPARE(first->midikey, std::int16_t(127));
        // Volume: 127 shows 8, "<" stores 96 and shows 7.
        QCOMPARE(textOf(d, AssignEventDialog::volumeValue), QStringLiteral("8"));
        clickControl(d, AssignEventDialog::volumeDown);
        QCOMPARE(first->volume, std::int16_t(96));
        QCOMPARE(textOf(d, AssignEventDialog::volumeValue), QStringLiteral("7"));
        // PC key arrows keep within A..Z.
        typeInto(d, AssignEventDialog::pcKeyEdit, QStringLiteral("Z"));
        clickControl(d, AssignEventDialog::pcKeyUp);
        QCOMPARE(first->key, std::int16_t('Z'));
        typeInto(d, AssignEventDialog::pcKeyEdit, QStringLiteral("Q"));
        // KBytes: the length in bytes.
        clickControl(d, AssignEventDialog::kbytesRadio);
        QVERIFY2(d.lines()[0].contains(QStringLiteral("48000")), qPrintable(d.lines()[0]));
        clickControl(d, AssignEventDialog::timeRadio);

        // START: the sampler plays the key sample when Q is pressed; STOP ends it.
        bool played = false;
        QTimer driver;
        int ticks = 0;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            if (d.state() != AssignEventDialog::State::running)
                return;
            ++ticks;
            if (ticks == 3)
                test::key(&d, Qt::Key_Q);
            if (ticks == 40) {
                played = midiSampler().counters().matched > 0;
                clickControl(d, AssignEventDialog::stopButton);
            }
        });
        driver.start(0);
        clickControl(d, AssignEventDialog::startButton);
        QTRY_VERIFY(d.state() == AssignEventDialog::State::idle);
        driver.stop();
        QVERIFY(played);
        QVERIFY(findControl(&d, AssignEventDialog::startButton)->isEnabled());
        QVERIFY(!findControl(&d, AssignEventDialog::stopButton)->isEnabled());

        // Disable the second, DELETE compacts, OK writes the file.
        findControl<QListWidget>(&d, AssignEventDialog::list)->setCurrentRow(1);
        clickControl(d, AssignEventDialog::disabledBox);
        QVERIFY2(d.lines()[1].contains(QStringLiteral("DIS")), qPrintable(d.lines().join(QStringLiteral("|"))));
        h.boxes.answer(BoxAnswer::ok);
        clickControl(d, AssignEventDialog::deleteButton);
        QCOMPARE(d.lines().size(), 1);
        clickControl(d, AssignEventDialog::okButton);
        QCOMPARE(d.state(), AssignEventDialog::State::closedOk);
        auto back = load_keysam(key);
        QVERIFY(back);
        QCOMPARE(back->count, 1);
        const KeySample* kept = back->find(1);
        QVERIFY(kept);
        QCOMPARE(kept->keyname.value_or(""), std::string("boom"));
        QCOMPARE(kept->key, std::int16_t('Q'));
        QCOMPARE(kept->midikey, std::int16_t(127));
        QCOMPARE(kept->volume, std::int16_t(96));
        // What the sampler played reached the card.
        std::string error;
        selectCard("null", &error);
        QVERIFY(std::filesystem::file_size(cardDir.path().toStdString() + "/out.wav") > 44 + 4 * 1000);
    }

    void theKeysAndMidiButtonsOpenTheirDialogs()
    {
        ArrangerHarness h;
        ArrangerWindow& w = h.open();
        w.show();
        QVERIFY(showAndWait(&w));
        auto phrase = readCutterFile(h.file("demo/phrase.cut"));
        QCOMPARE(exportKeySample(*phrase, h.file("demo/set.key"), 0, 12000, "kick"), 1);
        ArrangerWindow::fileDialog() = [&](QWidget*, const FileQuestion& q) {
            return q.filter.contains(QStringLiteral(".key")) ? QString::fromStdString(h.file("demo/set.key"))
                                                             : QString();
        };
        // Whatever dialog comes, it is looked at and closed with its Cancel.
        QString seen;
        auto closeWith = [&](int cancel) {
            QTimer::singleShot(0, [&seen, cancel] {
                auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                if (!d)
                    return;
                seen = d->windowTitle();
                clickControl(*d, cancel);
                if (d->isVisible())
                    d->reject();
            });
        };
        closeWith(AssignEventDialog::cancelButton);
        click(w.button(3010), QPoint(10, 10));
        QCOMPARE(seen, QStringLiteral("Assign To Event"));
        currentArrangement().globals.mtbpm = 90;
        closeWith(MidiInfoDialog::cancelButton);
        click(w.button(3011), QPoint(10, 10));
        QCOMPARE(seen, QStringLiteral("Midi Information"));
        QCOMPARE(w.beatBox()->tempo(), 90); // the window takes the arrangement's tempo back
        ArrangerWindow::fileDialog() = nullptr;
    }

    void midiInformation()
    {
        ArrangerHarness h;
        ArrangerWindow& w = h.open();
        Arrangement& a = currentArrangement();
        SongSettings& s = songSettings();
        s.hotchan = 20;
        s.mainvol = 127;
        s.maininstr = 127;
        a.globals.mtbar[0] = 6;
        a.globals.mtbar[1] = 8;
        h.writeText("song.mid", midiFile());
        h.writeText("broken.mid", "MThd broken");

        {
            // 6/8 survives Ok; the hot-key channel is brought into 1..16;
            // ">" at the ends does nothing.
            MidiInfoDialog d(s, a, &w);
            QVERIFY(showAndWait(&d));
            QCOMPARE(textOf(d, MidiInfoDialog::fileText), QStringLiteral("none"));
            QCOMPARE(textOf(d, MidiInfoDialog::hotChannel), QStringLiteral("16"));
            clickControl(d, MidiInfoDialog::hotUp);
            QCOMPARE(textOf(d, MidiInfoDialog::hotChannel), QStringLiteral("16"));
            clickControl(d, MidiInfoDialog::highVolUp);
            QCOMPARE(textOf(d, MidiInfoDialog::highVolume), QStringLiteral("127"));
            clickControl(d, MidiInfoDialog::highInstrUp);
            QCOMPARE(textOf(d, MidiInfoDialog::highInstrument), QStringLiteral("128"));
            // Typed values out of range are clamped before they become MIDI bytes.
            typeInto(d, MidiInfoDialog::metroChannel, QStringLiteral("40"));
            typeInto(d, MidiInfoDialog::lowVolume, QStringLiteral("300"));
            typeInto(d, MidiInfoDialog::lowNote, QStringLiteral("c#3"));
            clickControl(d, MidiInfoDialog::hotKeys);
            clickControl(d, MidiInfoDialog::metroMidi);
            clickControl(d, MidiInfoDialog::okButton);
            QCOMPARE(d.result(), int(QDialog::Accepted));
        }
        QCOMPARE(a.globals.mtbar[0], std::int16_t(6));
        QCOMPARE(a.globals.mtbar[1], std::int16_t(8));
        QCOMPARE(s.metrochan, std::uint8_t(15));
        QCOMPARE(s.subvol, std::uint8_t(127));
        QCOMPARE(midiKeyName(s.subnote), std::string("c#3"));
        QCOMPARE(s.playhots, std::int16_t(1));
        QCOMPARE(s.hotchan, std::int16_t(16));
        QCOMPARE(s.playmetro, std::int16_t(1));
        QCOMPARE(s.playsong, std::int16_t(0)); // no song

        // Import a 3/4 song at 100 bpm and Ok: the arrangement takes its meter and tempo.
        QString chosen = QString::fromStdString(h.file("song.mid"));
        MidiInfoDialog::importDialog() = [&](QWidget*) { return chosen; };
        {
            MidiInfoDialog d(s, a, &w);
            QVERIFY(showAndWait(&d));
            clickControl(d, MidiInfoDialog::importButton);
            QCOMPARE(textOf(d, MidiInfoDialog::fileText), QStringLiteral("song"));
            QVERIFY(checked(d, MidiInfoDialog::playAlong));
            QVERIFY(!saveScreenshot(&d, QStringLiteral("dialog_midi_info")).isEmpty());
            clickControl(d, MidiInfoDialog::okButton);
        }
        QCOMPARE(a.globals.mtbar[0], std::int16_t(3));
        QCOMPARE(a.globals.mtbar[1], std::int16_t(4));
        QCOMPARE(a.globals.mtbpm, std::int16_t(100));
        QCOMPARE(s.midisong, h.file("song.mid"));
        QCOMPARE(s.playsong, std::int16_t(1));
        QVERIFY(s.song && !s.song->events.empty());
        const std::size_t events = s.song->events.size();

        // A broken file: the message, and the loaded song stays.
        chosen = QString::fromStdString(h.file("broken.mid"));
        {
            MidiInfoDialog d(s, a, &w);
            QVERIFY(showAndWait(&d));
            clickControl(d, MidiInfoDialog::importButton);
            QCOMPARE(h.boxes.boxes.back().request.text, std::string(midiSongNotStandardText));
            QCOMPARE(textOf(d, MidiInfoDialog::fileText), QStringLiteral("none"));
            clickControl(d, MidiInfoDialog::cancelButton);
        }
        QCOMPARE(s.midisong, h.file("song.mid"));
        QVERIFY(s.song && s.song->events.size() == events);

        // Delete then Cancel keeps the song; Delete then Ok releases it.
        {
            MidiInfoDialog d(s, a, &w);
            QVERIFY(showAndWait(&d));
            clickControl(d, MidiInfoDialog::deleteButton);
            clickControl(d, MidiInfoDialog::cancelButton);
        }
        QCOMPARE(s.midisong, h.file("song.mid"));
        {
            MidiInfoDialog d(s, a, &w);
            QVERIFY(showAndWait(&d));
            clickControl(d, MidiInfoDialog::deleteButton);
            clickControl(d, MidiInfoDialog::okButton);
        }
        QVERIFY(s.midisong.empty());
        QVERIFY(s.song == nullptr);
        QCOMPARE(s.playsong, std::int16_t(0));
        MidiInfoDialog::importDialog() = nullptr;
        freeMidiSong(s); // and again at shut-down: nothing is released twice
    }
};

KELVANE_UI_SUITE("midi_dialogs", MidiDialogsTest);

#include "midi_dialogs_test.moc"
