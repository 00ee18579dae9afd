#pragma once
// Edit fields that learn a MIDI key or a MIDI channel from what is played:
// while one has the keyboard focus it polls the card's MIDI input every
// millisecond and shows the key name ("d#3") or the channel ("1" to "16") of
// the last note that arrived. Typing into it works as in any edit.
//
// Gaining the focus discards the MIDI input that nobody read yet: the
// program's read index of the MIDI-in ring moves up to the card's write
// index (the write index is the card's and is never written here). While
// no player, recorder or sampler holds the card, the field listens on all
// channels, restarting the MIDI input for that, and gives the input back to
// its channel when the focus leaves; a player's input is left as it is.

#include <QLineEdit>
#include <QTimer>

#include <cstdint>

namespace kelvane {

class TemplateDialog;

class MidiLearnField : public QLineEdit {
    Q_OBJECT
public:
    enum class Kind { key, channel };
    static constexpr int pollInterval = 1; // ms

    MidiLearnField(Kind kind, QWidget* parent = nullptr);
    ~MidiLearnField() override;

    Kind kind() const { return kind_; }
    // True while the poll runs (the field has the focus).
    bool isActive() const { return active_; }

signals:
    // A note replaced the text: the key (0..127) or the channel (0..15).
    void learned(int value);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void poll();
    void stop();

    Kind kind_;
    QTimer timer_;
    bool active_ = false;
    bool listeningOnAll_ = false;
    std::int16_t channelBefore_ = 0;
};

class MidiKeyField final : public MidiLearnField {
    Q_OBJECT
public:
    explicit MidiKeyField(QWidget* parent = nullptr) : MidiLearnField(Kind::key, parent) {}
};

class MidiChannelField final : public MidiLearnField {
    Q_OBJECT
public:
    explicit MidiChannelField(QWidget* parent = nullptr) : MidiLearnField(Kind::channel, parent) {}
};

// Puts a learn field in the place of the dialog's edit `id`, keeping its
// text, alignment, length limit and place; null when there is no such edit.
MidiLearnField* attachLearnField(TemplateDialog& dialog, int id, MidiLearnField::Kind kind);

} // namespace kelvane
