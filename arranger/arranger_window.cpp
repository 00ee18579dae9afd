/*
 * Runs the main window: a fixed-size client widget passes paint, mouse and key events to the
 * window, whose s_ holds the view, locators, margins and modes. Child controls report by numbered
 * messages to windowMessage, buttons through buttonNotified and menu items through command; the
 * handlers change s_ or the shared current arrangement, pass new values to the scroller and the
 * time window, and mark parts of the client for repainting. Opening goes through openArrangement,
 * takeLoadedArrangement and showOpenedArrangement in that order, and storeGlobals has to run
 * before a save. A play blocks inside play(), and while s_.playing is set most input is refused.
 */
#include "arranger/arranger_window.h"

#include "arrangement/engine_globals.h"
#include "arrangement/qt_audio_settings_dialog.h"
#include "arrangement/settings.h"
#include "arrangement/startup.h"
#include "arranger/cutter_link.h"
#include "arranger/demo.h"
#include "controls/beat_box.h"
#include "controls/popup_list.h"
#include "controls/time_scroller.h"
#include "controls/time_window.h"
#include "dialogs/about_dialog.h"
#include "dialogs/remote_window.h"
#include "dialogs/sample_settings_dialog.h"
#include "managers/value_dialogs.h"
#include "midi/song_settings.h"
#include "platform/file_io.h"
#include "platform/home.h"
#include "platform/instance.h"
#include "platform/qt/control_ids.h"
#include "platform/qt/fonts.h"
#include "platform/qt/frames.h"
#include "platform/qt/help_window.h"
#include "platform/qt/menus.h"
#include "platform/qt/pictures.h"
#include "platform/qt/pointer_clip.h"
#include "platform/user_interface.h"
#include "resources/arranger_menu.h"
#include "resources/string_table.h"
#include "script/cutter_file.h"
#include "script/message_boxes.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace kelvane {
namespace {

using colors::darkGrey;
using colors::lightGrey;
const QColor markerRed{255, 0, 0};
const QColor selectionRed{255, 0, 0};
const QColor yellow{255, 255, 0};
const QColor cyan{0, 255, 255};
const QColor magenta{255, 0, 255};

// takeGrid formats the stored grid as "%2d" or "%2dT", which gives these same strings, " 8" or
// "16T" for example, so the leading blanks here and the formats there have to agree. gridChoice
// goes the other way and strips the blanks before it reads the number.
const char* const gridNames[] = {"64T", "32T", "16T", " 8T", " 4T", " 2T", " 1T",
                                 "64",  "32",  "16",  " 8",  " 4",  " 2",  " 1"};

// The client area: draws what the window holds and hands the mouse, the keys
// and the controls' messages to it.
class ArrangerClient final : public QWidget, public WindowMessageHandler {
public:
    explicit ArrangerClient(ArrangerWindow* window) : QWidget(window), window_(window)
    {
        setObjectName(QStringLiteral("arrangerClient"));
        setFixedSize(ArrangerWindow::clientWidth, ArrangerWindow::clientHeight);
        setFocusPolicy(Qt::StrongFocus);
        // Qt does not erase the background of an opaque widget, so paintClient has to fill the
        // whole requested area before it draws anything else.
        setAttribute(Qt::WA_OpaquePaintEvent);
        // Without tracking, Qt sends moves only while a button is held down; with it mouseMoved
        // also sees the pointer pass over the client.
        setMouseTracking(true);
    }
    LParam windowMessage(const WindowMessage& m) override { return window_->windowMessage(m); }

protected:
    // Window messages arrive as Qt events. They are tried first, and only what the dispatcher
    // declines goes on to QWidget, which sorts out paint, mouse and key events.
    bool event(QEvent* e) override { return dispatchWindowMessage(e) || QWidget::event(e); }
    void paintEvent(QPaintEvent* e) override
    {
        QPainter p(this);
        window_->paintClient(p, e->rect());
    }
    // Positions are read through the confinement a drag set up.
    QPoint at(const QMouseEvent* e) const { return clampToConfinement(this, e->position().toPoint()); }
    void mousePressEvent(QMouseEvent* e) override
    {
        setFocus();
        window_->mousePressed(at(e), e->button(), e->modifiers());
    }
    void mouseMoveEvent(QMouseEvent* e) override { window_->mouseMoved(at(e), e->modifiers()); }
    void mouseReleaseEvent(QMouseEvent* e) override { window_->mouseReleased(at(e), e->button(), e->modifiers()); }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        window_->mouseDoubleClicked(at(e), e->button(), e->modifiers());
    }
    void keyPressEvent(QKeyEvent* e) override { window_->keyPressed(e->key(), e->modifiers()); }
    void keyReleaseEvent(QKeyEvent* e) override
    {
        // A key held down makes Qt send release and press pairs. Dropping the repeated releases
        // lets keyReleased run once, when the key really goes up, while the repeated presses still
        // reach keyPressed.
        if (!e->isAutoRepeat())
            window_->keyReleased(e->key(), e->modifiers());
    }
    bool focusNextPrevChild(bool) override { return false; } // Tab selects samples

private:
    ArrangerWindow* window_;
};

std::string text(int number) { return std::string(stringTableText(number)); }

// A frame takes four bytes of the RAM playback memory, so 1920000 bytes hold 480000 frames, ten
// seconds at a rate of 48000. setRamArea uses the result as the greatest width of the RAM area.
std::int32_t lockedFrames() { return startUpState().ramPlaybackBytes / 4; }

bool isSampleTrack(const PlacedSample* s) { return s->tracknr >= firstSampleTrack; }

// The switches an arrangement file carries, as the window keeps them.
void takeSwitches(const ArrangementGlobals& g, ArrangerSwitches& sw)
{
    // The globals' realmixmode is not taken here: turning the real time mix on or off also moves
    // the RAM margins, so takeLoadedArrangement handles it through toggleRealTimeMix.
    sw.snapToSample = g.snaptosample != 0;
    sw.cutterFollowLocator = g.followlocator != 0;
    sw.arrangerFollowLocator = g.argfollowlocator != 0;
    sw.snapToGrid = g.snaptogrid != 0;
    sw.snapToMarker = g.snaptomarker != 0;
    sw.dotJoin = g.dotjoin != 0;
    sw.autoremote = g.autoremote != 0;
    sw.fastRedraw = g.fastredraw != 0;
}

// ---- drawing the client area ----------------------------------------------------

// Frames, labels and logos above the tracks.
void drawHeader(QPainter& p, const QPixmap& logo, const QPixmap& logo2, const ArrangementGlobals& g)
{
    drawSunkenFrame(p, 1, 3, 75, 80);
    if (!logo.isNull())
        p.drawPixmap(QRect(1, 3, 75, 80), logo);
    drawSunkenFrame(p, 78, 3, 294, 48);
    drawSunkenFrame(p, 78, 51, 294, 80);
    static const char* const labels[] = {"INPUT:", "TEMPO:", "BARS:", "GRID:"};
    for (int i = 0; i < 4; ++i) {
        // The rows are 20 pixels apart and line up with the controls made in makeControls: the
        // last one, GRID, runs from y 63 to 80, beside the grid list at y 63. Moving a control
        // there means moving its label here.
        drawSunkenFrame(p, 300, 3 + 20 * i, 355, 20 + 20 * i);
        p.setPen(Qt::black);
        p.drawText(QRect(QPoint(310, 5 + 20 * i), QPoint(350, 18 + 20 * i)),
                   Qt::AlignRight | Qt::AlignVCenter | Qt::TextDontClip, QString::fromLatin1(labels[i]));
    }
    drawSunkenFrame(p, 360, 43, 446, 61);
    // A QRect made from two points includes both corners, so this one is 84 pixels wide and 17
    // high. The form with four numbers used for the logos takes a width and a height instead.
    p.fillRect(QRect(QPoint(362, 44), QPoint(445, 60)), lightGrey);
    char bars[32];
    std::snprintf(bars, sizeof bars, "%6d  :%4d", g.mtbar[0], g.mtbar[1]);
    p.drawText(QRect(QPoint(370, 47), QPoint(435, 62)), Qt::AlignCenter | Qt::TextDontClip, QString::fromLatin1(bars));
    if (!logo2.isNull())
        p.drawPixmap(QRect(448, 3, 185, 80), logo2);
}

void drawTrackFrames(QPainter& p)
{
    p.fillRect(QRect(QPoint(51, 134), QPoint(631, 173)), lightGrey);
    drawSunkenFrame(p, 50, 133, 632, 174);
    drawSunkenFrame(p, 50, 182, 632, 214);
    drawSunkenFrame(p, 50, 224, 632, 384);
    p.setPen(darkGrey);
    for (int y = 244; y <= 364; y += 20)
        p.drawLine(52, y, 630, y);
}

void drawGrid(QPainter& p, const std::vector<GridLine>& lines)
{
    for (const GridLine& l : lines) {
        p.setPen(l.barStart ? Qt::black : darkGrey);
        // Each line is drawn in three pieces that match the framed bands of drawTrackFrames, which
        // keeps the gaps between the bands free of grid lines.
        p.drawLine(l.x, 133, l.x, 174);
        p.drawLine(l.x, 182, l.x, 214);
        p.drawLine(l.x, 224, l.x, 384);
    }
}

// The arrows at a box's edge that say the sample goes on beyond the view.
void drawClipArrows(QPainter& p, const SampleBox& box)
{
    const int mid = (box.top + box.bottom) / 2;
    if (box.clippedLeft) {
        // The two grey columns paint over the side of the inner red frame that a selected box has,
        // leaving it open towards the part out of view. The frames therefore have to be drawn
        // before this runs.
        p.setPen(lightGrey);
        p.drawLine(box.left + 1, box.top + 1, box.left + 1, box.bottom - 2);
        p.drawLine(box.left + 2, box.top + 1, box.left + 2, box.bottom - 2);
        p.setPen(selectionRed);
        p.drawLine(box.left + 8, mid, box.left + 3, mid);
        p.drawLine(box.left + 3, mid, box.left + 8, mid - 2);
        p.drawLine(box.left + 3, mid, box.left + 8, mid + 2);
    }
    if (box.clippedRight) {
        p.setPen(lightGrey);
        p.drawLine(box.right - 2, box.top + 1, box.right - 2, box.bottom - 2);
        p.drawLine(box.right - 1, box.top + 1, box.right - 1, box.bottom - 2);
        p.setPen(selectionRed);
        p.drawLine(box.right - 8, mid, box.right - 3, mid);
        p.drawLine(box.right - 3, mid, box.right - 8, mid - 2);
        p.drawLine(box.right - 3, mid, box.right - 8, mid + 2);
    }
}

