/*
 * Runs one sample's editing window: the sample display, the level scale, an optional volume pane
 * below them, and the button bar. Buttons and keys end up in command() or transport(), which check
 * state_ to decide what is allowed at the moment. play(), transport() and record() stay inside an
 * engine call until it returns, and other handlers may change state_ meanwhile, so the code after
 * such a call looks at state_ again. running_ counts those calls and holds back closing. The
 * children are placed from ratio_, the share of the height that belongs to the sample display.
 */
#include "cutter/cutter_window.h"

#include "arrangement/arrangement.h"
#include "arrangement/engine_globals.h"
#include "arrangement/settings.h"
#include "arrangement/startup.h"
#include "cutter/block_dialog.h"
#include "cutter/display_math.h"
#include "cutter/level_scale.h"
#include "cutter/sample_display.h"
#include "cutter/volume_display.h"
#include "cutterengine/cutter_engine.h"
#include "platform/file_io.h"
#include "platform/instance.h"
#include "platform/qt/control_ids.h"
#include "platform/qt/fonts.h"
#include "platform/qt/frames.h"
#include "platform/qt/help_window.h"
#include "platform/user_interface.h"
#include "sampleproc/display_data.h"
#include "sampleproc/merge_shrink.h"
#include "script/message_boxes.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace kelvane {
namespace {

const QColor labelGrey{200, 200, 200};

// One button of a table. The id is also the key by which button() finds the control again, and a
// repeat of 0 on a transport button is what buttonNotified() takes as the mark of slow play.
struct ButtonRow {
    int id;
    const char* picture;
    int x, y, w, h;
    ButtonKind kind;
    int repeat;
};

// These buttons stay for the life of the window. The gaps in the top row, from x 42 to 85 and from
// 170 to 213, are filled by the transport buttons, which are swapped with the loop mode.
const ButtonRow cutterButtons[] = {
    {cutterCommand::save, "DSKIO_BMP", 1, 1, 40, 30, ButtonKind::push, 0},
    {cutterCommand::arrow, "ARROW_BMP", 1, 32, 40, 30, ButtonKind::push, 0},
    {cutterCommand::zoomIn, "ZOOMIN_BMP", 1, 64, 40, 30, ButtonKind::push, 0},
    {cutterCommand::zoomOut, "ZOOMOUT_BMP", 1, 96, 40, 30, ButtonKind::push, 0},
    {cutterCommand::flag, "FLAG_BMP", 1, 128, 40, 30, ButtonKind::push, 0},
    {cutterCommand::loop, "LOOP_BMP", 1, 160, 40, 30, ButtonKind::toggle, 0},
    {cutterCommand::peak, "PEAK_BMP", 1, 192, 40, 30, ButtonKind::push, 0},
    {cutterCommand::volume, "VOLUME_BMP", 1, 224, 40, 30, ButtonKind::toggle, 0},
    {cutterCommand::play, "PLAY_BMP", 86, 1, 40, 30, ButtonKind::latch, 0},
    {cutterCommand::stop, "STOP_BMP", 128, 1, 40, 30, ButtonKind::push, 0},
    {cutterCommand::record, "REC_BMP", 214, 1, 40, 30, ButtonKind::latch, 0},
    {cutterCommand::pause, "PAUSE_BMP", 256, 1, 40, 30, ButtonKind::toggle, 0},
};

// The transport outside loop mode. It has the same four ids and places as slowTransport, so one
// set can replace the other; the repeat of 10 makes these buttons step the locator instead of
// starting slow play.
const ButtonRow standardTransport[] = {
    {cutterCommand::fastBackward, "FB_BMP", 42, 1, 20, 30, ButtonKind::pressAndRelease, 10},
    {cutterCommand::backward, "B_BMP", 64, 1, 20, 30, ButtonKind::pressAndRelease, 10},
    {cutterCommand::forward, "F_BMP", 170, 1, 20, 30, ButtonKind::pressAndRelease, 10},
    {cutterCommand::fastForward, "FF_BMP", 192, 1, 20, 30, ButtonKind::pressAndRelease, 10},
};

// The transport of loop mode, where a left press starts slow play and the release ends it.
const ButtonRow slowTransport[] = {
    {cutterCommand::fastBackward, "VSBP_BMP", 42, 1, 20, 30, ButtonKind::pressAndRelease, 0},
    {cutterCommand::backward, "SBP_BMP", 64, 1, 20, 30, ButtonKind::pressAndRelease, 0},
    {cutterCommand::forward, "SFP_BMP", 170, 1, 20, 30, ButtonKind::pressAndRelease, 0},
    {cutterCommand::fastForward, "VSFP_BMP", 192, 1, 20, 30, ButtonKind::pressAndRelease, 0},
};

// The transport command of the left or right arrow key: the fast one while
// Ctrl is held (as the window saw it go down, or as the key reports it).
cutterCommand::Id arrowCommand(const QKeyEvent* e, bool ctrlHeld)
{
    const bool fast = ctrlHeld || (e->modifiers() & Qt::ControlModifier);
    if (e->key() == Qt::Key_Left)
        return fast ? cutterCommand::fastBackward : cutterCommand::backward;
    return fast ? cutterCommand::fastForward : cutterCommand::forward;
}

// The flag chooser: two picture buttons at the mouse cursor.
class FlagChooser final : public QDialog {
public:
    FlagChooser(QWidget* parent, SampleDisplay* display) : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint)
    {
        setObjectName(QStringLiteral("MARKER_DLG"));
        // flag() keeps no pointer to the chooser, so it must free itself when it closes.
        setAttribute(Qt::WA_DeleteOnClose);
        setFixedSize(80, 30);
        const QPoint at = QCursor::pos();
        move(at);
        for (const auto& [id, picture, x] : {std::tuple{int(flagChoice::quantisation), "QUANT_BMP", 0},
                                             std::tuple{int(flagChoice::marker), "FLAG_BMP", 40}}) {
            auto* b = new BitmapButton(this, id, QString::fromLatin1(picture), x, 0, 40, 30, 0, ButtonKind::push);
            // The id is copied into the lambda because the tuple it comes from is gone once the
            // loop ends, long before a click arrives.
            connect(b, &PressButton::notified, this, [this, display, id = id](int, ButtonMessage cause) {
                if (cause != ButtonMessage::leftRelease)
                    return;
                if (display)
                    display->flagMode(id);
                close();
            });
        }
    }
};

} // namespace

