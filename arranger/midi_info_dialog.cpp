/*
 * Edits the song, metronome and hot key settings through a working copy and writes them back on
 * Ok. The constructor brings the arrangement's meter and tempo into settings_, copies that to
 * copy_ and fills the controls; onCommand then routes each button to a step, an import, a delete
 * or the close. importSong only test-reads a file and keeps its bytes, and accept does the real
 * loading, puts copy_ back and lays the controls' values over it. Whether songPath_ is empty
 * decides in accept if a song is kept or freed.
 */
#include "arranger/midi_info_dialog.h"

#include "arrangement/arrangement.h"
#include "dialogs/midi_learn_field.h"
#include "midi/midi_file.h"
#include "midi/midi_input.h"
#include "platform/file_io.h"
#include "platform/qt/dialog_resource.h"
#include "platform/qt/help_window.h"
#include "script/message_boxes.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kelvane {
namespace {
// Key 0 and keys out of range have no name here. noteIn reads the empty field back as 0, so key 0
// survives a round trip.
std::string keyName(int key) { return key >= 1 && key <= 127 ? midiKeyName(key) : std::string(); }

// A file's name without its folder and extension, or "none".
QString shownName(const std::string& path)
{
    return path.empty() ? QStringLiteral("none") : QString::fromStdString(std::filesystem::path(path).stem().string());
}

// The song keeps the beat unit as a power of two: 4 gives 2, 8 gives 3. A unit between powers goes
// up (6 gives 3), 1 or less gives 0, and the result stops at 4, which is a unit of 16.
std::int16_t beatUnitPower(int unit)
{
    std::int16_t power = 0;
    while (power < 4 && (1 << power) < unit)
        ++power;
    return power;
}

} // namespace

const DialogTemplate& midiInfoTemplate() { return dialogResource(QStringLiteral("midi_info")); }

// Returns a reference to one function shared by all these dialogs, so an assignment through it
// holds for every later import.
std::function<QString(QWidget*)>& MidiInfoDialog::importDialog()
{
    static std::function<QString(QWidget*)> dialog = [](QWidget* parent) {
        return QFileDialog::getOpenFileName(parent, QStringLiteral("Import MIDI song"), QString(),
                                            QStringLiteral("MIDI files (*.mid)"));
    };
    return dialog;
}

MidiInfoDialog::MidiInfoDialog(SongSettings& settings, Arrangement& arrangement, QWidget* parent)
    : TemplateDialog(midiInfoTemplate(), parent), settings_(settings), arrangement_(arrangement)
{
    // The arrangement's meter and tempo, as a play gives them to the song.
    settings_.beatsPerBar = arrangement_.globals.mtbar[0];
    settings_.beatUnit = beatUnitPower(arrangement_.globals.mtbar[1]);
    settings_.tempo = arrangement_.globals.mtbpm;
    songPath_ = settings_.midisong;
    // Copied only after the meter and tempo are set, since accept writes these fields of the copy
    // back to the arrangement.
    copy_ = settings_;

    attachLearnField(*this, hotChannel, MidiLearnField::Kind::channel);
    attachLearnField(*this, metroChannel, MidiLearnField::Kind::channel);
    attachLearnField(*this, highNote, MidiLearnField::Kind::key);
    attachLearnField(*this, lowNote, MidiLearnField::Kind::key);

    control<QLabel>(fileText)->setText(shownName(songPath_));
    if (songPath_.empty())
        copy_.playsong = 0;
    control<QAbstractButton>(playAlong)->setChecked(copy_.playsong == 1);
    control<QAbstractButton>(hotKeys)->setChecked(copy_.playhots == 1);
    // Any other value leaves these three buttons as they are; accept keeps the stored value if it
    // finds none of them checked.
    if (copy_.playmetro == 0)
        control<QAbstractButton>(metroOff)->setChecked(true);
    else if (copy_.playmetro == 1)
        control<QAbstractButton>(metroMidi)->setChecked(true);
    else if (copy_.playmetro == 2)
        control<QAbstractButton>(metroSpeaker)->setChecked(true);
    // The hot key channel is stored as shown, 1 to 16, unlike the metronome's below.
    copy_.hotchan = static_cast<std::int16_t>(std::clamp<int>(copy_.hotchan, 1, 16));
    setNumber(hotChannel, copy_.hotchan);
    // Channel and instruments are stored from 0 but shown from 1: a stored 9 appears as 10. accept
    // takes the 1 off again.
    setNumber(metroChannel, copy_.metrochan + 1);
    setNumber(highInstrument, copy_.maininstr + 1);
    setNumber(lowInstrument, copy_.subinstr + 1);
    control<QLineEdit>(highNote)->setText(QString::fromStdString(keyName(copy_.mainnote)));
    control<QLineEdit>(lowNote)->setText(QString::fromStdString(keyName(copy_.subnote)));
    setNumber(highVolume, copy_.mainvol);
    setNumber(lowVolume, copy_.subvol);
}

