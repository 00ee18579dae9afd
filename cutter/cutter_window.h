#pragma once
// The Cutter ("SampleWin"): the editor and recorder of one sample. A column
// and a row of bitmap buttons, the waveform (SampleDisplay), the level scale
// at its right and, on demand, the volume envelope window below it. The
// Cutter drives the Cutter engine (recording, standard, loop and slow play),
// saves the sample and tells the main window what happened with
// CutterNotifyMessage (wParam the Cutter, lParam the event code).
//
// The players and recorders run inside the command that started them and
// pump the event loop, so STOP, PAUSE and the transport buttons arrive while
// a PLAY or REC command is still running.

#include "controls/bitmap_button.h"
#include "managers/save_sample_dialog.h"
#include "platform/qt/window_messages.h"
#include "script/cutter_file.h"
#include "script/undo_history.h"

#include <QFont>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kelvane {

class LevelScale;
class SampleDisplay;
class VolumeDisplay;

// The state word of a Cutter.
enum CutterState {
    CutterPlaying = 500,
    CutterRecording = 501,
    CutterLoopIdle = 502,
    CutterLoopPlaying = 503,
    CutterIdle = 504,
    CutterSplitterDrag = 505,
};

// The Cutter's buttons and the commands they send, by their control numbers;
// the keys send the same.
namespace cutterCommand {
enum Id : int {
    flag = 300,
    loop = 301,
    peak = 302,
    zoomIn = 303,
    zoomOut = 304,
    stop = 310,
    play = 311,
    fastForward = 312,
    forward = 313,
    fastBackward = 314,
    backward = 315,
    save = 316,
    record = 318,
    pause = 319,
    arrow = 320,
    volume = 321,
};
} // namespace cutterCommand

// Event codes of CutterNotifyMessage. `saved` is also sent after an edit
// that changes the sample: its placements take the new length either way.
namespace cutterEvent {
constexpr int recordingStarts = 1, playingStarts = 2, saved = 3, closes = 4, ended = 5, levelChanged = 148;
}

// The Save Sample dialog as the Cutter and its block dialog open it: true
// on Ok, with the request's file, name and shrink state filled in.
bool cutterSaveSample(QWidget* parent, SaveSampleRequest& request);
// The answers a test puts in place of the Cutter's file dialogs; empty means
// the dialog itself.
struct CutterDialogHooks {
    std::function<bool(SaveSampleRequest&)> saveSample;
    std::function<std::string()> keyFile;
};
// Tests put their answers here; empty means the dialog itself.
std::function<bool(SaveSampleRequest&)>& saveSampleHook();
// The key file the block dialog's Key Sample asks for (empty: cancelled): the
// file dialog, unless a test puts its answer here.
std::function<std::string()>& keyFileHook();

class CutterWindow final : public QWidget, public WindowMessageHandler {
    Q_OBJECT
public:
    static constexpr int initialWidth = 502;
    static constexpr int initialHeight = 302;

    // A Cutter on `sample`; its events go to `mainWindow`. The Cutter holds
    // the sample as one of its users while it is open.
    CutterWindow(QObject* mainWindow, CutterFile& sample, QWidget* parent = nullptr);
    ~CutterWindow() override;

    CutterFile& sample() const { return sample_; }
    int state() const { return state_; }
    int previousState() const { return previousState_; }
    bool isReady() const { return ready_; }
    bool modified() const { return modified_; }
    // An edit: the sample is modified, and its state is kept for undo
    // (cutter_undo.cpp) once the edit is done.
    void setModified();
    // Undo and redo of the sample's edits, as far back as the Cutter opened.
    void undoEdit();
    void redoEdit();
    const UndoHistory& undoHistory() const { return undo_; }
    double ratio() const { return ratio_; }
    SampleDisplay* display() const { return display_; }
    LevelScale* scaling() const { return scaling_; }
    VolumeDisplay* volumeWindow() const { return volume_; }
    BitmapButton* button(int id) const;
    QWidget* mainWindow() const;
    // The last result of a player or recorder.
    int lastResult() const { return lastResult_; }
    // Commands that have ended since the window was made (PLAY, REC, ...).
    int commandsFinished() const { return commandsFinished_; }

    // The amplitude that fills the waveform lanes (the level scale's A).
    int amplitude() const;
    void redrawVolumeWindow();
    void refreshBlockDialog();

    // The locator and jump texts at the top of the window.
    void showLocatorText(std::int32_t position, bool positionOnly, const QString* jumpText);
    QString locatorText() const { return locatorText_; }
    QString jumpText() const { return jumpText_; }
    void setStatusText(int number);
    void notifyMain(int code);

    // The buttons' commands, as the buttons and keys send them.
    void command(int id);
    void buttonNotified(int id, ButtonMessage cause);
    // Save (DSKIO); false when nothing was saved.
    bool save();

    LParam windowMessage(const WindowMessage& message) override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void makeButtons();
    void makeTransport(bool slow);
    void layoutChildren();
    void buildDisplay();
    void play();
    void stop();
    void pause();
    void transport(int id, bool shownPressed);
    void loop();
    void record();
    void volume();
    void peak();
    void flag();
    bool canClose();
    void release(int id);
    void press(int id);
    int splitterY() const;
    QString formatTimeOf(std::int32_t position) const;

    QObject* main_;
    CutterFile& sample_;
    int state_ = CutterIdle;
    int previousState_ = CutterIdle;
    bool ready_ = false;
    bool modified_ = false;
    double ratio_ = 1.0;
    bool shift_ = false;
    bool ctrl_ = false;
    bool closing_ = false;
    bool closeAfterCommand_ = false;
    int running_ = 0; // commands in progress (players and recorders nest)
    int lastResult_ = 0;
    int commandsFinished_ = 0;
    SampleDisplay* display_ = nullptr;
    LevelScale* scaling_ = nullptr;
    VolumeDisplay* volume_ = nullptr;
    QFont labelFont_;
    QString locatorText_;
    QString jumpText_;
    std::int32_t lastShownPosition_ = -1;
    void noteEdit();
    void bringBack(const std::string& state);
    UndoHistory undo_;
    bool undoQueued_ = false;
    bool restoring_ = false;
};

} // namespace kelvane
