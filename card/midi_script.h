#pragma once
// The file card's MIDI input script, DIR/midi-in.txt: what a keyboard on the
// card's MIDI input plays, one timed message a line (format in card/README.md).

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane {

struct MidiScriptEvent {
    std::uint64_t frame = 0;         // card clock: frames since the file card was chosen
    std::vector<std::uint8_t> bytes; // raw MIDI bytes, as they arrive on the port
};

// Parses the script text; false with "NAME:LINE: what is wrong" in `error`.
// Events come back ordered by frame (lines of the same frame in file order).
bool parseMidiScript(const std::string& text, const std::string& name, std::vector<MidiScriptEvent>& events,
                     std::string* error);

// A standard MIDI file as the keyboard's playing (DIR/in.mid): every channel
// message of the song at its frame, ticks turned into frames at `rate` with
// the song's tempo. False with a message in `error` when it is no standard
// MIDI file.
bool readMidiFileInput(const std::string& path, int rate, std::vector<MidiScriptEvent>& events, std::string* error);

} // namespace kelvane