// ---- the Save Sample dialog --------------------------------------------------

std::function<bool(SaveSampleRequest&)>& saveSampleHook() { return instance<CutterDialogHooks>().saveSample; }

std::function<std::string()>& keyFileHook() { return instance<CutterDialogHooks>().keyFile; }

// A hook that is set answers in place of the dialog. Both follow the same contract: they fill in
// the request, and false means that save() must leave the sample alone.
bool cutterSaveSample(QWidget* parent, SaveSampleRequest& request)
{
    if (saveSampleHook())
        return saveSampleHook()(request);
    return askSaveSample(parent, request);
}

// ---- construction --------------------------------------------------------------

CutterWindow::CutterWindow(QObject* mainWindow, CutterFile& sample, QWidget* parent)
    : QWidget(parent, Qt::Window), main_(mainWindow), sample_(sample)
{
    setWindowClass(this, "SampleWin");
    setObjectName(QStringLiteral("SampleWin"));
    // Closing just hides the window; the object lives until its owner deletes it, so code that
    // still runs after a close can use its members.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    fillWithFace(this);
    // Registers this window as a user of the sample; the destructor's counterpart is
    // releaseCutterFile().
    ++sample_.sampleInfo.useCount;
    setWindowTitle(QString::fromStdString(sample_.sampleInfo.name));
    const QPoint cursor = QCursor::pos();
    resize(initialWidth, initialHeight);
    // Centres the window on the mouse cursor, but keeps its left and top edges from going below 0.
    // The right and bottom edges are not limited.
    move(std::max(0, cursor.x() - initialWidth / 2), std::max(0, cursor.y() - initialHeight / 2));
    setMinimumSize(299, 257);
    labelFont_ = programFont(QStringLiteral("ARIAL"), 14, 100);
    makeButtons();
    buildDisplay();
    if (settings().peakSearch == 1 && display_ && display_->hasDisplayData())
        sample_.sampleInfo.logvol = findPeak(sample_, display_->displayData()).first;
    cutterEngineState().runFlag = true;
    cutterOpened();
    // The undo history starts from the sample as it stands here, after the peak search, so undo
    // cannot go back behind the opening of the window.
    undo_.reset(cutterFileState(sample_));
    // Set last, because command(), play(), transport() and others do nothing until it is true.
    ready_ = true;
}

CutterWindow::~CutterWindow()
{
    cutterClosed();
    // The children built on the sample must go before the sample is released; left to Qt, they
    // would be deleted after this body, thus after releaseCutterFile(). The exchange clears each
    // member first, so whatever runs during a deletion finds null and not a dying widget.
    delete std::exchange(volume_, nullptr);
    delete std::exchange(display_, nullptr);
    delete std::exchange(scaling_, nullptr);
    releaseCutterFile(&sample_);
}

QWidget* CutterWindow::mainWindow() const { return qobject_cast<QWidget*>(main_); }

void CutterWindow::makeButtons()
{
    for (const ButtonRow& r : cutterButtons) {
        auto* b = new BitmapButton(this, r.id, QString::fromLatin1(r.picture), r.x, r.y, r.w, r.h, 0, r.kind, r.repeat);
        connect(b, &PressButton::notified, this, &CutterWindow::buttonNotified);
    }
    makeTransport(false);
}

void CutterWindow::makeTransport(bool slow)
{
    // The old set goes first because both sets use the same ids, and button() could otherwise find
    // the wrong one. On the first call there is nothing to find, and deleting null does nothing.
    for (int id :
         {cutterCommand::fastForward, cutterCommand::forward, cutterCommand::fastBackward, cutterCommand::backward})
        delete button(id);
    for (const ButtonRow& r : slow ? slowTransport : standardTransport) {
        auto* b = new BitmapButton(this, r.id, QString::fromLatin1(r.picture), r.x, r.y, r.w, r.h, 0, r.kind, r.repeat);
        connect(b, &PressButton::notified, this, &CutterWindow::buttonNotified);
    }
}

BitmapButton* CutterWindow::button(int id) const { return findControl<BitmapButton>(this, id); }

