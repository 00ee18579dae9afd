// The program's resources: the string table, every picture in its three
// states, the cursors, the icon, the compiled-in drawings and the dialog
// layouts.

#include "tests/ui/ui_test_support.h"

#include "platform/qt/dialog_resource.h"
#include "platform/qt/pictures.h"
#include "resources/string_table.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSvgRenderer>
#include <QTest>

#include <set>

using namespace kelvane;

namespace {

// Every picture name the windows use, with the size they draw it at.
struct Placed {
    // The base name only; the tests append "_P" and "_D" for the other two states.
    const char* name;
    // Width and height are what a load without an asked size must give.
    int width;
    int height;
};
// A picture added to the program is covered by the size and state checks only once it has a row
// here.
const Placed placedPictures[] = {
    {"A_KEYS_BMP", 100, 19},   {"A_MIDI_BMP", 100, 19},   {"A_REMOTE_BMP", 100, 19}, {"A_DAT_BMP", 100, 19},
    {"A_FB_BMP", 50, 25},      {"A_PLAY_BMP", 50, 25},    {"A_STOP_BMP", 50, 25},    {"A_FF_BMP", 50, 25},
    {"A_HD_BMP", 44, 41},      {"A_MIX_BMP", 44, 32},     {"A_ARROW_BMP", 44, 30},   {"A_ZOOMIN_BMP", 44, 30},
    {"A_ZOOMOUT_BMP", 44, 30}, {"A_ADD_BMP", 44, 30},     {"A_DEL_BMP", 44, 30},     {"A_INFO_BMP", 44, 30},
    {"A_POP_BMP", 15, 15},     {"LOGO_BMP", 75, 80},      {"LOGO2_BMP", 185, 80},    {"ROPEN_BMP", 32, 32},
    {"RSTOP_BMP", 32, 32},     {"RPLAY_BMP", 64, 32},     {"RPAUSE_BMP", 32, 32},    {"RREC_BMP", 32, 32},
    {"RFB_BMP", 32, 32},       {"RFF_BMP", 32, 32},       {"RFBS_BMP", 32, 32},      {"RFFS_BMP", 32, 32},
    {"RSIDAUTO_BMP", 64, 16},  {"RSIDWRITE_BMP", 64, 16}, {"RSIDERASE_BMP", 64, 16}, {"RSIDRENUM_BMP", 64, 16},
    {"RDISPMODE_BMP", 64, 16}, {"DSKIO_BMP", 40, 30},     {"ARROW_BMP", 40, 30},     {"ZOOMIN_BMP", 40, 30},
    {"ZOOMOUT_BMP", 40, 30},   {"FLAG_BMP", 40, 30},      {"LOOP_BMP", 40, 30},      {"PEAK_BMP", 40, 30},
    {"VOLUME_BMP", 40, 30},    {"PLAY_BMP", 40, 30},      {"STOP_BMP", 40, 30},      {"REC_BMP", 40, 30},
    {"PAUSE_BMP", 40, 30},     {"FB_BMP", 20, 30},        {"B_BMP", 20, 30},         {"F_BMP", 20, 30},
    {"FF_BMP", 20, 30},        {"VSBP_BMP", 20, 30},      {"SBP_BMP", 20, 30},       {"SFP_BMP", 20, 30},
    {"VSFP_BMP", 20, 30},      {"QUANT_BMP", 40, 30},     {"SYS_LARROW", 16, 16},    {"SYS_RARROW", 16, 16},
};

// Names whose three states must be pixel for pixel the same. "1121" has no row in the table above,
// so in the loop over that table only the two logos match.
bool isArtwork(const QString& name)
{
    return name == QLatin1String("LOGO_BMP") || name == QLatin1String("LOGO2_BMP") || name == QLatin1String("1121");
}

} // namespace

