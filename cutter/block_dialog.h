#pragma once
// The block and marker dialogs of a Cutter's sample display, both modeless.
//
// The block dialog ("Block Descriptor", BLOCK_DLG) edits the selected block:
// its name, its edges (arrows that speed up while held), its loop count,
// and the block operations (copy, move, skip, mute, unmark) and exports
// (key sample, new sample, region). CANCEL gives back the cut list and the
// envelope of the moment the dialog opened.
//
// Positions are shown in one of three timecodes (Bars, Minutes, Data words),
// one choice for both dialogs, kept while the program runs.

#include "cutter/display_math.h"
#include "platform/qt/dialog_template.h"
#include "script/cutter_file.h"

#include <memory>
#include <optional>

class QLineEdit;
class QLabel;

namespace kelvane {

class SampleDisplay;
struct SaveSampleRequest;

// What the block and marker dialogs remember while the program runs.
struct DescriptorDialogState {
    int timecode = timecodeMinutes; // the one chosen in them (0 Bars, 1 Minutes, 2 Data words)
};

// The timecode chosen in the dialogs.
int& dialogTimecode();

// The running step of a dialog's position arrows.
struct ArrowStep {
    int lastArrow = 0;
    std::int32_t step = 0;
    // A press of `arrow`: a press of another arrow starts from 0.
    std::int32_t press(int arrow, std::int32_t unit);
    void reset()
    {
        lastArrow = 0;
        step = 0;
    }
};

const DialogTemplate& blockDialogTemplate();
const DialogTemplate& markerDialogTemplate();

// What the block and marker dialogs share: a modeless tool window over a
// sample display, the running step of its position arrows, the three
// timecode radios, and telling the display once when the dialog goes.
class DescriptorDialog : public TemplateDialog {
    Q_OBJECT
public:
    const ArrowStep& arrowStep() const { return step_; }
    // The display goes: nothing more is reported to it.
    void detach() { finished_ = true; }

protected:
    // `firstRadio` is the number of the Bars radio; Minutes and Data words follow it.
    DescriptorDialog(const DialogTemplate& layout, SampleDisplay* display, const QString& name, int firstRadio);

    // Takes what every command of the dialogs starts with: any command once
    // the dialog is finished (it only goes), and the timecode radios. False
    // when the command is the dialog's own.
    bool commonCommand(int id);
    // Shows the positions in the chosen timecode.
    virtual void showTimes() = 0;
    // Tells the display that the dialog goes.
    virtual void tellClosed() = 0;
    // The dialog is closed from its frame, before the display is told.
    virtual void closedFromFrame() {}
    void finish();
    void closeEvent(QCloseEvent* event) override;

    SampleDisplay* display_;
    ArrowStep step_;
    bool finished_ = false;

private:
    void showTimecodeChoice();

    int firstRadio_;
};

class BlockDialog final : public DescriptorDialog {
    Q_OBJECT
public:
    explicit BlockDialog(SampleDisplay* display);
    ~BlockDialog() override;

    // The start, end and length texts.
    void showPositions();
    // The buttons a recording or loop mode forbids.
    void refreshEnabled();

protected:
    void onCommand(int id) override;
    void showTimes() override { showPositions(); }
    void tellClosed() override;

private:
    void arrow(int id, bool release);
    void loopArrow(bool up);
    void readName();
    int loopsShown() const;
    // Asks where a block goes: the file without its extension, and the sample's name.
    std::optional<SaveSampleRequest> askBlockFile(const char* title, const char* namePrefix);
    void exportNewSample();
    void exportRegionOf();
    void exportKey();

    std::unique_ptr<CutterFile> snapshot_;
    QString loopsText_;
};

class MarkerDialog final : public DescriptorDialog {
    Q_OBJECT
public:
    explicit MarkerDialog(SampleDisplay* display);
    ~MarkerDialog() override;

    void showPosition();

protected:
    void onCommand(int id) override;
    void showTimes() override { showPosition(); }
    void tellClosed() override;
    void closedFromFrame() override;

private:
    void arrow(int id);
};

} // namespace kelvane