void CutterWindow::buildDisplay()
{
    const int w = width(), h = height();
    // The 65 is the 43 on the left for the button column plus 22 on the right for the level scale.
    // With a height of 400 and ratio_ 1.0 the display spans 33 to 398 and the scale 57 to 398, so
    // both end at the frame line at h - 2. layoutChildren() repeats these numbers and must be
    // changed along with them.
    display_ = new SampleDisplay(this, sample_, 43, 33, w - 65, static_cast<int>(h * ratio_) - 35);
    scaling_ = new LevelScale(this, w - 22, 57, 20, static_cast<int>(h * ratio_) - 59);
    display_->show();
    scaling_->show();
}

// Places whichever children exist, as volume_ and scaling_ are null at times. With a height of 400
// and ratio_ 0.75, the display spans 33 to 298 and the volume pane starts at 302, which leaves a
// strip around y 301 for the splitter.
void CutterWindow::layoutChildren()
{
    const int w = width(), h = height();
    const double r = ratio_;
    if (display_)
        display_->setGeometry(43, 33, w - 65, static_cast<int>(h * r) - 35);
    if (volume_)
        volume_->setGeometry(43, static_cast<int>(h * r) + 2, w - 65, static_cast<int>((1 - r) * h) - 2);
    if (scaling_)
        scaling_->setGeometry(w - 22, 57, 20, static_cast<int>(h * r) - 59);
}

// While recording there is no level scale, so the sample's own peak value stands in, raised to at
// least 1 so that this fallback is not zero.
int CutterWindow::amplitude() const
{
    return scaling_ ? scaling_->amplitude() : std::max<int>(1, sample_.sampleInfo.maxval);
}

void CutterWindow::redrawVolumeWindow()
{
    if (volume_)
        volume_->update();
}

void CutterWindow::refreshBlockDialog()
{
    if (display_ && display_->blockDialog())
        display_->blockDialog()->refreshEnabled();
}

// ---- texts and messages ---------------------------------------------------------

void CutterWindow::showLocatorText(std::int32_t position, bool positionOnly, const QString* jumpText)
{
    const QString text = formatTimeOf(position);
    // The locator field is repainted just when the position differs from the last one shown; the
    // jump text further down is handled on its own.
    if (position != lastShownPosition_) {
        lastShownPosition_ = position;
        locatorText_ = text;
        update(QRect(374, 0, 104, 16));
    }
    // With positionOnly the old jump text stays. Without it, a null jumpText clears the field.
    if (positionOnly)
        return;
    jumpText_ = jumpText ? *jumpText : QString();
    // The jump field ends at x 516. The minimum of 220 reaches x 520, so the field is covered even
    // in the narrowest window, where width() - 300 is -1.
    update(QRect(300, 0, std::max(220, width() - 300), 32));
}

QString CutterWindow::formatTimeOf(std::int32_t position) const
{
    // The locator is shown in minutes whatever timecode the block and marker dialogs have chosen.
    return timecodeText(position, timecodeMinutes, currentArrangement().globals.mtfreq, 120, 4, 4);
}

void CutterWindow::setStatusText(int number) { postMessage(main_, StatusTextMessage, static_cast<WParam>(number), 0); }

void CutterWindow::notifyMain(int code)
{
    // The window passes its own address along, so the receiver can tell which cutter reports.
    postMessage(main_, CutterNotifyMessage, reinterpret_cast<WParam>(this), code);
}

LParam CutterWindow::windowMessage(const WindowMessage& m)
{
    // Relays status texts to the main window: a bare number is posted, one with an lParam is sent.
    // Returning 1 marks the message as handled, 0 leaves it unhandled.
    if (m.number == StatusTextMessage && main_) {
        if (m.lParam == 0)
            postMessage(main_, StatusTextMessage, m.wParam, 0);
        else
            sendMessage(main_, StatusTextMessage, m.wParam, m.lParam);
        return 1;
    }
    return 0;
}

bool CutterWindow::event(QEvent* e) { return dispatchWindowMessage(e) || QWidget::event(e); }

// ---- painting and layout ----------------------------------------------------------

void CutterWindow::resizeEvent(QResizeEvent*)
{
    const int w = width(), h = height();
    // A size below 299 by 257 is corrected and not laid out. The resize brings a new event, and
    // that one does the layout: 250 by 400 becomes 299 by 400 first.
    if (w < 299 || h <= 256) {
        resize(std::max(w, 299), std::max(h, 257));
        return;
    }
    layoutChildren();
}

// The middle of the gap between display and volume pane, 301 for a height of 400 and ratio_ 0.75.
// The mouse handlers accept 2 pixels to either side of it.
int CutterWindow::splitterY() const { return static_cast<int>(height() * ratio_) + 1; }

void CutterWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int w = width(), h = height();
    p.fillRect(rect(), QColor(192, 192, 192));
    p.setFont(labelFont_);
    // The locator and jump fields.
    p.setPen(Qt::black);
    drawTextAt(p, 306, 0, QStringLiteral("Locator:"));
    drawTextAt(p, 306, 17, QStringLiteral("Jump   :"));
    // Black on the top and left and white on the bottom and right make the box look pressed in.
    auto sunken = [&p](int x1, int y1, int x2, int y2) {
        p.setPen(Qt::black);
        p.drawLine(x1, y2, x1, y1);
        p.drawLine(x1, y1, x2, y1);
        p.setPen(Qt::white);
        p.drawLine(x2, y1, x2, y2);
        p.drawLine(x2, y2, x1, y2);
    };
    p.fillRect(QRect(QPoint(375, 1), QPoint(475, 13)), labelGrey);
    p.fillRect(QRect(QPoint(375, 17), QPoint(515, 30)), labelGrey);
    sunken(374, 0, 476, 14);
    sunken(374, 16, 516, 31);
    p.setPen(Qt::black);
    drawTextAt(p, 376, 0, locatorText_);
    // The jump text may be wider than its field, so it is clipped. The restore lifts the clip
    // again; without it the frame and labels drawn below would be cut away too.
    p.save();
    p.setClipRect(QRect(QPoint(375, 17), QPoint(515, 30)));
    drawTextAt(p, 376, 17, jumpText_);
    p.restore();
    // The frame around the work area.
    sunken(42, 32, w - 1, h - 2);
    p.setPen(Qt::black);
    p.setBackground(labelGrey);
    p.setBackgroundMode(Qt::OpaqueMode);
    drawTextAt(p, w - 20, 43, QStringLiteral("dB"));
    // The marks follow the pane's height: with a height of 400 and ratio_ 0.75, "12" is drawn at y
    // 300, "0" at 361 and "-80" at 386. The 0 mark thus belongs to three quarters of the pane,
    // less 14 for the text.
    if (volume_) {
        const double r = ratio_;
        drawTextAt(p, w - 20, static_cast<int>(h * r), QStringLiteral("12"));
        drawTextAt(p, w - 20, static_cast<int>(h * r + (1 - r) * h * 0.75 - 14), QStringLiteral("0"));
        drawTextAt(p, w - 20, static_cast<int>(h * r + (1 - r) * h - 14), QStringLiteral("-80"));
    }
    // During a drag the children are hidden, and two dotted outlines show where the display and
    // the volume pane would go.
    if (state_ == CutterSplitterDrag) {
        p.setBackgroundMode(Qt::TransparentMode);
        QPen dotted(Qt::black);
        dotted.setStyle(Qt::DotLine);
        p.setPen(dotted);
        const int y = static_cast<int>(h * ratio_);
        p.drawRect(QRect(QPoint(45, 35), QPoint(w - 2, y)));
        p.drawRect(QRect(QPoint(45, y + 2), QPoint(w - 2, h - 2)));
    }
}

// ---- the buttons ------------------------------------------------------------------

void CutterWindow::press(int id)
{
    if (BitmapButton* b = button(id))
        b->setPressed(true);
}

void CutterWindow::release(int id)
{
    if (BitmapButton* b = button(id))
        b->setPressed(false);
}

void CutterWindow::buttonNotified(int id, ButtonMessage cause)
{
    switch (id) {
    case cutterCommand::fastForward:
    case cutterCommand::forward:
    case cutterCommand::fastBackward:
    case cutterCommand::backward: {
        // A slow-play button reports its press (shown pressed) and its release.
        BitmapButton* b = button(id);
        // True just for the left press of a slow-play button. Its release comes with false, and
        // since transport() is then still inside playSlow() for the press, that second call is
        // what ends the sound.
        transport(id, b && b->repeatInterval() == 0 && cause == ButtonMessage::leftPress);
        return;
    }
    default:
        if (cause == ButtonMessage::rightPress || cause == ButtonMessage::rightRelease)
            return;
        command(id);
    }
}

void CutterWindow::command(int id)
{
    if (!ready_)
        return;
    const bool empty = sample_.playedLength() <= 0;
    switch (id) {
    case cutterCommand::flag: flag(); break;
    case cutterCommand::loop: loop(); break;
    case cutterCommand::peak: peak(); break;
    case cutterCommand::zoomIn:
        if (state_ != CutterRecording && !empty && display_)
            display_->zoomInMode();
        break;
    case cutterCommand::zoomOut:
        // Zooming out is refused in loop mode because loop() has cut the view down to the RAM
        // playback limit, and a wider view could exceed it.
        if (state_ != CutterRecording && !empty && display_ && state_ != CutterLoopIdle && state_ != CutterLoopPlaying)
            display_->zoomOutMode();
        break;
    case cutterCommand::stop: stop(); break;
    case cutterCommand::play: play(); break;
    case cutterCommand::fastForward:
    case cutterCommand::forward:
    case cutterCommand::fastBackward:
    case cutterCommand::backward: transport(id, false); break;
    case cutterCommand::save: save(); break;
    case cutterCommand::record: record(); break;
    case cutterCommand::pause: pause(); break;
    case cutterCommand::arrow:
        if (display_)
            display_->normalMode();
        break;
    case cutterCommand::volume: volume(); break;
    default: break;
    }
}

void CutterWindow::flag()
{
    if (state_ == CutterRecording || sample_.playedLength() <= 0 || !display_)
        return;
    auto* chooser = new FlagChooser(this, display_);
    chooser->show();
}

void CutterWindow::peak()
{
    if (state_ == CutterPlaying || state_ == CutterLoopPlaying || state_ == CutterRecording ||
        sample_.playedLength() <= 0 || !display_ || !display_->hasDisplayData())
        return;
    // One search gives both results: the level goes into the sample and the locator jumps to the
    // place where the peak was found.
    const auto [level, position] = findPeak(sample_, display_->displayData());
    sample_.sampleInfo.logvol = level;
    display_->setLocator(position);
    notifyMain(cutterEvent::levelChanged);
}

