#pragma once
// The main window, "Arranger": one arrangement on ten tracks, with the
// transport, the view tools, the rulers and the status bar. The client area
// keeps a fixed pixel layout of 640 x 440 below the menu bar; the controls
// are children of the client area and report to the window through its
// numbered messages.
//
// The players run inside the Play command and pump the event loop while they
// play, so every command here may arrive while a player runs: Stop ends it
// through keepPlaying, and closing the window while it plays stops the player
// first and closes once the player has returned.

#include "arrangement/switches.h"
#include "arranger/view_geometry.h"
#include "controls/bitmap_button.h"
#include "engine/playback.h"
#include "platform/qt/window_messages.h"
#include "resources/arranger_menu.h"
#include "script/undo_history.h"

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QPainter;

namespace kelvane {

class BeatBox;
class CommandMenuBar;
class PopupList;
class TimeScroller;
class TimeWindow;

// The program's home: default.kvx, dbhash.tab, the help file path, the demo.
// The window sets it when it is made; it stays for the run.
struct ProgramHomeState {
    std::string directory;
};
std::string& programDirectory();
constexpr int defaultMaxMinutes = 10;

// The Arranger's buttons by their control numbers.
namespace arrangerButton {
enum Id : int {
    zoomIn = 3003,
    zoomOut = 3004,
    fastBackward = 3005,
    fastForward = 3006,
    play = 3007,
    stop = 3008,
    keys = 3010,
    midi = 3011,
    mix = 3013,
    dat = 3014,
    arrow = 3015,
    add = 3016,
    remove = 3017,
    info = 3018,
    remote = 3020,
    hd = 3319,
};
} // namespace arrangerButton

// The fields of the window that the view and the commands work on.
struct ArrangerState {
    std::int32_t locator = 0;
    std::int32_t trackLocator = 0;
    ViewRange view;
    std::int32_t maxLength = 0;
    std::int32_t leftRamMargin = 0;
    std::int32_t rightRamMargin = 0;
    bool modified = false;
    bool playing = false;
    bool hdMode = false;
    bool gridVisible = true;
    bool zoomInTool = false;
    int currentTrack = -1;
    std::int16_t input = 0;           // 0 optical, 1 coaxial 1, 2 coaxial 2
    std::string path;                 // the current arrangement file
    std::int32_t savedLeftMargin = 0; // the RAM area while real time mix is on
    std::int32_t savedRightMargin = 0;
    std::int32_t counterPosition = 0;
};

// What a held mouse button drags; one at a time.
enum class DragMode {
    none,
    zoomBand,
    selectionBand,
    locator,
    trackLocator,
    moveByLeftMargin,
    moveByRightMargin,
    resizeLeftMargin,
    resizeRightMargin,
    sample,
};

// The mouse as the window keeps it between its messages.
struct MouseState {
    PlacedSample* hit = nullptr; // the sample of the last press
    bool ctrlAtPress = false;
    bool buttonDown = false;
    std::int32_t pressTime = 0;
    int pressTrack = -1;
    std::int32_t grabOffset = 0; // press time - the hit sample's start
    std::int32_t mouseTime = 0;  // of the last move
    int mouseTrack = -1;
    int bandLeft = 0, bandTop = 0, bandRight = 0, bandBottom = 0; // the rubber band
    DragMode mode = DragMode::none;
    bool sampleMoved = false; // the sample drag has moved
    bool arrowMoved = false;  // an arrow key moved samples since its key-down
    bool dragImages = false;  // the selected samples are shown as their drag images
};

// What a file dialog of the window asks for.
struct FileQuestion {
    QString caption;
    QString folder; // where it starts
    QString filter;
    QString suffix; // added to a name typed without one (save dialogs)
    bool save = false;
};

// The window's buttons: control number, picture, place and size, status
// text number, kind and repeat.
struct ArrangerTool {
    int id;
    const char* picture;
    int x, y, w, h;
    int text;
    ButtonKind kind;
    int repeat;
};
const std::vector<ArrangerTool>& arrangerTools();

class ArrangerWindow final : public QWidget, public WindowMessageHandler, public PlaybackReports {
    Q_OBJECT
public:
    static constexpr int clientWidth = 640;
    static constexpr int clientHeight = 440;

    // Runs the start-up initialisation in `home`; the window is set up by setUp().
    explicit ArrangerWindow(const std::string& home, QWidget* parent = nullptr);
    ~ArrangerWindow() override;