// Empty or non-numeric text reads as 0, which callers then bring into their range.
int MidiInfoDialog::numberIn(int id) const { return control<QLineEdit>(id)->text().trimmed().toInt(); }

void MidiInfoDialog::setNumber(int id, int value) { control<QLineEdit>(id)->setText(QString::number(value)); }

// Accepts a key number or a key name. A number comes back unchecked, so the caller must limit it.
int MidiInfoDialog::noteIn(int id) const
{
    const QString text = control<QLineEdit>(id)->text().trimmed();
    bool number = false;
    const int value = text.toInt(&number);
    if (number)
        return value;
    // Finds a name by comparing it with the name of each key, matching case. An unknown name or an
    // empty field ends as 0.
    for (int k = 0; k <= 127; ++k)
        if (!text.isEmpty() && keyName(k) == text.toStdString())
            return k;
    return 0;
}

// Steps only while the value is short of the limit in that direction, then clamps. With 1 to 16, a
// typed 40 stepped down becomes 16, but stepped up it stays 40.
void MidiInfoDialog::step(int field, int delta, int low, int high)
{
    const int value = numberIn(field);
    if ((delta < 0 && value > low) || (delta > 0 && value < high))
        setNumber(field, std::clamp(value + delta, low, high));
}

// Writes the result as a name even when a number was typed: 60 stepped up shows the name of key
// 61. An empty field counts as 0, so stepping up gives key 1.
void MidiInfoDialog::stepNote(int field, int delta)
{
    const int value = noteIn(field);
    if ((delta < 0 && value > 0) || (delta > 0 && value < 127))
        control<QLineEdit>(field)->setText(QString::fromStdString(keyName(value + delta)));
}

void MidiInfoDialog::onCommand(int id)
{
    switch (id) {
    case 1:
    case okButton: accept(); return;
    case 2:
    case cancelButton: TemplateDialog::done(QDialog::Rejected); return;
    case importButton: importSong(); return;
    case deleteButton: forgetSong(); return;
    // Clamped without the check in step, so a typed 40 becomes 16 in either direction.
    case hotDown: setNumber(hotChannel, std::clamp(numberIn(hotChannel) - 1, 1, 16)); return;
    case hotUp: setNumber(hotChannel, std::clamp(numberIn(hotChannel) + 1, 1, 16)); return;
    case metroChanDown: step(metroChannel, -1, 1, 16); return;
    case metroChanUp: step(metroChannel, 1, 1, 16); return;
    case highInstrDown: step(highInstrument, -1, 1, 128); return;
    case highInstrUp: step(highInstrument, 1, 1, 128); return;
    case lowInstrDown: step(lowInstrument, -1, 1, 128); return;
    case lowInstrUp: step(lowInstrument, 1, 1, 128); return;
    case highNoteDown: stepNote(highNote, -1); return;
    case highNoteUp: stepNote(highNote, 1); return;
    case lowNoteDown: stepNote(lowNote, -1); return;
    case lowNoteUp: stepNote(lowNote, 1); return;
    case highVolDown: step(highVolume, -1, 0, 127); return;
    case highVolUp: step(highVolume, 1, 0, 127); return;
    case lowVolDown: step(lowVolume, -1, 0, 127); return;
    case lowVolUp: step(lowVolume, 1, 0, 127); return;
    case helpButton: openHelp(5, this); return;
    default: return;
    }
}

// Takes F1 before the base class hands the key on; returning true ends its handling here.
bool MidiInfoDialog::event(QEvent* e)
{
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_F1) {
        openHelp(5, this);
        return true;
    }
    return TemplateDialog::event(e);
}

// Changes only the dialog's own state. The loaded song stays in settings_ until accept sees the
// empty path and frees it.
void MidiInfoDialog::forgetSong()
{
    songPath_.clear();
    hasImport_ = false;
    imported_.clear();
    control<QAbstractButton>(playAlong)->setChecked(false);
    control<QLabel>(fileText)->setText(shownName(songPath_));
}

