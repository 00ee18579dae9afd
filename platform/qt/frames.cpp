/*
 * Draws one-pixel frames in two colours and gives widgets their grey face.
 */
#include "platform/qt/frames.h"

#include <QPainter>
#include <QWidget>

namespace kelvane {

// The second colour owns the top right and bottom left corners: from (0, 0) to (10, 5) the top
// line stops at column 9, the left line at row 4.
void drawFrame(QPainter& painter, int x1, int y1, int x2, int y2, const QColor& topLeft, const QColor& bottomRight)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(topLeft, 1));
    painter.drawLine(x1, y1, x2 - 1, y1);
    painter.drawLine(x1, y1, x1, y2 - 1);
    painter.setPen(QPen(bottomRight, 1));
    painter.drawLine(x2, y1, x2, y2);
    painter.drawLine(x1, y2, x2, y2);
    painter.restore();
}

void fillWithFace(QWidget* widget)
{
    QPalette face = widget->palette();
    face.setColor(QPalette::Window, colors::lightGrey);
    widget->setPalette(face);
    widget->setAutoFillBackground(true);
}

} // namespace kelvane
