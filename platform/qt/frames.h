#pragma once
// The three-dimensional frames the windows are drawn with. A sunken frame
// has its top and left edges dark and its bottom and right edges light, a
// raised frame the reverse. Corners are inclusive pixel positions: the frame
// from (0, 0) to (10, 5) covers columns 0..10 and rows 0..5.

#include <QColor>

class QPainter;
class QWidget;

namespace kelvane {

namespace colors {
inline const QColor lightGrey{192, 192, 192};
inline const QColor darkGrey{128, 128, 128};
inline const QColor white{255, 255, 255};
inline const QColor black{0, 0, 0};
} // namespace colors

// Gives a window or control the light grey face, filled in behind what it draws.
void fillWithFace(QWidget* widget);

void drawFrame(QPainter& painter, int x1, int y1, int x2, int y2, const QColor& topLeft, const QColor& bottomRight);
inline void drawSunkenFrame(QPainter& painter, int x1, int y1, int x2, int y2)
{
    drawFrame(painter, x1, y1, x2, y2, colors::darkGrey, colors::white);
}
inline void drawRaisedFrame(QPainter& painter, int x1, int y1, int x2, int y2)
{
    drawFrame(painter, x1, y1, x2, y2, colors::white, colors::darkGrey);
}

} // namespace kelvane
