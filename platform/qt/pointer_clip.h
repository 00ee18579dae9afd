#pragma once
// Pointer confinement during drags. A drag confines the pointer to a screen
// rectangle and frees it on button-up: the dragging widget grabs the mouse,
// the pointer is moved back into the rectangle where the platform lets a
// program move it, and every position the widget reads through clamp() lies
// inside the rectangle whatever the platform allows. One confinement exists
// at a time; a new one replaces the old.

#include <QPoint>
#include <QRect>

class QWidget;

namespace kelvane {

// A screen rectangle from two points in `widget`'s coordinates, the second
// corner excluded (right and bottom are the first pixel outside).
QRect screenRect(const QWidget* widget, QPoint topLeft, QPoint bottomRightExclusive);

// Grabs the mouse for `grabber` and confines the pointer to `screen`.
void confinePointer(QWidget* grabber, const QRect& screen);
// Frees the pointer and ends the grab; harmless when nothing is confined.
void releasePointer();
bool isPointerConfined();
QRect pointerConfinement();

// `global` moved into the confinement (unchanged when there is none).
QPoint clampToConfinement(QPoint global);
// A position in `widget`'s coordinates, clamped the same way.
QPoint clampToConfinement(const QWidget* widget, QPoint local);

} // namespace kelvane
