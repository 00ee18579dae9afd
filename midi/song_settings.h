#pragma once
// The MIDI song that plays along with an arrangement, the metronome and the
// MIDI hot keys: one record, kept in the arrangement's ".globals" section
// (its first twelve fields) and edited by the MIDI information dialog.

#include <cstdint>
#include <string>

namespace kelvane {

// A loaded standard MIDI file; defined by the MIDI song reader.
struct MidiSong;

struct SongSettings {
    // Path of the standard MIDI file that plays along (up to 99 characters); empty when none.
    std::string midisong;
    std::int16_t playsong = 0;
    // Metronome: 0 off, 1 MIDI notes, 2 PC speaker.
    std::int16_t playmetro = 0;
    std::uint8_t metrochan = 0; // 0 to 15
    // Program number, note and velocity of the first beat of a bar ...
    std::uint8_t maininstr = 0;
    std::uint8_t mainnote = 72;
    std::uint8_t mainvol = 100;
    // ... and of the other beats.
    std::uint8_t subinstr = 0;
    std::uint8_t subnote = 60;
    std::uint8_t subvol = 100;
    // 1: the MIDI hot keys that preload and start placed samples are active.
    std::int16_t playhots = 0;
    // MIDI channel of the hot keys, 1 to 16.
    std::int16_t hotchan = 1;
    // Beats per bar and the beat unit as a power of two (2 = quarter notes).
    std::int16_t beatsPerBar = 4;
    std::int16_t beatUnit = 2;
    std::int32_t tempo = 120; // beats per minute
    // 1 for every MIDI channel on which the loaded song has a note-on.
    std::int16_t channelFlags[16] = {};
    // The loaded song, or none; owned by this record.
    MidiSong* song = nullptr;
};

// The program's one record, used on the user thread.
SongSettings& songSettings();

// The values program start-up gives the record (the song itself is not touched).
void setSongStartValues(SongSettings& s);

// Releases the loaded song, if any.
void freeMidiSong(SongSettings& s);

} // namespace kelvane
