// The key sample set's slots are reached through slotOf: Qt's headers take
// the word "slots" for themselves, so it is named only before them.
#include "keys/key_sample.h"

namespace kelvane {
namespace {
KeySample& slotOf(KeySampleSet& set, int i) { return set.slots[i]; }
KeySample* slotsBegin(KeySampleSet& set) { return set.slots; }
} // namespace
} // namespace kelvane

#include "arranger/assign_event_dialog.h"

#include "arrangement/startup.h"
#include "dialogs/midi_learn_field.h"
#include "keys/key_maintenance.h"
#include "keys/sampler.h"
#include "midi/midi_input.h"
#include "platform/file_io.h"
#include "platform/qt/dialog_resource.h"
#include "platform/qt/help_window.h"
#include "platform/user_interface.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace kelvane {
namespace {
// PC keys pressed while the sampler runs: taken from the window system
// before any window sees them, and handed to the sampler's keyboard queue.
class SamplerKeys final : public QObject, public BufferedKeyboardQueue {
public:
    SamplerKeys()
    {
        qApp->installEventFilter(this);
        installKeyboardQueue(this);
    }
    ~SamplerKeys() override
    {
        installKeyboardQueue(nullptr);
        qApp->removeEventFilter(this);
    }
    bool eventFilter(QObject* target, QEvent* event) override
    {
        // Qt hands a key to the QWindow first and to the focus widget after that, so stopping it
        // at the window keeps it from every edit and button.
        if (!target->isWindowType() || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Letters and digits have the virtual key codes of their upper-case characters.
        const int code = key->key() >= 0x20 && key->key() <= 0x7e ? key->key() : 0;
        // Auto-repeat is dropped so that a held key counts as one key-down until its key-up. It is
        // still swallowed by the return below, as are keys without a code.
        if (code && !key->isAutoRepeat())
            push({event->type() == QEvent::KeyPress ? KeyboardMessage::Kind::keyDown : KeyboardMessage::Kind::keyUp,
                  code});
        return true;
    }
};

// Text beyond 511 characters is cut. The arguments go straight to snprintf, so each must match its
// conversion: c_str() for %s, long for %ld.
std::string format(const char* f, auto... args)
{
    char text[512];
    std::snprintf(text, sizeof text, f, args...);
    return text;
}

std::string keyName(int key) { return key >= 1 && key <= 127 ? midiKeyName(key) : std::string(); }

// A MIDI key from what was typed: a key's name or a number; none (0) outside 1..127.
int keyFromText(const QString& typed)
{
    const std::string t = typed.trimmed().toStdString();
    // Names are tried before numbers and must match exactly, case included. Typing "60" finds no
    // name unless a key is called that, and then gives key 60; "128", "0" and an empty text give
    // 0.
    for (int k = 1; k <= 127; ++k)
        if (!t.empty() && keyName(k) == t)
            return k;
    bool number = false;
    const int value = typed.trimmed().toInt(&number);
    return number && value >= 1 && value <= 127 ? value : 0;
}

} // namespace

const DialogTemplate& assignEventTemplate() { return dialogResource(QStringLiteral("assign_event")); }

// Loads the key file and fills the dialog. When the file is missing or does not load, it returns
// before state_ becomes idle and before anything is connected, and set_ stays null. After that,
// edits go from the fields into set_ at once through storeEdits, and the list is rebuilt from
// set_; the file itself is written only on OK or on a Yes in mayClose.
AssignEventDialog::AssignEventDialog(const std::string& keyPath, QWidget* parent)
    : TemplateDialog(assignEventTemplate(), parent), keyPath_(keyPath)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(resolvePath(keyPath), ec)) {
        userInterface().showBox({"Error", "Keyfile does not exist, \n create it with 'Export Key' in Cutter !",
                                 BoxIcon::none, BoxButtons::ok, false});
        return;
    }
    set_ = load_keysam(keyPath);
    if (!set_)
        return;
    requestKeySampleReload();
    state_ = State::idle;

    attachLearnField(*this, midiKeyField, MidiLearnField::Kind::key);
    attachLearnField(*this, channelField, MidiLearnField::Kind::channel);
    // Each keystroke is stored and the list redrawn, but showLine is not called: it would rewrite
    // the field under the cursor. On the way to "60" the "6" is already a valid key, and its name
    // would replace the typed digit.
    auto edited = [this](int id) {
        if (auto* e = control<QLineEdit>(id))
            connect(e, &QLineEdit::textEdited, this, [this] {
                if (!filling_) {
                    storeEdits();
                    fillList();
                }
            });
    };
    for (int id : {int(nameEdit), int(pcKeyEdit), int(midiKeyField), int(channelField)})
        edited(id);
    for (int id : {int(midiKeyField), int(channelField)})
        if (auto* learn = qobject_cast<MidiLearnField*>(control(id)))
            connect(learn, &MidiLearnField::learned, this, [this] {
                storeEdits();
                fillList();
            });
    // The lines are columns of fixed width.
    control<QListWidget>(list)->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    connect(control<QListWidget>(list), &QListWidget::currentRowChanged, this, [this](int row) {
        // fillList clears the list and sets its row, which raises this signal too; filling_ keeps
        // that from changing the current line. Nothing needs storing on a change of line, since
        // every keystroke has been stored already.
        if (filling_ || row < 0 || row == currentLine_)
            return;
        currentLine_ = row;
        showLine();
    });

    // Checked before the first fillList and spaceTexts, because both read this button to choose
    // between time and bytes.
    control<QAbstractButton>(timeRadio)->setChecked(true);
    fillList();
    currentLine_ = 0;
    if (auto* l = control<QListWidget>(list); l->count() > 0)
        l->setCurrentRow(0);
    showLine();
    spaceTexts();
    // Only a warning here: the dialog still opens so that samples can be disabled. start() makes
    // the same test again and refuses to run.
    if (const std::int32_t missing = missingBytes(); missing > 0)
        userInterface().showBox(
            {"Warning", format("Warning: Memory is full, you have to disable %ld Bytes !!", static_cast<long>(missing)),
             BoxIcon::hand, BoxButtons::ok, false});
}

