#pragma once
// The volume envelope window of a Cutter ("volumedisplay"), below the
// waveform: the sample's envelope over the displayed range, gain 0 at the
// bottom and 32767 at the top (unity a quarter up). A double click adds a
// point, removes one, or sets the first or the end point to unity; a drag
// moves a point (the first and the end point only up and down); the right
// button switches a point's ramp between straight and decibel.

#include "script/volume_list.h"

#include <QWidget>

#include <cstdint>

namespace kelvane {

class CutterWindow;

class VolumeDisplay final : public QWidget {
    Q_OBJECT
public:
    VolumeDisplay(CutterWindow* cutter, int x, int y, int w, int h);

    std::int32_t timeAt(int x) const;
    int xOf(std::int32_t t) const;
    std::int32_t gainAt(int y) const;
    int yOf(std::int32_t gain) const;
    // The point under (x, y), or none.
    VolumePoint* pointNear(QPoint pos) const;
    bool dragging() const { return dragged_ != nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    VolumeList& volumes() const;
    std::int32_t played() const;
    void changed();

    CutterWindow* cutter_;
    VolumePoint* dragged_ = nullptr;
    bool dragChanged_ = false;
};

} // namespace kelvane
