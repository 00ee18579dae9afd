#pragma once
// The program's pictures, cursors and icon, loaded by their resource names.
//
// Every button picture exists in three states under three names: the name
// itself (normal), the name with "_P" (pressed) and with "_D" (disabled).
// A button picture is the whole face of its button, frame included: a raised
// face with its symbol, a sunken face with the symbol moved down and right,
// and a flat face with the symbol embossed in grey. The symbols are SVG
// drawings compiled in with the program; the faces are painted here, at the
// size the picture is asked for, so every picture is crisp at any size and
// on any screen. "SYS_LARROW" and "SYS_RARROW" are the scroll-arrow pictures
// of the system, with a pressed state of the same names plus "_P".
//
// Artwork (the logos and the About picture) has one state; its "_P" and "_D"
// names give the same picture.

#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

namespace kelvane {

// Registers the compiled-in resources; every loader calls it, so callers need not.
void ensureResources();

enum class PictureState { normal, pressed, disabled };

// The base names of every picture (without the state suffix), in catalogue order.
QStringList pictureNames();
// True for a base name or a base name with "_P" or "_D".
bool hasPicture(const QString& name);
// The size the picture is drawn for where the program places it; an empty
// size for an unknown name.
QSize pictureSize(const QString& name);

// The picture of `name` (with or without a state suffix) at `size` logical
// pixels (its own size when empty) for a screen of `devicePixelRatio`. An
// unknown name gives a null pixmap.
QPixmap loadPicture(const QString& name, QSize size = {}, qreal devicePixelRatio = 1.0);

// Cursors by resource name (A_HAND_CUR, ZOOM_CUR, ...); an unknown name gives the arrow.
QStringList cursorNames();
bool hasCursor(const QString& name);
QCursor loadCursor(const QString& name);
// The hot spot of a cursor within its 32 x 32 picture.
QPoint cursorHotSpot(const QString& name);
// The cursor's picture, for the gallery and the tests.
QPixmap cursorPicture(const QString& name, qreal devicePixelRatio = 1.0);

// The program's icon (VORTAN_ICO).
QIcon programIcon();
// An icon by resource name; VORTAN_ICO is the only one, anything else gives a null icon.
QIcon loadIcon(const QString& name);

} // namespace kelvane
