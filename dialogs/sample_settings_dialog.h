#pragma once
// The Sample Settings dialog: the name, times, volume (as the peak level the
// sample reaches, on a knob), pan (on a fader) and the two MIDI keys that
// preload and start one placed sample. Modeless, one per placed sample; it
// changes the PlacedSample while the user works and tells the Arranger with
// SampleSettingsMessage (987): lParam 148 when the knob was released, 1 when
// the dialog closes (OK or Cancel). Cancel puts back the volume, pan and keys
// it found. The Arranger sends it 156 (its values changed: read them again)
// and 1238 (the sample moved: new times).
//
// OK also sends 148 first when the volume, pan or keys differ from what the
// dialog found, so that the arrangement is marked modified and not lost.
//
// Only what the user touches changes: vol is written once the knob has moved
// (or "-"/"+" was pressed), pan once the fader has moved, and OK replaces the
// name only when the edit differs from it. MIDI keys are 1..127; any other
// value, in the arrangement or typed, is no key ("---").

#include "platform/qt/dialog_template.h"

#include <array>
#include <cstdint>
#include <string>

namespace kelvane {

struct PlacedSample;
class RotaryControl;
class FaderControl;
class MidiLearnField;

const DialogTemplate& sampleSettingsTemplate();

// The knob's scale: the sample's resulting peak in percent of full scale.
double volumeToKnob(std::int32_t vol, std::int32_t logvol);
double knobToVolume(double knob, std::int32_t logvol);
// "%4.2fdB" of a knob value.
QString knobDecibels(double knob);
// "%3d:%3d", left and right percent, of a fader value x (0..1).
QString panPercentages(double x);

class SampleSettingsDialog final : public TemplateDialog {
    Q_OBJECT
public:
    enum Id {
        nameEdit = 10,
        lengthText = 14,
        startText = 15,
        endText = 11,
        loadPrevious = 20,
        loadNext = 21,
        startPrevious = 22,
        startNext = 23,
        loadField = 24,
        startField = 25,
        noMidiBox = 26,
        volumeText = 31,
        knob = 140,
        volumeDown = 199,
        volumeUp = 201,
        panText = 32,
        fader = 198,
    };
    static constexpr int closedCode = 1;

    // `arranger` receives the dialog's messages (the parent when null).
    SampleSettingsDialog(PlacedSample& sample, std::int32_t rate, QWidget* parent, QObject* arranger = nullptr);

    PlacedSample& sample() const { return sample_; }
    RotaryControl* knobControl() const { return knob_; }
    FaderControl* faderControl() const { return fader_; }
    MidiLearnField* keyField(bool start) const { return start ? startField_ : loadField_; }
    bool keyInUse(int key) const { return key >= 1 && key <= 127 && inUse_[key]; }
    bool allKeysInUse() const { return allInUse_; }

    LParam windowMessage(const WindowMessage& message) override;

protected:
    void onCommand(int id) override;

private:
    void setUp();
    void markKeysInUse();
    void stepKey(bool start, bool next);
    bool takeTypedKey(bool start);
    void refreshKeyTexts();
    void noMidiAssignment();
    void setKeyControlsEnabled(bool on);
    void refresh();
    void showTimes();
    void closeWith(bool keep);
    std::int16_t& key(bool start);

    PlacedSample& sample_;
    std::int32_t rate_;
    QObject* arranger_;
    std::int32_t savedVol_;
    std::int16_t savedPan_;
    std::int16_t savedLoad_;
    std::int16_t savedStart_;
    std::array<bool, 128> inUse_{};
    bool allInUse_ = false;
    RotaryControl* knob_ = nullptr;
    FaderControl* fader_ = nullptr;
    MidiLearnField* loadField_ = nullptr;
    MidiLearnField* startField_ = nullptr;
    // The values the controls showed before the user moved them.
    double untouchedKnob_ = 0;
    double untouchedFader_ = 0;
    bool closed_ = false;
};

} // namespace kelvane
