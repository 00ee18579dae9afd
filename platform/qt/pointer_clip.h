#pragma once
// Pointer confinement. While confined, the pointer is kept inside a screen
// rectangle and freed again later: it is moved back into the rectangle where
// the platform lets a program move it, a press that still lands outside is
// dropped, and every position a widget reads through clamp() lies inside the
// rectangle whatever the platform allows. Confining is not grabbing: every
// press inside reaches the control under the pointer (during a play the
// Stop button takes the click). A drag that a widget starts itself keeps
// the mouse with that widget until the release, through Qt's own implicit
// grab. One confinement exists at a time; a new one replaces the old.

#include <QPoint>
#include <QRect>

class QWidget;

namespace kelvane {

// A screen rectangle from two points in `widget`'s coordinates, the second
// corner excluded (right and bottom are the first pixel outside).
QRect screenRect(const QWidget* widget, QPoint topLeft, QPoint bottomRightExclusive);

// Confines the pointer to `screen` for `owner` (the widget that asked).
void confinePointer(QWidget* owner, const QRect& screen);
// Frees the pointer; harmless when nothing is confined.
void releasePointer();
bool isPointerConfined();
QRect pointerConfinement();

// `global` moved into the confinement (unchanged when there is none).
QPoint clampToConfinement(QPoint global);
// A position in `widget`'s coordinates, clamped the same way.
QPoint clampToConfinement(const QWidget* widget, QPoint local);

} // namespace kelvane