// A placed sample: its box, its name and its quantisation point.
void drawSampleBox(QPainter& p, const QRect& area, const ViewRange& view, const PlacedSample& s, const SampleBox& box)
{
    const QRect r(QPoint(box.left, box.top), QPoint(box.right, box.bottom));
    p.fillRect(r, s.freeze ? lightGrey : QColor(Qt::white));
    p.setPen(Qt::black);
    // With a one-pixel pen drawRect reaches one pixel past the rectangle's right and bottom edges.
    // Taking one off puts the outline exactly on box.right and box.bottom, and the selection frame
    // below lies one pixel further in by the same sum.
    p.drawRect(r.adjusted(0, 0, -1, -1));
    if (s.selected) {
        p.setPen(selectionRed);
        p.drawRect(r.adjusted(1, 1, -2, -2));
    }
    // The arrows reach eight pixels in from the edge, so a box ten pixels wide or less goes
    // without them.
    if (box.right - box.left > 10)
        drawClipArrows(p, box);
    const QRect textRect(QPoint(box.left + 3, box.top + 2), QPoint(box.right - 3, box.bottom - 2));
    const QString name = QString::fromStdString(s.name);
    // A name that fits is centred. One as wide as the text rectangle or wider is set to the left,
    // so its beginning stays readable and the clip cuts off its end.
    const int flags = Qt::AlignVCenter | Qt::TextSingleLine |
        (p.fontMetrics().horizontalAdvance(name) < textRect.width() ? Qt::AlignHCenter : Qt::AlignLeft);
    p.setPen(Qt::black);
    // The clip keeps a long name from running into the next box. It goes off again right after the
    // text because the marker and the next boxes are drawn with the same painter.
    p.setClipRect(textRect.intersected(area), Qt::ReplaceClip);
    p.drawText(textRect, flags, name);
    p.setClipping(false);
    // quantloc counts from the sample's start, and a point at 0 or at or past the played length is
    // not drawn. With a start of 48000, a quantloc of 24000, a view from 0 and 1000 frames per
    // pixel the column is 72000 / 1000 = 72, drawn at x 124. The sum is made in double, so
    // positions late in a long arrangement cannot overflow 32 bits.
    if (s.quantloc > 0 && s.quantloc < s.playedLength) {
        const int x =
            static_cast<int>((static_cast<double>(s.startloc) + s.quantloc - view.viewStart) / view.samplesPerPixel);
        if (x > 0 && x < trackAreaColumns) {
            p.setPen(markerRed);
            p.drawLine(52 + x, box.top + 2, 52 + x, box.bottom - 2);
        }
    }
}

// The drag images: the selected boxes' places inverted, with the snap point.
void drawDragImages(QPainter& p, const Arrangement& a, const ViewRange& view)
{
    for (const PlacedSample* s = a.samples; s; s = s->next) {
        SampleBox box;
        if (!s->selected || s->tracknr < 0 || !sampleBox(view, s->startloc, s->playedLength, s->tracknr, box))
            continue;
        // Exclusive or with white flips the colours under the box, so the background stays
        // recognisable through the image; where two images overlap they cancel out. The normal
        // mode comes back after each box because the band and the locators are drawn later with
        // this painter.
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        p.fillRect(QRect(QPoint(box.left, box.top), QPoint(box.right, box.bottom)), Qt::white);
        const int offset = static_cast<int>(s->quantloc / view.samplesPerPixel);
        if (s->quantloc > 0 && s->quantloc < s->playedLength && offset > 0 && offset < box.right - box.left) {
            p.setPen(markerRed);
            p.drawLine(box.left + offset, box.top, box.left + offset, box.bottom);
        }
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
}

// The locator, the RAM area's margins and the track locator.
void drawLocators(QPainter& p, const ArrangerState& s)
{
    // Both ends of the view count as visible, so a locator that stands exactly on viewStart or
    // viewEnd is still drawn.
    auto visible = [&s](std::int32_t pos) { return pos >= s.view.viewStart && pos <= s.view.viewEnd; };
    if (visible(s.locator)) {
        p.setPen(cyan);
        const int x = timeToX(s.view, s.locator);
        p.drawLine(x, 133, x, 174);
    }
    p.setPen(yellow);
    for (std::int32_t m : {s.leftRamMargin, s.rightRamMargin})
        if (visible(m)) {
            const int x = timeToX(s.view, m);
            p.drawLine(x, 224, x, 384);
        }
    // The track locator is drawn after the margins, so where it stands on one of them, as it does
    // at 0 in a new window, the magenta line covers the yellow one.
    if (visible(s.trackLocator)) {
        p.setPen(magenta);
        const int x = timeToX(s.view, s.trackLocator);
        p.drawLine(x, 224, x, 384);
    }
}

} // namespace

// Gives back a reference so that the window's constructor can store the home directory in it.
// setUp and writeDefaultFile build the settings file's path from it, so it has to be set before
// either runs.
std::string& programDirectory() { return instance<ProgramHomeState>().directory; }

// ---- construction -------------------------------------------------------------

const std::vector<ArrangerTool>& arrangerTools()
{
    // makeControls builds the buttons from these rows and reads the fields in this order: id,
    // picture, x, y, width, height, text number, kind and repeat. A new button needs a row here
    // and a case in buttonNotified. The id is also what button() searches for.
    static const std::vector<ArrangerTool> tools = {
        {arrangerButton::keys, "A_KEYS_BMP", 82, 5, 100, 19, 22, ButtonKind::push, 0},
        {arrangerButton::midi, "A_MIDI_BMP", 190, 5, 100, 19, 23, ButtonKind::push, 0},
        {arrangerButton::remote, "A_REMOTE_BMP", 82, 27, 100, 19, 50, ButtonKind::push, 0},
        {arrangerButton::dat, "A_DAT_BMP", 190, 27, 100, 19, 26, ButtonKind::push, 0},
        {arrangerButton::fastBackward, "A_FB_BMP", 80, 53, 50, 25, 16, ButtonKind::pressAndRelease, 1},
        {arrangerButton::play, "A_PLAY_BMP", 134, 53, 50, 25, 13, ButtonKind::toggle, 0},
        {arrangerButton::stop, "A_STOP_BMP", 188, 53, 50, 25, 14, ButtonKind::push, 0},
        {arrangerButton::fastForward, "A_FF_BMP", 242, 53, 50, 25, 15, ButtonKind::pressAndRelease, 1},
        {arrangerButton::hd, "A_HD_BMP", 3, 133, 44, 41, 49, ButtonKind::toggle, 0},
        {arrangerButton::mix, "A_MIX_BMP", 3, 182, 44, 32, 25, ButtonKind::push, 0},
        {arrangerButton::arrow, "A_ARROW_BMP", 3, 221, 44, 30, 28, ButtonKind::push, 0},
        {arrangerButton::zoomIn, "A_ZOOMIN_BMP", 3, 252, 44, 30, 11, ButtonKind::toggle, 0},
        {arrangerButton::zoomOut, "A_ZOOMOUT_BMP", 3, 283, 44, 30, 12, ButtonKind::toggle, 0},
        {arrangerButton::add, "A_ADD_BMP", 3, 314, 44, 30, 29, ButtonKind::push, 0},
        {arrangerButton::remove, "A_DEL_BMP", 3, 345, 44, 30, 30, ButtonKind::push, 0},
        {arrangerButton::info, "A_INFO_BMP", 3, 376, 44, 30, 31, ButtonKind::push, 0},
    };
    return tools;
}

ArrangerWindow::ArrangerWindow(const std::string& home, QWidget* parent) : QWidget(parent)
{
    setWindowClass(this, "Arranger");
    setObjectName(QStringLiteral("Arranger"));
    setWindowIcon(programIcon());
    programDirectory() = home;

    menu_ = new CommandMenuBar(arrangerMenu(), this);
    connect(menu_, &CommandMenuBar::command, this, &ArrangerWindow::command);
    // Undo keeps the placements after each thing the user does.
    QCoreApplication::instance()->installEventFilter(this);
    // The client begins right below the menu bar, so the pixel constants for painting and hit
    // tests count from its own corner and do not depend on how tall the menu is in the user's
    // style.
    const int menuHeight = menu_->sizeHint().height();
    menu_->setGeometry(0, 0, clientWidth, menuHeight);
    client_ = new ArrangerClient(this);
    client_->move(0, menuHeight);
    // Focus given to the window passes on to the client, which is where the key events are
    // handled.
    setFocusProxy(client_);
    setFixedSize(clientWidth, menuHeight + clientHeight);

    // The order matters: makeControls reads the locators, view and margins from s_ for the
    // controls' first positions, and it creates timeWindow_, which is used further down.
    startWithEmptyArrangement(home);
    makeControls();

    Arrangement& a = currentArrangement();
    fontA_ = programFont(QStringLiteral("ARIAL"), 14, 100);
    fontB_ = programFont(QStringLiteral("ARIAL"), 12, 100);
    s_.gridVisible = true;
    s_.currentTrack = -1;
    logo_ = loadPicture(QStringLiteral("LOGO_BMP"), QSize(75, 80), devicePixelRatioF());
    logo2_ = loadPicture(QStringLiteral("LOGO2_BMP"), QSize(185, 80), devicePixelRatioF());
    s_.modified = false;
    timeWindow_->setTimeBase({a.globals.mtfreq, a.globals.mtbpm, a.globals.mtbar[0], a.globals.mtbar[1]});
    setTitle();
    // A sample's settings dialog follows its moves and goes with it.
    sampleMoved = [](PlacedSample& p) {
        sendMessage(static_cast<SampleSettingsDialog*>(p.infoDialog), positionChangeMessage);
    };
    closeSampleSettings = [](PlacedSample& p) {
        // Deleting a null pointer does nothing, so a sample without a dialog needs no test, and
        // clearing the pointer afterwards makes a second call harmless.
        delete static_cast<SampleSettingsDialog*>(p.infoDialog);
        p.infoDialog = nullptr;
    };
    closeCutter = [](PlacedSample& p) { closeCutterWindow(p.cutterWindow); };
}

void ArrangerWindow::startWithEmptyArrangement(const std::string& home)
{
    Arrangement& a = currentArrangement();
    clearArrangement(a);
    setGlobalDefaults(a.globals);
    a.globals.mtfreq = 48000;
    a.globals.mtbar[0] = a.globals.mtbar[1] = 4;
    a.globals.mtbpm = 120;
    a.globals.mtname.clear();
    s_.input = 0;
    s_.path.clear();

    LinkParameters link;
    link.rate = a.globals.mtfreq;
    link.hdSync = settings().hdSync;
    startUp(home, link);
    // A value of -1 stands for no grid. The grid code tests for values above 0, and gridChoice
    // stores the same -1 when the user goes back to no grid.
    a.globals.quantsperbeat = -1;

    s_.locator = engineState().globalLocator = 0;
    s_.view.viewStart = 0;
    // The first view shows one minute: 48000 * 60 = 2880000 frames, which over 578 columns is
    // about 4983 frames per pixel.
    s_.view.viewEnd = a.globals.mtfreq * 60;
    s_.maxLength = defaultMaxMinutes * 60 * a.globals.mtfreq;
    s_.trackLocator = 0;
    s_.leftRamMargin = 0;
    s_.rightRamMargin = lockedFrames();
    recomputeScale();
}

