// The key sample file names a field "slots", which Qt takes for a keyword:
// it comes before any Qt header.
#include "keys/key_maintenance.h"

#include "cutter/block_dialog.h"

#include "arrangement/arrangement.h"
#include "controls/bitmap_button.h"
#include "cutter/cutter_window.h"
#include "cutter/sample_display.h"
#include "platform/file_io.h"
#include "platform/instance.h"
#include "platform/qt/control_ids.h"
#include "platform/qt/dialog_resource.h"
#include "platform/user_interface.h"
#include "resources/string_table.h"
#include "sampleproc/export.h"
#include "script/cut_edit.h"
#include "script/message_boxes.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kelvane {
namespace {
// Makes `to`'s cut list a copy of `from`'s (the partners and group links
// point into the copy).
void copyCutList(CutterFile& to, const CutterFile& from)
{
    // Empties the list between its two sentinels, reading next before the node is deleted.
    // Pointers to the old nodes held elsewhere are not valid afterwards.
    for (CutNode* n = to.head()->next; n && n != to.tail();) {
        CutNode* next = n->next;
        to.unlink(n);
        delete n;
        n = next;
    }
    // Maps source nodes to their copies, sentinels included. A partner or group link may point to
    // a node later in the list, so the links are translated in a second pass, once the copies
    // exist.
    std::unordered_map<const CutNode*, CutNode*> copies;
    copies[from.head()] = to.head();
    copies[from.tail()] = to.tail();
    for (const CutNode* n = from.head()->next; n && n != from.tail(); n = n->next) {
        auto* c = new CutNode(*n);
        // The copied node still carries the source's neighbours. Linking each copy in before the
        // tail keeps the order.
        c->next = c->prev = nullptr;
        to.linkAfter(to.tail()->prev, c);
        copies[n] = c;
    }
    for (const CutNode* n = from.head(); n; n = n->next) {
        CutNode* c = copies[n];
        if (n != from.head() && n != from.tail()) {
            // Looking up a node that is not in the source list yields null, so these links do not
            // point back into `from`.
            c->partner = n->partner ? copies[n->partner] : nullptr;
            c->groupLink = n->groupLink ? copies[n->groupLink] : nullptr;
        }
        if (n == from.tail())
            break;
    }
    for (CutNode* node : {to.head(), to.tail()}) {
        const CutNode* source = node == to.head() ? from.head() : from.tail();
        node->ifloc = source->ifloc;
        node->setloc = source->setloc;
        node->time = source->time;
    }
}

} // namespace

// Returned by reference: both dialogs read and set one choice through it, so a new dialog opens
// with the one used last.
int& dialogTimecode() { return instance<DescriptorDialogState>().timecode; }

// A held arrow speeds up, because each call adds another unit to the step: a unit of 48 gives
// steps of 48, 96 and 144, 288 in all. Changing to another arrow starts again at one unit. The sum
// is formed in 64 bits so that it cannot wrap before saturateTime sees it.
std::int32_t ArrowStep::press(int arrow, std::int32_t unit)
{
    if (arrow != lastArrow)
        step = 0;
    lastArrow = arrow;
    step = saturateTime(static_cast<std::int64_t>(step) + unit);
    return step;
}

const DialogTemplate& blockDialogTemplate() { return dialogResource(QStringLiteral("block")); }

const DialogTemplate& markerDialogTemplate() { return dialogResource(QStringLiteral("marker")); }

// ---- what both dialogs share ------------------------------------------------------

DescriptorDialog::DescriptorDialog(const DialogTemplate& layout, SampleDisplay* display, const QString& name,
                                   int firstRadio)
    : TemplateDialog(layout, display), display_(display), firstRadio_(firstRadio)
{
    setObjectName(name);
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(false);
    // Qt deletes the dialog after it has closed, so it has to be created with new and not used
    // once the close has been accepted.
    setAttribute(Qt::WA_DeleteOnClose);
    if (dialogTimecode() < 0 || dialogTimecode() > 2)
        dialogTimecode() = timecodeMinutes;
    showTimecodeChoice();
}

