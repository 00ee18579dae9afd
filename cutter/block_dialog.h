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

class QLineEdit;
class QLabel;

namespace kelvane {

class SampleDisplay;

// The timecode chosen in the dialogs (0 Bars, 1 Minutes, 2 Data words).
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

class BlockDialog final : public TemplateDialog {
    Q_OBJECT
public:
    explicit BlockDialog(SampleDisplay* display);
    ~BlockDialog() override;

    // The start, end and length texts.
    void showPositions();
    // The buttons a recording or loop mode forbids.
    void refreshEnabled();
    const ArrowStep& arrowStep() const { return step_; }
    // The display goes: nothing more is reported to it.
    void detach() { finished_ = true; }

protected:
    void onCommand(int id) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void arrow(int id, bool release);
    void loopArrow(bool up);
    void readName();
    int loopsShown() const;
    void finish();
    void exportNewSample();
    void exportRegionOf();
    void exportKey();

    SampleDisplay* display_;
    std::unique_ptr<CutterFile> snapshot_;
    ArrowStep step_;
    QString loopsText_;
    bool finished_ = false;
};

class MarkerDialog final : public TemplateDialog {
    Q_OBJECT
public:
    explicit MarkerDialog(SampleDisplay* display);
    ~MarkerDialog() override;

    void showPosition();
    const ArrowStep& arrowStep() const { return step_; }
    void detach() { finished_ = true; }

protected:
    void onCommand(int id) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void arrow(int id);
    void finish();

    SampleDisplay* display_;
    ArrowStep step_;
    bool finished_ = false;
};

} // namespace kelvane