void ArrangerWindow::makeControls()
{
    const Arrangement& a = currentArrangement();
    ScrollerPositions sp;
    sp.locator = s_.locator;
    sp.trackLocator = s_.trackLocator;
    sp.viewStart = s_.view.viewStart;
    sp.viewEnd = s_.view.viewEnd;
    sp.maxLength = s_.maxLength;
    sp.leftMargin = s_.leftRamMargin;
    sp.rightMargin = s_.rightRamMargin;
    sp.rate = a.globals.mtfreq;
    scroller_ = new TimeScroller(client_, 50, 390, 583, 25, sp);
    timeWindow_ = new TimeWindow(client_, 2, 81, 631, 50, s_.locator, s_.view.viewStart, s_.view.viewEnd, 578);
    beatBox_ = new BeatBox(client_, 360, 23, 86, 20, a.globals.mtbpm);
    inputList_ = new PopupList(client_, 360, 3, 86, 20, inputListMessage, stringTableText(texts::optical).data());
    inputList_->addItem(stringTableText(texts::coaxial1).data());
    inputList_->addItem(stringTableText(texts::coaxial2).data());
    gridList_ = new PopupList(client_, 360, 63, 86, 20, gridListMessage);
    gridList_->addItem(stringTableText(texts::noGrid).data());
    for (const char* name : gridNames)
        gridList_->addItem(name);
    gridList_->setCurrentText(stringTableText(texts::noGrid).data());

    for (const ArrangerTool& t : arrangerTools()) {
        // The buttons become children of the client, where button() finds them later, and they
        // share one slot that tells them apart by id.
        auto* b = new BitmapButton(client_, t.id, QString::fromLatin1(t.picture), t.x, t.y, t.w, t.h, t.text, t.kind,
                                   t.repeat);
        connect(b, &PressButton::notified, this, &ArrangerWindow::buttonNotified);
    }
}

// The order protects what the later steps take away. The player is asked to stop first because it
// works on the arrangement, and the settings dialogs go while the sample list still exists, since
// the placements hold the only pointers used to find them. The arrangement itself is cleared last.
ArrangerWindow::~ArrangerWindow()
{
    if (s_.playing)
        requestStop();
    releasePointer();
    closeAllSampleSettings();
    shutDown();
    freeMidiSong(songSettings());
    clearArrangement(currentArrangement());
}

void ArrangerWindow::closeAllSampleSettings()
{
    for (PlacedSample* p = currentArrangement().samples; p; p = p->next) {
        delete static_cast<SampleSettingsDialog*>(p->infoDialog);
        p->infoDialog = nullptr;
    }
}

// The dialog names itself by its address. The number is only compared with the infoDialog of each
// placement and not cast back to a pointer, so a message from a dialog that no placement holds
// finds no sample and is dropped.
void ArrangerWindow::sampleSettingsEvent(WParam dialog, LParam code)
{
    PlacedSample* sample = nullptr;
    for (PlacedSample* p = currentArrangement().samples; p && !sample; p = p->next)
        if (reinterpret_cast<WParam>(p->infoDialog) == dialog)
            sample = p;
    if (!sample)
        return;
    if (code == SampleSettingsDialog::closedCode) {
        preparePlacement(*sample);
        // The cutter's file is written at once, here and on a level change, so the new values are
        // on disk without waiting for the arrangement to be saved. preparePlacement runs first in
        // both branches.
        writeCutterFile(*sample->cutter, resolvePath(sample->cutter->sampleInfo.cutterPath));
        // Forgetting the closed dialog matters because sampleMoved, closeSampleSettings and
        // closeAllSampleSettings would otherwise still use its address.
        sample->infoDialog = nullptr;
        repaintCutter(*sample);
        updateTrackArea();
    } else if (code == levelChangeMessage) {
        s_.modified = true;
        preparePlacement(*sample);
        writeCutterFile(*sample->cutter, resolvePath(sample->cutter->sampleInfo.cutterPath));
        repaintCutter(*sample);
    }
}

// Callers use the result directly, so an id passed in needs a row in arrangerTools.
BitmapButton* ArrangerWindow::button(int id) const { return findControl<BitmapButton>(client_, id); }

void ArrangerWindow::setMenuEnabled(int id, bool on) { menu_->setItemEnabled(id, on); }
void ArrangerWindow::setMenuChecked(int id, bool on) { menu_->setChecked(id, on); }

// Chooses the arrangement to begin with: the one named on the command line if it is a regular
// file, else the one stored in the settings file, else the demo. Add and the menu items switched
// off at the top come back in showOpenedArrangement, and setSampleButtons sees to the transport
// and HD buttons after a load.
void ArrangerWindow::setUp(const std::string& requested)
{
    for (int id : {arrangerButton::add, arrangerButton::remove, arrangerButton::play, arrangerButton::fastForward,
                   arrangerButton::fastBackward, arrangerButton::hd, arrangerButton::stop, arrangerButton::mix})
        button(id)->setDisabled(true);
    for (int id : {arrangerCommand::removeSample, arrangerCommand::deleteSample, arrangerCommand::addSample,
                   arrangerCommand::duplicateSample, arrangerCommand::exportSample, arrangerCommand::saveSample,
                   arrangerCommand::spareSampleItem, arrangerCommand::importSample, arrangerCommand::saveAs,
                   arrangerCommand::freezeSample})
        setMenuEnabled(id, false);
    setMenuEnabled(arrangerCommand::realTimeMix, !arrangerSwitches().realTimeMix);
    setMenuChecked(arrangerCommand::dotJoin, arrangerSwitches().dotJoin);
    setMenuEnabled(arrangerCommand::grid, false);

    const std::string kvx = settingsFilePath(programDirectory());
    std::FILE* file = openFile(kvx, "r");
    std::string path;
    bool named = false;
    if (file) {
        char line[255] = {};
        if (std::fgets(line, sizeof line, file)) {
            path = line; // kept as written: paths here are case-sensitive
            // fgets keeps the line end, and a line ending in CR LF leaves two characters. Both
            // have to go, or no file of that name would be found. An empty line leaves named false
            // and leads to the demo.
            while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
                path.pop_back();
        }
        std::fclose(file);
        named = !path.empty();
        readSettings(programDirectory());
    }
    // With an error_code these calls return false on failure and do not throw, so a path in a
    // folder that cannot be searched counts as a file that is not there.
    std::error_code ec;
    if (!requested.empty()) {
        // The arrangement named on the command line; one that is not there
        // is not made: the stored one opens instead.
        if (std::filesystem::is_regular_file(requested, ec)) {
            // The empty name and the rate are used only when openArrangement has to make a new
            // file; an arrangement that loads brings its own.
            openArrangement(requested, "", 48000);
            return;
        }
        showError("Can't open the arrangement " + requested + ": there is no such file.");
    }
    if (named && !std::filesystem::path(path).is_absolute())
        return; // a stored path names an arrangement only when it is absolute
    if (named && std::filesystem::exists(path, ec)) {
        openArrangement(path, "", 48000);
        return;
    }
    // The first run, or the stored arrangement is gone: the demo, made again
    // when the home has none.
    const bool made = !std::filesystem::exists(demoArrangementPath(programDirectory()), ec);
    // The look for the file has to come before this call, which makes the demo where it is
    // missing: asked afterwards, made would be false and the RAM area would not be fitted to it.
    path = ensureDemoArrangement(programDirectory());
    if (path.empty())
        return;
    openArrangement(path, "", 48000);
    if (made)
        fitRamAreaToSelection();
}

void ArrangerWindow::fitRamAreaToSelection()
{
    // As a user would drag the right margin to the end of what plays.
    std::int32_t end = 0;
    // Only selected samples on the sample tracks count. A load leaves just the first sample
    // selected, so one that starts at 0 and plays for 96000 frames gives an end of 96000. Without
    // such a sample end stays 0, and the test below leaves the margins as they are.
    for (const PlacedSample* p = currentArrangement().samples; p; p = p->next)
        if (isSampleTrack(p) && p->selected)
            end = std::max(end, p->startloc + p->playedLength);
    if (end <= s_.leftRamMargin)
        return;
    // setRamArea cuts the end down when the RAM memory is shorter. It does not ask for a new mix,
    // so the flag is raised after it.
    setRamArea(s_.leftRamMargin, end);
    engineState().remixNeeded = true;
}

// ---- arrangements -------------------------------------------------------------

void ArrangerWindow::openArrangement(const std::string& path, const std::string& name, std::int32_t rate)
{
    Arrangement& a = currentArrangement();
    // The dialogs have to close before clearArrangement, because the pointers to them sit in the
    // placements it clears away.
    closeAllSampleSettings();
    freeMidiSong(songSettings());
    engineState().remixNeeded = true;
    clearArrangement(a);
    s_.path = path;

    std::error_code ec;
    const std::string resolved = resolvePath(path);
    const bool exists = std::filesystem::exists(resolved, ec);
    // Existing and being readable are asked separately, which gives three cases: a file that opens
    // is loaded, a path with nothing there becomes a new arrangement, and a folder or an
    // unreadable file is refused. The probe is only there to see whether the file opens and is
    // closed before loading.
    std::FILE* probe =
        exists && std::filesystem::is_regular_file(resolved, ec) ? std::fopen(resolved.c_str(), "rb") : nullptr;
    if (probe) {
        std::fclose(probe);
        if (kelvane::loadArrangement(a, path) != 0)
            showStatusText(texts::errorLoadingArrangement, true);
        else
            takeLoadedArrangement();
    } else if (!exists) {
        // Only a file that is really not there becomes a new arrangement.
        storeGlobals();
        a.globals.mtname = name;
        a.globals.mtfreq = rate;
        // The qualified name picks the free function. A plain saveArrangement would find the
        // member of the same name, which takes no arguments.
        kelvane::saveArrangement(a, path);
        for (int id : {arrangerButton::remove, arrangerButton::play, arrangerButton::fastForward,
                       arrangerButton::fastBackward, arrangerButton::hd, arrangerButton::stop, arrangerButton::mix})
            button(id)->setDisabled(true);
        s_.hdMode = false;
    } else {
        // There but unreadable: nothing is written over it.
        showStatusText(texts::errorLoadingArrangement, true);
        // With the path gone nothing can be saved over the unreadable file by accident: canClose
        // sees an empty path and sends the save through the file dialog.
        s_.path.clear();
    }
    showOpenedArrangement();
}

