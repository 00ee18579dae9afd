// The Sample Settings dialog: what it shows of a placed sample, that OK
// changes only what the user touched, that Cancel restores exactly, the key
// stepping and typing with keys held by other samples, "no MIDI assignment",
// the two "all midikeys are in use" boxes, the messages to the Arranger and
// those it takes from it.

#include "tests/ui/dialog_test_support.h"
#include "tests/ui/ui_test_support.h"

#include "arrangement/arrangement.h"
#include "controls/value_controls.h"
#include "dialogs/midi_learn_field.h"
#include "dialogs/sample_settings_dialog.h"
#include "platform/scripted_ui.h"

#include <QLabel>
#include <QTemporaryDir>

#include <deque>

using namespace kelvane;
using namespace kelvane::test;

namespace {

// The text of the newest message box, used to explain a cutter file that could not be read. It is
// empty when no box was shown or when the current user interface is not the scripted one, for
// which the cast gives null.
std::string lastBox()
{
    auto* ui = dynamic_cast<ScriptedUserInterface*>(&userInterface());
    return ui && !ui->boxes.empty() ? ui->boxes.back().request.text : std::string();
}

// Placed samples of the current arrangement from cutter files in a folder;
// and stand-ins that hold only keys.
struct Placements {
    // Members are destroyed after the destructor's body, so the folder and its files are still
    // there while the arrangement is cleared.
    QTemporaryDir dir;
    // A deque because the arrangement's list keeps plain pointers to these elements: emplace_back
    // on a deque leaves the existing ones where they are, while a growing vector would move them.
    std::deque<PlacedSample> keyHolders;

    // Writes a cutter file and its sound data, reads the file back and places the result. The
    // 96000 bytes of silence last one second at rate 48000, and the default start of 48000 is one
    // second into the arrangement.
    PlacedSample& place(const std::string& name, std::int32_t logvol, std::int32_t startloc = 48000)
    {
        const std::string base = dir.path().toStdString() + "/" + name;
        const std::string path = base + ".cut";
        writeText(path,
                  ".data\n file = \"" + base + "\"\n length = 96000\n stereo = 0\n rate = 48000\n name = \"" + name +
                      "\"\n logvol = " + std::to_string(logvol) + "\n.def\n.seq\n.end\n");
        writeText(base + ".tdm", std::string(96000, 0));
        std::unique_ptr<CutterFile> cutter = readCutterFile(path);
        // qFatal ends the program, so the code below can use the cutter without another check.
        if (!cutter)
            qFatal("cannot read %s: %s", path.c_str(), lastBox().c_str());
        // The unique_ptr gives up the cutter file here, so it no longer deletes it; the sample
        // goes on using it through its cutter pointer.
        PlacedSample* p = placeSample(currentArrangement(), *cutter.release(), startloc, 2);
        p->logvol = logvol;
        return *p;
    }
    // A sample of the arrangement that holds these keys (not in the tracks).
    void holdKeys(int load, int start)
    {
        PlacedSample& p = keyHolders.emplace_back();
        p.loadmidi = static_cast<std::int16_t>(load);
        p.startmidi = static_cast<std::int16_t>(start);
        p.next = currentArrangement().samples;
        currentArrangement().samples = &p;
    }
    ~Placements()
    {
        // The stand-ins are not the arrangement's to free.
        Arrangement& a = currentArrangement();
        // Points at the link that leads to the sample, not at the sample, so the head and a later
        // link are changed in the same way. With the list K2, K1, S, a.samples is rewritten twice
        // and then holds S.
        PlacedSample** link = &a.samples;
        while (*link) {
            bool standIn = false;
            for (PlacedSample& k : keyHolders)
                standIn = standIn || *link == &k;
            if (standIn)
                *link = (*link)->next;
            else
                link = &(*link)->next;
        }
        clearArrangement(a);
    }
};

QString text(SampleSettingsDialog& d, int id) { return d.control<QLabel>(id)->text(); }

// Angles run counterclockwise from the right, so 90 is the top; the sine is subtracted because y
// grows downwards on the screen. The target is cut to whole pixels 20 from the centre, so the knob
// lands near the wanted value, not exactly on it.
void dragKnobTo(RotaryControl* knob, double degrees)
{
    const QPoint c = knob->centre();
    const double a = degrees * 3.14159265358979 / 180.0;
    const QPoint to(c.x() + static_cast<int>(20 * std::cos(a)), c.y() - static_cast<int>(20 * std::sin(a)));
    press(knob, c + QPoint(0, -15));
    move(knob, to);
    release(knob, to);
}

// Takes the thumb at its middle and moves it level to x. The starting point is read before the
// press, as the thumb moves with the drag.
void dragFaderTo(FaderControl* fader, int x)
{
    const QPoint from = fader->thumb().center();
    const QPoint to(x, from.y());
    press(fader, from);
    move(fader, to);
    release(fader, to);
}

} // namespace

