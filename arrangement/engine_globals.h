#pragma once
// State shared by the main window, the players, the recorders and the MIDI
// sampler. Start-up gives each its first value; the comments say who changes
// it later. Everything here is read and written on the user thread only.
//
// The MIDI song's settings, the hot keys (playhots, hotchan) and the song's
// path live in the SongSettings record (midi/song_settings.h).

#include <cstdint>

namespace kelvane {

// What the RAM playback block holds. 0 after start-up; -1 once the audio
// settings changed, so the next RAM playback mixes again. The MIDI sampler
// marks the block when it fills it with key sample data.
constexpr std::int16_t ramContentsNone = 0;
constexpr std::int16_t ramContentsStale = -1;
inline std::int16_t ramContentsState = ramContentsNone;

// The RAM area must be mixed again before it is played: set by the Arranger
// (opening an arrangement, removing, volume and margin changes), read and
// cleared by the RAM player.
inline std::int16_t remixNeeded = 0;

// A copy of the Arranger's locator in frames, for the other windows.
inline std::int32_t globalLocator = 0;

// When on, two placed samples of one track may overlap by 200 frames at each
// end. On after start-up; choosing a grid switches it off for the rest of the run.
inline std::int16_t overlapTolerance = 1;

// The playback memory asked for on the command line, a multiple of 32768;
// 0 when none was given. Set by the program's entry before start-up.
inline std::int32_t requestedMemory = 0;

// Engine state of the players, recorders and the MIDI sampler.
// keepPlaying: 1 while a player runs; STOP sets it to 0.
inline std::int16_t keepPlaying = 0;
// engineBusy: the card is taken by the sampler, a Cutter's loop play or a
// recording; the players then return at once.
inline std::int16_t engineBusy = 0;
// cardReady: set at the end of start-up; without it the players refuse.
inline std::int16_t cardReady = 0;

} // namespace kelvane