void MidiInfoDialog::importSong()
{
    // A cancelled file dialog, or no function set, gives an empty name and leaves everything as it
    // was.
    const QString chosen = importDialog() ? importDialog()(this) : QString();
    if (chosen.isEmpty())
        return;
    const std::string path = chosen.toStdString();
    // Read and checked now; the loaded song is replaced only by Ok.
    std::ifstream in(resolvePath(path), std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    MidiSong scratch;
    // The parser writes into this copy, so a file that fails halfway can't leave part of its meter
    // or tempo in copy_.
    SongSettings facts = copy_;
    // A file that did not open has only its fail bit set, so it is not parsed and counts as one
    // that can't be opened.
    const int result =
        in.good() || in.eof() ? parseMidiFile(bytes.data(), bytes.size(), scratch, facts) : midiSongCannotOpen;
    if (!in.is_open() || result != midiSongLoaded) {
        showError(!in.is_open() || result == midiSongCannotOpen ? midiSongMissingText : midiSongNotStandardText);
        forgetSong();
        return;
    }
    songPath_ = path;
    control<QLabel>(fileText)->setText(shownName(songPath_));
    control<QAbstractButton>(playAlong)->setChecked(true);
    // The bytes are kept rather than the parsed scratch song, because accept reads them again
    // straight into settings_.
    imported_ = std::move(bytes);
    hasImport_ = true;
    // Only what the file decides is taken over; metronome and hot key settings stay.
    copy_.beatsPerBar = facts.beatsPerBar;
    copy_.beatUnit = facts.beatUnit;
    copy_.tempo = facts.tempo;
    std::copy(std::begin(facts.channelFlags), std::end(facts.channelFlags), std::begin(copy_.channelFlags));
    copy_.playsong = 1;
}

void MidiInfoDialog::accept()
{
    // Must come before settings_ is overwritten below, while it still holds the song to free.
    if (songPath_.empty() && !settings_.midisong.empty())
        freeMidiSong(settings_);
    // Must come before the song pointer is saved, so that the new song's pointer is the one kept.
    if (hasImport_)
        readMidiSong(imported_.data(), imported_.size(), settings_);
    // The settings come back from the copy; the song stays the one loaded now.
    MidiSong* const song = settings_.song;
    // copy_ still holds the song pointer from when the dialog opened, which may be out of date by
    // now, so the saved one goes in right after.
    settings_ = copy_;
    settings_.song = songPath_.empty() ? nullptr : song;
    settings_.midisong = songPath_;
    settings_.playsong = control<QAbstractButton>(playAlong)->isChecked() && !songPath_.empty() ? 1 : 0;

    arrangement_.globals.mtbpm = static_cast<std::int16_t>(settings_.tempo & 0xffff);
    arrangement_.globals.mtbar[0] = settings_.beatsPerBar;
    // Turns the power back into a unit: 3 gives 8. The clamp keeps the shift between 1 and 64.
    arrangement_.globals.mtbar[1] = static_cast<std::int16_t>(1 << std::clamp<int>(settings_.beatUnit, 0, 6));

    if (control<QAbstractButton>(metroOff)->isChecked())
        settings_.playmetro = 0;
    else if (control<QAbstractButton>(metroSpeaker)->isChecked())
        settings_.playmetro = 2;
    else if (control<QAbstractButton>(metroMidi)->isChecked())
        settings_.playmetro = 1;
    // With hot keys off the typed channel is ignored and the one from copy_ stays.
    if (control<QAbstractButton>(hotKeys)->isChecked()) {
        settings_.playhots = 1;
        settings_.hotchan = static_cast<std::int16_t>(std::clamp(numberIn(hotChannel), 1, 16));
    } else {
        settings_.playhots = 0;
    }
    // Typed values are brought into their MIDI ranges.
    settings_.metrochan = static_cast<std::uint8_t>(std::clamp(numberIn(metroChannel), 1, 16) - 1);
    settings_.maininstr = static_cast<std::uint8_t>(std::clamp(numberIn(highInstrument), 1, 128) - 1);
    settings_.mainnote = static_cast<std::uint8_t>(std::clamp(noteIn(highNote), 0, 127));
    settings_.mainvol = static_cast<std::uint8_t>(std::clamp(numberIn(highVolume), 0, 127));
    settings_.subinstr = static_cast<std::uint8_t>(std::clamp(numberIn(lowInstrument), 1, 128) - 1);
    settings_.subnote = static_cast<std::uint8_t>(std::clamp(noteIn(lowNote), 0, 127));
    settings_.subvol = static_cast<std::uint8_t>(std::clamp(numberIn(lowVolume), 0, 127));
    // Closes through the base class once everything is written, so a caller told of Accepted finds
    // the new settings in place.
    TemplateDialog::done(QDialog::Accepted);
}

} // namespace kelvane