// Plays in the current mode and returns when the play is over. In loop mode the range is the
// selection or the part from the locator on, kept within the view; otherwise it plays on from the
// locator.
void CutterWindow::play()
{
    if (!ready_ || state_ == CutterRecording || sample_.playedLength() <= 0 || !display_) {
        // PLAY does not stay down for a play that never began.
        release(cutterCommand::pause);
        if (state_ == CutterRecording || state_ == CutterIdle || state_ == CutterLoopIdle)
            release(cutterCommand::play);
        // A refused play also ends a pause. While recording this matters, because record() starts
        // outside loop mode with the pause on, and PLAY lifts it.
        cutterEngineState().runFlag = true;
        return;
    }
    if (state_ != CutterLoopIdle && state_ != CutterIdle)
        return;
    notifyMain(cutterEvent::playingStarts);
    // Counts the engine calls under way, as handlers can be entered during one. canClose() refuses
    // while the count is above 0.
    ++running_;
    if (state_ == CutterLoopIdle) {
        state_ = CutterLoopPlaying;
        press(cutterCommand::play);
        refreshBlockDialog();
        const std::int32_t first = display_->first(), last = display_->last();
        // Without a usable selection the loop runs from the locator to the end of the view. In a
        // view of 1000 to 5000, a locator at 3000 gives 3000 to 5000, and one at 7000 gives the
        // whole view.
        std::int32_t a = display_->selectionStart(), b = display_->selectionEnd();
        if (a == b || a < 0) {
            const std::int32_t l = display_->locator();
            a = l >= first && l <= last ? l : first;
            b = last;
        } else {
            // Each end of the selection is checked against the view on its own. In a view of 1000
            // to 5000, a selection of 500 to 3000 plays 1000 to 3000, and one of 6000 to 7000
            // plays the whole view.
            if (a < first || a > last)
                a = first;
            if (b < first || b > last)
                b = last;
        }
        // pause() ends the engine call but leaves state_ alone, so the loop calls the engine again
        // instead of finishing the play. An error, or a stop() that has changed state_, leaves the
        // loop.
        int r;
        do
            r = playLoop(*display_, sample_, first, last, a, b);
        while (!cutterEngineState().runFlag && r == 0 && state_ == CutterLoopPlaying);
        lastResult_ = r;
        if (display_->scale() > 1.0)
            display_->redraw();
    } else {
        state_ = CutterPlaying;
        press(cutterCommand::play);
        refreshBlockDialog();
        // Works like the loop above, except that the locator is read afresh on each round, so play
        // resumes from where it then stands.
        int r;
        do
            r = playStandard(*display_, sample_, display_->locator());
        while (!cutterEngineState().runFlag && r == 0 && state_ == CutterPlaying);
        lastResult_ = r;
        // stop() or loop() may have changed state_ during the play. Setting CutterIdle regardless
        // would, for example, throw the window out of the loop mode that loop() has just entered.
        if (state_ == CutterPlaying) {
            state_ = CutterIdle;
            release(cutterCommand::play);
        }
    }
    --running_;
    ++commandsFinished_;
    notifyMain(cutterEvent::ended);
    refreshBlockDialog();
    // A close held back during the command happens now, once no engine call is left. The timer
    // lets this method return before the window closes.
    if (closeAfterCommand_ && running_ == 0) {
        closeAfterCommand_ = false;
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

void CutterWindow::stop()
{
    cutterStop();
    for (int id : {cutterCommand::play, cutterCommand::fastForward, cutterCommand::forward, cutterCommand::fastBackward,
                   cutterCommand::backward, cutterCommand::record})
        release(id);
    // runFlag is false while paused, so a stop also lifts the pause and brings its button up.
    if (!cutterEngineState().runFlag) {
        cutterEngineState().runFlag = true;
        release(cutterCommand::pause);
    }
    // Stopping keeps the loop mode. A recording keeps its state too, because record() is still
    // waiting for its engine call and does its own cleaning up when that returns.
    if (state_ == CutterLoopIdle || state_ == CutterLoopPlaying)
        state_ = CutterLoopIdle;
    else if (state_ != CutterRecording)
        state_ = CutterIdle;
    refreshBlockDialog();
}

void CutterWindow::pause()
{
    // runFlag is true while not paused. Pausing a play also stops the engine, and the loop in
    // play() takes over from there; during a recording just the flag and the button change.
    if (cutterEngineState().runFlag) {
        press(cutterCommand::pause);
        cutterEngineState().runFlag = false;
        if (state_ == CutterPlaying || state_ == CutterLoopPlaying)
            cutterStop();
    } else {
        cutterEngineState().runFlag = true;
        release(cutterCommand::pause);
    }
}

// Does one of three things: ends a running loop or slow play, starts slow play when shownPressed
// is true in loop mode, or otherwise moves the locator by a step. Keys pass false, so they do not
// start slow play.
void CutterWindow::transport(int id, bool shownPressed)
{
    if (state_ == CutterRecording || sample_.playedLength() <= 0 || !display_ || !ready_)
        return;
    if (state_ == CutterLoopPlaying) {
        cutterStop();
        state_ = CutterLoopIdle;
        release(id);
        notifyMain(cutterEvent::ended);
        return;
    }
    const bool forward = id == cutterCommand::fastForward || id == cutterCommand::forward;
    const std::int32_t first = display_->first(), last = display_->last();
    if (state_ == CutterLoopIdle && shownPressed) {
        state_ = CutterLoopPlaying;
        press(id);
        notifyMain(cutterEvent::playingStarts);
        // Slow play begins at the locator if it lies in the view, otherwise at the edge from which
        // the chosen direction crosses the view: first for forward, last for backward.
        std::int32_t from = display_->locator();
        if (from < first || from > last)
            from = forward ? first : last;
        ++running_;
        lastResult_ = playSlow(*display_, sample_, first, last, from, forward ? last : first,
                               id == cutterCommand::fastForward || id == cutterCommand::fastBackward ? 4 : 2, !forward);
        --running_;
        ++commandsFinished_;
        // If the button's release has already ended the play, or loop() has switched the mode,
        // state_ is different by now and must be kept.
        if (state_ == CutterLoopPlaying)
            state_ = CutterLoopIdle;
        release(id);
        if (closeAfterCommand_ && running_ == 0) {
            closeAfterCommand_ = false;
            QTimer::singleShot(0, this, &QWidget::close);
        }
        return;
    }
    if (state_ != CutterIdle && state_ != CutterLoopIdle)
        return;
    const double s = display_->scale();
    // The step shrinks as the display is zoomed in. At a scale of 0.5 it is 100 / 0.5 + 1 = 201,
    // or 601 for the fast buttons. The cap keeps a tiny scale from overflowing the 32-bit step,
    // and the added 1 keeps the step from being 0.
    const double span = id == cutterCommand::fastForward || id == cutterCommand::fastBackward ? 300.0 : 100.0;
    std::int32_t step = s > 0.0 ? static_cast<std::int32_t>(std::min(span / s + 1.0, 2147483647.0)) : 1;
    const std::int32_t locator = display_->locator();
    const std::int32_t length = sample_.playedLength();
    std::int32_t to;
    // A step that would pass the end goes half of the remaining way instead. With length 10000,
    // locator 9900 and step 201, the step becomes 50 and the locator lands on 9950. The sum is
    // made in 64 bits because it may exceed 32.
    if (forward) {
        if (static_cast<std::int64_t>(locator) + step > length)
            step = (length - locator) / 2;
        to = locator + step;
    } else {
        // The same at the beginning: from 100 with a step of 201 the locator goes back by 50.
        if (step > locator)
            step = locator / 2;
        to = locator - step;
    }
    display_->setLocator(to);
    // When the locator leaves the view, the view's start moves by twice the step. With a view of
    // 1000 to 1400 and a step of 201, a locator going from 1300 to 1501 asks for a start of 1402,
    // which brings it back into sight.
    if (to > last)
        display_->scrollTo(saturateTime(static_cast<std::int64_t>(first) + 2 * static_cast<std::int64_t>(step)), true);
    else if (to < first)
        display_->scrollTo(saturateTime(static_cast<std::int64_t>(first) - 2 * static_cast<std::int64_t>(step)), true);
}

void CutterWindow::loop()
{
    if (state_ == CutterRecording) {
        // The button toggles itself when clicked, so it has to be brought up again when the mode
        // does not change.
        release(cutterCommand::loop);
        return;
    }
    // Keeps commands out while buttons are replaced and state_ passes through intermediate values.
    ready_ = false;
    // A running play is first brought to the idle state of its own mode, and the code below then
    // switches that mode. Pressing LOOP during a standard play thus goes from CutterPlaying
    // through CutterIdle to CutterLoopIdle.
    if (state_ == CutterPlaying) {
        cutterStop();
        state_ = CutterIdle;
        release(cutterCommand::play);
    } else if (state_ == CutterLoopPlaying) {
        cutterStop();
        state_ = CutterLoopIdle;
        for (int id : {cutterCommand::play, cutterCommand::fastForward, cutterCommand::forward,
                       cutterCommand::fastBackward, cutterCommand::backward})
            release(id);
    }
    if (state_ == CutterIdle) {
        makeTransport(true);
        state_ = CutterLoopIdle;
        press(cutterCommand::loop);
        if (display_) {
            // In loop mode the view may not be longer than the RAM playback allows. It is
            // shortened at its end, so its start stays: with 4000000 bytes the limit is 1000000,
            // and a view from 500 on ends at 1000500 at the latest.
            const std::int32_t limit = startUpState().ramPlaybackBytes / 4;
            if (display_->last() - display_->first() > limit)
                display_->setView(display_->first(), display_->first() + limit);
            display_->redraw();
        }
    } else if (state_ == CutterLoopIdle) {
        makeTransport(false);
        state_ = CutterIdle;
        release(cutterCommand::loop);
        if (display_ && display_->unit() == 1)
            display_->redraw();
    }
    refreshBlockDialog();
    ready_ = true;
}

void CutterWindow::record()
{
    if (state_ == CutterRecording || !ready_)
        return;
    if (state_ != CutterIdle && state_ != CutterLoopIdle)
        return;
    // The volume pane must be closed before state_ becomes CutterRecording, because volume()
    // refuses to work while recording.
    if (volume_)
        volume();
    delete scaling_;
    scaling_ = nullptr;
    // Remembered because the loop mode decides how the recording starts, which engine function
    // runs, and whether the transport must be swapped afterwards.
    previousState_ = state_;
    state_ = CutterRecording;
    refreshBlockDialog();
    if (previousState_ == CutterLoopIdle) {
        release(cutterCommand::pause);
        cutterEngineState().runFlag = true;
    } else {
        // Outside loop mode the recording starts paused, with the PAUSE button down; in loop mode
        // it starts with the pause lifted.
        press(cutterCommand::pause);
        cutterEngineState().runFlag = false;
    }
    notifyMain(cutterEvent::recordingStarts);
    if (!display_) {
        display_ = new SampleDisplay(this, sample_, 43, 33, width() - 45, static_cast<int>(height() * ratio_) - 35);
        display_->show();
    }
    display_->showRecordPanel();
    press(cutterCommand::record);
    ++running_;
    const int r =
        previousState_ == CutterLoopIdle ? recordLoop(sample_, *display_) : recordStandard(sample_, *display_);
    --running_;
    lastResult_ = r;
    ++commandsFinished_;
    // With cutDisplay off, a successful recording closes the window, so the display is not
    // rebuilt. state_ must be idle and running_ back down by then, or canClose() would refuse.
    if (r == 0 && !settings().cutDisplay) {
        state_ = CutterIdle;
        release(cutterCommand::record);
        cutterEngineState().runFlag = true;
        notifyMain(cutterEvent::ended);
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    // The display is made anew after the recording, and buildDisplay() also brings back the level
    // scale deleted at the start.
    delete display_;
    display_ = nullptr;
    buildDisplay();
    for (int id : {cutterCommand::record, cutterCommand::pause, cutterCommand::play, cutterCommand::loop})
        release(id);
    // Recording ends in CutterIdle even when it began in loop mode, so the slow transport buttons
    // have to give way to the standard ones.
    if (previousState_ == CutterLoopIdle)
        makeTransport(false);
    cutterEngineState().runFlag = true;
    state_ = CutterIdle;
    layoutChildren();
    display_->redraw();
    notifyMain(cutterEvent::ended);
    refreshBlockDialog();
    update();
}

void CutterWindow::volume()
{
    if (!display_ || state_ == CutterRecording || !ready_ || sample_.playedLength() <= 0) {
        release(cutterCommand::volume);
        return;
    }
    if (volume_) {
        // Closing the pane measures the level again before the main window is told about it below.
        if (settings().peakSearch == 1 && display_->hasDisplayData())
            sample_.sampleInfo.logvol = findPeak(sample_, display_->displayData()).first;
        delete volume_;
        volume_ = nullptr;
        ratio_ = 1.0;
        notifyMain(cutterEvent::levelChanged);
        release(cutterCommand::volume);
        layoutChildren();
    } else {
        ratio_ = 0.75;
        press(cutterCommand::volume);
        // volume_ is still null here, so this just shrinks the display and the scale to make room.
        // The new pane then gets the same place that layoutChildren() would give it.
        layoutChildren();
        const int w = width(), h = height();
        volume_ = new VolumeDisplay(this, 43, static_cast<int>(h * 0.75) + 2, w - 65, static_cast<int>(0.25 * h) - 2);
        volume_->show();
    }
    update();
}

// ---- saving and closing --------------------------------------------------------------

bool CutterWindow::save()
{
    if (state_ == CutterRecording || !ready_)
        return false;
    SaveSampleRequest answer;
    answer.title = "Save sample";
    answer.stereo = sample_.sampleInfo.stereo != 0;
    answer.file = resolvePath(sample_.sampleInfo.cutterPath);
    answer.name = sample_.sampleInfo.name;
    answer.editing = true;
    answer.offerShrink = true;
    answer.shrink = false;
    if (!cutterSaveSample(this, answer))
        return false;
    userInterface().setWaitCursor(true);
    // Name and path are kept because the name is changed in the sample before writing. If the
    // write fails, both are put back, so the sample does not carry the name of a file that was not
    // written.
    const std::string oldName = sample_.sampleInfo.name;
    const std::string oldPath = sample_.sampleInfo.cutterPath;
    bool ok = false;
    if (answer.shrink) {
        sample_.sampleInfo.name = answer.name;
        // The data file sits beside the description under the same base name: "loop" gives
        // "loop.tds" for stereo and "loop.tdm" for mono.
        const std::string dataPath = pathWithoutExtension(answer.file) + (sample_.sampleInfo.stereo ? ".tds" : ".tdm");
        const int r = shrinkSample(sample_, answer.file, dataPath);
        ok = r == 0;
        if (ok) {
            // Shrinking changes the sample under the display, so the display and its scale are
            // built again from the new state.
            delete display_;
            display_ = nullptr;
            delete scaling_;
            scaling_ = nullptr;
            buildDisplay();
            layoutChildren();
        } else if (r != -12 && r != -10) {
            // -12 nothing to do, -10 refused at the region warning: the box has said so.
            showError("The sample could not be saved; it is kept as it was.");
        }
    } else {
        sample_.sampleInfo.name = answer.name;
        ok = writeCutterFile(sample_, answer.file) == 0;
        if (!ok)
            showError("The sample could not be saved to " + answer.file + "; it is kept as it was.");
    }
    userInterface().setWaitCursor(false);
    if (!ok) {
        sample_.sampleInfo.name = oldName;
        sample_.sampleInfo.cutterPath = oldPath;
        return false;
    }
    modified_ = false;
    setWindowTitle(QString::fromStdString(sample_.sampleInfo.name));
    notifyMain(cutterEvent::saved);
    return true;
}

bool CutterWindow::canClose()
{
    // While an engine call is under way, its method still needs this window and its display when
    // it returns.
    if (state_ == CutterPlaying || state_ == CutterLoopPlaying || state_ == CutterRecording || running_ > 0)
        return false;
    // A sample that already has a file is written to it without asking; one without a path is not
    // written here, and its window closes all the same.
    if (!sample_.sampleInfo.cutterPath.empty() && writeCutterFile(sample_, sample_.sampleInfo.cutterPath) != 0) {
        // The box has said so; the window stays with its edits.
        return false;
    }
    modified_ = false;
    notifyMain(cutterEvent::closes);
    if (QWidget* m = mainWindow())
        m->setFocus();
    return true;
}

void CutterWindow::closeEvent(QCloseEvent* e)
{
    if (canClose())
        e->accept();
    else
        e->ignore();
}

// ---- keys and the splitter -----------------------------------------------------------

void CutterWindow::keyPressEvent(QKeyEvent* e)
{
    // loop() switches the mode back and forth, so Up and Down check the current mode first: Up
    // just turns it on and Down just turns it off.
    const bool loopModeOn = state_ == CutterLoopIdle || state_ == CutterLoopPlaying;
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (state_ != CutterPlaying && state_ != CutterLoopPlaying && state_ != CutterRecording)
            command(cutterCommand::play);
        break;
    case Qt::Key_Space: command(cutterCommand::stop); break;
    case Qt::Key_Left:
    case Qt::Key_Right: transport(arrowCommand(e, ctrl_), false); break;
    case Qt::Key_Up:
        if (!loopModeOn)
            command(cutterCommand::loop);
        break;
    case Qt::Key_Down:
        if (loopModeOn)
            command(cutterCommand::loop);
        break;
    case Qt::Key_R:
        if (e->modifiers() & Qt::ControlModifier)
            command(cutterCommand::record);
        break;
    case Qt::Key_Z:
        if (!(e->modifiers() & Qt::ControlModifier))
            return QWidget::keyPressEvent(e);
        if (e->modifiers() & Qt::ShiftModifier)
            redoEdit();
        else
            undoEdit();
        break;
    case Qt::Key_Y:
        if (!(e->modifiers() & Qt::ControlModifier))
            return QWidget::keyPressEvent(e);
        redoEdit();
        break;
    case Qt::Key_F1: openHelp(2, this); break;
    case Qt::Key_F2: command(cutterCommand::save); break;
    case Qt::Key_Shift: shift_ = true; break;
    case Qt::Key_Control: ctrl_ = true; break;
    default: QWidget::keyPressEvent(e); return;
    }
    e->accept();
}

void CutterWindow::keyReleaseEvent(QKeyEvent* e)
{
    // Qt sends releases while a held key repeats; these are swallowed so that just the real
    // release counts.
    if (e->isAutoRepeat()) {
        e->accept();
        return;
    }
    switch (e->key()) {
    case Qt::Key_Shift: shift_ = false; break;
    case Qt::Key_Control: ctrl_ = false; break;
    case Qt::Key_Left:
    case Qt::Key_Right: transport(arrowCommand(e, ctrl_), false); break;
    default: QWidget::keyReleaseEvent(e); return;
    }
    e->accept();
}

void CutterWindow::mousePressEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    // A drag can begin just from CutterIdle, which is why the release handler can set that state
    // without remembering the old one.
    if (e->button() == Qt::LeftButton && volume_ && state_ == CutterIdle && pos.x() > 43 &&
        std::abs(pos.y() - splitterY()) <= 2) {
        // With the mouse grabbed, the moves and the release arrive here even when the pointer
        // leaves the window.
        grabMouse();
        state_ = CutterSplitterDrag;
        for (QWidget* w :
             {static_cast<QWidget*>(display_), static_cast<QWidget*>(volume_), static_cast<QWidget*>(scaling_)})
            if (w)
                w->hide();
        update();
    }
}

void CutterWindow::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    if (state_ == CutterSplitterDrag) {
        // Neither pane can be squeezed away: at a height of 400, a pointer at y 100 would give
        // 0.25 and is held at 0.3, and one at 380 is held at 0.8.
        ratio_ = std::clamp(static_cast<double>(pos.y()) / std::max(1, height()), 0.3, 0.8);
        update();
        return;
    }
    if (volume_ && pos.x() >= 44 && std::abs(pos.y() - splitterY()) <= 2)
        setCursor(Qt::SizeVerCursor);
    else
        setCursor(Qt::ArrowCursor);
}

void CutterWindow::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || state_ != CutterSplitterDrag)
        return;
    releaseMouse();
    state_ = CutterIdle;
    // The children get their new places while still hidden, so they reappear directly at their
    // final size.
    layoutChildren();
    for (QWidget* w :
         {static_cast<QWidget*>(display_), static_cast<QWidget*>(volume_), static_cast<QWidget*>(scaling_)})
        if (w)
            w->show();
    update();
}

} // namespace kelvane