// The dialog works on the placed sample itself, so the tests read the sample's fields while it is
// still open. In each test the Placements come before the dialog, so the dialog is destroyed while
// its sample still exists.
class SampleSettingsTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init before each test. The recorder is a member shared by them all, and the
    // tests that count boxes need it to start empty.
    void init() { boxes.boxes.clear(); }

    void showsTheSampleAndOkChangesNothingUntouched()
    {
        Placements f;
        PlacedSample& s = f.place("phrase", 16384, 96000);
        // Long enough to show that neither the name field nor OK shortens a name.
        const std::string longName(150, 'x');
        s.name = longName;
        s.vol = 8191;
        s.pan = 16383;
        MessageRecorder arranger;
        SampleSettingsDialog d(s, 48000, &arranger);
        QVERIFY(showAndWait(&d));
        deliverPosted();
        QCOMPARE(d.windowTitle(), QStringLiteral("Sample Settings"));
        QVERIFY(!d.isModal());
        QCOMPARE(controlText(d, 10), QString::fromStdString(longName));
        // The sample is one second long, starts at 96000 / 48000 = 2 seconds and so ends at 3.
        QCOMPARE(text(d, 14), QStringLiteral("00:01:000"));
        QCOMPARE(text(d, 15), QStringLiteral("00:02:000"));
        QCOMPARE(text(d, 11), QStringLiteral("00:03:000"));
        // The middle position: the fader's left end is pan 0 and reads "100:  0".
        QCOMPARE(text(d, 32), QStringLiteral(" 50: 50"));
        QCOMPARE(text(d, 31), knobDecibels(d.knobControl()->value()));
        QCOMPARE(controlText(d, 24), QStringLiteral("---"));
        QCOMPARE(controlText(d, 25), QStringLiteral("---"));
        saveScreenshot(&d, QStringLiteral("dialog_sample_settings"));
        clickControl(d, 1);
        deliverPosted();
        // The round trip through the knob and the fader would make 8191 and
        // 16383 into other numbers; untouched, they stay.
        QCOMPARE(s.vol, 8191);
        QCOMPARE(s.pan, std::int16_t(16383));
        QCOMPARE(s.name, longName);
        QCOMPARE(arranger.count(SampleSettingsMessage), 1);
        // Closing sends lParam 1, with OK as with Cancel; wParam is the address of the dialog,
        // which tells the receiver which one is meant.
        QCOMPARE(arranger.of(SampleSettingsMessage)[0].lParam, LParam(1));
        QCOMPARE(arranger.of(SampleSettingsMessage)[0].wParam, reinterpret_cast<WParam>(&d));
    }

    void aPeakAboveFullScaleIsLoweredAtOpening()
    {
        Placements f;
        PlacedSample& s = f.place("loud", 32767);
        // With this logvol, 20000 is more than the knob's top value of 100 stands for.
        s.vol = 20000;
        SampleSettingsDialog d(s, 48000, nullptr);
        QVERIFY(showAndWait(&d));
        QVERIFY(std::abs(d.knobControl()->value() - 100.0) < 0.01);
        // The lowered volume is in the sample as soon as the dialog has opened, before anything is
        // touched.
        QCOMPARE(s.vol, static_cast<std::int32_t>(knobToVolume(100.0, 32767)));
        clickControl(d, 2);
        // Cancel goes back to the volume from before the lowering, not to the lowered one.
        QCOMPARE(s.vol, 20000);
    }

    void knobFaderAndButtonsThenCancelRestoresExactly()
    {
        Placements f;
        PlacedSample& s = f.place("phrase", 16384);
        s.vol = 8191;
        s.pan = 16383;
        MessageRecorder arranger;
        SampleSettingsDialog d(s, 48000, &arranger);
        QVERIFY(showAndWait(&d));
        deliverPosted();
        dragKnobTo(d.knobControl(), 90.0); // the top: 50
        deliverPosted();
        // A whole unit of tolerance, because the pointer can only stand on whole pixels.
        QVERIFY(std::abs(d.knobControl()->value() - 50.0) < 1.0);
        QCOMPARE(s.vol, static_cast<std::int32_t>(knobToVolume(d.knobControl()->value(), 16384)));
        QCOMPARE(text(d, 31), knobDecibels(d.knobControl()->value()));
        // The release told the Arranger (148).
        QCOMPARE(arranger.count(SampleSettingsMessage), 1);
        QCOMPARE(arranger.of(SampleSettingsMessage)[0].lParam, LParam(148));
        // The steps are measured from where the drag really ended. One click up and two down give
        // before + 0.1 - 0.2, which is before - 0.1.
        const double before = d.knobControl()->value();
        clickControl(d, 201);
        deliverPosted();
        QVERIFY(std::abs(d.knobControl()->value() - (before + 0.1)) < 1e-9);
        clickControl(d, 199);
        clickControl(d, 199);
        deliverPosted();
        QVERIFY(std::abs(d.knobControl()->value() - (before - 0.1)) < 1e-9);
        // The volume follows each change at once; it is the knob's value converted with the
        // sample's logvol and cut to a whole number.
        QCOMPARE(s.vol, static_cast<std::int32_t>(knobToVolume(before - 0.1, 16384)));

        dragFaderTo(d.faderControl(), d.faderControl()->track().left()); // all the way left
        deliverPosted();
        QCOMPARE(s.pan, std::int16_t(0));
        QCOMPARE(text(d, 32), QStringLiteral("100:  0"));

        clickControl(d, 2);
        deliverPosted();
        // Both values come back exactly as they were, not as the knob and fader would compute
        // them.
        QCOMPARE(s.vol, 8191);
        QCOMPARE(s.pan, std::int16_t(16383));
        QCOMPARE(arranger.of(SampleSettingsMessage).back().lParam, LParam(1));
    }

    void keyStepping()
    {
        Placements f;
        PlacedSample& s = f.place("phrase", 8192);
        f.holdKeys(60, 62);
        s.loadmidi = 59;
        s.startmidi = 1;
        SampleSettingsDialog d(s, 48000, nullptr);
        QVERIFY(showAndWait(&d));
        QCOMPARE(controlText(d, 24), QStringLiteral("h2"));
        // The sample's own keys count as used just like those of the others.
        QVERIFY(d.keyInUse(60) && d.keyInUse(62) && d.keyInUse(59) && d.keyInUse(1));
        clickControl(d, 21); // ">" past 60, which is taken
        QCOMPARE(s.loadmidi, std::int16_t(61));
        QCOMPARE(controlText(d, 24), QStringLiteral("c#3"));
        // A step gives the old key free and takes the new one.
        QVERIFY(!d.keyInUse(59) && d.keyInUse(61));
        clickControl(d, 22); // "<" from 1 wraps to 127
        QCOMPARE(s.startmidi, std::int16_t(127));
        QCOMPARE(controlText(d, 25), QStringLiteral("g8"));
        clickControl(d, 23); // ">" from 127 wraps to 1
        QCOMPARE(s.startmidi, std::int16_t(1));
    }

    void typedKeysAreTakenByTheRowsButtons()
    {
        Placements f;
        PlacedSample& s = f.place("phrase", 8192);
        f.holdKeys(60, 64);
        s.startmidi = 40;
        SampleSettingsDialog d(s, 48000, nullptr);
        QVERIFY(showAndWait(&d));
        // The cases build on each other: each starts from the key the one before it left, so the
        // start key runs 63, 62, 63, 101, 100, 101, 102. Changing or moving one case changes the
        // expected values after it.
        const struct {
            const char* typed;
            int button;
            int expected;
        } cases[] = {
            {"d3", 23, 63},   // d3 is 62: taken, then one up
            {"D#3", 22, 62},  // 63 is the row's own key: not taken again; one down from it
            {"c-3", 23, 63},  // 60 is another sample's: not taken
            {"100", 23, 101}, // a number
            {"0", 22, 100},   // no key: not taken; one down from 101
            {"200", 23, 101}, // no key either
            {"zz", 23, 102},  // nothing
        };
        for (const auto& c : cases) {
            const std::int16_t before = s.startmidi;
            typeInto(d, 25, QString::fromLatin1(c.typed));
            QCOMPARE(s.startmidi, before); // typing alone changes nothing
            clickControl(d, c.button);
            // The failure message names the typed text and the key that came out, as all cases
            // share this line.
            QVERIFY2(s.startmidi == c.expected,
                     qPrintable(QStringLiteral("%1: %2").arg(QString::fromLatin1(c.typed)).arg(s.startmidi)));
        }
    }

    void keysOutsideTheRangeAreNoKey()
    {
        Placements f;
        PlacedSample& s = f.place("phrase", 8192);
        // Of the four numbers held here only 1 is a key, since keys run from 1 to 127. The others
        // must not block anything.
        f.holdKeys(0, 300);
        f.holdKeys(-7, 1);
        s.loadmidi = 0;
        s.startmidi = 200;
        SampleSettingsDialog d(s, 48000, nullptr);
        QVERIFY(showAndWait(&d));
        QCOMPARE(controlText(d, 24), QStringLiteral("---"));
        QCOMPARE(controlText(d, 25), QStringLiteral("---"));
        clickControl(d, 21); // from no key up: 1 is held, so 2
        QCOMPARE(s.loadmidi, std::int16_t(2));
        clickControl(d, 22); // from no key down: 127
        QCOMPARE(s.startmidi, std::int16_t(127));
        clickControl(d, 2);
        // Cancel puts back even numbers that are no keys, 0 and 200, instead of tidying them.
        QCOMPARE(s.loadmidi, std::int16_t(0));
        QCOMPARE(s.startmidi, std::int16_t(200));
    }

    void noMidiAssignment()
    {
        Placements f;
        PlacedSample& s = f.place("phrase", 8192);
        s.loadmidi = 70;
        s.startmidi = 71;
        SampleSettingsDialog d(s, 48000, nullptr);
        QVERIFY(showAndWait(&d));
        clickControl(d, 26);
        // Checking the box drops both keys of the sample and frees them for others.
        QCOMPARE(s.loadmidi, noMidiKey);
        QCOMPARE(s.startmidi, noMidiKey);
        QVERIFY(!d.keyInUse(70) && !d.keyInUse(71));
        for (int id : {20, 21, 22, 23, 24, 25})
            QVERIFY(!controlEnabled(d, id));
        QCOMPARE(controlText(d, 24), QStringLiteral("---"));
        // Unchecking only enables the controls again; 70 and 71 do not come back. The next step up
        // therefore starts from no key and finds 1.
        clickControl(d, 26);
        for (int id : {20, 21, 22, 23, 24, 25})
            QVERIFY(controlEnabled(d, id));
        QCOMPARE(s.loadmidi, noMidiKey);
        clickControl(d, 21);
        QCOMPARE(s.loadmidi, std::int16_t(1));
        QVERIFY(boxes.boxes.empty());
    }

    void allKeysInUse()
    {
        Placements f;
        PlacedSample& s = f.place("phrase", 8192);
        for (int k = 1; k < 126; k += 2)
            f.holdKeys(k, k + 1); // 1..126 held, 127 free
        SampleSettingsDialog d(s, 48000, nullptr);
        QVERIFY(showAndWait(&d));
        // True although 127 is free: a single free key already counts as all in use.
        QVERIFY(d.allKeysInUse());
        // The warning appears on opening, without a click.
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].request.text, std::string("all midikeys are in use"));
        QCOMPARE(boxes.boxes[0].request.caption, std::string("Warning"));
        QVERIFY(boxes.boxes[0].request.icon == BoxIcon::hand);
        QVERIFY(findControl<QAbstractButton>(&d, 26)->isChecked());
        for (int id : {20, 21, 22, 23, 24, 25, 26})
            QVERIFY(!controlEnabled(d, id));
        // Were the box clicked (a program's click, as the disabled box takes no mouse):
        findControl<QAbstractButton>(&d, 26)->setEnabled(true);
        clickControl(d, 26);
        // The click brings a second box, this time an error, and the sample still gets no key.
        QCOMPARE(boxes.boxes.size(), std::size_t(2));
        QCOMPARE(boxes.boxes[1].request.caption, std::string("Error"));
        QCOMPARE(s.loadmidi, noMidiKey);
    }

    void messagesFromTheArranger()
    {
        Placements f;
        PlacedSample& s = f.place("phrase", 16384);
        s.vol = 8192;
        MessageRecorder arranger;
        SampleSettingsDialog d(s, 48000, &arranger);
        QVERIFY(showAndWait(&d));
        deliverPosted();
        // A group volume change: the knob follows, the sample is not written again.
        s.vol = 4096;
        sendMessage(&d, refreshSettingsMessage);
        deliverPosted();
        QVERIFY(std::abs(d.knobControl()->value() - volumeToKnob(4096, 16384)) < 1e-9);
        // The exact number stays, so the refresh moves the knob without sending its rounded value
        // back to the sample.
        QCOMPARE(s.vol, 4096);
        // Above full scale it is lowered to the knob's 100.
        s.vol = 40000;
        sendMessage(&d, refreshSettingsMessage);
        // This is the one case in which a refresh does write to the sample.
        QCOMPARE(s.vol, static_cast<std::int32_t>(knobToVolume(100.0, 16384)));
        // The sample moved.
        s.startloc = 144000;
        sendMessage(&d, positionChangeMessage);
        // 144000 / 48000 is 3 seconds, and the length of one second puts the end at 4.
        QCOMPARE(text(d, 15), QStringLiteral("00:03:000"));
        QCOMPARE(text(d, 11), QStringLiteral("00:04:000"));
        // Typing a new name: OK takes it whole, into the cutter file's record too.
        typeInto(d, 10, QStringLiteral("a new name for this phrase"));
        key(d.control(10), Qt::Key_Return); // Enter is OK
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(s.name, std::string("a new name for this phrase"));
        // The name is kept in two places, and OK has to change both.
        QCOMPARE(s.cutter->sampleInfo.name, s.name);
    }

    void escapeIsCancel()
    {
        Placements f;
        PlacedSample& s = f.place("phrase", 16384);
        s.pan = 100;
        SampleSettingsDialog d(s, 48000, nullptr);
        QVERIFY(showAndWait(&d));
        dragFaderTo(d.faderControl(), d.faderControl()->thumb().center().x() + 30);
        deliverPosted();
        // Makes sure the drag really changed the pan; otherwise finding 100 after Escape would
        // prove nothing.
        QVERIFY(s.pan != 100);
        typeInto(d, 10, QStringLiteral("not kept"));
        key(d.control(10), Qt::Key_Escape);
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(s.pan, std::int16_t(100));
        QCOMPARE(s.name, std::string("phrase"));
    }

private:
    // Must stay above the member below, which is built from it: members are initialised in the
    // order of declaration and destroyed in reverse.
    ScriptedUserInterface boxes;
    ScopedUserInterface installed{boxes};
};

KELVANE_UI_SUITE("sample_settings", SampleSettingsTest);
#include "sample_settings_test.moc"