class ResourcesTest : public QObject {
    Q_OBJECT
private slots:
    void stringTableHoldsItsNumbersInOrder()
    {
        // Starting at 0 with a strict comparison makes the first number at least 1 and refuses
        // both duplicates and entries out of order.
        int previous = 0;
        for (const StringTableEntry& e : stringTable()) {
            QVERIFY(e.number > previous);
            // Two blocks with a gap from 114 to 199; the lookup of 150 further down relies on that
            // gap.
            QVERIFY((e.number >= 1 && e.number <= 113) || (e.number >= 200 && e.number <= 222));
            // A missing number also loads as an empty text, so an empty entry could not be told
            // from a missing one by its text.
            QVERIFY(!e.text.empty());
            previous = e.number;
        }
        QCOMPARE(stringTableText(texts::openSelectionBox), std::string_view("press button to open the selection box"));
        QCOMPARE(stringTableText(82), std::string_view("arrangement has been modified\nsave it now"));
        QCOMPARE(stringTableText(216), std::string_view("Error"));
        QCOMPARE(stringTableText(222), std::string_view("Disk full"));
        // 0 clears the status field; numbers the table lacks load empty.
        QVERIFY(!hasStringTableText(0));
        // Three kinds of number without an entry: the zero, one in the gap between the blocks, and
        // a negative one. Each gives an empty text rather than a failure.
        QVERIFY(stringTableText(0).empty());
        QVERIFY(stringTableText(150).empty());
        QVERIFY(stringTableText(-3).empty());
    }

    void everyPictureExistsInItsThreeStates()
    {
        for (const Placed& p : placedPictures) {
            const QString name = QString::fromLatin1(p.name);
            QVERIFY2(hasPicture(name), p.name);
            // The size is asked for twice, once by name alone and once from the loaded image, so
            // the two answers cannot drift apart.
            QCOMPARE(pictureSize(name), QSize(p.width, p.height));
            const QImage normal = loadPicture(name).toImage();
            QCOMPARE(normal.size(), QSize(p.width, p.height));
            for (const char* suffix : {"_P", "_D"}) {
                const QImage state = loadPicture(name + QLatin1String(suffix)).toImage();
                // Needed before the comparison below: images of different sizes are unequal
                // anyway, and a wrong size would then pass as a different look.
                QCOMPARE(state.size(), normal.size());
                // A button looks different pressed and disabled; artwork has one look.
                if (isArtwork(name))
                    QCOMPARE(state, normal);
                else
                    QVERIFY2(state != normal, qPrintable(name + QLatin1String(suffix)));
            }
        }
        // Tested by hand because it is not in the table of placed pictures.
        QVERIFY(hasPicture(QStringLiteral("1121")));
        QVERIFY(!hasPicture(QStringLiteral("NO_SUCH_BMP")));
        QVERIFY(loadPicture(QStringLiteral("NO_SUCH_BMP")).isNull());
        // An existing name with an unknown suffix is no picture, so suffixes are not simply cut
        // off.
        QVERIFY(!hasPicture(QStringLiteral("A_PLAY_BMP_X")));
    }

    void picturesAreDrawnAtTheAskedSizeAndRatio()
    {
        // The size is in device-independent pixels: 100 by 50 at ratio 2.0 makes a pixmap of 200
        // by 100 real pixels. The picture's own size is 50 by 25, so this is also an enlargement.
        const QPixmap big = loadPicture(QStringLiteral("A_PLAY_BMP"), QSize(100, 50), 2.0);
        QCOMPARE(big.deviceIndependentSize().toSize(), QSize(100, 50));
        QCOMPARE(big.size(), QSize(200, 100));
        // The face's black outline runs along the edges, its corners stay open.
        const QImage face = loadPicture(QStringLiteral("A_STOP_BMP")).toImage();
        // The picture is 50 by 25, so columns run 0 to 49 and rows 0 to 24. (10, 0) lies on the
        // top edge and (0, 10) on the left one.
        QCOMPARE(face.pixelColor(10, 0), QColor(Qt::black));
        QCOMPARE(face.pixelColor(0, 10), QColor(Qt::black));
        QCOMPARE(face.pixelColor(0, 0).alpha(), 0);
        // Just inside the outline the face is light at the top left and, at (48, 23), grey at the
        // bottom right.
        QCOMPARE(face.pixelColor(1, 1), QColor(Qt::white));
        QCOMPARE(face.pixelColor(48, 23), QColor(128, 128, 128));
    }

    void everyDrawingIsValid()
    {
        // The folders are listed directly through Qt's resource paths, so the resources have to be
        // in place before the first QDir looks at them.
        ensureResources();
        int drawings = 0;
        for (const char* folder : {":/kelvane/glyphs", ":/kelvane/artwork", ":/kelvane/cursors"}) {
            const QDir dir(QString::fromLatin1(folder));
            for (const QString& file : dir.entryList({QStringLiteral("*.svg")})) {
                QSvgRenderer renderer(dir.filePath(file));
                QVERIFY2(renderer.isValid(), qPrintable(dir.filePath(file)));
                ++drawings;
            }
        }
        // Without this count a folder that is empty or has another name would give no files, and
        // the test would pass without having read one.
        QVERIFY(drawings > 40);
    }