// Relies on the three buttons having consecutive numbers in the order of the timecode values: 119
// to 121 in the block dialog, 207 to 209 in the marker dialog.
void DescriptorDialog::showTimecodeChoice()
{
    for (int i = 0; i < 3; ++i)
        if (auto* r = control<QRadioButton>(firstRadio_ + i))
            r->setChecked(i == dialogTimecode());
}

bool DescriptorDialog::commonCommand(int id)
{
    // Closing a finished dialog rejects it once more: it only goes.
    if (finished_) {
        QDialog::reject();
        return true;
    }
    if (id < firstRadio_ || id > firstRadio_ + 2)
        return false;
    dialogTimecode() = id - firstRadio_;
    showTimecodeChoice();
    showTimes();
    return true;
}

void DescriptorDialog::finish()
{
    if (finished_)
        return;
    // Set before close(), which leads to closeEvent; that would otherwise take this for a close
    // from the frame and tell the display a second time.
    finished_ = true;
    tellClosed();
    close();
}

void DescriptorDialog::closeEvent(QCloseEvent* e)
{
    // finished_ is still unset when the close did not come from finish(). closedFromFrame runs
    // before tellClosed, so its action reaches the display while the dialog still counts as open.
    if (!finished_) {
        closedFromFrame();
        finished_ = true;
        tellClosed();
    }
    TemplateDialog::closeEvent(e);
}

// ---- the block dialog ---------------------------------------------------------

BlockDialog::BlockDialog(SampleDisplay* display)
    : DescriptorDialog(blockDialogTemplate(), display, QStringLiteral("BLOCK_DLG"), 119)
{
    CutterFile& sample = display_->sample();
    // Taken before any edit, since Cancel restores the cuts and volumes from it. The block is not
    // copied: b refers to the display's own descriptor, so changes made here reach it at once.
    snapshot_ = cloneCutterFile(sample, sample.sampleInfo.cutterPath);
    BlockDescriptor& b = display_->block();
    for (const auto& [id, picture, repeat] :
         {std::tuple{107, "SYS_LARROW", 100}, std::tuple{108, "SYS_RARROW", 100}, std::tuple{109, "SYS_LARROW", 100},
          std::tuple{110, "SYS_RARROW", 100}, std::tuple{116, "SYS_LARROW", 0}, std::tuple{115, "SYS_RARROW", 0}}) {
        auto* button = new PictureButton(this, id, QString::fromLatin1(picture),
                                         repeat ? ButtonKind::pressAndRelease : ButtonKind::push, repeat);
        // id is copied into the lambda because the bindings refer to a temporary list that is gone
        // when the button fires. The loop arrows act on the release alone, the position arrows on
        // each notification.
        connect(button, &PressButton::notified, this, [this, id = id](int, ButtonMessage cause) {
            if (id == 115 || id == 116) {
                if (cause == ButtonMessage::leftRelease)
                    loopArrow(id == 115);
                return;
            }
            arrow(id, cause == ButtonMessage::leftRelease);
        });
    }
    control<QLineEdit>(103)->setText(QString::fromStdString(b.name).left(BlockDescriptor::nameLimit));
    if (b.loops <= 0)
        b.loops = 1;
    // The field shows loops - 1, so 3 reads as 2. loopsText_ keeps what was put there, which lets
    // OK tell whether the user typed something else.
    loopsText_ = QString::number(std::min<int>(b.loops - 1, 99));
    control<QLineEdit>(114)->setText(loopsText_);
    control<QLineEdit>(114)->setValidator(nullptr);
    b.action = blockAction::name;
    showPositions();
    refreshEnabled();
}

BlockDialog::~BlockDialog()
{
    // Covers a dialog destroyed without being closed, as when its parent is deleted; after a close
    // finished_ is set and the display has been told.
    if (!finished_ && display_)
        display_->blockDialogClosed();
}

void BlockDialog::tellClosed() { display_->blockDialogClosed(); }

