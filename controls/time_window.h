#pragma once
// The ruler above the tracks. Its upper half labels the view in
// minutes:seconds:milliseconds, its lower half in bars (with beat lines
// while one label stands for one bar); the red line is the locator, the
// dotted line the position under the mouse in the track area. A press in
// the ruler sets the locator there, or starts dragging it when the press is
// within a pixel of it.
//
// Frame p is drawn at x = (p - view start) / scale + 50, scale being frames
// per pixel over the ruler's 578 pixels, and at least one: a view shorter
// than 578 frames is drawn as 578 frames (the scale divides every position).
// A tempo, bar or rate of 0 or below draws no ruler for it instead of
// running the label loops without end.
//
// Messages to the parent (sent): timeWindowLocatorMessage when the mouse set
// the locator, mouseTimeMessage with lParam = the time under the mouse, and
// StatusTextMessage (3 "moving locator", 7 "locator" or 0).

#include <QFont>
#include <QWidget>

#include <cstdint>

namespace kelvane {

struct TimeBase {
    std::int32_t rate = 48000; // frames per second
    int tempo = 120;           // beats per minute
    int numerator = 4;         // the bar
    int denominator = 4;
};

class TimeWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int rulerLeft = 50;

    // The main window makes it at 2, 81, 631 x 50 with a ruler width of 578.
    TimeWindow(QWidget* parent, int x, int y, int width, int height, std::int32_t locator, std::int32_t viewStart,
               std::int32_t viewEnd, int rulerWidth);

    void setLocator(std::int32_t p);
    // Moves the dotted line to p, unless skip is set or it is there already.
    void showPosition(std::int32_t p, bool skip);
    void setView(std::int32_t start, std::int32_t end);
    // Redraws the rulers at once.
    void refresh();
    // The arrangement's rate, tempo and bar, which the rulers are labelled with.
    void setTimeBase(const TimeBase& base);

    std::int32_t locator() const { return locator_; }
    std::int32_t shownPosition() const { return shown_; }
    std::int32_t viewStart() const { return viewStart_; }
    std::int32_t viewEnd() const { return viewEnd_; }
    double scale() const { return scale_; }
    const TimeBase& timeBase() const { return base_; }
    bool isDragging() const { return dragging_; }
    bool isMovingLocator() const { return movingLocator_; }

    // The x of a position.
    int xOf(std::int32_t p) const;

    // The labels and lines of the two rulers, as they are drawn; for the
    // tests and for anyone who wants to know what the ruler shows.
    struct Mark {
        int x;
        QString label;
    };
    struct Rulers {
        std::vector<Mark> timeTicks;
        std::vector<Mark> barLines;
        std::vector<int> beatLines;
        int barsPerLabel = 1;
    };
    Rulers rulers() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::int32_t timeAt(int x) const;
    void status(int number);
    void drawPositionLine(class QPainter& painter, std::int32_t p) const;

    std::int32_t viewStart_;
    std::int32_t viewEnd_;
    int rulerWidth_;
    double scale_ = 1.0;
    std::int32_t locator_;
    std::int32_t shown_ = -1;
    int mouseX_ = 0;
    std::int32_t mouseTime_ = 0;
    std::int32_t previousMouseTime_ = 0;
    bool dragging_ = false;
    bool movingLocator_ = false;
    TimeBase base_;
    QFont smallFont_;
    QFont largeFont_;
};

} // namespace kelvane