    // Every dialog layout reads, gives each of its numbered controls once and
    // places every control inside the dialog.
    void everyDialogLayoutReads()
    {
        const QStringList names = dialogResourceNames();
        // Two known names guard against an empty list, for which the loop would check nothing.
        QVERIFY(names.contains(QStringLiteral("block")) && names.contains(QStringLiteral("assign_event")));
        for (const QString& name : names) {
            // Read and parsed here by hand, so that a failure can show the parser's own message.
            // The result is compared with what dialogResource gives at the end of the loop.
            QFile file(QStringLiteral(":/kelvane/dialogs/%1.dialog").arg(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            std::string error;
            const std::optional<DialogTemplate> layout = parseDialogTemplate(file.readAll().toStdString(), error);
            QVERIFY2(layout, qPrintable(name + QStringLiteral(": ") + QString::fromStdString(error)));
            QVERIFY2(!layout->controls.empty() && layout->cx > 0 && layout->cy > 0, qPrintable(name));
            // insert reports false in its second member when the number is already there. Controls
            // numbered 0 are exempt and may repeat.
            std::set<int> ids;
            for (const ControlTemplate& row : layout->controls) {
                const QString where = QStringLiteral("%1: control %2").arg(name).arg(row.id);
                QVERIFY2(row.id == 0 || ids.insert(row.id).second, qPrintable(where + QStringLiteral(" twice")));
                // A control may touch the dialog's edge but not cross it: x 10 with width 40 fits
                // a dialog 50 wide, x 11 does not. Controls without width or height fail too.
                QVERIFY2(row.x >= 0 && row.y >= 0 && row.cx > 0 && row.cy > 0 && row.x + row.cx <= layout->cx &&
                             row.y + row.cy <= layout->cy,
                         qPrintable(where + QStringLiteral(" outside the dialog")));
            }
            QVERIFY(dialogResource(name) == *layout);
        }
    }

    void cursorsAndIcon()
    {
        for (const char* name : {"A_ZOOMIN_CUR", "A_ZOOMOUT_CUR", "A_HAND_CUR", "ZOOM_CUR", "TO_CUR", "FLAG_CUR"}) {
            const QString n = QString::fromLatin1(name);
            QVERIFY2(hasCursor(n), name);
            // The rectangle contains 0 to 31 in both directions, so a hot spot at 32 fails.
            const QPoint hot = cursorHotSpot(n);
            QVERIFY(QRect(0, 0, 32, 32).contains(hot));
            const QImage picture = cursorPicture(n).toImage();
            QCOMPARE(picture.size(), QSize(32, 32));
            // Something opaque at the hot spot or right beside it, so the user sees where it points.
            bool opaqueNear = false;
            // Looks at the 5 by 5 pixels around the hot spot. The bounds test stands before
            // pixelColor because a hot spot at the edge has neighbours outside the picture: at (0,
            // 0) only 9 of the 25 are inside.
            for (int dx = -2; dx <= 2; ++dx)
                for (int dy = -2; dy <= 2; ++dy)
                    opaqueNear |= QRect(0, 0, 32, 32).contains(hot + QPoint(dx, dy)) &&
                        picture.pixelColor(hot + QPoint(dx, dy)).alpha() > 128;
            QVERIFY2(opaqueNear, name);
            // The bitmap shape shows that the cursor was made from the picture; an unknown name
            // falls back to the arrow, as checked below.
            QCOMPARE(loadCursor(n).shape(), Qt::BitmapCursor);
        }
        QCOMPARE(loadCursor(QStringLiteral("NO_CUR")).shape(), Qt::ArrowCursor);
        // Unlike a cursor, an unknown icon has no fallback and stays null.
        QVERIFY(loadIcon(QStringLiteral("NO_ICO")).isNull());
        const QIcon icon = loadIcon(QStringLiteral("VORTAN_ICO"));
        QVERIFY(!icon.isNull());
        QVERIFY(icon.availableSizes().contains(QSize(32, 32)));
    }
};

KELVANE_UI_SUITE("resources", ResourcesTest);

#include "resources_test.moc"