void BlockDialog::refreshEnabled()
{
    // OK, Cancel, the name and the position arrows are not in the list below, so recording and the
    // loop states do not disable them here.
    const int state = display_->cutterWindowState();
    const bool locked = state == CutterRecording || state == CutterLoopIdle || state == CutterLoopPlaying;
    for (int id : {114, 115, 116, 101, 102, 118, 117, 113, 125, 112})
        if (QWidget* w = control(id))
            w->setEnabled(!locked);
}

void BlockDialog::showPositions()
{
    const BlockDescriptor& b = display_->block();
    const ArrangementGlobals& g = currentArrangement().globals;
    auto text = [&](std::int32_t p) {
        return timecodeText(p, dialogTimecode(), g.mtfreq, g.mtbpm, g.mtbar[0], g.mtbar[1]);
    };
    control<QLabel>(104)->setText(text(b.start));
    control<QLabel>(105)->setText(text(b.end));
    control<QLabel>(106)->setText(text(b.end - b.start));
}

void BlockDialog::readName()
{
    BlockDescriptor& b = display_->block();
    b.name = control<QLineEdit>(103)->text().left(BlockDescriptor::nameLimit).toStdString();
    if (b.name.empty())
        b.name = "untitled";
}

int BlockDialog::loopsShown() const
{
    // Text that is no number counts as 0 and 150 as 99, which also keeps the callers' casts to 16
    // bits in range.
    bool ok = false;
    const int v = control<QLineEdit>(114)->text().trimmed().toInt(&ok);
    return ok ? std::clamp(v, 0, 99) : 0;
}

void BlockDialog::arrow(int id, bool release)
{
    BlockDescriptor& b = display_->block();
    const bool startArrow = id == 107 || id == 108;
    const bool fixed = b.node || b.loops >= 2;
    if (!fixed) {
        const std::int32_t unit = arrowUnit(dialogTimecode(), currentArrangement().globals.mtfreq);
        const std::int32_t step = step_.press(id, unit);
        const std::int32_t length = display_->sample().playedLength();
        bool refused = false;
        switch (id) {
        case 108:
            // Sums are made in 64 bits so that they cannot wrap, and the tests are strict: start
            // stays below end, and end below the played length. With start 900 and end 1000, a
            // step of 99 is taken and one of 100 is not.
            if (static_cast<std::int64_t>(b.start) + step < b.end)
                b.start += step;
            break;
        case 107:
            if (b.start >= step)
                b.start -= step;
            break;
        case 110:
            if (static_cast<std::int64_t>(b.end) + step < length)
                b.end += step;
            else
                refused = true;
            break;
        case 109:
            if (static_cast<std::int64_t>(b.end) - step > b.start)
                b.end -= step;
            else
                refused = true;
            break;
        default: break;
        }
        if (refused)
            step_.reset();
        showPositions();
        display_->selectionChanged();
    }
    // The start arrows begin again at one unit after each release. The end arrows keep their step
    // across releases until a move is refused or another arrow is used.
    if (startArrow && release)
        step_.reset();
}

void BlockDialog::loopArrow(bool up)
{
    // Counts on from the field and not from b.loops, so a number typed but not yet applied is
    // respected. loopsText_ follows the field, or OK would apply the same loops again.
    int v = loopsShown();
    if (up && v < 99)
        ++v;
    else if (!up && v > 0)
        --v;
    loopsText_ = QString::number(v);
    control<QLineEdit>(114)->setText(loopsText_);
    BlockDescriptor& b = display_->block();
    b.loops = static_cast<std::int16_t>(v);
    b.action = blockAction::loops;
    display_->applyBlockAction(b);
}

