#pragma once
// Fonts by the names and sizes the windows ask for. "ARIAL", "Arial" and
// "MS Sans Serif" are Liberation Sans (the same metrics as Arial); a
// fixed-pitch request is ignored, since it would only make the font matcher
// pick a monospace face. Heights follow the old convention: a positive height
// is the height of the whole character cell (ascent plus descent), a negative
// one the height of the characters alone.

#include <QFont>
#include <QString>

class QPainter;

namespace kelvane {

// The family that stands for a requested face name.
QString fontFamilyFor(const QString& faceName);

// `weight` is on the 100 (thin) to 900 (heavy) scale; 0 means normal.
QFont programFont(const QString& faceName, int height, int weight = 400);

// Draws `text` with the painter's font so that its character cell starts at
// (x, y), the way the windows place their texts.
void drawTextAt(QPainter& painter, int x, int y, const QString& text);

// The height of the font's character cell in pixels: ascent and descent, each
// rounded up to whole pixels.
int cellHeight(const QFont& font);

} // namespace kelvane
