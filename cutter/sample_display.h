#pragma once
// The sample display of a Cutter ("sampledisplay"): the waveform of the
// sample as its cut list plays it, drawn from the display data (or, close up
// in loop mode, from the loop memory), with an overview strip of the whole
// sample at the top, the cut list's jumps, blocks, loops and markers, the
// quantisation point, the arrangement's grid, the selected block and the
// locator. While its Cutter records it shows the record information panel.
//
// The lanes are drawn into a picture that is kept until the view, the data
// or the edits change; the locator, the zoom rectangle and a dragged marker
// are drawn over it, so moving them repaints only their columns.
//
// Editing with the mouse (blocks, markers, flags) and the results of the
// block and marker dialogs are in display_editing.cpp.

#include "cutter/block_dialog.h"
#include "cutter/display_math.h"
#include "cutterengine/cutter_engine.h"
#include "sampleproc/display_data.h"

#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <string>

namespace kelvane {

class CutterWindow;
class BlockDialog;
class MarkerDialog;

// The selected block as the block dialog edits it.
struct BlockDescriptor {
    static constexpr int nameLimit = 19; // characters of a block name
    std::string name = "untitled";
    std::int16_t loops = 0;    // plays of the block; the dialog shows loops - 1
    std::int32_t start = -100; // the selection on the time axis; -100 none
    std::int32_t end = -100;
    std::int16_t action = 1; // 1 name, 114 loops, 117 unmark, 118 skip, 122 cancel
    CutNode* node = nullptr; // the bracket of an existing block, or none
};
namespace blockAction {
constexpr int name = 1, loops = 114, unmark = 117, skip = 118, cancel = 122;
}

// What the marker dialog ended with.
namespace markerAction {
constexpr int ok = 1, cancel = 202, remove = 203;
}

// The marker being edited in the marker dialog.
struct MarkerRecord {
    int kind = 0;                  // what nameAt found
    int action = markerAction::ok; // a markerAction
    std::int32_t position = 0;
    std::string name = "untitled";
    bool current = false;    // a NamedPosition of that name is being edited
    std::string currentName; // its name in the list
};

// What nameAt found near a position.
struct NameHit {
    enum Kind { none, sampleStart, sampleEnd, quantisation, entry } kind = none;
    std::int32_t position = 0; // the named position (or the entry's time)
    QString text;              // for the jump field
    CutNode* node = nullptr;
    std::string markerName; // a marker entry's name
    int status = 0;         // the status text it shows
    bool iBeam = false;
};

enum MouseMode {
    mouseNone = 0,
    mouseStartEdge = 1,
    mouseEndEdge = 2,
    mouseLocator = 3,
    mouseOverviewMove = 4,
    mouseOverviewRight = 5,
    mouseOverviewLeft = 6,
    mouseBlockDialog = 7,
    mouseZoomIn = 8,
    mouseZoomOut = 9,
    mouseMoveBlock = 10,
    mouseCopyBlock = 11,
    mouseFlag = 13,
    mouseMarkerDrag = 14,
};

// What the flag chooser sets: a quantisation flag or a marker (by the
// chooser's control numbers).
namespace flagChoice {
enum Id : int { quantisation = 301, marker = 304 };
}

class SampleDisplay final : public QWidget, public CutterDisplay {
    Q_OBJECT
public:
    static constexpr int overviewHeight = 20;
    static constexpr int catchPixels = 5;

    SampleDisplay(CutterWindow* cutter, CutterFile& sample, int x, int y, int w, int h);
    ~SampleDisplay() override;

    CutterFile& sample() const { return sample_; }
    const DisplayData& displayData() const { return data_; }
    bool hasDisplayData() const { return hasData_; }

    // The view.
    std::int32_t first() const { return first_; }
    std::int32_t last() const { return last_; }
    void setView(std::int32_t first, std::int32_t last); // clamped; redraws
    int unit() const { return unit_; }
    double scale() const { return view().scale; }
    DisplayView view() const;
    std::int32_t overviewStep() const;
    QRect overviewBox() const;
    QRect lane(int i) const; // lane 0 and (stereo) lane 1
    std::int32_t locator() const { return locator_; }
    std::int32_t selectionStart() const { return block_.start; }
    std::int32_t selectionEnd() const { return block_.end; }
    void setSelection(std::int32_t start, std::int32_t end);
    void clearSelection();
    int mouseMode() const { return mouseMode_; }
    bool ready() const { return ready_; }
    int flagKind() const { return flagKind_; }

    // Full redraw of the lanes (the wait cursor shows meanwhile).
    void redraw();
    // Draws the lanes into `image` (of the lanes' size): what a full repaint costs.
    void renderLanes(QImage& image);
    void setLocator(std::int32_t position);
    void scrollTo(std::int32_t position, bool repaint);
    void zoomInMode();
    void zoomOutMode();
    void normalMode();
    void flagMode(int kind); // a flagChoice
    void toggleDotJoin();