void BlockDialog::onCommand(int id)
{
    if (commonCommand(id))
        return;
    BlockDescriptor& b = display_->block();
    switch (id) {
    case 1:
        readName();
        // b.action holds one action at a time, so typed loops and the name need a call each.
        if (control<QLineEdit>(114)->text() != loopsText_) {
            b.loops = static_cast<std::int16_t>(loopsShown());
            b.action = blockAction::loops;
            display_->applyBlockAction(b);
        }
        b.action = blockAction::name;
        display_->applyBlockAction(b);
        finish();
        return;
    case 2:
    case 122: {
        CutterFile& sample = display_->sample();
        // Cuts and volumes are put back before the cancel action, so that the display handles it
        // with the restored sample. The volume cache is cleared because its source has just been
        // replaced.
        copyCutList(sample, *snapshot_);
        sample.volumes.copyFrom(snapshot_->volumes);
        sample.volumes.clearCache();
        b.action = blockAction::cancel;
        display_->applyBlockAction(b);
        finish();
        return;
    }
    case 101:
    case 102:
        readName();
        b.action = blockAction::name;
        display_->applyBlockAction(b);
        if (id == 102) {
            b.loops = 0;
            control<QLineEdit>(114)->setText(QStringLiteral("0"));
            display_->moveMode();
        } else {
            display_->copyMode();
        }
        return;
    case 118:
        readName();
        b.loops = 0;
        b.action = blockAction::skip;
        display_->applyBlockAction(b);
        finish();
        return;
    case 117:
        b.action = blockAction::unmark;
        display_->applyBlockAction(b);
        finish();
        return;
    case 123:
        display_->muteBlock();
        finish();
        return;
    case 112: exportKey(); return;
    case 113: exportNewSample(); return;
    case 125: exportRegionOf(); return;
    default: return;
    }
}

void BlockDialog::exportKey()
{
    // A hook, when set, supplies the path in place of the file dialog. An empty path means nothing
    // was chosen and ends the export.
    const std::string path = keyFileHook()
        ? keyFileHook()()
        : QFileDialog::getSaveFileName(this, QStringLiteral("Save Key Sample"), QString(),
                                       QStringLiteral("Key samples (*.key)"))
              .toStdString();
    if (path.empty())
        return;
    const BlockDescriptor& b = display_->block();
    userInterface().setWaitCursor(true);
    // Takes the name as it stands in the field, without the length limit and the "untitled" that
    // readName applies.
    exportKeySample(display_->sample(), path, b.start, b.end, control<QLineEdit>(103)->text().toStdString());
    userInterface().setWaitCursor(false);
}

// Proposes the sample's own file and a prefixed name, such as NEW:Drums for a sample called Drums,
// and returns nullopt when cutterSaveSample reports no answer. The extension is stripped from the
// file, so the export functions get a bare path.
std::optional<SaveSampleRequest> BlockDialog::askBlockFile(const char* title, const char* namePrefix)
{
    const CutterFile& sample = display_->sample();
    SaveSampleRequest answer;
    answer.title = title;
    answer.stereo = sample.sampleInfo.stereo != 0;
    answer.file = sample.sampleInfo.cutterPath;
    answer.name = namePrefix + sample.sampleInfo.name;
    if (!cutterSaveSample(this, answer))
        return std::nullopt;
    answer.file = pathWithoutExtension(answer.file);
    return answer;
}

void BlockDialog::exportNewSample()
{
    const std::optional<SaveSampleRequest> answer = askBlockFile("Save block", "NEW:");
    if (!answer)
        return;
    const bool ignore = askQuestion("Ignore volume settings ?");
    // Looked up after both questions, so the range is the block's state at the moment of the
    // export.
    const BlockDescriptor& b = display_->block();
    userInterface().setWaitCursor(true);
    exportRange(display_->sample(), b.start, b.end, answer->file, answer->name, ignore);
    userInterface().setWaitCursor(false);
}

void BlockDialog::exportRegionOf()
{
    const std::optional<SaveSampleRequest> answer = askBlockFile("Export region", "REGION:");
    if (!answer)
        return;
    const BlockDescriptor& b = display_->block();
    userInterface().setWaitCursor(true);
    exportRegion(display_->sample(), b.start, b.end, answer->file, answer->name);
    userInterface().setWaitCursor(false);
}

// ---- the marker dialog ----------------------------------------------------------

