#pragma once
// The MIDI song: a standard MIDI file (format 0, 1 or 2) read into one list of
// events in play order.
//
// Every track is read into its own list (running status, system-exclusive
// and meta events), then the tracks are merged by tick; on equal ticks the
// event of the lower track comes first. Meta events are not kept: the last
// tempo and time signature of the file become the song settings' tempo and
// meter. Tracks beyond the 64th are not kept.
//
// There is one song at a time: its events live in one store that every
// SongSettings record pointing at it shares, so a copy of the settings (the
// MIDI information dialog's) sees a song loaded through the other at once,
// and a released song leaves the copies with an empty song, never a dangling
// one.
//
// Reading is tolerant where files in the wild are sloppy and strict where a
// value would be used as a divisor:
// - a track whose length runs past the end of the file ends at the end of the
//   file; an event cut off by the end of its track or of the file is dropped;
// - a data byte with no running status to repeat ends its track there;
// - variable-length numbers are at most 4 bytes long;
// - a tempo of 0 and a time signature with 0 beats or a beat unit beyond 1/64
//   are ignored;
// - a division of 0, or a time-code division that is not 24, 25, 29.97 or 30
//   frames per second with at least one tick per frame, makes the file no
//   standard MIDI file.
//
// All of this runs on the user thread.

#include "midi/song_settings.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelvane {

// Results of loadMidiSong.
constexpr int midiSongLoaded = 0;
constexpr int midiSongCannotOpen = 1;
constexpr int midiSongNotStandard = 2;

// The texts the callers show for results 1 and 2.
extern const char* const midiSongMissingText;     // "Can't find selected midisong !"
extern const char* const midiSongNotStandardText; // "Selected midisong is no standard midifile !"

constexpr int maxMidiTracks = 64;

constexpr std::uint32_t inlineEventBytes = 3;

struct SongEvent {
    std::uint32_t tick = 0;   // absolute within its track
    std::int32_t frame = 0;   // relative to the playback start; set by startMidiOutput
    std::uint32_t length = 0; // data bytes (the status byte not counted)
    // Where the data bytes start in MidiSong::bytes, for events of more than
    // 3 data bytes; shorter ones keep theirs in `small`.
    std::uint32_t offset = 0;
    std::uint8_t status = 0;
    std::uint8_t small[inlineEventBytes] = {};
};

struct MidiSong {
    // From the MThd chunk.
    std::uint16_t format = 0;
    std::uint16_t trackCount = 0;
    // Ticks per quarter note, or with the top bit set a time code: the high
    // byte is minus the frames per second (-24, -25, -29 for 29.97, -30), the
    // low byte the ticks per frame.
    std::uint16_t division = 0;
    // In play order.
    std::vector<SongEvent> events;
    // The data bytes of the events longer than 3 data bytes.
    std::vector<std::uint8_t> bytes;

    std::span<const std::uint8_t> dataOf(const SongEvent& event) const
    {
        if (event.length <= inlineEventBytes)
            return {event.small, event.length};
        return {bytes.data() + event.offset, event.length};
    }
    bool hasTimeCode() const { return (division & 0x8000) != 0; }
    // Microseconds per tick for a quarter note of `quarterMicroseconds`
    // (a time-code division does not depend on it).
    double microsecondsPerTick(double quarterMicroseconds) const;
};

// Reads the standard MIDI file at `path` into the one song store and points
// `settings.song` at it: 0 loaded, 1 the file cannot be opened, 2 not a
// standard MIDI file (no song then). It sets the channel flags, the meter (4
// beats of quarter notes unless the file says otherwise) and the tempo (120
// unless the file says otherwise) and, on success, `playsong` to 1. The
// previous song's events are released first. Shows nothing: the callers
// show the texts above.
int loadMidiSong(const std::string& path, SongSettings& settings);

// The same on bytes in memory (result 1 is then not possible).
int readMidiSong(const std::uint8_t* data, std::size_t size, SongSettings& settings);

// Releases the song store's events; the song is then empty. freeMidiSong
// (midi/song_settings.h) calls this and forgets the song.
void releaseMidiSongEvents();

// Reads a standard MIDI file from memory into `song`, a song of its own (not
// the program's loaded song); tempo, meter and channel flags go to `facts`.
// The same results as readMidiSong.
int parseMidiFile(const std::uint8_t* data, std::size_t size, MidiSong& song, SongSettings& facts);

} // namespace kelvane