// Moves the globals just loaded into s_, the switches, the menu and the controls. The steps build
// on each other: the view comes first, then maxLength, which has to hold the view, then the mix
// mode, which may use maxLength as right margin, and the controls get the finished values at the
// end.
void ArrangerWindow::takeLoadedArrangement()
{
    Arrangement& a = currentArrangement();
    ArrangerSwitches& sw = arrangerSwitches();
    // The mix mode of the arrangement before is switched off while its switch and its saved
    // margins still belong together; after takeGrid and the new switches that link would be hard
    // to restore.
    if (sw.realTimeMix)
        toggleRealTimeMix();
    s_.modified = false;
    for (PlacedSample* p = a.samples; p; p = p->next)
        p->selected = false;
    if (a.samples)
        a.samples->selected = true;
    const ArrangementGlobals& g = a.globals;
    a.globals.mtbpm = static_cast<std::int16_t>(clampTempo(g.mtbpm));
    takeSwitches(g, sw);
    const bool realMix = g.realmixmode != 0;
    const std::int32_t rateNow = g.mtfreq > 0 ? g.mtfreq : 48000;
    // Margins from the file are brought into order: the start is at least 0, and an end that does
    // not lie after it is replaced by one minute. A leftmargin of 96000 with a rightmargin of 0 at
    // 48000 gives a view from 96000 to 2976000.
    s_.view.viewStart = std::max(0, g.leftmargin);
    s_.view.viewEnd = g.rightmargin > s_.view.viewStart ? g.rightmargin : s_.view.viewStart + rateNow * 60;
    s_.maxLength = g.maxram > 0 ? g.maxram : defaultMaxMinutes * 60 * rateNow;
    s_.maxLength = std::max(s_.maxLength, s_.view.viewEnd);
    s_.locator = 0;
    recomputeScale();
    if (realMix) {
        // The switch is set to off first because toggleRealTimeMix flips it: the call then ends
        // with the mode on, the check mark set and the full length as RAM area.
        sw.realTimeMix = false;
        toggleRealTimeMix();
    } else {
        s_.leftRamMargin = 0;
        s_.trackLocator = 0;
        s_.rightRamMargin = lockedFrames();
        // ramPlaybackBytes / 2 is twice lockedFrames(), so a short arrangement still gets room
        // beyond the RAM area. Memory of 1920000 bytes holds 480000 frames, and a maxLength of
        // 300000 is raised to 960000.
        if (s_.maxLength < lockedFrames())
            s_.maxLength = startUpState().ramPlaybackBytes / 2;
        scroller_->setMaxLength(s_.maxLength);
        scroller_->setMargins(s_.leftRamMargin, s_.rightRamMargin);
        scroller_->setTrackLocator(s_.trackLocator);
    }
    takeGrid();
    scroller_->setMaxLength(s_.maxLength);
    scroller_->setView(s_.view.viewStart, s_.view.viewEnd);
    scroller_->setLocator(s_.locator);
    timeWindow_->setView(s_.view.viewStart, s_.view.viewEnd);
    timeWindow_->setLocator(s_.locator);
    checkSwitchItems(sw);
    scroller_->setFastRedraw(sw.fastRedraw);
    setSampleButtons();
}

// Grid and snap to sample exclude each other: with a grid chosen the snap item is disabled and the
// grid item enabled, without one it is the other way round. gridChoice keeps the same rule when
// the user picks from the list.
void ArrangerWindow::takeGrid()
{
    Arrangement& a = currentArrangement();
    const ArrangerSwitches& sw = arrangerSwitches();
    if (a.globals.quantsperbeat <= 0) {
        setMenuEnabled(arrangerCommand::snapToSample, true);
        setMenuEnabled(arrangerCommand::grid, false);
        setMenuChecked(arrangerCommand::snapToSample, sw.snapToSample);
        a.globals.istriole = 0;
        gridList_->setCurrentText(stringTableText(texts::noGrid).data());
    } else {
        setMenuEnabled(arrangerCommand::snapToSample, false);
        setMenuEnabled(arrangerCommand::grid, true);
        char item[16];
        std::snprintf(item, sizeof item, a.globals.istriole ? "%2dT" : "%2d", a.globals.quantsperbeat);
        gridList_->setCurrentText(item);
    }
    // Being chosen and being shown are two things: quantsperbeat sets the grid, gridon says
    // whether its lines are visible, and a stored gridon counts only when there is a grid.
    s_.gridVisible = a.globals.quantsperbeat > 0 && a.globals.gridon > 0;
    menu_->setItemText(arrangerCommand::grid, QString::fromLatin1(s_.gridVisible ? "Hide &Grid" : "Show &Grid"));
    showStatusText(s_.gridVisible ? texts::showGrid : texts::hideGrid);
}

// toggleSwitch flips the check mark it finds and copies it into the switch, so marks and switches
// have to agree after a load. The mark for snap to sample is set in takeGrid.
void ArrangerWindow::checkSwitchItems(const ArrangerSwitches& sw)
{
    setMenuChecked(arrangerCommand::dotJoin, sw.dotJoin);
    setMenuChecked(arrangerCommand::cutterSnapToGrid, sw.snapToGrid);
    setMenuChecked(arrangerCommand::cutterSnapToMarker, sw.snapToMarker);
    setMenuChecked(arrangerCommand::autoremote, sw.autoremote);
    setMenuChecked(arrangerCommand::realTimeMix, sw.realTimeMix);
    setMenuChecked(arrangerCommand::followLocator, sw.arrangerFollowLocator);
    setMenuChecked(arrangerCommand::fastRedraw, sw.fastRedraw);
    setMenuChecked(arrangerCommand::cutterFollowLocator, sw.cutterFollowLocator);
}

// Runs after each of the outcomes of openArrangement, a failed load included, so it has to work
// with an empty sample list; the sample items of the menu are enabled only when there is a sample.
void ArrangerWindow::showOpenedArrangement()
{
    Arrangement& a = currentArrangement();
    setTitle();
    // The path is stored as soon as the arrangement is open, so the next start finds it even if
    // the program does not end through closeEvent.
    writeDefaultFile();
    client_->update();
    scroller_->setRate(a.globals.mtfreq);
    beatBox_->setTempo(a.globals.mtbpm);
    timeWindow_->setTimeBase({a.globals.mtfreq, a.globals.mtbpm, a.globals.mtbar[0], a.globals.mtbar[1]});
    s_.counterPosition = 0;
    updateCounters();
    refreshGrid();
    setMenuEnabled(arrangerCommand::saveAs, true);
    setMenuEnabled(arrangerCommand::importSample, true);
    setMenuEnabled(arrangerCommand::addSample, true);
    setMenuEnabled(arrangerCommand::newOrOpen, true);
    button(arrangerButton::add)->setDisabled(false);
    for (int id : {arrangerCommand::removeSample, arrangerCommand::deleteSample, arrangerCommand::freezeSample,
                   arrangerCommand::exportSample, arrangerCommand::saveSample, arrangerCommand::spareSampleItem,
                   arrangerCommand::duplicateSample})
        setMenuEnabled(id, a.samples != nullptr);
    // These fields belong to the running window. Later code takes a null cutterWindow or
    // infoDialog to mean that nothing is open, and paintClient skips a placement whose drawn is
    // false.
    for (PlacedSample* p = a.samples; p; p = p->next) {
        p->cutterWindow = nullptr;
        p->infoDialog = nullptr;
        p->drawn = true;
    }
    s_.modified = false;
    // The history starts last because restartUndo keeps the arrangement's text as its first state,
    // and noteEdits compares later placements with that.
    restartUndo();
}

// During editing the view, the length and the switches live in s_ and arrangerSwitches(), and they
// are copied into the globals here. Without this call a save would write the values of the last
// load or save. maxLength goes into two fields, of which a load reads maxram back.
void ArrangerWindow::storeGlobals()
{
    ArrangementGlobals& g = currentArrangement().globals;
    const ArrangerSwitches& sw = arrangerSwitches();
    g.mtendloc = s_.maxLength;
    g.snaptosample = sw.snapToSample;
    g.followlocator = sw.cutterFollowLocator;
    g.argfollowlocator = sw.arrangerFollowLocator;
    g.snaptogrid = sw.snapToGrid;
    g.snaptomarker = sw.snapToMarker;
    g.dotjoin = sw.dotJoin;
    g.autoremote = sw.autoremote;
    g.realmixmode = sw.realTimeMix;
    g.fastredraw = sw.fastRedraw;
    g.gridon = s_.gridVisible ? 1 : 0;
    g.leftmargin = s_.view.viewStart;
    g.rightmargin = s_.view.viewEnd;
    g.maxram = s_.maxLength;
}

// Returning true means the file is up to date: an arrangement without changes passes without a
// write. A missing name or a failed write gives false, and modified stays set after a failed write
// so that the question on closing still comes.
bool ArrangerWindow::saveArrangement()
{
    Arrangement& a = currentArrangement();
    if (a.globals.mtname.empty()) {
        showStatusText(texts::noArrangementSpecified, true);
        return false;
    }
    if (!s_.modified) {
        showStatusText(texts::arrangementNotModified);
        return true;
    }
    setMenuEnabled(arrangerCommand::saveAs, true);
    showStatusText(texts::savingArranger);
    storeGlobals();
    if (kelvane::saveArrangement(a, s_.path) != 0)
        return false;
    s_.modified = false;
    return true;
}

bool ArrangerWindow::saveArrangementAs()
{
    // The dialog starts in the arrangement's folder; a name without ".arg" gets it.
    const QString chosen =
        askFile({QString::fromLatin1(stringTableText(texts::saveArrangementAs).data()), arrangementFolder(),
                 QStringLiteral("Arrangements (*.arg)"), QStringLiteral("arg"), true});
    if (chosen.isEmpty())
        return false;
    std::string path = chosen.toStdString();
    // The comparison ignores case: SONG.ARG stays as it is, while song.v2 becomes song.v2.arg.
    if (!QString::fromStdString(path).endsWith(QStringLiteral(".arg"), Qt::CaseInsensitive))
        path += ".arg";
    s_.path = path;
    storeGlobals();
    if (kelvane::saveArrangement(currentArrangement(), s_.path) != 0)
        return false;
    showStatusText(texts::savingArranger);
    s_.modified = false;
    writeDefaultFile();
    return true;
}

void ArrangerWindow::writeDefaultFile()
{
    const std::string kvx = resolvePath(settingsFilePath(programDirectory()));
    if (!writeFileAtomically(kvx, s_.path))
        return;
    writeSettings(programDirectory());
}

void ArrangerWindow::setTitle()
{
    setWindowTitle(
        QStringLiteral("Kelvane V1.0 Project: %1").arg(QString::fromStdString(currentArrangement().globals.mtname)));
}

// ---- closing --------------------------------------------------------------------

bool ArrangerWindow::canClose()
{
    // An open Cutter blocks the close before anything is asked, so the user does not answer the
    // save question for nothing.
    if (openCutterCount() > 0) {
        showStatusText("close the Cutters first", true);
        return false;
    }
    if (s_.modified) {
        const BoxAnswer answer = userInterface().showBox(
            {"warning", text(texts::arrangementModified), BoxIcon::hand, BoxButtons::yesNoCancel, false});
        // No passes both tests and the window closes without saving. Yes lets it close only after
        // a save that worked: a cancelled file dialog or a failed write keeps it open.
        if (answer == BoxAnswer::cancel)
            return false;
        if (answer == BoxAnswer::yes) {
            // A nameless arrangement is written too: under its path, or where Save as puts it.
            if (s_.path.empty()) {
                if (!saveArrangementAs())
                    return false;
            } else if (currentArrangement().globals.mtname.empty()) {
                storeGlobals();
                if (kelvane::saveArrangement(currentArrangement(), s_.path) != 0)
                    return false;
                s_.modified = false;
            } else if (!saveArrangement()) {
                return false;
            }
        }
    }
    releasePointer();
    userInterface().releaseCursorClip();
    return true;
}