AssignEventDialog::~AssignEventDialog()
{
    if (state_ == State::running)
        setSamplerStopRequest(true);
}

KeySample* AssignEventDialog::current()
{
    if (!set_ || currentLine_ < 0 || currentLine_ >= static_cast<int>(listMap_.size()))
        return nullptr;
    return &slotOf(*set_, listMap_[static_cast<std::size_t>(currentLine_)]);
}

QStringList AssignEventDialog::lines() const
{
    QStringList out;
    const auto* l = control<QListWidget>(list);
    for (int i = 0; l && i < l->count(); ++i)
        out << l->item(i)->text();
    return out;
}

// Rebuilds the list and listMap_ together; the two must keep the same order and length, or
// current() edits the wrong sample. It clears filling_ at its end whatever it was before, so it
// must not be called from inside another filling section.
void AssignEventDialog::fillList()
{
    auto* l = control<QListWidget>(list);
    filling_ = true;
    l->clear();
    listMap_.clear();
    const bool time = control<QAbstractButton>(timeRadio)->isChecked();
    const std::int32_t rate = set_->sampleinfo.rate > 0 ? set_->sampleinfo.rate : 48000;
    for (int i = 0; i < set_->count; ++i) {
        const KeySample& ks = slotOf(*set_, i);
        if (ks.free)
            continue;
        const std::string name = ks.keyname.value_or("");
        const char key = ks.key > 0 && ks.key < 256 ? static_cast<char>(ks.key) : ' ';
        const std::int32_t frames = ks.endloc - ks.startloc;
        std::string line;
        if (time) {
            // At 48000 frames a second, 3000000 frames are 1 minute with 120000 left, which is 2
            // seconds with 24000 left, which is 500 ms.
            const int minutes = frames / (rate * 60);
            const int seconds = (frames % (rate * 60)) / rate;
            const int ms = static_cast<int>(static_cast<std::int64_t>(frames % rate) * 1000 / rate);
            line = format("%-10s  %-2d:%-2d:%-3d  '%c' %-3s %-3s", name.c_str(), minutes, seconds, ms, key,
                          keyName(ks.midikey).c_str(), ks.ignore ? "DIS" : "");
        } else {
            line = format("%-10s    %-7ld    '%c' %-3s", name.c_str(),
                          static_cast<long>(frames) * set_->bytesPerFrame(), key, keyName(ks.midikey).c_str());
        }
        l->addItem(QString::fromStdString(line));
        listMap_.push_back(i);
    }
    if (currentLine_ >= l->count())
        currentLine_ = std::max(0, l->count() - 1);
    if (l->count() > 0)
        l->setCurrentRow(currentLine_);
    filling_ = false;
}

