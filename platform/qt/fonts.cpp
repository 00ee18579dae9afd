#include "platform/qt/fonts.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kelvane {

QString fontFamilyFor(const QString& faceName)
{
    const QString name = faceName.trimmed().toLower();
    if (name == u"elite" || name == u"courier" || name == u"courier new")
        return QStringLiteral("Liberation Mono");
    // ARIAL, MS Sans Serif, Helv and everything else the dialogs name.
    return QStringLiteral("Liberation Sans");
}

QFont programFont(const QString& faceName, int height, int weight)
{
    QFont font(fontFamilyFor(faceName));
    font.setStyleHint(QFont::SansSerif);
    font.setFixedPitch(false);
    font.setWeight(static_cast<QFont::Weight>(weight > 0 ? std::clamp(weight, 100, 900) : 400));
    font.setHintingPreference(QFont::PreferFullHinting);
    if (height < 0) {
        font.setPixelSize(-height);
    } else if (height > 0) {
        // The largest whole em whose cell (ascent + descent) fits the
        // requested height, half a pixel of slack allowed.
        QFont probe = font;
        probe.setPixelSize(100);
        const QFontMetricsF metrics(probe);
        const double cellPerEm = (metrics.ascent() + metrics.descent()) / 100.0;
        const int em = static_cast<int>(std::floor((height + 0.5) / cellPerEm));
        font.setPixelSize(std::max(1, em));
    }
    return font;
}

void drawTextAt(QPainter& painter, int x, int y, const QString& text)
{
    painter.drawText(QPointF(x, y + QFontMetricsF(painter.font()).ascent()), text);
}

int cellHeight(const QFont& font)
{
    const QFontMetricsF metrics(font);
    return static_cast<int>(std::ceil(metrics.ascent()) + std::ceil(metrics.descent()));
}

} // namespace kelvane