void ArrangerWindow::closeEvent(QCloseEvent* event)
{
    if (s_.playing) {
        // The player runs in a frame below this one and still uses the
        // arrangement: stop it, and close once it has returned.
        closePending_ = true;
        // stop() makes the player return to play(), which sees closePending_ and posts a new close
        // to the event loop. This method then runs a second time, with no player below it, and
        // comes to canClose.
        stop();
        event->ignore();
        return;
    }
    if (!canClose()) {
        event->ignore();
        return;
    }
    writeDefaultFile();
    event->accept();
}

// ---- status line and counters -------------------------------------------------

void ArrangerWindow::showStatusText(int number, bool red)
{
    // Number 0 clears the line. Texts from the string table are cut to 50 characters here; those
    // handed over as strings are only clipped when painted.
    showStatusText(number == 0 ? std::string() : text(number).substr(0, 50), red);
}

void ArrangerWindow::showStatusText(const std::string& t, bool red)
{
    statusText_ = t;
    statusRed_ = red;
    // Only the text's field is repainted. The rectangle follows the text position and the clip in
    // paintStatusBar, so a change there has to be made here too.
    client_->update(QRect(QPoint(348, 419), QPoint(634, 437)));
}

// The rectangles here and in updateTrackArea follow the drawing code: the counter fields end at x
// 339, and the track bands lie between x 50 and 632 and y 133 and 384.
void ArrangerWindow::updateCounters() { client_->update(QRect(QPoint(0, 416), QPoint(340, 439))); }

void ArrangerWindow::updateTrackArea() { client_->update(QRect(QPoint(50, 133), QPoint(632, 384))); }

// ---- the view -------------------------------------------------------------------

GridBase ArrangerWindow::gridBase() const
{
    const ArrangementGlobals& g = currentArrangement().globals;
    return {g.mtfreq, g.mtbpm, g.mtbar[0], g.mtbar[1], g.quantsperbeat, g.istriole != 0};
}

void ArrangerWindow::recomputeScale()
{
    // Every view is at least 578 frames wide: the scale is a divisor.
    if (s_.view.viewEnd - s_.view.viewStart < trackAreaColumns)
        s_.view.viewEnd = s_.view.viewStart + trackAreaColumns;
    // Paging and scrolling by half a view keep the width and so do without this call; code that
    // changes the width has to make it before it converts between frames and pixels.
    s_.view.samplesPerPixel = samplesPerPixelFor(s_.view.viewStart, s_.view.viewEnd);
}

void ArrangerWindow::passViewOn()
{
    scroller_->setView(s_.view.viewStart, s_.view.viewEnd);
    timeWindow_->setView(s_.view.viewStart, s_.view.viewEnd);
    updateTrackArea();
    // The time window is refreshed and the density of the lines judged again, since both depend on
    // the view.
    if (currentArrangement().globals.quantsperbeat > 0)
        refreshGrid();
}

void ArrangerWindow::refreshGrid()
{
    timeWindow_->refresh();
    std::vector<GridLine> lines;
    gridTooDense_ = false;
    if (currentArrangement().globals.quantsperbeat > 0) {
        // The lines worked out here are not kept, only the answer counts: false means they would
        // stand too close, which disables the grid item and tells the user. paintClient works the
        // lines out again when it draws, and it draws none on the same answer.
        gridTooDense_ = !gridLines(gridBase(), s_.view, lines);
        setMenuEnabled(arrangerCommand::grid, !gridTooDense_);
        if (gridTooDense_)
            showStatusText(texts::tooManyGrids);
        updateTrackArea();
    }
}

void ArrangerWindow::pageRight()
{
    const std::int32_t width = s_.view.viewEnd - s_.view.viewStart;
    s_.view.viewStart = s_.view.viewEnd;
    s_.view.viewEnd = s_.view.viewEnd + width;
    // Paging to the right has no end: the arrangement grows with the view. From a view of 0 to
    // 600000 with a maxLength of 900000 the next page is 600000 to 1200000, and maxLength becomes
    // 1200000. A play that follows its locator takes the same way.
    if (s_.maxLength < s_.view.viewEnd) {
        s_.maxLength = s_.view.viewEnd;
        scroller_->setMaxLength(s_.maxLength);
    }
    passViewOn();
}

void ArrangerWindow::pageLeft()
{
    const std::int32_t width = s_.view.viewEnd - s_.view.viewStart;
    s_.view.viewEnd = s_.view.viewStart;
    s_.view.viewStart = s_.view.viewStart - width;
    // A page that would begin before 0 is pushed back with its width kept: 200000 to 500000 first
    // becomes -100000 to 200000 and then 0 to 300000.
    if (s_.view.viewStart < 0) {
        s_.view.viewStart = 0;
        s_.view.viewEnd = width;
    }
    passViewOn();
}

bool ArrangerWindow::scrollRight()
{
    if (s_.view.viewEnd >= s_.maxLength)
        return false;
    ArrangerSwitches& sw = arrangerSwitches();
    const bool fast = sw.fastRedraw;
    // Fast redraw is on only while the new view is passed on; the user's setting comes back before
    // returning. This is the shared switch, so a return added in between would leave it on.
    sw.fastRedraw = true;
    const std::int32_t half = (s_.view.viewEnd - s_.view.viewStart) / 2;
    const std::int32_t before = s_.view.viewStart;
    s_.view.viewEnd += half;
    if (s_.view.viewEnd > s_.maxLength) {
        // Near the end the view moves by what is left and keeps its width. From 0 to 1000000 with
        // a maxLength of 1200000 the end would be 1500000, which is 300000 too far, so the start
        // moves by 500000 - 300000 = 200000 and the view is 200000 to 1200000.
        s_.view.viewStart += half - (s_.view.viewEnd - s_.maxLength);
        s_.view.viewEnd = s_.maxLength;
    } else {
        s_.view.viewStart += half;
    }
    // The pointer goes back by the distance actually scrolled.
    const int pixels = static_cast<int>((s_.view.viewStart - before) / s_.view.samplesPerPixel);
    // In that example the scale is about 1730 frames per pixel, so the 200000 frames take the
    // pointer 115 pixels to the left, where it stands over the same moment as before.
    QCursor::setPos(QCursor::pos() - QPoint(pixels, 0));
    passViewOn();
    sw.fastRedraw = fast;
    return true;
}

bool ArrangerWindow::scrollLeft()
{
    if (s_.view.viewStart <= 0)
        return false;
    ArrangerSwitches& sw = arrangerSwitches();
    const bool fast = sw.fastRedraw;
    sw.fastRedraw = true;
    const std::int32_t width = s_.view.viewEnd - s_.view.viewStart;
    const std::int32_t before = s_.view.viewStart;
    // The end is taken from the limited start, so the width holds even with less than half a view
    // to go: 100000 to 500000 becomes 0 to 400000.
    s_.view.viewStart = std::max(0, s_.view.viewStart - width / 2);
    s_.view.viewEnd = s_.view.viewStart + width;
    const int pixels = static_cast<int>((before - s_.view.viewStart) / s_.view.samplesPerPixel);
    QCursor::setPos(QCursor::pos() + QPoint(pixels, 0));
    passViewOn();
    sw.fastRedraw = fast;
    return true;
}

void ArrangerWindow::zoomOut()
{
    s_.zoomInTool = false;
    for (int id : {arrangerButton::arrow, arrangerButton::zoomIn, arrangerButton::zoomOut})
        button(id)->setPressed(false);
    // Half the width goes on at each side, which doubles the view: 400000 to 600000 becomes 300000
    // to 700000. At 0 and at maxLength the side is cut off, so the view grows by less there. Once
    // both ends are reached the zoom out button is disabled.
    const std::int32_t half = (s_.view.viewEnd - s_.view.viewStart) >> 1;
    s_.view.viewStart = std::max(0, s_.view.viewStart - half);
    s_.view.viewEnd = std::min(s_.maxLength, s_.view.viewEnd + half);
    recomputeScale();
    refreshGrid();
    passViewOn();
    button(arrangerButton::zoomOut)->setDisabled(s_.view.viewStart == 0 && s_.view.viewEnd >= s_.maxLength);
    button(arrangerButton::zoomIn)->setDisabled(false);
}

void ArrangerWindow::zoomToRange(std::int32_t first, std::int32_t last)
{
    s_.view.viewStart = std::max(0, first);
    // A range given backwards ends up empty here, and recomputeScale then widens it to the
    // smallest view it allows.
    s_.view.viewEnd = std::max(last, s_.view.viewStart);
    recomputeScale();
    // The finest scale is one millisecond per pixel. At 48000 that is 48 frames, so the narrowest
    // view is 578 * 48 = 27744 frames. A smaller range is widened to this, and the zoom in tool
    // goes off since it could do no more. The max keeps the limit above 0 for rates under 1000.
    const std::int32_t finest = std::max(1, currentArrangement().globals.mtfreq / 1000);
    if (s_.view.samplesPerPixel < static_cast<float>(finest)) {
        s_.view.samplesPerPixel = static_cast<float>(finest);
        s_.view.viewEnd = s_.view.viewStart + trackAreaColumns * finest;
        button(arrangerButton::zoomIn)->setPressed(false);
        button(arrangerButton::zoomIn)->setDisabled(true);
        s_.zoomInTool = false;
    }
    button(arrangerButton::zoomOut)->setDisabled(false);
    passViewOn();
}

void ArrangerWindow::takeScrollerView()
{
    // The values come from the scroller, so only the time window is told; passViewOn would send
    // them back to where they came from.
    s_.view.viewStart = scroller_->sliderStart();
    s_.view.viewEnd = scroller_->sliderStart() + scroller_->sliderWidth();
    timeWindow_->setView(s_.view.viewStart, s_.view.viewEnd);
    recomputeScale();
    const std::int32_t rate = currentArrangement().globals.mtfreq;
    // The limit is the one zoomToRange uses, one millisecond per pixel. Here the view stays as the
    // user drew it and only the tool is switched off.
    if (static_cast<float>(rate / 1000) >= s_.view.samplesPerPixel) {
        button(arrangerButton::zoomIn)->setPressed(false);
        button(arrangerButton::zoomIn)->setDisabled(true);
        s_.zoomInTool = false;
    } else {
        button(arrangerButton::zoomIn)->setDisabled(false);
    }
    // Zooming out is offered while showing the full length would take more frames per pixel than
    // the view has now. With a maxLength of 2880000 the figure is 2880000 / 578 = 4982, so the
    // button is enabled at 1000 frames per pixel and disabled at 4983.
    if (static_cast<float>(s_.maxLength / trackAreaColumns) > s_.view.samplesPerPixel) {
        button(arrangerButton::zoomOut)->setDisabled(false);
    } else {
        button(arrangerButton::zoomOut)->setPressed(false);
        button(arrangerButton::zoomOut)->setDisabled(true);
    }
    updateTrackArea();
}

