/*
 * Draws the program's pictures, cursors and icons from SVG files in the resources, at the size and
 * pixel ratio asked for. A picture name is resolved to a catalogue entry and a state, then
 * render() paints the face and puts the symbol and caption on it, and loadPicture() keeps the
 * result in Qt's pixmap cache. Cursors have a table of their own and are drawn without a face. The
 * SVG renderers are shared by path, and the resources are registered before the first one is made.
 */
#include "platform/qt/pictures.h"

#include "platform/instance.h"
#include "platform/qt/fonts.h"
#include "platform/qt/frames.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QScreen>
#include <QSvgRenderer>

#include <QHash>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

// Outside any namespace, as the resource system requires.
static void initKelvaneResources() { Q_INIT_RESOURCE(kelvane); }

namespace kelvane {
namespace {

// Decides how render() treats an entry: a button gets a raised or sunken face with content, a
// scroll arrow the same face with a drawn triangle, and artwork is the bare drawing in any state.
enum class Face { button, scrollArrow, artwork };
enum class Layout { centre, glyphCaption, caption, glyphAboveCaption };

// One row of the catalogue, with the size used when the caller gives none. A null `drawing` means
// there is no symbol, a null `caption` no text.
struct PictureEntry {
    const char* name;
    int width;
    int height;
    Face face;
    const char* drawing; // a file under :/kelvane/glyphs or :/kelvane/artwork, without ".svg"
    const char* caption;
    Layout layout;
};

constexpr PictureEntry button(const char* name, int w, int h, const char* glyph)
{
    return {name, w, h, Face::button, glyph, nullptr, Layout::centre};
}
constexpr PictureEntry captioned(const char* name, int w, int h, const char* glyph, const char* caption, Layout layout)
{
    return {name, w, h, Face::button, glyph, caption, layout};
}
constexpr PictureEntry artwork(const char* name, int w, int h, const char* drawing)
{
    return {name, w, h, Face::artwork, drawing, nullptr, Layout::centre};
}

// Sizes are those of the places the program puts the pictures.
constexpr std::array catalogue{
    // The Arranger's function, transport and tool buttons.
    captioned("A_KEYS_BMP", 100, 19, "keys", "Keys", Layout::glyphCaption),
    captioned("A_MIDI_BMP", 100, 19, "midi", "MIDI", Layout::glyphCaption),
    captioned("A_REMOTE_BMP", 100, 19, "remote", "Remote", Layout::glyphCaption),
    captioned("A_DAT_BMP", 100, 19, "dat", "DAT", Layout::glyphCaption),
    button("A_FB_BMP", 50, 25, "fb"),
    button("A_PLAY_BMP", 50, 25, "play"),
    button("A_STOP_BMP", 50, 25, "stop"),
    button("A_FF_BMP", 50, 25, "ff"),
    captioned("A_HD_BMP", 44, 41, "hd", "HD", Layout::glyphAboveCaption),
    button("A_MIX_BMP", 44, 32, "mix"),
    button("A_ARROW_BMP", 44, 30, "arrow"),
    button("A_ZOOMIN_BMP", 44, 30, "zoomin"),
    button("A_ZOOMOUT_BMP", 44, 30, "zoomout"),
    button("A_ADD_BMP", 44, 30, "add"),
    button("A_DEL_BMP", 44, 30, "del"),
    button("A_INFO_BMP", 44, 30, "info"),
    button("A_POP_BMP", 15, 15, "pop"),
    // The logos and the About picture.
    artwork("LOGO_BMP", 75, 80, "logo"),
    artwork("LOGO2_BMP", 185, 80, "logo2"),
    artwork("1121", 296, 224, "about"),
    // The DAT remote control.
    button("ROPEN_BMP", 32, 32, "eject"),
    button("RSTOP_BMP", 32, 32, "stop"),
    button("RPLAY_BMP", 64, 32, "play"),
    button("RPAUSE_BMP", 32, 32, "pause"),
    button("RREC_BMP", 32, 32, "record"),
    button("RFB_BMP", 32, 32, "fb"),
    button("RFF_BMP", 32, 32, "ff"),
    button("RFBS_BMP", 32, 32, "skipb"),
    button("RFFS_BMP", 32, 32, "skipf"),
    captioned("RSIDAUTO_BMP", 64, 16, nullptr, "AUTO ID", Layout::caption),
    captioned("RSIDWRITE_BMP", 64, 16, nullptr, "WRITE ID", Layout::caption),
    captioned("RSIDERASE_BMP", 64, 16, nullptr, "ERASE ID", Layout::caption),
    captioned("RSIDRENUM_BMP", 64, 16, nullptr, "RENUMBER", Layout::caption),
    captioned("RDISPMODE_BMP", 64, 16, nullptr, "DISPLAY", Layout::caption),
    // The Cutter's toolbar, its slow-play buttons and the flag chooser.
    button("DSKIO_BMP", 40, 30, "disk"),
    button("ARROW_BMP", 40, 30, "arrow"),
    button("ZOOMIN_BMP", 40, 30, "zoomin"),
    button("ZOOMOUT_BMP", 40, 30, "zoomout"),
    button("FLAG_BMP", 40, 30, "flag"),
    button("LOOP_BMP", 40, 30, "loop"),
    button("PEAK_BMP", 40, 30, "peak"),
    button("VOLUME_BMP", 40, 30, "volume"),
    button("PLAY_BMP", 40, 30, "play"),
    button("STOP_BMP", 40, 30, "stop"),
    button("REC_BMP", 40, 30, "record"),
    button("PAUSE_BMP", 40, 30, "pause"),
    button("FB_BMP", 20, 30, "fb"),
    button("B_BMP", 20, 30, "b"),
    button("F_BMP", 20, 30, "f"),
    button("FF_BMP", 20, 30, "ff"),
    button("VSBP_BMP", 20, 30, "vsbp"),
    button("SBP_BMP", 20, 30, "sbp"),
    button("SFP_BMP", 20, 30, "sfp"),
    button("VSFP_BMP", 20, 30, "vsfp"),
    button("QUANT_BMP", 40, 30, "quant"),
    // The system's scroll arrows.
    PictureEntry{"SYS_LARROW", 16, 16, Face::scrollArrow, nullptr, nullptr, Layout::centre},
    PictureEntry{"SYS_RARROW", 16, 16, Face::scrollArrow, nullptr, nullptr, Layout::centre},
};

// The hot spot is counted in the 32 by 32 square that cursors are drawn in, whatever the screen's
// pixel ratio.
struct CursorEntry {
    const char* name;
    const char* drawing;
    int hotX;
    int hotY;
};

constexpr std::array cursors{
    CursorEntry{"A_ZOOMIN_CUR", "zoomin", 12, 12},
    CursorEntry{"A_ZOOMOUT_CUR", "zoomout", 12, 12},
    CursorEntry{"A_HAND_CUR", "hand", 16, 16},
    CursorEntry{"ZOOM_CUR", "zoom", 12, 12},
    CursorEntry{"TO_CUR", "to", 1, 1},
    CursorEntry{"FLAG_CUR", "flag", 4, 30},
};

// A null `entry` means the name is unknown, and `state` then says nothing.
struct Resolved {
    const PictureEntry* entry = nullptr;
    PictureState state = PictureState::normal;
};

const PictureEntry* findEntry(const QString& name)
{
    for (const PictureEntry& e : catalogue) {
        if (name == QLatin1String(e.name))
            return &e;
    }
    return nullptr;
}

// The full name is tried before any ending is cut, so a catalogue name that itself ended in "_P"
// or "_D" would be found as it stands. "PLAY_BMP_P" is not in the table, loses two characters and
// gives PLAY_BMP pressed.
Resolved resolve(const QString& name)
{
    if (const PictureEntry* e = findEntry(name))
        return {e, PictureState::normal};
    if (name.endsWith(QLatin1String("_P")))
        return {findEntry(name.chopped(2)), PictureState::pressed};
    if (name.endsWith(QLatin1String("_D")))
        return {findEntry(name.chopped(2)), PictureState::disabled};
    return {};
}

// One renderer per drawing for the life of the program, by resource path.
struct PictureRenderers {
    QHash<QString, QSvgRenderer*> byPath;
};

QSvgRenderer* renderer(const QString& path)
{
    QHash<QString, QSvgRenderer*>& renderers = instance<PictureRenderers>().byPath;
    auto it = renderers.find(path);
    if (it == renderers.end()) {
        // The renderer reads its file as it is constructed, so the resources have to be registered
        // by then.
        ensureResources();
        it = renderers.insert(path, new QSvgRenderer(path));
    }
    // A drawing that failed to load stays in the table and gives null on each later request,
    // without another attempt; callers then leave it out.
    return it.value()->isValid() ? it.value() : nullptr;
}

QSvgRenderer* glyphRenderer(const char* glyph)
{
    return glyph ? renderer(QStringLiteral(":/kelvane/glyphs/%1.svg").arg(QLatin1String(glyph))) : nullptr;
}

// Negative heights are pixel sizes of the characters: the 16 pixel high buttons get 9, taller ones
// 11, both bold.
QFont captionFont(int faceHeight) { return programFont(QStringLiteral("Arial"), faceHeight <= 16 ? -9 : -11, 700); }

// Bevel of a face: 2 pixels on buttons of ordinary size, 1 on small ones.
int bevelOf(int width, int height) { return std::min(width, height) >= 19 ? 2 : 1; }

// The black outline stops one pixel short of each corner, so the four corner pixels keep the
// transparent background and the button looks slightly rounded.
void paintRaisedFace(QPainter& p, int w, int h)
{
    const int bevel = bevelOf(w, h);
    p.fillRect(1, 1, w - 2, h - 2, colors::lightGrey);
    p.setPen(QPen(colors::black, 1));
    p.drawLine(1, 0, w - 2, 0);
    p.drawLine(1, h - 1, w - 2, h - 1);
    p.drawLine(0, 1, 0, h - 2);
    p.drawLine(w - 1, 1, w - 1, h - 2);
    // Each pass moves one pixel inwards and shortens the white lines so that light and dark meet
    // on a diagonal. At width 50 the white of row 1 ends at column 47 and that of row 2 at 46,
    // with dark grey beyond.
    for (int i = 0; i < bevel; ++i) {
        p.setPen(QPen(colors::white, 1));
        p.drawLine(1, 1 + i, w - 3 - i, 1 + i);
        p.drawLine(1 + i, 1, 1 + i, h - 3 - i);
        p.setPen(QPen(colors::darkGrey, 1));
        p.drawLine(1 + i, h - 2 - i, w - 2, h - 2 - i);
        p.drawLine(w - 2 - i, 1 + i, w - 2 - i, h - 2);
    }
}

// The pressed face has the same outline, but one dark line along the top and left and no light
// edge.
void paintSunkenFace(QPainter& p, int w, int h)
{
    p.fillRect(1, 1, w - 2, h - 2, colors::lightGrey);
    p.setPen(QPen(colors::black, 1));
    p.drawLine(1, 0, w - 2, 0);
    p.drawLine(1, h - 1, w - 2, h - 1);
    p.drawLine(0, 1, 0, h - 2);
    p.drawLine(w - 1, 1, w - 1, h - 2);
    p.setPen(QPen(colors::darkGrey, 1));
    p.drawLine(1, 1, w - 2, 1);
    p.drawLine(1, 1, 1, h - 2);
}

// Shrinks but does not enlarge: a 32 by 16 drawing in a 16 by 16 room becomes 16 by 8, while in a
// larger room it keeps its own size.
QSize fitted(QSize natural, QSize room)
{
    if (natural.width() <= room.width() && natural.height() <= room.height())
        return natural;
    return natural.scaled(room, Qt::KeepAspectRatio);
}

// The symbol and caption of a button face, drawn into `inner`.
void paintContent(QPainter& p, const PictureEntry& e, const QRect& inner)
{
    QSvgRenderer* glyph = glyphRenderer(e.drawing);
    const QSize glyphSize = glyph ? fitted(glyph->defaultSize(), inner.size()) : QSize();
    // The font goes by the catalogue height, not the size being drawn, so a caption does not grow
    // with a larger request.
    const QFont font = captionFont(e.height);
    const QFontMetrics metrics(font);
    const QString caption = e.caption ? QString::fromUtf8(e.caption) : QString();
    const int captionWidth = caption.isEmpty() ? 0 : metrics.horizontalAdvance(caption);
    p.setFont(font);
    p.setPen(colors::black);

    auto drawGlyph = [&](int x, int y) {
        if (glyph)
            glyph->render(&p, QRectF(x, y, glyphSize.width(), glyphSize.height()));
    };
    auto drawCaption = [&](int x, int top) { drawTextAt(p, x, top, caption); };

    switch (e.layout) {
    case Layout::centre:
        drawGlyph(inner.x() + (inner.width() - glyphSize.width()) / 2,
                  inner.y() + (inner.height() - glyphSize.height()) / 2);
        break;
    // Symbol, gap and caption are centred as one block. With `inner` at 3 and 94 wide, a symbol of
    // 13 and a caption of 30 total 48, so the symbol starts at 26 and the caption at 44.
    case Layout::glyphCaption: {
        const int gap = 5;
        const int total = glyphSize.width() + gap + captionWidth;
        const int x = inner.x() + (inner.width() - total) / 2;
        drawGlyph(x, inner.y() + (inner.height() - glyphSize.height()) / 2);
        drawCaption(x + glyphSize.width() + gap, inner.y() + (inner.height() - cellHeight(font)) / 2);
        break;
    }
    case Layout::caption:
        // The added 1 puts an odd spare pixel above the text: a cell of 11 in a height of 12
        // starts one pixel down, not at the top.
        drawCaption(inner.x() + (inner.width() - captionWidth) / 2,
                    inner.y() + (inner.height() - cellHeight(font) + 1) / 2);
        break;
    case Layout::glyphAboveCaption: {
        const int gap = 2;
        // Counts the caption's ascent without its descent, so a caption in capitals looks centred
        // together with its symbol.
        const int total = glyphSize.height() + gap + metrics.ascent();
        const int y = inner.y() + (inner.height() - total) / 2;
        drawGlyph(inner.x() + (inner.width() - glyphSize.width()) / 2, y);
        drawCaption(inner.x() + (inner.width() - captionWidth) / 2, y + glyphSize.height() + gap);
        break;
    }
    }
}

// The system's scroll arrow: a small black triangle, built row by row so it stays sharp.
void paintArrow(QPainter& p, bool left, int w, int h, int shift)
{
    // On a 16 by 16 face both centres are 7. The left arrow then fills columns 5 to 8 with heights
    // 1, 3, 5 and 7, its point at column 5; the right arrow mirrors this within the same columns.
    const int cx = w / 2 - 1 + shift;
    const int cy = (h - 1) / 2 + shift;
    for (int i = 0; i < 4; ++i) {
        const int x = left ? cx - 2 + i : cx + 1 - i;
        p.fillRect(x, cy - i, 1, 2 * i + 1, colors::black);
    }
}

// Draws `content` embossed, the way a disabled button shows its picture: the
// dark parts of it (outlines, symbols, text; not the white of a lens or a
// page) as a white copy one pixel down and right with a dark grey one on top.
void paintEmbossed(QPainter& p, QSize size, qreal dpr, const std::function<void(QPainter&)>& content)
{
    // Sized in device pixels, so the embossed picture is as sharp as a normal one. The format
    // keeps colour and coverage apart, which the sums below depend on.
    QImage shape(size * dpr, QImage::Format_ARGB32);
    shape.setDevicePixelRatio(dpr);
    shape.fill(Qt::transparent);
    {
        // The inner block ends this painter before the pixels are read.
        QPainter s(&shape);
        s.setRenderHint(QPainter::Antialiasing);
        s.setRenderHint(QPainter::TextAntialiasing);
        content(s);
    }
    auto tinted = [&](const QColor& colour) {
        QImage copy(shape.size(), QImage::Format_ARGB32);
        copy.setDevicePixelRatio(dpr);
        for (int y = 0; y < shape.height(); ++y) {
            const auto* in = reinterpret_cast<const QRgb*>(shape.constScanLine(y));
            auto* out = reinterpret_cast<QRgb*>(copy.scanLine(y));
            for (int x = 0; x < shape.width(); ++x) {
                // Darkness times coverage: black counts fully, white not at all.
                const int darkness = 255 - qGray(in[x]);
                // Dividing by 150 instead of 255 strengthens middle tones: an opaque pixel with
                // darkness 150 or more becomes fully opaque, a light grey of 192 gets 255 * 63 /
                // 150 = 107. Black would give 433, hence the clamp.
                const int alpha = std::clamp(qAlpha(in[x]) * darkness / 150, 0, 255);
                out[x] = qRgba(colour.red(), colour.green(), colour.blue(), alpha);
            }
        }
        return copy;
    };
    p.drawImage(QPoint(1, 1), tinted(colors::white));
    p.drawImage(QPoint(0, 0), tinted(colors::darkGrey));
}

// Expects a usable size and a positive ratio, which loadPicture() sees to. The drawing code works
// in logical pixels throughout.
QPixmap render(const PictureEntry& e, PictureState state, QSize size, qreal dpr)
{
    // The store is in device pixels, 80 by 60 for a 40 by 30 button at ratio 2; setting the ratio
    // on it lets the painter go on counting in 40 by 30.
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    const int w = size.width(), h = size.height();

    if (e.face == Face::artwork) {
        p.setRenderHint(QPainter::Antialiasing);
        if (QSvgRenderer* art = renderer(QStringLiteral(":/kelvane/artwork/%1.svg").arg(QLatin1String(e.drawing))))
            art->render(&p, QRectF(0, 0, w, h));
        return pixmap;
    }

    const bool pressed = state == PictureState::pressed;
    if (pressed)
        paintSunkenFace(p, w, h);
    else
        paintRaisedFace(p, w, h);

    if (e.face == Face::scrollArrow) {
        // Both arrows share one face kind, so the name tells the direction.
        const bool left = QLatin1String(e.name) == QLatin1String("SYS_LARROW");
        if (state == PictureState::disabled)
            paintEmbossed(p, size, dpr, [&](QPainter& s) { paintArrow(s, left, w, h, 0); });
        else
            paintArrow(p, left, w, h, pressed ? 1 : 0);
        return pixmap;
    }

    const int bevel = bevelOf(w, h);
    // Leaves out the outline and the bevel on each side: a 50 by 25 button has a bevel of 2, so
    // its content gets 44 by 19 pixels from (3, 3).
    const QRect inner(1 + bevel, 1 + bevel, w - 2 * (1 + bevel), h - 2 * (1 + bevel));
    // Switched on after the face is painted, so the straight lines of its edges stay crisp.
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Disabled content is embossed on the raised face; pressed content moves one pixel down and
    // right along with the sunken one.
    if (state == PictureState::disabled)
        paintEmbossed(p, size, dpr, [&](QPainter& s) { paintContent(s, e, inner); });
    else
        paintContent(p, e, pressed ? inner.translated(1, 1) : inner);
    return pixmap;
}

const CursorEntry* findCursor(const QString& name)
{
    for (const CursorEntry& c : cursors) {
        if (name == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
}

qreal screenRatio()
{
    // There may be no screen to ask, and a ratio of 1 then serves.
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

} // namespace

void ensureResources()
{
    // A static local is initialised once, so the registration runs on the first call and later
    // calls cost almost nothing. Code that reads the resources can call this freely.
    static const bool done = [] {
        initKelvaneResources();
        return true;
    }();
    (void)done;
}

// Gives the plain names; the pressed and disabled forms that hasPicture() also accepts are not
// listed.
QStringList pictureNames()
{
    QStringList names;
    for (const PictureEntry& e : catalogue)
        names << QLatin1String(e.name);
    return names;
}

bool hasPicture(const QString& name) { return resolve(name).entry != nullptr; }

// The pressed and disabled names have the size of their plain picture; an unknown name gives an
// invalid size.
QSize pictureSize(const QString& name)
{
    const Resolved r = resolve(name);
    return r.entry ? QSize(r.entry->width, r.entry->height) : QSize();
}

// An unknown name gives a null pixmap. A size with a side of zero or less is replaced by the
// catalogue's, and a ratio that is not positive by 1.
QPixmap loadPicture(const QString& name, QSize size, qreal devicePixelRatio)
{
    const Resolved r = resolve(name);
    if (!r.entry)
        return {};
    if (size.isEmpty())
        size = QSize(r.entry->width, r.entry->height);
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // The key has to hold everything the result depends on, or one request would get another's
    // picture. The name still carries its ending, so the states stay apart:
    // "kelvane:PLAY_BMP_P:40x30@2".
    const QString key = QStringLiteral("kelvane:%1:%2x%3@%4").arg(name).arg(size.width()).arg(size.height()).arg(dpr);
    QPixmap pixmap;
    // Qt may drop entries from this cache when it fills up; the picture is then simply drawn
    // again.
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    pixmap = render(*r.entry, r.state, size, dpr);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QStringList cursorNames()
{
    QStringList names;
    for (const CursorEntry& c : cursors)
        names << QLatin1String(c.name);
    return names;
}

bool hasCursor(const QString& name) { return findCursor(name) != nullptr; }

// An unknown name gives (0, 0), which cannot be told from a real hot spot there; hasCursor()
// answers that question.
QPoint cursorHotSpot(const QString& name)
{
    const CursorEntry* c = findCursor(name);
    return c ? QPoint(c->hotX, c->hotY) : QPoint();
}

// Drawn afresh on each call, with just the renderer shared. A known cursor whose drawing does not
// load gives a transparent square, an unknown name a null pixmap.
QPixmap cursorPicture(const QString& name, qreal devicePixelRatio)
{
    const CursorEntry* c = findCursor(name);
    if (!c)
        return {};
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    QPixmap pixmap(QSize(32, 32) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    if (QSvgRenderer* art = renderer(QStringLiteral(":/kelvane/cursors/%1.svg").arg(QLatin1String(c->drawing)))) {
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        art->render(&p, QRectF(0, 0, 32, 32));
    }
    return pixmap;
}

QCursor loadCursor(const QString& name)
{
    const CursorEntry* c = findCursor(name);
    if (!c)
        return QCursor(Qt::ArrowCursor);
    // The hot spot is passed unscaled: at ratio 2 the pixmap has 64 by 64 device pixels, but
    // FLAG_CUR still points with (4, 30).
    return QCursor(cursorPicture(name, screenRatio()), c->hotX, c->hotY);
}

// Draws the icon separately for each side, so small sizes come from the SVG itself and not from a
// scaled-down bitmap. If the drawing does not load, the icon stays empty.
QIcon programIcon()
{
    QIcon icon;
    if (QSvgRenderer* art = renderer(QStringLiteral(":/kelvane/artwork/icon.svg"))) {
        for (int side : {16, 24, 32, 48, 64, 128}) {
            QPixmap pixmap(side, side);
            pixmap.fill(Qt::transparent);
            QPainter p(&pixmap);
            p.setRenderHint(QPainter::Antialiasing);
            art->render(&p, QRectF(0, 0, side, side));
            // Painting has to end before the pixmap is handed to the icon.
            p.end();
            icon.addPixmap(pixmap);
        }
    }
    return icon;
}

// One name is known here; any other gives a null icon.
QIcon loadIcon(const QString& name) { return name == QLatin1String("VORTAN_ICO") ? programIcon() : QIcon(); }

} // namespace kelvane