MarkerDialog::MarkerDialog(SampleDisplay* display)
    : DescriptorDialog(markerDialogTemplate(), display, QStringLiteral("MARKER_DESC_DLG"), 207)
{
    for (const auto& [id, picture] : {std::pair{210, "SYS_LARROW"}, std::pair{206, "SYS_RARROW"}}) {
        auto* button = new PictureButton(this, id, QString::fromLatin1(picture), ButtonKind::pressAndRelease, 100);
        // Each repeat tick and the release move the marker, so a click moves it once.
        connect(button, &PressButton::notified, this, [this, id = id](int, ButtonMessage) { arrow(id); });
    }
    MarkerRecord& m = display_->marker();
    auto* name = control<QLineEdit>(200);
    name->setText(QString::fromStdString(m.name));
    if (m.name != "untitled")
        name->setEnabled(false);
    // textEdited is emitted for typing but not for setText, so correcting the text here does not
    // run the handler again. Leading spaces and digits are dropped: " 12Verse 2" becomes "Verse
    // 2".
    connect(name, &QLineEdit::textEdited, this, [this, name](const QString& typed) {
        QString cleaned = typed;
        while (!cleaned.isEmpty() && (cleaned.front().isSpace() || cleaned.front().isDigit()))
            cleaned.remove(0, 1);
        if (cleaned != typed)
            name->setText(cleaned);
        display_->marker().name = cleaned.toStdString();
    });
    showPosition();
    display_->showMarkerLine(true, m.position);
}

MarkerDialog::~MarkerDialog()
{
    if (!finished_ && display_)
        display_->markerDialogClosed();
}

void MarkerDialog::tellClosed() { display_->markerDialogClosed(); }

// Closed from its frame: as Cancel.
void MarkerDialog::closedFromFrame()
{
    display_->marker().action = 202;
    display_->applyMarkerAction();
}

void MarkerDialog::showPosition()
{
    const ArrangementGlobals& g = currentArrangement().globals;
    control<QLabel>(205)->setText(
        timecodeText(display_->marker().position, dialogTimecode(), g.mtfreq, g.mtbpm, g.mtbar[0], g.mtbar[1]));
}

void MarkerDialog::arrow(int id)
{
    MarkerRecord& m = display_->marker();
    CutterFile& sample = display_->sample();
    const std::int32_t step = step_.press(id, arrowUnit(dialogTimecode(), currentArrangement().globals.mtfreq));
    const std::int64_t to =
        id == 206 ? static_cast<std::int64_t>(m.position) + step : static_cast<std::int64_t>(m.position) - step;
    // Going down, the step must be smaller than the position: 1000 can move by 999 to 1, but not
    // by 1000 to 0. Going up, the new position must stay below the played length. A refused step
    // leaves the marker alone and the next one starts at one unit.
    const bool allowed = id == 206 ? to < sample.playedLength() : step < m.position;
    if (!allowed) {
        step_.reset();
        return;
    }
    m.position = static_cast<std::int32_t>(to);
    // A marker already held by the sample is stored under its name with a source position, so it
    // is removed and added again at the new one. If the name was not found, nothing is added.
    if (m.current && sample.positions.remove(m.currentName))
        sample.positions.add(m.currentName, sample.sourceAt(m.position));
    refreshMarkers(sample);
    display_->showMarkerLine(true, m.position);
    display_->editsChanged(false);
    showPosition();
}

void MarkerDialog::onCommand(int id)
{
    if (commonCommand(id))
        return;
    MarkerRecord& m = display_->marker();
    switch (id) {
    case 1:
        m.name = control<QLineEdit>(200)->text().toStdString();
        // Tested before the action is applied: without a real name the dialog stays open and the
        // status text asks for one.
        if (m.name.empty() || m.name == "untitled") {
            display_->cutterWindowStatus(texts::mustGiveName);
            return;
        }
        m.action = 1;
        display_->applyMarkerAction();
        finish();
        return;
    case 2:
    case 202:
        // The same action as closing from the frame; finish() then sets finished_, so closeEvent
        // does not apply it twice.
        m.action = 202;
        display_->applyMarkerAction();
        finish();
        return;
    case 203:
        m.action = 203;
        display_->applyMarkerAction();
        finish();
        return;
    default: return;
    }
}

} // namespace kelvane
