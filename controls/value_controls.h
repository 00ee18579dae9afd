#pragma once
// The drawn value controls of the program's dialogs, both holding a real
// value from 0 to 100 and posting every change to their parent with the
// message number = their own control number.
//
// RotaryControl ("KVX Control"): a knob with a scale of eleven dots, turned
// with the mouse or the arrow keys, with an optional upper limit shown as a
// red dot. Angles run counter-clockwise from the positive x axis with y up;
// value v sits at 225 - 2.7 v degrees (0 lower left, 50 at the top, 100
// lower right); the quarter below the centre is a dead zone. Turning into it
// stops the knob at its limit, or at 0 when it stood in the lower half of
// its range, so it never jumps from one end to the other.
//   wParam 0, lParam = whole value x 100     on every paint
//   wParam 1 if value > limit, lParam = value x 100   on every marker move
//   wParam 1, lParam = whole value x 100     when the left button is released
//
// FaderControl ("KVX Fader"): a horizontal slide fader with eleven ticks.
//   wParam 0, lParam = value x 100           on every drawing of the thumb
//
// Both are normally attached to an owner-drawn control of a dialog's table,
// whose number, position and size they take.

#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QWidget>

namespace kelvane {

class RotaryControl final : public QWidget {
    Q_OBJECT
public:
    // Takes the place of the dialog's control `id`.
    RotaryControl(QWidget* dialog, int id, int diameter, double value, double limit);
    // A child window of its own at x, y, width x height.
    RotaryControl(QWidget* parent, int id, int x, int y, int width, int height, int diameter, double value,
                  double limit);

    // Refused (0) outside 0 .. limit; otherwise the marker moves, the change
    // is reported and the result is 1.
    int setValue(double v);
    double value() const { return value_; }
    // Clamped to 0 .. 100; the control is repainted at once.
    void setLimit(double limit);
    double limit() const { return limit_; }

    int id() const { return id_; }
    int diameter() const { return diameter_; }
    QPoint centre() const { return {diameter_ / 2 + 10, diameter_ / 2 + 10}; }
    QPoint markerOffset() const { return marker_; }
    bool isDragging() const { return dragging_; }
    double keyAcceleration() const { return acceleration_; }

    // The angle of a value in degrees, and the value under a point.
    static double angleOf(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void setUp(double value);
    void placeMarker();
    void markerMoved();
    void report(bool flag, double shown);
    QRect markerRect(QPoint offset) const;

    int id_;
    int diameter_;
    double value_ = 0;
    double limit_ = 100;
    QPoint marker_;
    QPoint mouse_;
    bool dragging_ = false;
    double keyStep_ = 1.0;
    double acceleration_ = 1.0;
    QRegion markerOnly_; // a repaint of only this region is a marker move, reported already
};

class FaderControl final : public QWidget {
    Q_OBJECT
public:
    // Takes the place of the dialog's control `id`.
    FaderControl(QWidget* dialog, int id, double value);
    FaderControl(QWidget* parent, int id, int x, int y, int width, int height, double value);

    double value() const { return value_; }
    int id() const { return id_; }
    bool isDragging() const { return dragging_; }

    QRect track() const;
    QRect thumb() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setUp();
    void moveThumb(double value);
    void report();

    int id_;
    double value_;
    double keyStep_ = 0.1;
    bool dragging_ = false;
    QCursor hand_;
    QRegion thumbOnly_;
};

} // namespace kelvane
