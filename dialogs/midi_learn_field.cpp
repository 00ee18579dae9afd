/*
 * Turns an edit field into a listener for played notes while it has the focus. Gaining the focus
 * makes sure of the MIDI input and starts a timer; each tick reads at most one event, shows it as
 * text and emits learned(). stop(), reached by losing the focus and from the destructor, ends the
 * timer and puts back the channel that focusInEvent() remembered.
 */
#include "dialogs/midi_learn_field.h"

#include "arrangement/engine_globals.h"
#include "driver/vortan.h"
#include "midi/midi_input.h"
#include "platform/qt/dialog_template.h"

namespace kelvane {
namespace {

// Single channels are 0 to 15, so 16 lies just past them.
constexpr std::int16_t allChannels = 16;

} // namespace

MidiLearnField::MidiLearnField(Kind kind, QWidget* parent) : QLineEdit(parent), kind_(kind)
{
    timer_.setInterval(pollInterval);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &MidiLearnField::poll);
}

MidiLearnField::~MidiLearnField() { stop(); }

void MidiLearnField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    if (active_)
        return;
    // A learn field hears every channel, unless a player has the input.
    if (!engineState().keepPlaying && !engineState().engineBusy) {
        channelBefore_ = midiChannel();
        listeningOnAll_ = true;
        if (midiChannel() != allChannels) {
            // The input is closed before the channel changes; ensureMidiInput() below opens it
            // again.
            VORTAN_MIDI_EXIT();
            midiChannel() = allChannels;
        }
    }
    // A refusal is shown once, here; the field then stays a plain edit.
    if (!ensureMidiInput())
        return;
    if (DriverInfo* info = VORTAN_GET_INFO())
        info->midiInRead.store(info->midiInWrite.load(std::memory_order_acquire), std::memory_order_release);
    timer_.start();
    active_ = timer_.isActive();
}

void MidiLearnField::focusOutEvent(QFocusEvent* event)
{
    stop();
    QLineEdit::focusOutEvent(event);
}

void MidiLearnField::stop()
{
    active_ = false;
    timer_.stop();
    if (listeningOnAll_) {
        // Cleared first, so a second stop(), such as the destructor's after a lost focus, leaves
        // the channel alone.
        listeningOnAll_ = false;
        if (channelBefore_ != allChannels) {
            VORTAN_MIDI_EXIT();
            midiChannel() = channelBefore_;
            if (!engineState().keepPlaying && !engineState().engineBusy)
                ensureMidiInput();
        }
    }
}

void MidiLearnField::poll()
{
    if (listeningOnAll_)
        midiChannel() = allChannels;
    if (!ensureMidiInput()) {
        // The card refused MIDI input and said so once; no box every millisecond.
        active_ = false;
        timer_.stop();
        return;
    }
    KeyEvent event;
    if (!readMidiEvent(event, true))
        return;
    if (kind_ == Kind::key) {
        setText(QString::fromStdString(midiKeyName(event.midiKey)));
        emit learned(event.midiKey);
    } else {
        // Shown from 1 but emitted from 0: channel 9 reads "10" while learned() carries 9.
        setText(QString::number(event.channel + 1));
        emit learned(event.channel);
    }
}

MidiLearnField* attachLearnField(TemplateDialog& dialog, int id, MidiLearnField::Kind kind)
{
    auto* edit = dialog.control<QLineEdit>(id);
    if (!edit)
        return nullptr;
    // The two branches have different pointer types, so one is cast to the common base.
    MidiLearnField* field =
        kind == MidiLearnField::Kind::key ? static_cast<MidiLearnField*>(new MidiKeyField) : new MidiChannelField;
    field->setText(edit->text());
    field->setAlignment(edit->alignment());
    field->setMaxLength(edit->maxLength());
    field->setFrame(edit->hasFrame());
    field->setTextMargins(edit->textMargins());
    field->setFont(edit->font());
    dialog.attach(id, field);
    return field;
}

} // namespace kelvane
