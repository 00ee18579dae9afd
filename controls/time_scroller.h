#pragma once
// The strip below the tracks that maps the whole arrangement onto its width.
// It shows the view as a slider labelled with its length (min:sec), the RAM
// area as a pair of brackets, the locator (red) and the track locator
// (green), and lets the user move, page and resize the view, move the RAM
// area and drag both locators.
//
// The scroller keeps its own copies of the positions and never changes the
// arrangement: every change is sent to the parent (the messages below) and
// the parent reads the new values back. Positions are frames; frame p is
// drawn at x = p / scale, scale being frames per pixel over 578 pixels.
//
// The scale is at least one frame per pixel: an arrangement shorter than
// 578 frames is drawn as if it were 578 frames long, so the scale is never
// zero (it divides every position), and the slider never gets narrower than
// 578 frames while it is resized.
//
// Messages to the parent (sent): lengthDialogMessage (right button released
// over nothing), viewChangedMessage, locatorDraggedMessage,
// ramAreaMovedMessage, trackLocatorMessage, mouseTimeMessage (lParam = the
// time under the mouse, after every move) and StatusTextMessage (wParam a
// string-table number, 0 to clear).

#include <QFont>
#include <QString>
#include <QWidget>

#include <cstdint>

namespace kelvane {

struct ScrollerPositions {
    std::int32_t locator = 0;
    std::int32_t trackLocator = 0;
    std::int32_t viewStart = 0;
    std::int32_t viewEnd = 0;
    std::int32_t maxLength = 0;
    std::int32_t leftMargin = 0;
    std::int32_t rightMargin = 0;
    std::int32_t rate = 48000;
};

class TimeScroller final : public QWidget {
    Q_OBJECT
public:
    static constexpr int rulerPixels = 578;
    static constexpr int defaultWidth = 640;

    enum class Drag {
        none,
        resizing,
        movingSlider,
        movingLocator,
        movingLeftMargin,
        movingRightMargin,
        movingTrackLocator
    };

    // The main window makes it at 50, 390, 583 x 25. A width of 0 is reported
    // and replaced by 640.
    TimeScroller(QWidget* parent, int x, int y, int width, int height, const ScrollerPositions& p);

    // -1 (and nothing changes) when end < start; otherwise 0.
    int setView(std::int32_t start, std::int32_t end);
    void setMaxLength(std::int32_t length);
    void setRate(std::int32_t rate);
    void setMargins(std::int32_t left, std::int32_t right);
    // -1 (and nothing changes) beyond the maximum length; otherwise 0.
    int setLocator(std::int32_t p);
    int setTrackLocator(std::int32_t p);
    // The main window's fast-redraw switch: the view is reported on every
    // move of a slider drag instead of at its end.
    void setFastRedraw(bool on) { fastRedraw_ = on; }

    std::int32_t sliderStart() const { return sliderStart_; }
    std::int32_t sliderWidth() const { return sliderWidth_; }
    std::int32_t locator() const { return locator_; }
    std::int32_t trackLocator() const { return trackLocator_; }
    std::int32_t leftMargin() const { return leftMargin_; }
    std::int32_t rightMargin() const { return rightMargin_; }
    std::int32_t maxLength() const { return maxLength_; }
    std::int32_t minimumWidth() const { return minWidth_; }
    std::int32_t rate() const { return rate_; }
    double scale() const { return scale_; }
    bool isWholeView() const { return wholeView_; }
    Drag drag() const { return drag_; }
    const QString& sliderText() const { return sliderText_; }
    // The x range the slider text was last drawn in; (0, 0) when it did not fit.
    int textLeft() const { return textLeft_; }
    int textRight() const { return textRight_; }

    // The x of a position.
    int xOf(std::int32_t p) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    static double scaleFor(std::int32_t length);
    // Moves a locator to p; -1 when p lies beyond the material.
    int placeMark(std::int32_t& mark, std::int32_t p);
    bool near(std::int32_t p) const;
    void takeMouse(int x);
    // The steps of a mouse move: a drag of the slider's edge or of the RAM
    // area, or, with no drag, the text and cursor for what is under the mouse.
    void dragSliderEdge();
    void dragRamArea();
    void nameWhatIsUnder(QPoint pos);
    void computeText();
    void status(int number);
    void send(int message, std::intptr_t lParam = 0);
    void viewChanged();
    void leftPress(QPoint pos);

    std::int32_t sliderStart_ = 0;
    std::int32_t sliderWidth_ = 0;
    std::int32_t maxLength_ = 0;
    double scale_ = 1.0;
    std::int32_t minWidth_ = 0;
    std::int32_t leftMargin_ = 0;
    std::int32_t rightMargin_ = 0;
    std::int32_t locator_ = 0;
    std::int32_t trackLocator_ = 0;
    std::int32_t rate_ = 48000;
    QString sliderText_;
    int textLeft_ = 0;
    int textRight_ = 0;
    std::int32_t savedStart_ = 0;
    std::int32_t savedWidth_ = 0;
    bool wholeView_ = false;
    bool dragging_ = false;
    Drag drag_ = Drag::none;
    std::int32_t grabOffset_ = 0;
    int mouseX_ = 0;
    std::int32_t mouseTime_ = 0;
    std::int32_t previousMouseTime_ = 0;
    bool fastRedraw_ = false;
    QFont font_;
};

} // namespace kelvane