    // Reads default.kvx and opens `requested` when it is given and there, else
    // the arrangement default.kvx names; on a first run (no default.kvx, or
    // one naming nothing) or when that arrangement is gone, the demo, made
    // again when the home has none. A demo just made plays to the end of its
    // selected phrase: its right RAM margin is set there.
    void setUp(const std::string& requested = {});

    void openArrangement(const std::string& path, const std::string& name, std::int32_t rate);
    void storeGlobals();
    // The Save command; true when the arrangement was written.
    bool saveArrangement();
    bool saveArrangementAs();

    void showStatusText(int number, bool red = false);
    void showStatusText(const std::string& text, bool red = false);
    const std::string& statusText() const { return statusText_; }
    bool statusIsRed() const { return statusRed_; }

    // Menu commands and button notifications, as the menu and the buttons send them.
    void command(int id);
    void buttonNotified(int id, ButtonMessage cause);
    // Fast forward or fast backward with the left (1) or right (2) mouse button.
    void wind(int id, int mouseButton);

    LParam windowMessage(const WindowMessage& message) override;

    void playLocatorMoved(std::int32_t position) override;
    void playTrackLocatorMoved(std::int32_t position) override;
    void cutterLocatorMoved(PlacedSample& sample, std::int32_t time) override;

    // The view.
    void pageRight();
    void pageLeft();
    // Half a view on while a drag passes the right edge (or back, past the
    // left one), the pointer moved back over the frame it was on; false
    // when the view is at the end already.
    bool scrollRight();
    bool scrollLeft();
    void zoomOut();
    void zoomToRange(std::int32_t first, std::int32_t last);
    void refreshGrid();
    void mirrorLocator(std::int32_t position);
    void setRamArea(std::int32_t left, std::int32_t right);
    // The right RAM margin at the end of the selected samples of the sample tracks.
    void fitRamAreaToSelection();
    GridBase gridBase() const;
    bool gridTooDense() const { return gridTooDense_; }

    // Selection in the track area: the sample whose box holds the point, or null.
    PlacedSample* sampleAt(QPoint clientPos) const;
    // The sample under the point by time and track, as the mouse finds it.
    PlacedSample* hitSample(QPoint clientPos) const;
    void selectOnly(PlacedSample* sample);
    // Moves the selected samples (the mouse, the arrow keys); true when they moved.
    bool moveSelection(std::int32_t deltaFrames, int deltaTracks, bool dragging);
    const MouseState& mouse() const { return m_; }

    const ArrangerState& state() const { return s_; }
    int lastPlayResult() const { return lastPlayResult_; }
    // Plays that have ended since the window was made.
    int playsFinished() const { return playsFinished_; }
    // Runs the Play command now (the button queues it).
    void play();
    QWidget* client() const { return client_; }
    CommandMenuBar* menu() const { return menu_; }
    BitmapButton* button(int id) const;
    TimeScroller* scroller() const { return scroller_; }
    TimeWindow* timeWindow() const { return timeWindow_; }
    BeatBox* beatBox() const { return beatBox_; }
    PopupList* inputList() const { return inputList_; }
    PopupList* gridList() const { return gridList_; }

    // Draws the client area (or the part of it in `area`) with `painter`.
    void paintClient(QPainter& painter, const QRect& area);

    // Where the window's commands ask for a path (empty: cancelled); the
    // platform's file dialog unless a test replaces it.
    static std::function<QString(QWidget* parent, const FileQuestion& question)>& fileDialog();
    // Where the Cutter windows take their locator (none until they exist).
    std::function<void(PlacedSample&, std::int32_t)> cutterLocator;
    // The sample's open Sample Settings dialog hears that it moved.
    std::function<void(PlacedSample&)> sampleMoved;
    // Close the sample's Sample Settings dialog, its Cutter window.
    std::function<void(PlacedSample&)> closeSampleSettings;
    std::function<void(PlacedSample&)> closeCutter;

