/*
 * Turns bytes from the card's MIDI-in ring, or key presses from the keyboard queue in use, into
 * KeyEvent triggers, and names MIDI keys. Both readers go through readMidiPair, which takes at
 * most one pair per call and gathers data bytes in the shared MidiReaderState until a status byte
 * ends the trigger. A false result can therefore mean a trigger that is half read, and the caller
 * has to poll again to get it. The readers do not start the card's input; ensureMidiInput does.
 */
#include "midi/midi_input.h"

#include "driver/vortan.h"
#include "platform/instance.h"
#include "script/message_boxes.h"

#include <cstdio>

namespace kelvane {
namespace {

// One entry per semitone from c upwards, with "h" for the last; both tables are read at the same
// index. Key 63 gives index 3, so "d" with "#", and octave 5 gives the character "3": "d#3".
constexpr char keyLetters[] = "ccddeffggaah";
constexpr char keySharps[] = "-#-#--#-#-#-";

// Octave characters: twelve "a", twelve "b", then twelve each of "0" to "7"
// and eight "8".
char octaveCharacter(int key)
{
    int octave = key / 12;
    if (octave == 0)
        return 'a';
    if (octave == 1)
        return 'b';
    return static_cast<char>('0' + octave - 2);
}

// Step 1 of both readers: handles at most one value/mark pair of the MIDI-in
// ring. True when it was a status byte, which completes a trigger.
bool readMidiPair(DriverInfo& info, KeyEvent& event)
{
    MidiReaderState& reader = midiReaderState();
    std::uint16_t read = info.midiInRead.load(std::memory_order_relaxed);
    // Acquire: the bytes up to the write index are complete.
    std::uint16_t write = info.midiInWrite.load(std::memory_order_acquire);
    if (read == write)
        return false;
    std::uint8_t value = info.midiIn[read];
    read = static_cast<std::uint16_t>((read + 1) % midiRingSize);
    std::uint8_t mark = info.midiIn[read];
    read = static_cast<std::uint16_t>((read + 1) % midiRingSize);
    // Release: the card may reuse the bytes before the read index.
    info.midiInRead.store(read, std::memory_order_release);
    // The pair is already consumed here, so one with a nonzero mark is dropped without touching
    // the remembered data bytes.
    if (mark != 0)
        return false;
    if ((value & 0x80) == 0) {
        // Velocity 100 and then key 60 leave 100 in secondLastData and 60 in lastData, so a
        // following 0x91 gives key 60 on channel 1. The older byte must move first or it is lost.
        reader.secondLastData = reader.lastData;
        reader.lastData = value;
        return false;
    }
    event.midiKey = reader.lastData;
    event.velocity = reader.velocityFlag == 1 ? reader.secondLastData : -1;
    event.channel = value & 15;
    event.pcKey = -1;
    event.valid = true;
    return true;
}

} // namespace

std::optional<KeyboardMessage> BufferedKeyboardQueue::removeNextKeyboardMessage()
{
    if (messages_.empty())
        return std::nullopt;
    KeyboardMessage m = messages_.front();
    messages_.pop_front();
    return m;
}

KeyboardQueue& keyboardQueue()
{
    MidiInputState& input = instance<MidiInputState>();
    return input.installedQueue ? *input.installedQueue : input.defaultQueue;
}

// The bare pointer is used on later keyboardQueue calls, so the queue must live until another one,
// or nullptr, is installed.
void installKeyboardQueue(KeyboardQueue* queue) { instance<MidiInputState>().installedQueue = queue; }

MidiReaderState& midiReaderState() { return instance<MidiInputState>().reader; }

std::int16_t& midiChannel() { return instance<MidiInputState>().channel; }

bool ensureMidiInput()
{
    DriverInfo* info = VORTAN_GET_INFO();
    if (!info)
        return false;
    if (info->midiRunCount.load(std::memory_order_acquire) < info->midiRunLimit.load(std::memory_order_acquire))
        return true;
    info->midiRunLimit.store(0, std::memory_order_release);
    info->midiRunCount.store(0, std::memory_order_release);
    info->midiMode.store(255, std::memory_order_release);
    std::int16_t result = VORTAN_MIDI_INIT(0, midiChannel(), 3, 1, 254);
    if (result < 0) {
        char text[96];
        std::snprintf(text, sizeof text, "MIDI-Sampler internal error: vortan_midi_init returned error %d\n", result);
        showError(text);
        return false;
    }
    return true;
}

bool readKeyEvent(KeyEvent& event)
{
    if (DriverInfo* info = VORTAN_GET_INFO(); info && readMidiPair(*info, event))
        return true;
    std::optional<KeyboardMessage> message = keyboardQueue().removeNextKeyboardMessage();
    // A false result does not prove the queue empty: a key release, for example, has been taken
    // out and dropped.
    if (!message || message->kind != KeyboardMessage::Kind::keyDown)
        return false;
    event.pcKey = message->virtualKey;
    event.midiKey = -1;
    event.channel = 0;
    event.velocity = -1;
    event.valid = true;
    return true;
}

bool readMidiEvent(KeyEvent& event, bool consume)
{
    midiReaderState().activeWindow = keyboardQueue().activeWindow();
    DriverInfo* info = VORTAN_GET_INFO();
    if (!info || !readMidiPair(*info, event))
        return false;
    if (!consume) {
        // Back over the trigger's three pairs, so the next reader gets it again.
        std::uint16_t read = info->midiInRead.load(std::memory_order_relaxed);
        // Adding the ring size first keeps the sum from going negative: with 5120 bytes, index 4
        // goes back to 5118.
        read = static_cast<std::uint16_t>((read + midiRingSize - 6) % midiRingSize);
        info->midiInRead.store(read, std::memory_order_release);
    }
    return true;
}

std::string midiKeyName(int key)
{
    if (key < 0 || key > 127)
        return {};
    std::string name(1, keyLetters[key % 12]);
    if (keySharps[key % 12] == '#')
        name += '#';
    name += octaveCharacter(key);
    return name;
}

} // namespace kelvane