    // The record information panel.
    void showRecordPanel();
    void updateRecordPanel(int level1, int level2, std::int32_t time1, std::int32_t time2);
    int meterShown(int row) const { return shown_[row]; }

    NameHit nameAt(std::int32_t p) const;
    // nameAt's position with snap to marker on (else p), at least 0.
    std::int32_t namedOrPosition(std::int32_t p) const;
    std::int32_t snap(std::int32_t p) const;

    // Editing (display_editing.cpp).
    BlockDescriptor& block() { return block_; }
    MarkerRecord& marker() { return marker_; }
    void applyBlockAction(const BlockDescriptor& descriptor);
    void newMarkerAt(std::int32_t time);
    void applyMarkerAction();
    void moveMode();
    void copyMode();
    void muteBlock();
    BlockDialog* blockDialog() const { return blockDialog_; }
    MarkerDialog* markerDialog() const { return markerDialog_; }
    void openBlockDialog();
    void blockDialogClosed();
    void markerDialogClosed();
    // The marker being moved by the marker dialog or a drag: its line.
    void showMarkerLine(bool on, std::int32_t time);
    // The selection moved: the dialog, the loop range and the picture follow.
    void selectionChanged();
    // The CutList changed: markers refreshed, lanes redrawn, modified.
    void editsChanged(bool notifyLength);

    // The Cutter's state, and a status text through it.
    int cutterWindowState() const;
    void cutterWindowStatus(int number);

    // CutterDisplay
    void recordInformation(std::int16_t leftLevel, std::int16_t rightLevel, std::int32_t framesLeft,
                           std::int32_t framesRecorded) override;
    void moveLocator(std::int32_t position) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    friend class DisplayPainter;
    void prepareScale();
    void drawOverview(QPainter& p);
    void drawRecordPanel(QPainter& p);
    void drawMeters(QPainter& p);
    void invalidateLanes();
    int locatorX() const;
    void updateColumn(int x);
    bool recording() const;
    bool loopMode() const;
    bool standardIdle() const;
    std::int32_t playedLength() const { return sample_.playedLength(); }
    std::int32_t positionAt(int x) const { return view().toPosition(x); }

    // Mouse (display_editing.cpp for the lanes' editing).
    void overviewPress(QPoint pos);
    void overviewMove(QPoint pos);
    void lanesRightPress(QPoint pos);
    // The steps of a right press on the lanes: true when the press was taken.
    bool grabEditedMarker(std::int32_t p);
    bool pressOnSelection(std::int32_t p, std::int32_t catchFrames);
    bool restoreDeletionNear(std::int32_t p, std::int32_t catchFrames);
    void lanesRightMove(QPoint pos);
    void lanesRightRelease();
    void resizeSelection(std::int32_t p);
    // The block actions (applyBlockAction): true when the sample's edits changed;
    // loopBlock is false when it refuses the loop.
    bool nameBlock();
    bool loopBlock(std::int32_t before);
    bool unmarkBlock();
    bool skipBlock(std::int32_t before);
    void placeBlock(std::int32_t p);
    void hoverLanes(QPoint pos);
    struct FoundBlock {
        bool found = false;
        std::int32_t start = 0, end = 0;
        std::string name;
        CutNode* node = nullptr;
        std::int16_t loops = 0;
    };
    FoundBlock blockAt(std::int32_t t) const;

    CutterWindow* cutter_;
    CutterFile& sample_;
    DisplayData data_;
    bool hasData_ = false;
    std::int32_t first_ = 0, last_ = 0;
    std::int32_t rememberedFirst_ = 0, rememberedLast_ = 0;
    int unit_ = 32;
    std::int32_t locator_ = 0;
    int mouseMode_ = mouseNone;
    int flagKind_ = 0;
    bool ready_ = false;
    bool recordPanel_ = false;
    bool loopMemory_ = false; // the lanes come from the loop memory

    QImage lanes_;
    bool lanesValid_ = false;

    // Record panel.
    int holds_[2] = {0, 0};
    int shown_[2] = {0, 0};
    QElapsedTimer holdTimer_;
    QString panelTimes_[2];

    // Mouse state.
    QPoint pressPos_;
    int grabOffset_ = 0;
    QRect zoomRect_;
    bool zoomBand_ = false;
    bool markerLine_ = false;
    std::int32_t markerLineTime_ = 0;
    NamedPosition dragged_;

    BlockDescriptor block_;
    MarkerRecord marker_;
    MarkerRecord markerCopy_;
    bool markerHasCopy_ = false;
    QPointer<BlockDialog> blockDialog_;
    QPointer<MarkerDialog> markerDialog_;

    QFont smallFont_;
    QFont largeFont_;
};

} // namespace kelvane