    // The sample commands (arranger_commands.cpp).
    void freezeSelection();
    void duplicateSelection();
    // Remove: true when the selected samples were removed.
    bool removeSelection();
    void deleteFromDisk();
    void saveSelectedCutters();
    void exportSelected();
    void importWaveFile();
    // Undo and redo (arranger_undo.cpp): the placements as they were before
    // the last edit, or after it again.
    void undoEdit();
    void redoEdit();
    void noteEdits();
    void restartUndo();
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Mix: the selected samples merged into a new sample on the result track.
    void mixSelection();
    // Keys: a key sample file chosen and its key samples assigned (Assign To Event).
    void keySamples();
    // MIDI: the song, metronome and hot keys (Midi Information).
    void midiInformation();
    // The arrangement's length in minutes, asked with the scroller's right button.
    void arrangementLength();
    // New/Open: another arrangement, through the Arrangement Manager (arranger_files.cpp).
    void newOrOpen();
    // Add: a sample through the Sample Manager; a new one is recorded in its Cutter.
    void addSample();
    // A new placement of `cutter` after the last sample of the result track.
    PlacedSample* placeAtEndOfResultTrack(CutterFile& cutter);
    // The arrangement made long enough for `sample` (the RAM area follows with real time mix on).
    void growToHold(const PlacedSample& sample);

    // For the client area: its mouse, in client coordinates, and its keys.
    void mousePressed(QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    void mouseMoved(QPoint pos, Qt::KeyboardModifiers modifiers);
    void mouseReleased(QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    void mouseDoubleClicked(QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    void keyPressed(int key, Qt::KeyboardModifiers modifiers);
    void keyReleased(int key, Qt::KeyboardModifiers modifiers);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void stop();
    void paintStatusBar(QPainter& p);
    // The menu commands that set a switch, the grid or the settings (command).
    void settingCommand(int id);
    void toggleGrid();
    // The steps of making the window: the arrangement it starts with, its controls.
    void startWithEmptyArrangement(const std::string& home);
    void makeControls();
    // The steps of opening an arrangement (openArrangement).
    void takeLoadedArrangement();
    void takeGrid();
    void checkSwitchItems(const ArrangerSwitches& sw);
    void showOpenedArrangement();
    // The mouse (arranger_mouse.cpp).
    bool nearLine(std::int32_t time, std::int32_t line) const;
    void confineToTracks();
    void leftPress(QPoint pos, Qt::KeyboardModifiers modifiers);
    void rightPress(QPoint pos, Qt::KeyboardModifiers modifiers);
    void leftRelease();
    // The steps of a mouse move while a button is held.
    void dragSamples(int x, Qt::KeyboardModifiers modifiers);
    void dragBand(QPoint pos);
    void dragRamMargin(std::int32_t t);
    void dragRamAreaStart(std::int32_t t);
    void dragRamAreaEnd(std::int32_t t);
    void rightRelease();
    void selectHit(bool shift);
    bool barDisplayClick(QPoint pos, bool up);
    void moveTrackLocatorTo(std::int32_t position);
    void moveLocatorTo(std::int32_t position);
    void moveRamArea(std::int32_t left, std::int32_t right);
    void setDragImages(bool on);
    void setSampleItems();
    void refreshCutters();
    void hoverTexts(QPoint pos);
    // The windows and dialogs a sample opens (arranger_commands.cpp).
    void openCutter(PlacedSample& sample);
    QString askFile(const FileQuestion& question);
    QString arrangementFolder() const;
    // The keys that act on placed samples; true when the key was one of them.
    bool sampleKey(int key, Qt::KeyboardModifiers modifiers);
    void openSampleSettings(PlacedSample& sample);
    void adjustGroupVolume();
    void closeAllSampleSettings();
    void sampleSettingsEvent(WParam dialog, LParam code);
    void toggleSwitch(int menuId, bool& value, int onText, int offText);
    void toggleRealTimeMix();
    void gridChoice(const std::string& text);
    void setSampleButtons();
    void recomputeScale();
    void passViewOn();
    void updateTrackArea();
    void updateCounters();
    void setTitle();
    void writeDefaultFile();
    bool canClose();
    void setMenuEnabled(int id, bool on);
    void setMenuChecked(int id, bool on);
    void takeScrollerView();
    void selectNext(bool backwards);

    ArrangerState s_;
    MouseState m_;
    std::string statusText_;
    bool statusRed_ = false;
    bool gridTooDense_ = false;
    bool closePending_ = false;
    int lastPlayResult_ = 0;
    int playsFinished_ = 0;
    bool playRequested_ = false;
    QWidget* client_ = nullptr;
    CommandMenuBar* menu_ = nullptr;
    TimeScroller* scroller_ = nullptr;
    TimeWindow* timeWindow_ = nullptr;
    BeatBox* beatBox_ = nullptr;
    PopupList* inputList_ = nullptr;
    PopupList* gridList_ = nullptr;
    QFont fontA_;
    QFont fontB_;
    QPixmap logo_;
    QPixmap logo2_;
    UndoHistory undo_;
    bool undoCheckQueued_ = false;
};

} // namespace kelvane