void ArrangerWindow::setRamArea(std::int32_t left, std::int32_t right)
{
    // The RAM area is never wider than the RAM playback memory.
    s_.leftRamMargin = std::max(0, left);
    // With memory for 480000 frames a request from 0 to 600000 gives a right margin of 480000, and
    // a track locator at 500000 is pulled back to 480000. A right margin before the left one gives
    // an empty area at the left margin.
    s_.rightRamMargin = std::clamp(right, s_.leftRamMargin, s_.leftRamMargin + lockedFrames());
    s_.trackLocator = std::clamp(s_.trackLocator, s_.leftRamMargin, s_.rightRamMargin);
    scroller_->setMargins(s_.leftRamMargin, s_.rightRamMargin);
    scroller_->setTrackLocator(s_.trackLocator);
    updateTrackArea();
}

void ArrangerWindow::mirrorLocator(std::int32_t position)
{
    if (!cutterLocator)
        return;
    // Several placements can share one cutter. Each cutter is told once, by the first placement in
    // the list that covers the position, and gets the time from that placement's start: position
    // 150000 in a placement that starts at 100000 is passed as 50000.
    std::vector<const CutterFile*> told;
    for (PlacedSample* p = currentArrangement().samples; p; p = p->next) {
        if (!p->cutterWindow || std::find(told.begin(), told.end(), p->cutter) != told.end())
            continue;
        if (position >= p->startloc && position <= p->startloc + p->playedLength) {
            told.push_back(p->cutter);
            cutterLocator(*p, position - p->startloc);
        }
    }
}

void ArrangerWindow::cutterLocatorMoved(PlacedSample& sample, std::int32_t time)
{
    if (cutterLocator)
        cutterLocator(sample, time);
}

void ArrangerWindow::playLocatorMoved(std::int32_t position)
{
    s_.locator = engineState().globalLocator = position;
    // The page turns before the controls get the position. Since the next view begins where the
    // last one ended, a locator that has just reached viewEnd appears at the left edge.
    if (arrangerSwitches().arrangerFollowLocator && position >= s_.view.viewEnd)
        pageRight();
    timeWindow_->setLocator(position);
    scroller_->setLocator(position);
    updateTrackArea();
    s_.counterPosition = position;
    updateCounters();
}

void ArrangerWindow::playTrackLocatorMoved(std::int32_t position)
{
    // The line moves only when the play is more than one pixel ahead of it, which saves repaints
    // that would change nothing: at 1000 frames per pixel a locator at 48000 stays for 49000 and
    // moves for 49001. The counter below is brought up to date on each call.
    if (static_cast<float>(position) > static_cast<float>(s_.trackLocator) + s_.view.samplesPerPixel) {
        s_.trackLocator = position;
        if (arrangerSwitches().arrangerFollowLocator && position >= s_.view.viewEnd)
            pageRight();
        scroller_->setTrackLocator(position);
        updateTrackArea();
    }
    s_.counterPosition = position;
    updateCounters();
}

// ---- selection ------------------------------------------------------------------

PlacedSample* ArrangerWindow::sampleAt(QPoint pos) const
{
    const int track = yToTrack(pos.y(), true, -1);
    if (track < 0 || pos.x() < trackAreaLeft || pos.x() > trackAreaRight)
        return nullptr;
    // The test uses the boxes that painting gets from sampleBox, edges included. A placement
    // outside the view has no box and cannot be hit.
    for (PlacedSample* p = currentArrangement().tracks[track].first; p; p = p->trackNext) {
        SampleBox box;
        if (sampleBox(s_.view, p->startloc, p->playedLength, track, box) && pos.x() >= box.left &&
            pos.x() <= box.right && pos.y() >= box.top && pos.y() <= box.bottom)
            return p;
    }
    return nullptr;
}

void ArrangerWindow::selectOnly(PlacedSample* sample)
{
    // A null sample matches no placement, so passing null clears the selection.
    for (PlacedSample* p = currentArrangement().samples; p; p = p->next)
        p->selected = p == sample;
    updateTrackArea();
}

void ArrangerWindow::selectNext(bool backwards)
{
    Arrangement& a = currentArrangement();
    if (!a.samples)
        return;
    PlacedSample* current = nullptr;
    for (PlacedSample* p = a.samples; p; p = p->next)
        if (p->selected) {
            current = p;
            break;
        }
    PlacedSample* next = nullptr;
    if (current) {
        next = backwards ? current->trackPrev : current->trackNext;
        // When the track has no further sample the search goes through the other tracks and round
        // again. In C++ the remainder of a negative number is negative, so trackCount is added
        // before the second one: with 10 tracks, one step back from track 0 gives -1, then 9. The
        // last step comes back to the starting track, so a sample that is alone is selected again.
        for (int step = 1; !next && step <= trackCount; ++step) {
            const int t = ((current->tracknr + (backwards ? -step : step)) % trackCount + trackCount) % trackCount;
            next = backwards ? a.tracks[t].last : a.tracks[t].first;
        }
    } else {
        next = a.samples;
    }
    selectOnly(next);
    // The view moves only when the sample lies wholly outside it; a sample that is partly visible
    // leaves it alone.
    if (next && (next->startloc + next->playedLength < s_.view.viewStart || next->startloc > s_.view.viewEnd)) {
        const std::int32_t width = s_.view.viewEnd - s_.view.viewStart;
        s_.view.viewStart = next->startloc;
        s_.view.viewEnd = next->startloc + width;
        // Where the view would run past maxLength it is placed by the sample's end. With a
        // maxLength of 1000000, a width of 400000 and a sample of 100000 frames at 800000, the
        // view would end at 1200000, so it becomes 500000 to 900000.
        if (s_.view.viewEnd > s_.maxLength) {
            s_.view.viewEnd = next->startloc + next->playedLength;
            s_.view.viewStart = std::max(0, s_.view.viewEnd - width);
        }
        recomputeScale();
        passViewOn();
    }
    setSampleButtons();
}

void ArrangerWindow::setSampleButtons()
{
    Arrangement& a = currentArrangement();
    const bool any = a.samples != nullptr;
    for (int id :
         {arrangerButton::play, arrangerButton::fastForward, arrangerButton::fastBackward, arrangerButton::stop})
        button(id)->setDisabled(!any);
    bool hd = a.tracks[hdTrack].first != nullptr;
    button(arrangerButton::hd)->setDisabled(!hd);
    // With the HD track empty the mode has to go too, or play() would still choose the HD player
    // and wind() would move the locator of a track that has nothing on it.
    if (!hd) {
        s_.hdMode = false;
        button(arrangerButton::hd)->setPressed(false);
    }
}

// ---- commands -------------------------------------------------------------------

void ArrangerWindow::toggleSwitch(int menuId, bool& value, int onText, int offText)
{
    // Shortcuts come here without passing through the menu, so a disabled item has to be refused
    // here as well. The menu's check mark is the state that is flipped, and value is set from it.
    if (!menu_->isItemEnabled(menuId))
        return;
    const bool on = !menu_->isChecked(menuId);
    setMenuChecked(menuId, on);
    value = on;
    s_.modified = true;
    if (onText > 0)
        showStatusText(on ? onText : offText);
}

// Turning the mode on puts the RAM margins aside and lets the area span the full length; turning
// it off brings them back. On and off have to alternate, because a second on would save the wide
// margins over the user's own.
void ArrangerWindow::toggleRealTimeMix()
{
    ArrangerSwitches& sw = arrangerSwitches();
    sw.realTimeMix = !sw.realTimeMix;
    setMenuChecked(arrangerCommand::realTimeMix, sw.realTimeMix);
    if (sw.realTimeMix) {
        s_.savedLeftMargin = s_.leftRamMargin;
        s_.savedRightMargin = s_.rightRamMargin;
        s_.leftRamMargin = 0;
        s_.rightRamMargin = s_.maxLength;
        scroller_->setMargins(s_.leftRamMargin, s_.rightRamMargin);
        showStatusText(texts::realModePlayOn);
    } else {
        s_.leftRamMargin = s_.savedLeftMargin;
        s_.rightRamMargin = s_.savedRightMargin;
        scroller_->setMargins(s_.leftRamMargin, s_.rightRamMargin);
        // The locator may stand anywhere in the full length, so it returns to the start of the
        // restored RAM area.
        s_.trackLocator = s_.leftRamMargin;
        mirrorLocator(s_.trackLocator);
        scroller_->setTrackLocator(s_.trackLocator);
        showStatusText(texts::realModePlayOff);
    }
    updateTrackArea();
}

void ArrangerWindow::command(int id)
{
    // While a player runs only its transport acts; a close waits for its end.
    if (s_.playing) {
        // Quit gets through because closeEvent deals with a running player by itself: it stops it
        // and puts the close off.
        if (id == arrangerCommand::quit)
            close();
        return;
    }
    switch (id) {
    case arrangerCommand::save: saveArrangement(); break;
    case arrangerCommand::saveAs: saveArrangementAs(); break;
    case arrangerCommand::newOrOpen: newOrOpen(); break;
    case arrangerCommand::addSample: addSample(); break;
    case arrangerCommand::freezeSample: freezeSelection(); break;
    case arrangerCommand::undo: undoEdit(); break;
    case arrangerCommand::redo: redoEdit(); break;
    case arrangerCommand::duplicateSample: duplicateSelection(); break;
    case arrangerCommand::removeSample: removeSelection(); break;
    case arrangerCommand::deleteSample: deleteFromDisk(); break;
    case arrangerCommand::saveSample: saveSelectedCutters(); break;
    case arrangerCommand::exportSample: exportSelected(); break;
    case arrangerCommand::importSample: importWaveFile(); break;
    case arrangerCommand::quit: close(); break;
    case arrangerCommand::about: showAboutDialog(this); break;
    case arrangerCommand::help: openHelp(1, this); break;
    case arrangerCommand::helpIndex: openHelpIndex(this); break;
    case arrangerCommand::helpOnHelp: openHelpOnHelp(this); break;
    // An id not listed above is tried as a setting, and settingCommand ignores what it does not
    // know.
    default: settingCommand(id); break;
    }
}

