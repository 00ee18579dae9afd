#pragma once
// MIDI input through the card, the PC keyboard as a second source of key
// triggers, and the names of MIDI keys.
//
// The card writes every note-on into the MIDI-in ring of DriverInfo as
// value/mark pairs: (velocity, 0), (key, 0), (status, 0). A status byte
// completes a trigger whose key and velocity are the last two data bytes
// received before it, whatever kind of status it is.
//
// Threads: the card writes the ring and its write index; the program owns the
// read index. All readers run on the user thread, one at a time.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace kelvane {

// One trigger from a MIDI note or a PC key press.
struct KeyEvent {
    int pcKey = -1;    // virtual key code, or -1
    int channel = 0;   // 0..15
    int midiKey = -1;  // or -1
    int velocity = -1; // or -1 when none
    bool valid = false;
};

// A message of the window system's keyboard queue.
struct KeyboardMessage {
    enum class Kind { keyDown, keyUp, character };
    Kind kind = Kind::keyDown;
    int virtualKey = 0;
};

// Where PC key presses come from: the windows queue them (an event filter),
// tests script them.
class KeyboardQueue {
public:
    virtual ~KeyboardQueue() = default;
    // Removes and returns the next keyboard message; nothing when none is queued.
    virtual std::optional<KeyboardMessage> removeNextKeyboardMessage() = 0;
    // An opaque id of the window that is active now (0 when none).
    virtual std::uintptr_t activeWindow() const { return 0; }
};

// A queue filled by push(); the default queue is one of these, empty.
class BufferedKeyboardQueue : public KeyboardQueue {
public:
    void push(KeyboardMessage message) { messages_.push_back(message); }
    void pushKeyDown(int virtualKey) { push({KeyboardMessage::Kind::keyDown, virtualKey}); }
    std::optional<KeyboardMessage> removeNextKeyboardMessage() override;
    std::uintptr_t activeWindow() const override { return active; }
    std::size_t size() const { return messages_.size(); }
    std::uintptr_t active = 0;

private:
    std::deque<KeyboardMessage> messages_;
};

KeyboardQueue& keyboardQueue();
// Installs `queue` (not owned); nullptr goes back to the default one.
void installKeyboardQueue(KeyboardQueue* queue);

// What the reader remembers between calls.
struct MidiReaderState {
    std::uint8_t lastData = 0;
    std::uint8_t secondLastData = 0;
    // Report velocities: 0 at program start; the MIDI sampler's reset sets it
    // to 1 and nothing clears it.
    std::int16_t velocityFlag = 0;
    // The window active at the last readMidiEvent: the owner of the sampler's
    // later question boxes.
    std::uintptr_t activeWindow = 0;
};
MidiReaderState& midiReaderState();

// MIDI input's record: the keyboard queue in use (the default one unless one
// is installed), the reader's memory and the input channel.
struct MidiInputState {
    BufferedKeyboardQueue defaultQueue;
    KeyboardQueue* installedQueue = nullptr; // nullptr: the default queue
    MidiReaderState reader;
    // The input channel word handed to VORTAN_MIDI_INIT: 0..15 for one
    // channel, 16 for all. 0 at start-up.
    std::int16_t channel = 0;
};

// The input channel word (MidiInputState::channel).
std::int16_t& midiChannel();

// True when MIDI input runs (started now if it did not). A start the card
// refuses is shown with showError and gives false.
bool ensureMidiInput();

// One trigger: first from the MIDI-in ring, where each call handles at most
// one value/mark pair; when that gives none, from the next keyboard message
// (a key press; other keyboard messages are dropped).
bool readKeyEvent(KeyEvent& event);

// One trigger from the MIDI-in ring only (at most one pair per call). With
// `consume` false a trigger found is left in the ring for the next reader.
bool readMidiEvent(KeyEvent& event, bool consume);

// The key's name: its letter, a "#" for a black key, then its octave
// character ("d3", "d#3", "g8"; keys 0..11 end in "a"). Empty outside 0..127.
std::string midiKeyName(int key);

} // namespace kelvane
