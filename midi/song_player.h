#pragma once
// The MIDI song and the metronome while audio plays: the players start the
// output at their start position and call fillMidiOutput from their playback
// loops; the card sends what the stream holds when its own clock, which runs
// with the frames the transfer plays, reaches each time mark.
//
// The stream in the card's MIDI-out ring (5120 bytes, the program keeps the
// write index, the card the read index):
//   t1 t2           time mark: frame t of the output clock, t1 = (t / 512) & 0x7F,
//                   t2 = (t / 2) & 0xFF
//   0x80 + n, ...   a MIDI message of n bytes, due at the last time mark
//   0xF8 / 0xF9     speaker click on / off, first beat of a bar
//   0xFA / 0xFB     speaker click on / off, other beat
//   16 x 0x80       the end of the song (only without a metronome)
// A stream starts with the mark 0 0. Every MIDI byte takes 16 frames on the
// line, so the output clock moves on by 16 x (n + 1) after a song event of n
// data bytes, by 96 after a metronome note-on and by 64 after its note-off.
// Marks are at most 28672 frames apart, so the card can unwrap their 16 bits.
//
// fillMidiOutput writes only while fewer than 3000 bytes wait and never fills
// the ring beyond 5000 bytes; tick-to-frame conversion happens once per start.
// A song event too long for one message of the stream (more than 118 data
// bytes, a long system-exclusive block) is not sent.
//
// Everything here runs on the user thread; the card reads the ring on its own.

#include "midi/song_settings.h"

#include <cstdint>

namespace kelvane {

// Rate indexes of startMidiOutput.
constexpr int midiRate32000 = 0;
constexpr int midiRate44100 = 1;
constexpr int midiRate48000 = 2;
// The rate index of a sample rate (48 kHz for anything else).
int midiRateIndexOf(std::int32_t rate);

// The most data bytes one song event may have to be sent.
constexpr std::uint32_t maxStreamedDataBytes = 118;

// Starts the song (when `playsong` is set and a song is loaded) and the
// metronome (when `playmetro` is set: 1 MIDI notes, any other value the PC
// speaker) at `startFrame`, with the settings' meter and tempo. `channel` is
// the MIDI input channel word for VORTAN_MIDI_INIT (`hotchan` - 1). Sets the
// song events' frame times, resets the ring, writes the first part of the
// stream and returns the result of VORTAN_MIDI_INIT.
//
// A tempo of 0, or one so fast that a beat is shorter than a microsecond,
// plays at 120; a meter of fewer than 1 beat or a beat unit outside whole to
// 1/64 notes counts as 4 quarter notes.
std::int16_t startMidiOutput(std::int32_t startFrame, int rateIndex, SongSettings& settings, std::int16_t channel);

// Keeps the ring filled; returns at once when there is nothing to send.
void fillMidiOutput(SongSettings& settings);

// Where the output stands, for the players' end checks and for tests.
struct MidiOutputProgress {
    bool running = false;     // startMidiOutput ran
    bool songPending = false; // song events are left to write
    bool metronome = false;
    bool endWritten = false; // the 16 x 0x80 end is in the stream
    std::int64_t clock = 0;  // the output clock (frames)
    std::int64_t eventsWritten = 0;
    std::int64_t lastEventFrame = -1; // the frame of the last song event of this start, or -1
};
MidiOutputProgress midiOutputProgress();

} // namespace kelvane