void ArrangerWindow::settingCommand(int id)
{
    ArrangerSwitches& sw = arrangerSwitches();
    switch (id) {
    case arrangerCommand::grid: toggleGrid(); break;
    case arrangerCommand::followLocator:
        toggleSwitch(arrangerCommand::followLocator, sw.arrangerFollowLocator, texts::followLocatorOn,
                     texts::followLocatorOff);
        break;
    case arrangerCommand::fastRedraw:
        toggleSwitch(arrangerCommand::fastRedraw, sw.fastRedraw, texts::fastRedrawOn, texts::fastRedrawOff);
        scroller_->setFastRedraw(sw.fastRedraw);
        break;
    case arrangerCommand::snapToSample:
        // toggleSwitch makes the same test, but without this one the status text below would
        // appear although nothing was switched.
        if (!menu_->isItemEnabled(arrangerCommand::snapToSample))
            break;
        toggleSwitch(arrangerCommand::snapToSample, sw.snapToSample, 0, 0);
        showStatusText(sw.snapToSample ? "snap to sample is on" : "snap to sample is off");
        break;
    case arrangerCommand::autoremote:
        toggleSwitch(arrangerCommand::autoremote, sw.autoremote, texts::autoremoteOn, texts::autoremoteOff);
        break;
    case arrangerCommand::realTimeMix:
        toggleRealTimeMix();
        // toggleRealTimeMix does not mark the arrangement as changed, since loading one calls it
        // too; the mark is set here for a choice made by the user.
        s_.modified = true;
        break;
    case arrangerCommand::updateWindow:
        update();
        client_->update();
        scroller_->update();
        timeWindow_->update();
        break;
    case arrangerCommand::cutterFollowLocator:
        toggleSwitch(arrangerCommand::cutterFollowLocator, sw.cutterFollowLocator, 0, 0);
        break;
    case arrangerCommand::cutterSnapToGrid: toggleSwitch(arrangerCommand::cutterSnapToGrid, sw.snapToGrid, 0, 0); break;
    case arrangerCommand::cutterSnapToMarker:
        toggleSwitch(arrangerCommand::cutterSnapToMarker, sw.snapToMarker, 0, 0);
        break;
    case arrangerCommand::dotJoin: toggleSwitch(arrangerCommand::dotJoin, sw.dotJoin, 0, 0); break;
    case arrangerCommand::audioSettings: {
        ArrangerSettingsDialog dialog(settings(), this);
        dialog.exec();
        s_.modified = true;
        break;
    }
    case arrangerCommand::cutterAudioSettings: {
        CutterSettingsDialog dialog(settings(), this);
        dialog.exec();
        s_.modified = true;
        break;
    }
    default: break;
    }
}

void ArrangerWindow::toggleGrid()
{
    // Ctrl+G comes here even when the menu item is disabled, which is the case when no grid is
    // chosen or when refreshGrid found its lines too dense.
    if (!menu_->isItemEnabled(arrangerCommand::grid))
        return;
    if (s_.gridVisible) {
        menu_->setItemText(arrangerCommand::grid, QStringLiteral("Show &Grid"));
        showStatusText(texts::hideGrid);
        s_.gridVisible = false;
    } else {
        menu_->setItemText(arrangerCommand::grid, QStringLiteral("Hide &Grid"));
        showStatusText(texts::showGrid);
        s_.gridVisible = true;
    }
    refreshGrid();
    updateTrackArea();
}

void ArrangerWindow::buttonNotified(int id, ButtonMessage cause)
{
    (void)cause;
    BitmapButton* b = button(id);
    // A toggle button has already flipped when this runs, so refusing the press also means putting
    // its picture back: HD and zoom in return to what s_ holds, other toggles to off.
    if (s_.playing && id != arrangerButton::play && id != arrangerButton::stop && id != arrangerButton::fastBackward &&
        id != arrangerButton::fastForward) {
        // Only the transport acts during a play: the button shows its old state.
        if (b->kind() == ButtonKind::toggle)
            b->setPressed(id == arrangerButton::hd ? s_.hdMode : id == arrangerButton::zoomIn ? s_.zoomInTool : false);
        return;
    }
    switch (id) {
    case arrangerButton::play:
        // The player runs from the event loop, not inside the button's own
        // mouse handling; a press while it runs (or is about to) does nothing.
        b->setPressed(true);
        if (s_.playing || playRequested_)
            return;
        // Until the timer runs, s_.playing is still false. This flag covers that gap, so a quick
        // second press does not queue a second play.
        playRequested_ = true;
        QTimer::singleShot(0, this, [this] {
            playRequested_ = false;
            play();
        });
        break;
    case arrangerButton::stop: stop(); break;
    case arrangerButton::fastBackward:
    case arrangerButton::fastForward: wind(id, b->mouseButton()); break;
    case arrangerButton::hd: s_.hdMode = b->isPressed(); break;
    case arrangerButton::arrow:
        s_.zoomInTool = false;
        button(arrangerButton::zoomIn)->setPressed(false);
        button(arrangerButton::zoomOut)->setPressed(false);
        break;
    case arrangerButton::zoomIn:
        // s_.zoomInTool decides and the button is set from it, so the two agree even after the
        // tool was switched off elsewhere, as zoomToRange does at its limit.
        s_.zoomInTool = !s_.zoomInTool;
        b->setPressed(s_.zoomInTool);
        button(arrangerButton::arrow)->setPressed(false);
        button(arrangerButton::zoomOut)->setPressed(false);
        client_->setCursor(s_.zoomInTool ? loadCursor(QStringLiteral("A_ZOOMIN_CUR")) : QCursor());
        break;
    case arrangerButton::zoomOut:
        zoomOut();
        client_->setCursor(QCursor());
        break;
    case arrangerButton::remove: removeSelection(); break;
    case arrangerButton::add: addSample(); break;
    case arrangerButton::keys: keySamples(); break;
    case arrangerButton::midi: midiInformation(); break;
    case arrangerButton::mix: mixSelection(); break;
    case arrangerButton::remote: (new RemoteWindow(this))->show(); break;
    case arrangerButton::info: {
        DriveCapacitiesDialog dialog(this);
        dialog.exec();
        break;
    }
    default: break; // DAT and the buttons of the commands still to come
    }
}