// The name and the Disabled box are not among these, so a disabled sample can still be renamed and
// switched on again.
void AssignEventDialog::enableLine(bool enabled)
{
    for (int id : {int(pcKeyEdit), int(pcKeyDown), int(pcKeyUp), int(midiKeyField), int(midiKeyDown), int(midiKeyUp),
                   int(volumeDown), int(volumeUp), int(volumeValue), int(monoRadio), int(polyRadio)})
        if (QWidget* w = control(id))
            w->setEnabled(enabled);
}

void AssignEventDialog::showLine()
{
    KeySample* ks = current();
    if (!ks)
        return;
    filling_ = true;
    control<QLineEdit>(nameEdit)->setText(QString::fromStdString(ks->keyname.value_or("")));
    control<QLineEdit>(pcKeyEdit)->setText(ks->key > 0 ? QString(QChar(ks->key)) : QString());
    control<QLineEdit>(midiKeyField)->setText(QString::fromStdString(keyName(ks->midikey)));
    // A volume of 0 to 127 is shown as a step from 1 to 8: 100 / 16 + 1 gives 7.
    control<QLabel>(volumeValue)->setText(QString::number(ks->volume / 16 + 1));
    control<QAbstractButton>(disabledBox)->setChecked(ks->ignore);
    control<QAbstractButton>(ks->startstop ? monoRadio : polyRadio)->setChecked(true);
    // The MIDI channel is shared by the whole set, not kept per sample: 0 to 15 stand for the
    // shown 1 to 16, and 16 or more means all channels. In that case the field keeps its old text,
    // which switchAllChannels reads when the box is cleared.
    const bool all = midiChannel() >= 16;
    control<QAbstractButton>(allChannels)->setChecked(all);
    for (int id : {int(channelField), int(channelDown), int(channelUp)})
        control(id)->setEnabled(!all);
    if (!all)
        control<QLineEdit>(channelField)->setText(QString::number(midiChannel() + 1));
    enableLine(!ks->ignore);
    filling_ = false;
}

// Takes the text fields into the current sample and the shared channel. Volume, mode and the
// Disabled flag are not read here, as their own commands write them directly.
void AssignEventDialog::storeEdits()
{
    KeySample* ks = current();
    if (!ks)
        return;
    ks->keyname = control<QLineEdit>(nameEdit)->text().left(254).toStdString();
    const QString pc = control<QLineEdit>(pcKeyEdit)->text();
    // Stored in upper case because SamplerKeys delivers letters that way: a typed "a" becomes 65,
    // the code its key sends. An empty field means no key.
    ks->key = pc.isEmpty() ? 0 : static_cast<std::int16_t>(pc.at(0).toUpper().unicode() & 0xff);
    ks->midikey = static_cast<std::int16_t>(keyFromText(control<QLineEdit>(midiKeyField)->text()));
    // With all channels on, the number in the field must not be stored, or it would replace the 16
    // that stands for all. Otherwise "20" is held to 16 and stored as 15, and text that is no
    // number leaves the channel as it was.
    if (!control<QAbstractButton>(allChannels)->isChecked()) {
        bool number = false;
        const int channel = control<QLineEdit>(channelField)->text().trimmed().toInt(&number);
        if (number)
            midiChannel() = static_cast<std::int16_t>(std::clamp(channel, 1, 16) - 1);
    }
}

// Counts in frames, over the samples that are neither free nor disabled. The free part goes below
// zero when they need more than the playback memory holds, and missingBytes relies on that sign.
AssignEventDialog::Space AssignEventDialog::space() const
{
    Space space;
    for (int i = 0; i < set_->count; ++i) {
        const KeySample& ks = slotOf(*set_, i);
        if (!ks.free && !ks.ignore)
            space.active += ks.endloc - ks.startloc;
    }
    space.free = startUpState().ramPlaybackBytes / set_->bytesPerFrame() - space.active;
    return space;
}

std::int32_t AssignEventDialog::missingBytes()
{
    const std::int64_t free = space().free;
    // With room for 250000 frames, 300000 active ones and 4 bytes a frame, free is -50000 and
    // 200000 bytes are missing.
    return free < 0 ? static_cast<std::int32_t>(-free * set_->bytesPerFrame()) : 0;
}

void AssignEventDialog::spaceTexts()
{
    // The names bind by position, so they must follow the order of the members in Space.
    const auto [active, free] = space();
    const std::int32_t rate = set_->sampleinfo.rate > 0 ? set_->sampleinfo.rate : 48000;
    auto shown = [&](std::int64_t frames) {
        if (control<QAbstractButton>(timeRadio)->isChecked())
            return QString::fromStdString(format("%d:%d:%d", static_cast<int>(frames / (rate * 60)),
                                                 static_cast<int>((frames % (rate * 60)) / rate),
                                                 static_cast<int>((frames % rate) * 1000 / rate)));
        return QString::number(static_cast<long long>(frames * set_->bytesPerFrame()));
    };
    control<QLabel>(activeText)->setText(shown(active));
    control<QLabel>(freeText)->setText(shown(free));
}

