// Pictures of every control and resource, written to <build>/screenshots/ for
// a person to look at: the picture and cursor galleries, the Arranger's
// controls laid out as the main window places them, the popup list closed and
// open, the rulers, the knobs and the fader in a dialog built from its control
// table, a message box and the help window. Each check only makes sure a
// picture was written and is not blank.

#include "tests/ui/ui_test_support.h"

#include "arranger/arranger_window.h"
#include "controls/beat_box.h"
#include "controls/bitmap_button.h"
#include "controls/popup_list.h"
#include "controls/time_scroller.h"
#include "controls/time_window.h"
#include "controls/value_controls.h"
#include "platform/qt/dialog_template.h"
#include "platform/qt/fonts.h"
#include "platform/qt/frames.h"
#include "platform/qt/help_window.h"
#include "platform/qt/menus.h"
#include "platform/qt/pictures.h"
#include "platform/qt/qt_user_interface.h"
#include "resources/arranger_menu.h"
#include "resources/string_table.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QTextBrowser>

using namespace kelvane;
using namespace kelvane::test;

namespace {

// The picture is read back from disk, so a file that was never written or can't be decoded counts
// as blank too. Otherwise some looked-at pixel must differ from the top left one; a sheet of a
// single colour gives false.
bool notBlank(const QString& path)
{
    const QImage image(path);
    // Must come before pixel(), which needs a valid image with a pixel at 0, 0.
    if (image.isNull())
        return false;
    const QRgb first = image.pixel(0, 0);
    // Every third pixel each way is enough to find a drawing and cheaper than all of them: a
    // picture of 640 by 440 takes at most 214 * 147 = 31458 looks instead of 281600. A mark one or
    // two pixels wide can fall between them.
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

// The path comes back even when writing fails. The callers pass it to notBlank, which opens the
// file again, so the result of save() is not looked at here.
QString saveImage(const QImage& image, const QString& name)
{
    QDir().mkpath(screenshotDir());
    const QString path = screenshotDir() + QLatin1Char('/') + name + QStringLiteral(".png");
    image.save(path);
    return path;
}

// Pictures in their three states, drawn for a screen of `dpr` and enlarged
// `zoom` times pixel for pixel, so that every pixel can be judged.
QImage pictureGallery(const QStringList& names, qreal dpr, int zoom)
{
    // Two columns; each row as high as its tallest picture.
    const int columns = 2, cellW = 340;
    // Holds the top of each row and, as its last entry, the height of the whole sheet. Rows whose
    // tallest pictures are 32 and 16 high give 0, 62 and 108.
    std::vector<int> rowTop{0};
    for (int i = 0; i < names.size(); i += columns) {
        int tallest = 0;
        // The bound stops at the end of the names, for an odd count leaves the last row with one
        // picture.
        for (int j = i; j < std::min<int>(i + columns, names.size()); ++j)
            tallest = std::max(tallest, pictureSize(names[j]).height());
        // The extra 30 are 4 above the label, 16 from the label down to the picture and 10 left
        // free below it.
        rowTop.push_back(rowTop.back() + tallest + 30);
    }
    // The image is made in device pixels, and the ratio set next lets the painter go on in logical
    // ones. Two columns are 680 logical pixels wide, which is 1360 in the image at a ratio of 2.
    // Without the ratio the drawing would fill only a quarter of that sheet.
    QImage sheet(QSize(columns * cellW, rowTop.back()) * dpr, QImage::Format_ARGB32);
    sheet.setDevicePixelRatio(dpr);
    sheet.fill(QColor(192, 192, 192));
    QPainter p(&sheet);
    p.setFont(programFont(QStringLiteral("ARIAL"), 12));
    for (int i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        const int x0 = (i % columns) * cellW + 6, y0 = rowTop[i / columns] + 4;
        p.setPen(Qt::black);
        drawTextAt(p, x0, y0, name);
        const QSize size = pictureSize(name);
        int x = x0;
        // Large pictures, over 100 wide and over 60 high, are shown once, without the "_P" and
        // "_D" forms.
        const bool artwork = size.width() > 100 && size.height() > 60;
        for (const char* suffix : {"", "_P", "_D"}) {
            p.drawPixmap(x, y0 + 16, loadPicture(name + QLatin1String(suffix), size, dpr));
            x += size.width() + 8;
            // The test follows the drawing, so every picture appears at least in its plain form.
            // One wider than 300 nearly fills its cell of 340, and a second beside it would run
            // into the next column.
            if (artwork || size.width() > 300)
                break;
        }
    }
    // The painter has to let go of the sheet before it is replaced by the enlarged copy or
    // returned.
    p.end();
    // The fast transformation repeats pixels without blending them, so edges stay hard in the
    // enlarged sheet.
    if (zoom > 1)
        sheet = sheet.scaled(sheet.size() * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return sheet;
}

// Keeps the order of pictureNames(), whatever the order of the prefixes. The inner break keeps a
// name that fits two prefixes from being listed twice.
QStringList picturesStartingWith(const QStringList& prefixes)
{
    QStringList chosen;
    for (const QString& name : pictureNames()) {
        for (const QString& prefix : prefixes) {
            if (name.startsWith(prefix)) {
                chosen << name;
                break;
            }
        }
    }
    return chosen;
}

// The texts are fixed sample values that fit together: the length 00:12:500 is the end 00:16:500
// less the start 00:04:000. The owner-drawn entries 140 and 198 are the places for the knob and
// the fader, which the test creates with the same ids. Labels carry id 0, as nothing looks them
// up.
const DialogTemplate sampleSettings{
    30,
    "Sample Settings",
    "Arial",
    8,
    196,
    126,
    {
        {101, ControlKind::shade, "", 3, 3, 190, 15},
        {102, ControlKind::shade, "", 3, 19, 95, 37},
        {16, ControlKind::shade, "", 99, 19, 94, 37},
        {17, ControlKind::shade, "", 3, 58, 64, 63},
        {17, ControlKind::shade, "", 69, 58, 124, 41},
        {10, ControlKind::edit, "", 6, 5, 183, 11, controlStyle::centre, 100},
        {0, ControlKind::text, "LENGTH :", 1, 22, 47, 9, controlStyle::right},
        {0, ControlKind::text, "START TIME :", 1, 34, 47, 9, controlStyle::right},
        {0, ControlKind::text, "END TIME :", 1, 45, 47, 9, controlStyle::right},
        {14, ControlKind::text, "00:12:500", 48, 22, 40, 9, controlStyle::centre},
        {15, ControlKind::text, "00:04:000", 48, 34, 40, 9, controlStyle::centre},
        {11, ControlKind::text, "00:16:500", 48, 45, 40, 9, controlStyle::centre},
        {0, ControlKind::text, "M/R LOAD", 102, 23, 38, 9},
        {0, ControlKind::text, "M/R START", 102, 36, 38, 9},
        {20, ControlKind::pushButton, "<", 141, 21, 12, 12},
        {24, ControlKind::edit, "c-3", 155, 21, 20, 12, controlStyle::centre, 5},
        {21, ControlKind::pushButton, ">", 178, 21, 12, 12},
        {22, ControlKind::pushButton, "<", 141, 34, 12, 12},
        {25, ControlKind::edit, "---", 155, 34, 20, 12, controlStyle::centre, 5},
        {23, ControlKind::pushButton, ">", 178, 34, 12, 12},
        {26, ControlKind::checkBox, "no MIDI assignment", 103, 47, 85, 9},
        {0, ControlKind::text, "Volume:", 6, 61, 30, 8},
        {31, ControlKind::text, "-3.50dB", 37, 61, 30, 8, controlStyle::centre},
        {140, ControlKind::ownerDrawn, "", 13, 72, 44, 37},
        {199, ControlKind::pushButton, "-", 7, 106, 9, 10},
        {201, ControlKind::pushButton, "+", 55, 106, 9, 10},
        {0, ControlKind::text, "Pan:", 75, 61, 28, 8, controlStyle::right},
        {32, ControlKind::text, " 40: 60", 105, 61, 52, 8, controlStyle::centre},
        {198, ControlKind::ownerDrawn, "", 80, 71, 105, 24},
        {1, ControlKind::defaultPushButton, "OK", 73, 102, 62, 18},
        {2, ControlKind::pushButton, "&Cancel", 137, 102, 55, 18},
    },
};

} // namespace

// The slots share no members: each builds its own windows and can run alone. A window is shown
// before its picture is taken, and the path of the picture goes straight to notBlank.
class ScreenshotsTest : public QObject {
    Q_OBJECT
private slots:
    void pictureAndCursorGalleries()
    {
        const QStringList arranger = picturesStartingWith({QStringLiteral("A_")});
        const QStringList remote = picturesStartingWith({QStringLiteral("R")});
        const QStringList artwork = {QStringLiteral("LOGO_BMP"), QStringLiteral("LOGO2_BMP"), QStringLiteral("1121")};
        // The cutter group is what remains after the other three are taken out, so a picture that
        // fits no prefix and is not named as artwork still gets onto a sheet.
        QStringList cutter = pictureNames();
        for (const QString& n : arranger + remote + artwork)
            cutter.removeAll(n);
        const std::pair<const char*, QStringList> groups[] = {
            {"arranger", arranger}, {"remote", remote}, {"cutter", cutter}, {"artwork", artwork}};
        for (const auto& [group, names] : groups) {
            const QString name = QStringLiteral("pictures_") + QLatin1String(group);
            // The two sheets of a group have the same size in pixels. Here a sheet 680 wide is
            // drawn at ratio 1 and doubled; the next one is drawn at ratio 2 and left as it is,
            // both 1360 wide. Laid side by side they show what the pictures gain on a dense
            // screen.
            QVERIFY(notBlank(saveImage(pictureGallery(names, 1.0, 2), name)));
            QVERIFY(notBlank(saveImage(pictureGallery(names, 2.0, 1), name + QStringLiteral("@2x"))));
        }

        const QStringList names = cursorNames();
        QImage sheet(QSize(names.size() * 80, 90), QImage::Format_ARGB32);
        sheet.fill(QColor(0, 128, 128));
        QPainter p(&sheet);
        p.setFont(programFont(QStringLiteral("ARIAL"), 10));
        for (int i = 0; i < names.size(); ++i) {
            // Each cursor has a strip of 80, and the offset of 24 centres its 32 pixels in it.
            p.drawPixmap(i * 80 + 24, 10, cursorPicture(names[i]).scaled(32, 32));
            // The hot spot counts from the top left of the cursor's picture, so it is moved by the
            // same offset as the picture. For the third cursor, a hot spot at 5, 3 is marked at
            // 160 + 24 + 5 = 189, 13.
            const QPoint hot = cursorHotSpot(names[i]) + QPoint(i * 80 + 24, 10);
            p.fillRect(hot.x(), hot.y(), 1, 1, Qt::yellow);
            p.setPen(Qt::white);
            drawTextAt(p, i * 80 + 4, 60, names[i]);
        }
        p.end();
        QVERIFY(notBlank(saveImage(sheet, QStringLiteral("cursors"))));
    }

    void arrangerControlsAsPlaced()
    {
        // The controls of the main window's upper part and its side, where it puts them.
        MessageRecorder window(640, 440);
        // Made before the controls: siblings created later lie above it, so the label serves as
        // the painted background. Created after them, it would cover them all.
        auto* frames = new QLabel(&window);
        frames->setGeometry(0, 0, 640, 440);
        QPixmap back(640, 440);
        back.fill(QColor(192, 192, 192));
        {
            // The painter lives only in this block, so it has finished with the pixmap before the
            // label takes it.
            QPainter p(&back);
            drawSunkenFrame(p, 1, 3, 75, 80);
            p.drawPixmap(1, 3, loadPicture(QStringLiteral("LOGO_BMP")));
            drawSunkenFrame(p, 78, 3, 294, 48);
            drawSunkenFrame(p, 78, 51, 294, 80);
            p.setFont(programFont(QStringLiteral("ARIAL"), 14, 100));
            const char* labels[] = {"INPUT:", "TEMPO:", "BARS:", "GRID:"};
            // The rows are 20 apart, with tops at 3, 23, 43 and 63. The input list, the beat box,
            // the "4 / 4" frame and the grid list to the right use the same tops, so both sides
            // must be moved together.
            for (int i = 0; i < 4; ++i) {
                drawSunkenFrame(p, 300, 3 + 20 * i, 355, 20 + 20 * i);
                p.setPen(Qt::black);
                // A QRect made from two points includes both corners, so this one is 41 wide.
                // TextDontClip lets a label wider than that run out to the left instead of being
                // cut.
                p.drawText(QRect(QPoint(310, 5 + 20 * i), QPoint(350, 18 + 20 * i)),
                           Qt::AlignRight | Qt::AlignVCenter | Qt::TextDontClip, QString::fromLatin1(labels[i]));
            }
            drawSunkenFrame(p, 360, 43, 446, 61);
            p.drawText(QRect(QPoint(361, 44), QPoint(445, 60)), Qt::AlignCenter, QStringLiteral("4 / 4"));
            p.drawPixmap(448, 3, loadPicture(QStringLiteral("LOGO2_BMP")));
            drawSunkenFrame(p, 50, 133, 632, 174);
            drawSunkenFrame(p, 50, 182, 632, 214);
            drawSunkenFrame(p, 50, 224, 632, 384);
        }
        frames->setPixmap(back);

        for (const ArrangerTool& t : arrangerTools()) {
            auto* b = new BitmapButton(&window, t.id, QString::fromLatin1(t.picture), t.x, t.y, t.w, t.h, t.text,
                                       t.kind, t.repeat);
            // One tool is shown pressed and one disabled, so that a single picture has buttons in
            // all three states. The ids are those of the tool table.
            if (t.id == 3007)
                b->setPressed(true);
            if (t.id == 3013)
                b->setDisabled(true);
        }
        auto* input = new PopupList(&window, 360, 3, 86, 20, inputListMessage, "optical");
        input->addItem("coaxial 1");
        input->addItem("coaxial 2");
        new BeatBox(&window, 360, 23, 86, 20, 120);
        auto* grid = new PopupList(&window, 360, 63, 86, 20, gridListMessage);
        for (const char* item :
             {"no grid", "64T", "32T", "16T", " 8T", " 4T", " 2T", " 1T", "64", "32", "16", " 8", " 4", " 2", " 1"})
            grid->addItem(item);
        // The text has to match an item to the letter; several items begin with a blank, such as "
        // 8T".
        grid->setCurrentText("no grid");
        auto* ruler = new TimeWindow(&window, 2, 81, 631, 50, 48000 * 7, 0, 48000 * 60, 578);
        ruler->showPosition(48000 * 23, false);
        auto* scroller = new TimeScroller(&window, 50, 390, 583, 25,
                                          {48000 * 7, 48000 * 12, 0, 48000 * 60, 48000 * 600, 0, 48000 * 90, 48000});
        (void)scroller;
        QVERIFY(showAndWait(&window));
        QVERIFY(notBlank(saveScreenshot(&window, QStringLiteral("arranger_controls"))));
        // The same window once more at double scale, in a file of its own, to show how the
        // controls draw themselves on a dense screen.
        QVERIFY(notBlank(saveScreenshot(&window, QStringLiteral("arranger_controls_x2"), 2.0)));

        // The grid list open, a row under the pointer.
        click(grid->popupButton(), QPoint(7, 7));
        // Checked before the press below, which is aimed at a row and means nothing on a closed
        // list.
        QVERIFY(grid->isOpen());
        // Below the header come 3 pixels, four rows of 18 are skipped, and 9 more reach the middle
        // of the fifth row.
        press(grid, QPoint(30, grid->headerHeight() + 3 + 18 * 4 + 9));
        // Taken while the mouse button is still down, as the release makes the choice.
        QVERIFY(notBlank(saveScreenshot(&window, QStringLiteral("arranger_grid_list_open"))));
        release(grid, QPoint(30, grid->headerHeight() + 3 + 18 * 4 + 9));
        // The fifth row is "16", the fifth item counted back from the last one added: " 1", " 2",
        // " 4", " 8", "16". The fifth one added is " 8T", so this also fixes the order in which
        // the rows stand.
        QCOMPARE(grid->currentText(), QStringLiteral("16"));
    }

    void rulersAtSeveralViews()
    {
        MessageRecorder window(640, 160);
        auto* wide = new TimeWindow(&window, 2, 2, 631, 50, 48000 * 75, 48000 * 20, 48000 * 140, 578);
        wide->setTimeBase({48000, 96, 3, 4});
        // The second ruler starts at 54, just clear of the first, which ends at 2 + 50 = 52. The
        // two get different ranges and time bases, so one picture shows both.
        auto* close = new TimeWindow(&window, 2, 54, 631, 50, 22050, 0, 96000, 578);
        close->setTimeBase({48000, 120, 4, 4});
        auto* scroller = new TimeScroller(
            &window, 50, 110, 583, 25,
            {48000 * 30, 48000 * 34, 48000 * 20, 48000 * 140, 48000 * 600, 48000 * 10, 48000 * 200, 48000});
        scroller->setFastRedraw(true);
        QVERIFY(showAndWait(&window));
        QVERIFY(notBlank(saveScreenshot(&window, QStringLiteral("rulers"))));
        QVERIFY(notBlank(saveScreenshot(&window, QStringLiteral("rulers_x2"), 2.0)));
    }

    void knobsAndFaderInTheirDialog()
    {
        TemplateDialog dialog(sampleSettings);
        // Built with the id of a table entry and no rectangle, unlike the five knobs further down,
        // which stand in a plain window and bring their own.
        auto* knob = new RotaryControl(&dialog, 140, 50, 42.5, 60.0);
        new FaderControl(&dialog, 198, 40.0);
        (void)knob;
        dialog.control<QLineEdit>(10)->setText(QStringLiteral("drum loop 1"));
        QVERIFY(showAndWait(&dialog));
        QVERIFY(notBlank(saveScreenshot(&dialog, QStringLiteral("sample_settings_dialog"))));
        QVERIFY(notBlank(saveScreenshot(&dialog, QStringLiteral("sample_settings_dialog_x2"), 2.0)));

        MessageRecorder window(440, 100);
        // The last two constructor arguments of each knob: the first at 0, 25 and 100 with the
        // second at 100, then one pair with the first below the second (50, 60) and one with it
        // above (80, 60).
        const double values[][2] = {{0, 100}, {25, 100}, {50, 60}, {80, 60}, {100, 100}};
        // The knobs are 72 wide and 80 apart, starting at 10; the fifth ends at 330 + 72 = 402,
        // inside the window of 440.
        for (int i = 0; i < 5; ++i)
            new RotaryControl(&window, 140 + i, 10 + i * 80, 10, 72, 72, 50, values[i][0], values[i][1]);
        QVERIFY(showAndWait(&window));
        QVERIFY(notBlank(saveScreenshot(&window, QStringLiteral("knobs"), 2.0)));
    }

    void remoteAndCutterButtons()
    {
        MessageRecorder window(520, 100);
        struct Remote {
            int id;
            const char* picture;
            int x, y, w, h;
        };
        const Remote remote[] = {
            {308, "ROPEN_BMP", 0, 1, 32, 32},        {302, "RSTOP_BMP", 32, 1, 32, 32},
            {300, "RPLAY_BMP", 64, 1, 64, 32},       {307, "RPAUSE_BMP", 128, 1, 32, 32},
            {301, "RREC_BMP", 160, 1, 32, 32},       {305, "RFB_BMP", 32, 40, 32, 32},
            {303, "RFF_BMP", 64, 40, 32, 32},        {306, "RFBS_BMP", 96, 40, 32, 32},
            {304, "RFFS_BMP", 128, 40, 32, 32},      {319, "RSIDAUTO_BMP", 200, 1, 64, 16},
            {320, "RSIDWRITE_BMP", 200, 17, 64, 16}, {321, "RSIDERASE_BMP", 200, 33, 64, 16},
            {322, "RSIDRENUM_BMP", 200, 49, 64, 16}, {323, "RDISPMODE_BMP", 200, 81, 64, 16},
        };
        for (const Remote& r : remote)
            new PictureButton(&window, r.id, QString::fromLatin1(r.picture), r.x, r.y, r.w, r.h, ButtonKind::push);
        const char* cutter[] = {"DSKIO_BMP", "ARROW_BMP", "ZOOMIN_BMP", "ZOOMOUT_BMP",
                                "FLAG_BMP",  "LOOP_BMP",  "PEAK_BMP",   "VOLUME_BMP"};
        // Two rows of four, each button 40 by 30 with a gap of 1. The sixth, i = 5, stands at 321,
        // 32. The ids repeat some of the remote's, which does not matter while the test only draws
        // the buttons and never looks one up.
        for (int i = 0; i < 8; ++i)
            new PictureButton(&window, 300 + i, QString::fromLatin1(cutter[i]), 280 + (i % 4) * 41, 1 + (i / 4) * 31,
                              40, 30, ButtonKind::push);
        const char* transport[] = {"FB_BMP", "B_BMP", "PLAY_BMP", "STOP_BMP", "F_BMP", "FF_BMP", "REC_BMP"};
        int x = 280;
        for (const char* name : transport) {
            // The length of the name decides the width: FB_BMP, B_BMP, F_BMP and FF_BMP have at
            // most 6 characters and get 20, the other three get 40. With gaps of 2 the row runs
            // from 280 to 492. A new name must be checked against this rule.
            const bool narrow = QByteArray(name).size() <= 6;
            new PictureButton(&window, 400, QString::fromLatin1(name), x, 66, narrow ? 20 : 40, 30, ButtonKind::push);
            x += (narrow ? 20 : 40) + 2;
        }
        QVERIFY(showAndWait(&window));
        QVERIFY(notBlank(saveScreenshot(&window, QStringLiteral("remote_and_cutter_buttons"), 2.0)));
    }

    void messageBoxMenuAndHelp()
    {
        auto box = makeMessageBox(
            {"warning", std::string(stringTableText(82)), BoxIcon::hand, BoxButtons::yesNoCancel, false});
        QVERIFY(showAndWait(box.get()));
        QVERIFY(notBlank(saveScreenshot(box.get(), QStringLiteral("message_box"))));
        box->close();

        MessageRecorder owner(400, 200);
        auto* bar = new CommandMenuBar(arrangerMenu(), &owner);
        bar->setGeometry(0, 0, 400, 22);
        QVERIFY(showAndWait(&owner));
        // The second menu of the bar, found by position, so a menu put before it would change the
        // picture.
        QMenu* arranger = bar->actions().at(1)->menu();
        // Set before the menu opens, so that the picture has a checked entry.
        bar->setChecked(215, true);
        // popup() returns at once, where exec() would wait for a choice and the picture could
        // never be taken. The point is just below the bar, which is 22 high.
        arranger->popup(owner.mapToGlobal(QPoint(40, 22)));
        QVERIFY(QTest::qWaitForWindowExposed(arranger));
        QVERIFY(notBlank(saveScreenshot(arranger, QStringLiteral("arranger_menu"))));
        arranger->close();

        HelpWindow* help = openHelp(1);
        QVERIFY(QTest::qWaitForWindowExposed(help));
        QVERIFY(notBlank(saveScreenshot(help, QStringLiteral("help_window"))));
        help->close();
    }
};

KELVANE_UI_SUITE("screenshots", ScreenshotsTest);

#include "screenshots_test.moc"