// Blocks until the play has ended. What is changed before the player starts, the pointer's
// confinement, the flag, the menu and the button, is undone after it returns, whichever player
// ran.
void ArrangerWindow::play()
{
    if (s_.playing)
        return;
    Arrangement& a = currentArrangement();
    // The pointer stays in the transport field; the menu waits for the end.
    confinePointer(client_, screenRect(client_, QPoint(80, 53), QPoint(292, 75)));
    // The flag is set before the player starts because the player lets Qt events through while it
    // runs; command, keyPressed, buttonNotified and closeEvent look at it to refuse or put off
    // what would change the arrangement underneath.
    s_.playing = true;
    menu_->setEnabled(false);
    button(arrangerButton::play)->setPressed(true);
    engineState().input = s_.input;
    // HD mode goes before the real time mix, and the RAM mix is what remains. The HD player starts
    // from s_.locator, the other two are given s_.trackLocator.
    if (s_.hdMode)
        lastPlayResult_ = playHdTrack(a, s_.locator, *this);
    else if (arrangerSwitches().realTimeMix)
        lastPlayResult_ = playRealtimeMix(a, s_.trackLocator, *this);
    else
        lastPlayResult_ = playRamMix(a, s_.leftRamMargin, s_.rightRamMargin, *this, s_.trackLocator);
    s_.playing = false;
    menu_->setEnabled(true);
    ++playsFinished_;
    button(arrangerButton::play)->setPressed(false);
    releasePointer();
    // The player's progress texts end with the play; its messages stay.
    static const char* const progress[] = {"Preloading...", "Playing ...", "Playing...", "Playing Ram...",
                                           "Playing HD track..."};
    // The texts are compared character by character, dots and blanks included, so a progress text
    // reworded in a player has to be changed in this list too.
    for (const char* t : progress)
        if (statusText_ == t)
            showStatusText(0);
    if (closePending_) {
        closePending_ = false;
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

void ArrangerWindow::stop()
{
    button(arrangerButton::play)->setPressed(false);
    requestStop();
    releasePointer();
    s_.playing = false;
}

// Moves the HD locator in HD mode and otherwise the track locator, by small steps with mouse
// button 1 or from sample to sample with button 2. The controls, the Cutters and the counters are
// told only if the position has really changed.
void ArrangerWindow::wind(int id, int mouseButton)
{
    Arrangement& a = currentArrangement();
    std::int32_t& position = s_.hdMode ? s_.locator : s_.trackLocator;
    const std::int32_t before = position;
    const float spp = s_.view.samplesPerPixel;
    // A step is a 120th of the view, so winding looks equally fast at any zoom: a view of 2880000
    // frames gives 24000, half a second at 48000.
    const std::int32_t step = (s_.view.viewEnd - s_.view.viewStart) / 120;
    if (mouseButton == 1) {
        if (id == arrangerButton::fastForward) {
            // Within one pixel of the limit a step is no longer made, and min or max keeps the
            // last one from going past it. The limits are 0 and maxLength in HD mode and the RAM
            // margins otherwise.
            if (s_.hdMode) {
                if (!(static_cast<float>(position) >= static_cast<float>(s_.maxLength) - spp))
                    position = std::min(position + step, s_.maxLength);
            } else if (!(static_cast<float>(position) >= static_cast<float>(s_.rightRamMargin) - spp)) {
                position = std::min(position + step, s_.rightRamMargin);
            }
        } else {
            if (s_.hdMode) {
                if (static_cast<float>(position) > spp)
                    position = std::max(position - step, 0);
            } else if (static_cast<float>(position) > static_cast<float>(s_.leftRamMargin) + spp) {
                position = std::max(position - step, s_.leftRamMargin);
            }
        }
    } else if (mouseButton == 2) {
        // Jumps to the nearest sample start in the chosen direction: from 100000 with starts at
        // 50000, 150000 and 300000, forward goes to 150000 and back to 50000. A start equal to the
        // position does not count, so repeated presses go on to the next sample. HD mode looks at
        // the HD track alone, else only starts within the RAM margins count.
        showStatusText(0);
        bool found = false;
        std::int32_t best = 0;
        for (PlacedSample* p = a.samples; p; p = p->next) {
            if (s_.hdMode ? p->tracknr != hdTrack
                          : (!isSampleTrack(p) || p->startloc < s_.leftRamMargin || p->startloc > s_.rightRamMargin))
                continue;
            if (id == arrangerButton::fastForward
                    ? (p->startloc > position && p->startloc < s_.maxLength && (!found || p->startloc < best))
                    : (p->startloc < position && (!found || p->startloc > best))) {
                best = p->startloc;
                found = true;
            }
        }
        if (found)
            position = best;
    }
    if (position == before)
        return;
    if (s_.hdMode) {
        scroller_->setLocator(position);
        timeWindow_->setLocator(position);
    } else {
        scroller_->setTrackLocator(position);
    }
    engineState().globalLocator = position;
    mirrorLocator(position);
    s_.counterPosition = position;
    updateTrackArea();
    updateCounters();
}

void ArrangerWindow::gridChoice(const std::string& chosen)
{
    Arrangement& a = currentArrangement();
    s_.modified = true;
    std::string t = chosen;
    // The entry " 8T" becomes "8T" here; the T then sets istriole to 1 and is cut off, and
    // quantsperbeat becomes 8. atoi gives 0 for a text without a number, which max raises to 1,
    // since 0 would mean no grid.
    t.erase(0, t.find_first_not_of(' '));
    if (t != stringTableText(texts::noGrid)) {
        setMenuEnabled(arrangerCommand::grid, true);
        setMenuEnabled(arrangerCommand::snapToSample, false);
        // A grid takes the place of snap to sample, so the switch, its mark and the engine's
        // overlapTolerance go off together. Choosing no grid later enables the menu item again but
        // leaves the switch off until the user sets it.
        engineState().overlapTolerance = false;
        arrangerSwitches().snapToSample = false;
        setMenuChecked(arrangerCommand::snapToSample, false);
        const auto tPos = t.find('T');
        a.globals.istriole = tPos != std::string::npos ? 1 : 0;
        if (tPos != std::string::npos)
            t.erase(tPos);
        a.globals.quantsperbeat = static_cast<std::int16_t>(std::max(1, std::atoi(t.c_str())));
    } else {
        a.globals.quantsperbeat = -1;
        setMenuEnabled(arrangerCommand::snapToSample, true);
        setMenuEnabled(arrangerCommand::grid, false);
    }
    refreshGrid();
    updateTrackArea();
}

LParam ArrangerWindow::windowMessage(const WindowMessage& m)
{
    Arrangement& a = currentArrangement();
    // The locator moved in the scroller or the time window: the other follows.
    auto locatorMoved = [&](std::int32_t p, auto* other) {
        // The parameter is auto because the scroller and the time window are different classes.
        // The sender already shows the new position, so only the other one is moved.
        s_.locator = engineState().globalLocator = p;
        mirrorLocator(s_.locator);
        other->setLocator(s_.locator);
        updateTrackArea();
    };
    switch (m.number) {
    case viewChangedMessage: takeScrollerView(); break;
    case locatorDraggedMessage: locatorMoved(scroller_->locator(), timeWindow_); break;
    case ramAreaMovedMessage:
        s_.leftRamMargin = scroller_->leftMargin();
        s_.rightRamMargin = scroller_->rightMargin();
        updateTrackArea();
        break;
    case trackLocatorMessage:
        s_.trackLocator = scroller_->trackLocator();
        mirrorLocator(s_.trackLocator);
        updateTrackArea();
        break;
    case inputListMessage: {
        const std::string t = m.lParam ? paramText(m.lParam) : "";
        // The entry is known by its text alone: optical gives 0, the first coaxial input 1, and
        // any other text 2. play() hands the number to the engine, so the order has to stay as the
        // engine expects it.
        s_.input = t == stringTableText(texts::optical) ? 0 : t == stringTableText(texts::coaxial1) ? 1 : 2;
        s_.modified = true;
        break;
    }
    case gridListMessage: gridChoice(m.lParam ? paramText(m.lParam) : ""); break;
    case mouseTimeMessage:
        s_.counterPosition = static_cast<std::int32_t>(m.lParam);
        updateCounters();
        break;
    case StatusTextMessage:
        // A text in lParam is shown even during a play. A text number in wParam is shown only when
        // nothing plays; in the remaining cases the line is cleared.
        if (m.lParam)
            showStatusText(std::string(paramText(m.lParam)));
        else if (m.wParam != 0 && !s_.playing)
            showStatusText(static_cast<int>(m.wParam));
        else
            showStatusText(0);
        break;
    case timeWindowLocatorMessage: locatorMoved(timeWindow_->locator(), scroller_); break;
    case tempoChangedMessage:
        // The limited tempo goes back to the beat box, so a value out of range does not stay on
        // display while the arrangement uses another.
        a.globals.mtbpm = static_cast<std::int16_t>(clampTempo(static_cast<int>(m.wParam)));
        beatBox_->setTempo(a.globals.mtbpm);
        s_.modified = true;
        timeWindow_->setTimeBase({a.globals.mtfreq, a.globals.mtbpm, a.globals.mtbar[0], a.globals.mtbar[1]});
        // Grid positions depend on the tempo, so with a grid chosen the placements that have an
        // open Cutter are prepared again.
        if (a.globals.quantsperbeat > 0)
            for (PlacedSample* p = a.samples; p; p = p->next)
                if (p->cutterWindow)
                    preparePlacement(*p);
        refreshGrid();
        break;
    case lengthDialogMessage: arrangementLength(); break;
    case CutterNotifyMessage: takeCutterEvent(*this, m.wParam, m.lParam); break;
    case levelChangeMessage:
        // A Cutter's levels changed: the settings dialogs of its samples read them again.
        for (PlacedSample* p = a.samples; p; p = p->next)
            if (reinterpret_cast<WParam>(p->cutterWindow) == m.wParam && p->infoDialog)
                sendMessage(static_cast<SampleSettingsDialog*>(p->infoDialog), refreshSettingsMessage);
        break;
    case SampleSettingsMessage: sampleSettingsEvent(m.wParam, m.lParam); break;
    default: return 0;
    }
    return 1;
}

bool ArrangerWindow::event(QEvent* e) { return dispatchWindowMessage(e) || QWidget::event(e); }

void ArrangerWindow::keyPressed(int key, Qt::KeyboardModifiers modifiers)
{
    if (s_.playing) {
        // Space stops a play; no other key acts while it runs.
        if (key == Qt::Key_Space)
            stop();
        return;
    }
    const bool ctrl = modifiers & Qt::ControlModifier;
    if (ctrl) {
        switch (key) {
        case Qt::Key_B: command(arrangerCommand::realTimeMix); return;
        case Qt::Key_G: command(arrangerCommand::grid); return;
        case Qt::Key_L: command(arrangerCommand::followLocator); return;
        case Qt::Key_N: command(arrangerCommand::snapToSample); return;
        case Qt::Key_R: command(arrangerCommand::fastRedraw); return;
        case Qt::Key_T: command(arrangerCommand::autoremote); return;
        case Qt::Key_D: command(arrangerCommand::duplicateSample); return;
        case Qt::Key_Z: command(modifiers & Qt::ShiftModifier ? arrangerCommand::redo : arrangerCommand::undo); return;
        case Qt::Key_Y: command(arrangerCommand::redo); return;
        case Qt::Key_K:
        case Qt::Key_X: command(arrangerCommand::deleteSample); return;
        case Qt::Key_O: command(arrangerCommand::newOrOpen); return;
        case Qt::Key_A:
            if (button(arrangerButton::add)->isEnabled())
                buttonNotified(arrangerButton::add, ButtonMessage::leftRelease);
            return;
        case Qt::Key_Insert:
            // Two calls widen the view up to four times: one of 100000 frames becomes 200000 and
            // then 400000, unless an end of the arrangement cuts it short.
            zoomOut();
            zoomOut();
            return;
        // A Ctrl key not handled above goes on to the next switch, which Ctrl+F2 and Ctrl+Return
        // depend on.
        default: break;
        }
    }
    switch (key) {
    case Qt::Key_F1: command(arrangerCommand::help); break;
    case Qt::Key_F2: command(ctrl ? arrangerCommand::saveSample : arrangerCommand::save); break;
    case Qt::Key_F3: command(arrangerCommand::updateWindow); break;
    case Qt::Key_Insert: zoomOut(); break;
    case Qt::Key_Tab: selectNext(false); break;
    case Qt::Key_Backtab: selectNext(true); break;
    case Qt::Key_PageDown: pageRight(); break;
    case Qt::Key_PageUp: pageLeft(); break;
    case Qt::Key_Space:
        if (button(arrangerButton::play)->isEnabled())
            play();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // The selected sample (or the first one): its settings with Ctrl, else its Cutter.
        Arrangement& a = currentArrangement();
        PlacedSample* chosen = a.samples;
        // The whole list is counted, because with several samples selected the choice falls back
        // to the first in the list, just as with none.
        int selected = 0;
        for (PlacedSample* p = a.samples; p; p = p->next)
            if (p->selected && ++selected == 1)
                chosen = p;
        if (selected != 1)
            chosen = a.samples;
        if (!chosen)
            break;
        if (ctrl) {
            openSampleSettings(*chosen);
        } else {
            preparePlacement(*chosen);
            openCutter(*chosen);
        }
        break;
    }
    default: sampleKey(key, modifiers); break;
    }
}

// ---- painting -------------------------------------------------------------------

void ArrangerWindow::paintClient(QPainter& p, const QRect& area)
{
    const Arrangement& a = currentArrangement();
    const ArrangementGlobals& g = a.globals;
    p.fillRect(area, lightGrey);
    p.setFont(fontA_);
    drawHeader(p, logo_, logo2_, g);
    // What is drawn later covers what came before: frames, grid, samples, drag images, band and
    // then the locators, which therefore stay visible across the sample boxes.
    drawTrackFrames(p);
    if (g.quantsperbeat > 0 && s_.gridVisible) {
        std::vector<GridLine> lines;
        if (gridLines(gridBase(), s_.view, lines))
            drawGrid(p, lines);
    }

    p.setFont(fontB_);
    // Going through the tracks gives each box its row directly. A placement that is being dragged
    // is left out here and shown only at its drag position.
    for (int t = 0; t < trackCount; ++t)
        for (const PlacedSample* s = a.tracks[t].first; s; s = s->trackNext) {
            SampleBox box;
            if (!s->drawn || !sampleBox(s_.view, s->startloc, s->playedLength, t, box))
                continue;
            if (m_.dragImages && s->selected)
                continue; // drawn as its drag image below
            drawSampleBox(p, area, s_.view, *s, box);
        }
    if (m_.dragImages)
        drawDragImages(p, a, s_.view);
    // The zoom or selection band.
    if (m_.mode == DragMode::zoomBand || m_.mode == DragMode::selectionBand) {
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRect(QPoint(m_.bandLeft, m_.bandTop), QPoint(m_.bandRight, m_.bandBottom)));
    }
    drawLocators(p, s_);
    paintStatusBar(p);
}

void ArrangerWindow::paintStatusBar(QPainter& p)
{
    const Arrangement& a = currentArrangement();
    p.setFont(fontA_);
    p.setPen(Qt::black);
    p.drawLine(0, 415, 640, 415);
    drawRaisedFrame(p, 1, 416, 638, 439);
    // Left and right edges of the fields, in order: minutes, seconds, thousandths, bars, beats,
    // number of samples, rate and status text. The x positions of the texts below are chosen to
    // fall inside them, so the two have to be changed together.
    static const int fields[][2] = {{4, 44},    {47, 87},   {90, 130},  {145, 185},
                                    {188, 228}, {243, 283}, {289, 339}, {344, 635}};
    for (const auto& f : fields)
        drawSunkenFrame(p, f[0], 418, f[1], 437);
    const CounterFields c = counterFields(gridBase(), s_.counterPosition);
    char buffer[32];
    auto field = [&](int x, const char* format, int value) {
        std::snprintf(buffer, sizeof buffer, format, value);
        drawTextAt(p, x, 422, QString::fromLatin1(buffer));
    };
    field(102, "%03d", c.thousandths);
    field(62, "%02d", c.seconds);
    field(19, "%03d", c.minutes);
    field(155, "%04d", c.bars);
    field(198, "%03d", c.beats);
    field(250, "%3d", a.sampleCount());
    // A rate of 44100 is shown as 44.1 KHz; the division by 1000.0 keeps the decimal that an
    // integer division would drop.
    std::snprintf(buffer, sizeof buffer, "%3.1f KHz", a.globals.mtfreq / 1000.0);
    drawTextAt(p, 294, 422, QString::fromLatin1(buffer));
    p.setPen(statusRed_ ? QColor(255, 0, 0) : QColor(Qt::black));
    // A status text handed over as a string has no length limit, so the clip keeps a long one
    // inside the last field.
    p.setClipRect(QRect(QPoint(346, 419), QPoint(634, 437)));
    drawTextAt(p, 350, 422, QString::fromStdString(statusText_));
    p.setClipping(false);
}

} // namespace kelvane