void AssignEventDialog::stepPcKey(int id)
{
    KeySample* ks = current();
    if (!ks)
        return;
    // A sample without a key starts at 'A' whichever button was pressed; from there the steps stay
    // within 'A' to 'Z'.
    if (ks->key == 0)
        ks->key = 'A';
    else if (id == pcKeyDown && ks->key > 'A')
        --ks->key;
    else if (id == pcKeyUp && ks->key < 'Z')
        ++ks->key;
    refresh();
}

void AssignEventDialog::stepMidiKey(int id)
{
    KeySample* ks = current();
    if (!ks)
        return;
    // The steps stop at 1 and 127. A sample without a key (0) goes up to 1, but stepping down
    // never returns to 0; that takes an empty or unknown text in the field.
    if (id == midiKeyDown && ks->midikey > 1)
        --ks->midikey;
    else if (id == midiKeyUp && ks->midikey < 127)
        ++ks->midikey;
    refresh();
}

void AssignEventDialog::stepChannel(int id)
{
    storeEdits();
    if (id == channelDown && midiChannel() > 0)
        --midiChannel();
    else if (id == channelUp && midiChannel() < 15)
        ++midiChannel();
    refresh();
}

void AssignEventDialog::switchAllChannels()
{
    if (control<QAbstractButton>(allChannels)->isChecked()) {
        midiChannel() = 16;
    } else {
        // Channel 0 is the fallback for a field that holds no number. storeEdits then takes the
        // field if it can, so "5" gives 4; it does so only because the box is already unchecked by
        // now.
        midiChannel() = 0;
        storeEdits();
    }
    refresh();
}

void AssignEventDialog::stepVolume(int id)
{
    KeySample* ks = current();
    if (!ks)
        return;
    // Step v stands for a volume of (v - 1) * 16, so one down is (v - 2) * 16 and one up is v *
    // 16. From 100, which is step 7, down gives 80 and up gives 112, the highest value the buttons
    // reach.
    const int v = ks->volume / 16 + 1;
    if (id == volumeDown && v > 1)
        ks->volume = static_cast<std::int16_t>((v - 2) * 16);
    else if (id == volumeUp && v < 8)
        ks->volume = static_cast<std::int16_t>(v * 16);
    refresh();
}

void AssignEventDialog::switchDisabled()
{
    KeySample* ks = current();
    if (!ks)
        return;
    const bool ignore = control<QAbstractButton>(disabledBox)->isChecked();
    // Compared before the flag is overwritten, so that a reload is requested only when it really
    // changes.
    if (ignore != ks->ignore)
        requestKeySampleReload();
    ks->ignore = ignore;
    refresh();
    spaceTexts();
}

void AssignEventDialog::chooseMode(int id)
{
    if (KeySample* ks = current())
        ks->startstop = id == monoRadio;
    refresh();
}

void AssignEventDialog::deleteDisabled()
{
    showLine();
    deleteDisabledKeySamples(*set_);
    // With no sample left there is nothing to show, so the dialog closes as cancelled without
    // writing the file here. The base class's done is called directly, and the return keeps the
    // lines below from using the freed set.
    if (std::none_of(slotsBegin(*set_), slotsBegin(*set_) + set_->count, [](const KeySample& k) { return !k.free; })) {
        state_ = State::closedCancel;
        freeKeySampleSet(set_);
        TemplateDialog::done(QDialog::Rejected);
        return;
    }
    currentLine_ = 0;
    fillList();
    showLine();
    spaceTexts();
}

// OK and Cancel end here without a question, unlike Escape, which goes through mayClose. The set
// must be written before it is freed, and state_ records the end so that a later mayClose does not
// touch the set or ask again.
void AssignEventDialog::closeWith(bool save)
{
    if (state_ == State::running)
        return;
    if (save) {
        storeEdits();
        state_ = State::closedOk;
        writeKeySampleFile(keyPath_, *set_);
        freeKeySampleSet(set_);
        TemplateDialog::done(QDialog::Accepted);
        return;
    }
    freeKeySampleSet(set_);
    state_ = State::closedCancel;
    TemplateDialog::done(QDialog::Rejected);
}

