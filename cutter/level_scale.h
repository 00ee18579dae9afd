#pragma once
// The level scale of a Cutter ("displayscaling"): a 20-pixel column at the
// right of the waveform whose box sets the amplitude A that fills the
// waveform lanes (the vertical zoom) and whose labels give the lanes'
// levels in decibels. Drag the box's top or bottom edge to change A
// (500 .. 32767); a double click switches between full scale and the
// sample's largest value.

#include <QFont>
#include <QWidget>

namespace kelvane {

class CutterWindow;

class LevelScale final : public QWidget {
    Q_OBJECT
public:
    LevelScale(CutterWindow* cutter, int x, int y, int w, int h);

    int amplitude() const { return amplitude_; }
    int dragState() const { return drag_; }
    // The box's top and bottom edges.
    int boxTop() const;
    int boxBottom() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool stereo() const;
    double gainPerPixel() const;
    void endDrag(bool fullScale);

    CutterWindow* cutter_;
    int amplitude_ = 32767;
    int drag_ = 0; // 1 top edge, 2 bottom edge
    QFont font_;
};

} // namespace kelvane
