/*
 * Edits one placed sample while the dialog is open. Level, pan and the two MIDI keys are written
 * straight into the sample, from control reports in windowMessage() and button presses in
 * onCommand(); the name waits until the dialog is accepted. The constructor remembers the old
 * values, which closeWith() puts back on Cancel. markKeysInUse() must fill the table of taken keys
 * before a key is typed or stepped, and each key change here keeps that table current. The
 * arranger hears of level changes and of the closing through posted messages.
 */
#include "dialogs/sample_settings_dialog.h"

#include "arrangement/arrangement.h"
#include "controls/time_format.h"
#include "controls/value_controls.h"
#include "dialogs/midi_learn_field.h"
#include "midi/midi_input.h"
#include "platform/qt/control_ids.h"
#include "platform/qt/dialog_resource.h"
#include "platform/user_interface.h"
#include "script/volume_list.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include <cmath>
#include <cstdio>

namespace kelvane {
namespace {
// Key 0 is left out, so it counts as no key everywhere in this dialog.
constexpr int firstKey = 1;
constexpr int lastKey = 127;

bool isKey(int key) { return key >= firstKey && key <= lastKey; }

QString keyText(int key) { return isKey(key) ? QString::fromStdString(midiKeyName(key)) : QStringLiteral("---"); }

// The three characters of a key's name: letter, sharp mark, octave.
std::string keyCharacters(int key)
{
    // Both strings are indexed by the semitone, with h as the note above a sharp. Key 61 is
    // semitone 1 of octave 5 and gives "c#3"; key 11 gives "h-a", as the two lowest octaves have
    // letters instead of digits.
    static const char letters[] = "ccddeffggaah";
    static const char sharps[] = "-#-#--#-#-#-";
    const int octave = key / 12;
    const char octaveChar = octave == 0 ? 'a' : octave == 1 ? 'b' : static_cast<char>('0' + octave - 2);
    return {letters[key % 12], sharps[key % 12], octaveChar};
}

void showAllKeysInUse(const char* caption)
{
    userInterface().showBox({caption, "all midikeys are in use", BoxIcon::hand, BoxButtons::ok, false});
}

} // namespace

const DialogTemplate& sampleSettingsTemplate() { return dialogResource(QStringLiteral("sample_settings")); }

// The knob shows the scaled peak as a percentage of full scale, with 8192 as unity gain: logvol
// 32767 gives 100 at vol 8192 and 50 at vol 4096.
double volumeToKnob(std::int32_t vol, std::int32_t logvol) { return logvol / 32767.0 * 100.0 * (vol / 8192.0); }

// The inverse of volumeToKnob(); logvol must not be 0. Even logvol 1 at knob 100 gives
// 268,427,264, which fits the 32-bit volume.
double knobToVolume(double knob, std::int32_t logvol) { return knob * 32767.0 * 8192.0 / (logvol * 100.0); }

QString knobDecibels(double knob)
{
    // Knob 50 becomes gain 4096, on the scale where 8192 is unity.
    const auto gain = static_cast<std::int32_t>(knob * 8192.0 / 100.0);
    char text[32];
    std::snprintf(text, sizeof text, "%4.2fdB", toLevel(gain) / 1000.0);
    return QString::fromLatin1(text);
}

QString panPercentages(double x)
{
    // Adding 0.5 rounds before the cast cuts off: x of 0.25 prints " 75: 25".
    char text[32];
    std::snprintf(text, sizeof text, "%3d:%3d", static_cast<int>((1.0 - x) * 100.0 + 0.5),
                  static_cast<int>(x * 100.0 + 0.5));
    return QString::fromLatin1(text);
}

// The dialog keeps a reference, so the sample must outlive it. The saved values are taken before
// the body may lower the volume; Cancel therefore brings back the volume from before that
// correction, and accepting the dialog reports the correction as a change.
SampleSettingsDialog::SampleSettingsDialog(PlacedSample& sample, std::int32_t rate, QWidget* parent, QObject* arranger)
    : TemplateDialog(sampleSettingsTemplate(), parent), sample_(sample), rate_(rate),
      arranger_(arranger ? arranger : parent), savedVol_(sample.vol), savedPan_(sample.pan),
      savedLoad_(sample.loadmidi), savedStart_(sample.startmidi)
{
    setObjectName(QStringLiteral("SAMPLESETTINGS"));
    setModal(false);
    // knobToVolume() divides by logvol, so it must not stay 0.
    if (sample_.logvol == 0)
        sample_.logvol = 1;
    double a = volumeToKnob(sample_.vol, sample_.logvol);
    if (a > 100.0) {
        // The peak would pass full scale: the knob starts at 100.
        sample_.vol = static_cast<std::int32_t>(knobToVolume(100.0, sample_.logvol));
        a = volumeToKnob(sample_.vol, sample_.logvol);
    }
    const std::int32_t limit = sample_.cutter ? sample_.cutter->volumes.scaleLimit() : 32767;
    knob_ = new RotaryControl(this, knob, 50, a, volumeToKnob(limit, sample_.logvol));
    fader_ = new FaderControl(this, fader, sample_.pan * 100.0 / 32767.0);
    // Read back from the controls, because windowMessage() compares their reports with these. An
    // untouched control then writes nothing, and the volume loses no unit to rounding on its way
    // through the knob.
    untouchedKnob_ = knob_->value();
    untouchedFader_ = fader_->value();
    loadField_ = attachLearnField(*this, loadField, MidiLearnField::Kind::key);
    startField_ = attachLearnField(*this, startField, MidiLearnField::Kind::key);
    setUp();
}

void SampleSettingsDialog::setUp()
{
    control<QLabel>(volumeText)->setText(knobDecibels(knob_->value()));
    control<QLabel>(panText)->setText(knobDecibels(knob_->value()));
    control<QLabel>(lengthText)->setText(formatTime(sample_.playedLength, rate_));
    control<QLineEdit>(nameEdit)->setText(QString::fromStdString(sample_.name));
    showTimes();
    refreshKeyTexts();
    markKeysInUse();
    if (isKey(sample_.loadmidi) || isKey(sample_.startmidi))
        return;
    int free = 0;
    for (int k = firstKey; k <= lastKey; ++k)
        free += inUse_[k] ? 0 : 1;
    // The sample needs two keys, one to load and one to start, so a single free key is not enough.
    if (free < 2) {
        allInUse_ = true;
        showAllKeysInUse("Warning");
        setKeyControlsEnabled(false);
        control<QCheckBox>(noMidiBox)->setChecked(true);
        control(noMidiBox)->setEnabled(false);
    }
}

// Rebuilt from the whole arrangement; other samples' keys are read here only.
void SampleSettingsDialog::markKeysInUse()
{
    inUse_.fill(false);
    for (const PlacedSample* p = currentArrangement().samples; p; p = p->next) {
        if (isKey(p->startmidi))
            inUse_[p->startmidi] = true;
        if (isKey(p->loadmidi))
            inUse_[p->loadmidi] = true;
    }
    // This sample's own keys, also when it is not (or no longer) in the arrangement.
    for (int k : {int(sample_.loadmidi), int(sample_.startmidi)})
        if (isKey(k))
            inUse_[k] = true;
}

void SampleSettingsDialog::showTimes()
{
    control<QLabel>(startText)->setText(formatTime(sample_.startloc, rate_));
    control<QLabel>(endText)->setText(formatTime(sample_.startloc + sample_.playedLength, rate_));
}

std::int16_t& SampleSettingsDialog::key(bool start) { return start ? sample_.startmidi : sample_.loadmidi; }

void SampleSettingsDialog::refreshKeyTexts()
{
    loadField_->setText(keyText(sample_.loadmidi));
    startField_->setText(keyText(sample_.startmidi));
}

// Takes the field's text as the row's new key and returns true only if the key changed. A name or
// a plain number will do, but a key in use, or the row's present one, is refused. The unaltered
// text of a row, "---" included, therefore changes nothing.
bool SampleSettingsDialog::takeTypedKey(bool start)
{
    std::int16_t& current = key(start);
    const std::string typed = (start ? startField_ : loadField_)->text().left(20).toLower().toStdString();
    if (typed.empty())
        return false;
    int found = -1;
    if (typed[0] >= 'a' && typed[0] <= 'h') {
        std::string name = typed;
        // A natural may be typed without its dash: "c3" becomes "c-3".
        if (name.size() == 2)
            name = {name[0], '-', name[1]};
        if (name.size() < 3)
            return false;
        // Only the first three characters count, so "c#3 " with a trailing space still finds key
        // 61.
        for (int k = firstKey; k <= lastKey && found < 0; ++k)
            if (k != current && !inUse_[k] && keyCharacters(k) == name.substr(0, 3))
                found = k;
    } else {
        char* end = nullptr;
        const long n = std::strtol(typed.c_str(), &end, 10);
        if (end != typed.c_str() && isKey(static_cast<int>(n)) && n != current && !inUse_[n])
            found = static_cast<int>(n);
    }
    if (found < 0)
        return false;
    // The old key is released, or it would stay blocked for both rows.
    if (isKey(current))
        inUse_[current] = false;
    inUse_[found] = true;
    current = static_cast<std::int16_t>(found);
    return true;
}

// Moves one row to the nearest free key in the given direction, going round at the ends.
void SampleSettingsDialog::stepKey(bool start, bool next)
{
    // Text typed or learned into the field counts first, so the step starts from it.
    if (takeTypedKey(start))
        refreshKeyTexts();
    // The row's own key is freed before the search. If key 60 is the only one not taken by others,
    // the 127th try comes back to it and the row keeps it.
    std::int16_t& current = key(start);
    if (isKey(current))
        inUse_[current] = false;
    // Without a key the search starts at the far end, so the first try is key 1 going up and key
    // 127 going down.
    int k = isKey(current) ? current : (next ? lastKey : firstKey);
    // At most one round: with every key taken the row keeps no key.
    int found = -1;
    for (int tries = 0; tries < lastKey && found < 0; ++tries) {
        k = next ? (k >= lastKey ? firstKey : k + 1) : (k <= firstKey ? lastKey : k - 1);
        if (!inUse_[k])
            found = k;
    }
    // When nothing was free this stores -1, which isKey() rejects and the row shows as "---".
    current = static_cast<std::int16_t>(found);
    if (found > 0)
        inUse_[found] = true;
    refreshKeyTexts();
}

void SampleSettingsDialog::setKeyControlsEnabled(bool on)
{
    for (int id : {loadPrevious, loadNext, startPrevious, startNext, loadField, startField})
        if (QWidget* w = control(id))
            w->setEnabled(on);
}

// Ticking the box takes both keys away and frees them for others. Clearing it only enables the
// rows again: they stay without a key until one is chosen.
void SampleSettingsDialog::noMidiAssignment()
{
    if (allInUse_) {
        showAllKeysInUse("Error");
        return;
    }
    if (control<QCheckBox>(noMidiBox)->isChecked()) {
        setKeyControlsEnabled(false);
        for (bool start : {false, true}) {
            std::int16_t& k = key(start);
            // Must come before the key is overwritten, which would lose the index to free.
            if (isKey(k))
                inUse_[k] = false;
            k = noMidiKey;
        }
    } else {
        setKeyControlsEnabled(true);
    }
    refreshKeyTexts();
}

// Brings the knob in line with a volume or logvol changed outside the dialog. The saved volume
// stays as it was, so Cancel still returns to the value from the opening.
void SampleSettingsDialog::refresh()
{
    if (volumeToKnob(sample_.vol, sample_.logvol) > 100.0)
        sample_.vol = static_cast<std::int32_t>(knobToVolume(100.0, sample_.logvol));
    const std::int32_t limit = sample_.cutter ? sample_.cutter->volumes.scaleLimit() : 32767;
    knob_->setLimit(volumeToKnob(limit, sample_.logvol));
    knob_->setValue(volumeToKnob(sample_.vol, sample_.logvol));
    // The knob's report of the new value is not a move of the user's.
    untouchedKnob_ = knob_->value();
}

LParam SampleSettingsDialog::windowMessage(const WindowMessage& m)
{
    // Reports still queued when the dialog closed must not undo Cancel.
    if (closed_)
        return 0;
    switch (m.number) {
    case knob: {
        const double v = knob_->value();
        if (v != untouchedKnob_) {
            // Written at once, which lets the change take effect before the dialog is accepted.
            sample_.vol = static_cast<std::int32_t>(knobToVolume(v, sample_.logvol));
            untouchedKnob_ = -1; // moved once: it writes from now on
        }
        control<QLabel>(volumeText)->setText(knobDecibels(v));
        // The arranger is not told while the knob is being dragged.
        if (m.wParam == 1 && !knob_->isDragging())
            postMessage(arranger_, SampleSettingsMessage, reinterpret_cast<WParam>(this), levelChangeMessage);
        return 1;
    }
    case fader: {
        // The position comes in ten-thousandths: 5000 gives 0.5 and a pan of 16383, the fraction
        // being cut off.
        const double x = m.lParam / 10000.0;
        if (fader_->value() != untouchedFader_) {
            sample_.pan = static_cast<std::int16_t>(x * 32767.0);
            untouchedFader_ = -1;
        }
        control<QLabel>(panText)->setText(panPercentages(x));
        return 1;
    }
    case refreshSettingsMessage: refresh(); return 1;
    case positionChangeMessage: showTimes(); return 1;
    default: return 0;
    }
}

void SampleSettingsDialog::onCommand(int id)
{
    switch (id) {
    case loadPrevious: stepKey(false, false); break;
    case loadNext: stepKey(false, true); break;
    case startPrevious: stepKey(true, false); break;
    case startNext: stepKey(true, true); break;
    case noMidiBox: noMidiAssignment(); break;
    // Only the knob is moved here; its report to windowMessage() writes the volume.
    case volumeDown: knob_->setValue(knob_->value() - 0.1); break;
    case volumeUp: knob_->setValue(knob_->value() + 0.1); break;
    case 1: closeWith(true); break;
    case 2: closeWith(false); break;
    default: break;
    }
}

void SampleSettingsDialog::closeWith(bool keep)
{
    if (closed_)
        return;
    // Set before anything else, so that a second close does nothing and late control reports are
    // ignored.
    closed_ = true;
    if (keep) {
        const std::string name = control<QLineEdit>(nameEdit)->text().toStdString();
        if (name != sample_.name) {
            sample_.name = name;
            // The name lives in the cutter file, shared by every placement of it.
            if (sample_.cutter) {
                sample_.cutter->sampleInfo.name = name;
                for (PlacedSample* p = currentArrangement().samples; p; p = p->next)
                    if (p->cutter == sample_.cutter)
                        p->name = name;
            }
        }
        // The placement's values belong to the arrangement: changed, it must be saved.
        if (sample_.vol != savedVol_ || sample_.pan != savedPan_ || sample_.loadmidi != savedLoad_ ||
            sample_.startmidi != savedStart_)
            postMessage(arranger_, SampleSettingsMessage, reinterpret_cast<WParam>(this), levelChangeMessage);
    } else {
        // The name needs no undoing, as it is written only when the dialog is accepted.
        sample_.vol = savedVol_;
        sample_.pan = savedPan_;
        sample_.loadmidi = savedLoad_;
        sample_.startmidi = savedStart_;
    }
    // Posted either way, and after any level change, so the arranger gets the closing last.
    postMessage(arranger_, SampleSettingsMessage, reinterpret_cast<WParam>(this), closedCode);
    // The base class gets the command only now, with the values settled.
    TemplateDialog::onCommand(keep ? 1 : 2);
}

} // namespace kelvane