void AssignEventDialog::refresh()
{
    fillList();
    showLine();
}

void AssignEventDialog::onCommand(int id)
{
    switch (id) {
    case 1: return; // Enter acts on the edit it is typed in, it does not close
    case 2:
        if (mayClose())
            TemplateDialog::done(QDialog::Rejected);
        return;
    case pcKeyDown:
    case pcKeyUp: stepPcKey(id); return;
    case midiKeyDown:
    case midiKeyUp: stepMidiKey(id); return;
    case channelDown:
    case channelUp: stepChannel(id); return;
    case allChannels: switchAllChannels(); return;
    case volumeDown:
    case volumeUp: stepVolume(id); return;
    case disabledBox: switchDisabled(); return;
    case monoRadio:
    case polyRadio: chooseMode(id); return;
    case timeRadio:
    case kbytesRadio:
        // Only the unit changes, so the list and the space texts are redrawn and the edit fields
        // are left alone.
        fillList();
        spaceTexts();
        return;
    case startButton: start(); return;
    case stopButton: stop(); return;
    case deleteButton: deleteDisabled(); return;
    case okButton: closeWith(true); return;
    case cancelButton: closeWith(false); return;
    case helpButton: openHelp(4, this); return;
    default: return;
    }
}

// Runs the sampler inside this call and returns when it has ended. STOP reaches stop() while the
// sampler runs; that sets the stop request and makes state_ idle, and runMidiSampler then returns
// to here.
void AssignEventDialog::start()
{
    spaceTexts();
    if (const std::int32_t missing = missingBytes(); missing > 0) {
        userInterface().showBox(
            {"Warning",
             format("Warning: Memory is empty, you have to disable %ld Bytes !!", static_cast<long>(missing)),
             BoxIcon::hand, BoxButtons::ok, false});
        return;
    }
    storeEdits();
    for (const ControlTemplate& row : assignEventTemplate().controls)
        if (row.id > 0 && control(row.id))
            control(row.id)->setEnabled(row.id == stopButton);
    // stop() leaves the request set, so it must be cleared before each run or the next one would
    // find it still standing.
    setSamplerStopRequest(false);
    state_ = State::running;
    setFocus();
    {
        // The block ends the key capture before the controls are given back, so that the edits
        // receive typing again.
        SamplerKeys keys;
        runMidiSampler(*set_);
    }
    if (state_ == State::running)
        stop(); // the sampler ended on its own (a failure, after its box)
}

// Every control but STOP is enabled first; showLine then disables again those that a disabled
// sample or the all-channels setting rules out, so it has to come last.
void AssignEventDialog::stop()
{
    for (const ControlTemplate& row : assignEventTemplate().controls)
        if (row.id > 0 && control(row.id))
            control(row.id)->setEnabled(row.id != stopButton);
    setSamplerStopRequest(true);
    state_ = State::idle;
    showLine();
}

// Decides whether the dialog may close, asking about changes if need be. The finished states are
// tested first because the set may be freed by then. Yes saves, No gives the changes up, and
// Cancel keeps the dialog open with its state unchanged.
bool AssignEventDialog::mayClose()
{
    if (state_ == State::closedOk || state_ == State::closedCancel || !set_)
        return true;
    if (state_ == State::running)
        return false;
    if (std::none_of(slotsBegin(*set_), slotsBegin(*set_) + set_->count, [](const KeySample& k) { return !k.free; }))
        return true;
    switch (userInterface().showBox({"", "Save Changes ?", BoxIcon::question, BoxButtons::yesNoCancel, false})) {
    case BoxAnswer::cancel: return false;
    case BoxAnswer::yes:
        storeEdits();
        writeKeySampleFile(keyPath_, *set_);
        state_ = State::closedOk;
        freeKeySampleSet(set_);
        return true;
    default: state_ = State::closedCancel; return true;
    }
}

void AssignEventDialog::reject()
{
    if (mayClose())
        TemplateDialog::done(QDialog::Rejected);
}

void AssignEventDialog::done(int result)
{
    if (state_ == State::running)
        return; // the sampler runs: only STOP ends it
    TemplateDialog::done(result);
}

// False means the key file could not be used and the dialog was never shown. True says only that
// it ran, whether it was ended with OK or cancelled.
bool runAssignEvent(QWidget* parent, const std::string& keyPath)
{
    AssignEventDialog dialog(keyPath, parent);
    if (!dialog.isReady())
        return false;
    dialog.exec();
    return true;
}

} // namespace kelvane
