#pragma once
// The MIDI sampler: plays the key samples of a set, several voices at a time,
// when their MIDI key or PC key is pressed.
//
// The card plays a ring of 6 blocks of 512 samples per channel (the first
// 6144 bytes of the two transfer buffers) over and over. The program clears
// each block once the card has left it and mixes every playing voice into the
// blocks ahead of the card, one block per voice and pass, so the voices run
// up to five blocks ahead of what is heard; a new voice starts in the block
// after the one playing. Levels follow the trigger's velocity by a right
// shift (7 - velocity / 16), and voices add with 16-bit wrap-around.
//
// When the card gets more than one block ahead of the clearing, the computer
// is too slow for the voices it mixes: the newest voice stops and the voice
// limit comes down to the voices left, so a slow machine settles at what it
// can mix.
//
// Threads: everything runs on the user thread, inside runMidiSampler, which
// keeps the windows alive by dispatching their messages. The card moves its
// transfer position on its own; the sampler only reads it and writes only
// the blocks the card is not playing. The stop request may also be set from a
// signal handler (it is a lock-free atomic).

#include "keys/key_sample.h"
#include "midi/midi_input.h"
#include "platform/instance.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace kelvane {

constexpr int samplerRingBlocks = 6;
constexpr int samplerBlockSamples = 512;
constexpr std::int32_t samplerBlockBytes = 1024;
constexpr std::int32_t samplerRingBytes = samplerRingBlocks * samplerBlockBytes;
constexpr int samplerVoiceEntries = 128;
constexpr int samplerStartVoiceLimit = 99;

constexpr std::int16_t voiceFree = 0;
constexpr std::int16_t voicePlaying = 2;

// One entry of midi_qs.
struct SamplerVoice {
    std::int16_t state = voiceFree;
    std::int16_t keynum = 0;
    std::int16_t velocity = 0;
    // Next frame to play and the end frame, in RAM frames of the set's copy.
    std::int32_t position = 0;
    std::int32_t end = 0;
    // The ring block it writes next (0..5); its samples go to block * 512.
    std::int32_t block = 0;
    // When it was started or restarted, counted in starts: the newest voice
    // is the one the underrun rule stops.
    std::uint64_t started = 0;
};

struct SamplerCounters {
    std::uint64_t passes = 0;
    std::uint64_t triggers = 0; // key events read
    std::uint64_t matched = 0;  // events that found a key sample
    std::uint64_t voicesStarted = 0;
    std::uint64_t restarts = 0;      // monophone key samples pressed again
    std::uint64_t dropped = 0;       // matched, but no voice free or an underrun in that pass
    std::uint64_t underrunStops = 0; // voices stopped because the card got ahead
};

// The sampler's voices and ring, driven one service pass at a time.
class MidiSampler {
public:
    // The two ring buffers (6 blocks each) the card plays.
    void attach(std::int16_t* leftRing, std::int16_t* rightRing);
    // hashtab, the voices and the counters cleared, the attenuation table
    // built, voice limit 99, the next block to clear 0.
    void reset();

    // One pass with the card playing block `cur`: clears the blocks the card
    // has left (the underrun rule on the way), starts or restarts a voice for
    // `trigger` (may be null) and mixes one block of each playing voice that
    // is not waiting. True when it did anything at all.
    bool servicePass(KeySampleSet& set, int cur, const KeyEvent* trigger);

    // The first slot in use, not disabled, that the event triggers: a MIDI
    // key matches `midikey`, a PC key `key`; 0 in either means none.
    static KeySample* match(KeySampleSet& set, const KeyEvent& event);

    int voicesInUse() const { return voicesInUse_; }
    int activeVoices() const { return activeVoices_; }
    int voiceLimit() const { return voiceLimit_; }
    int nextBlock() const { return nextBlock_; }
    bool underrun() const { return underrun_; }
    const SamplerVoice& voice(int entry) const { return midi_qs[entry]; }
    std::int16_t playing(int keynum) const { return hashtab[keynum - 1]; }
    std::int16_t attenuation(int velocity) const { return attenuation_[velocity]; }
    const SamplerCounters& counters() const { return counters_; }

private:
    bool clearBehind(int cur);
    void stopNewestForUnderrun();
    bool trigger(KeySampleSet& set, const KeyEvent& event, int cur);
    void startVoice(SamplerVoice& v, KeySample& ks, int cur);
    bool mixVoices(const KeySampleSet& set);
    void stopVoice(SamplerVoice& v);
    int countActive() const;

    std::int16_t* left_ = nullptr;
    std::int16_t* right_ = nullptr;
    SamplerVoice midi_qs[samplerVoiceEntries];
    std::int16_t hashtab[keySampleSlots] = {};
    std::int16_t attenuation_[128] = {};
    int voicesInUse_ = 0;
    int activeVoices_ = 0;
    int voiceLimit_ = samplerStartVoiceLimit;
    int nextBlock_ = 0;
    bool underrun_ = false;
    std::uint64_t starts_ = 0;
    SamplerCounters counters_;
};

// What the sampler remembers for the whole run (instance<SamplerState>();
// tests make a fresh one with FreshInstance<SamplerState>).
struct SamplerState {
    // The voices and ring runMidiSampler drives.
    MidiSampler sampler;
    // Set by STOP, cleared by START. Lock-free, so that a signal handler may
    // set it too (once the record exists: instance<SamplerState>() is then a
    // plain load).
    std::atomic<bool> stopRequest{false};
    // While runMidiSampler runs (it refuses to run twice).
    bool running = false;
};

// The program's sampler (what runMidiSampler drives; tests look into it).
MidiSampler& midiSampler();

struct SamplerOptions {
    // The arrangement's rate (mtfreq): the card's clock returns to it after a
    // set of another rate has played. 0: the rate of the program's current
    // arrangement.
    std::int32_t arrangementRate = 0;
    // Asked after every pass; false ends the run as STOP does. The windows
    // leave it empty; kelvane-tool and tests end the run with it.
    std::function<bool()> keepRunning;
};

// Runs the sampler on `set` until the stop request is set (or keepRunning
// says so). 0 when it ran, -1 when a step failed (after its box), -12 when
// the sampler was running already or a key is used twice.
int runMidiSampler(KeySampleSet& set, const SamplerOptions& options = {});

// True when no PC key and no MIDI key is used twice among the enabled key
// samples (and every MIDI key is 0..127); otherwise false after a box.
bool checkKeyConflicts(const KeySampleSet& set);

// The stop request: set by STOP, cleared by START.
void setSamplerStopRequest(bool stop);
bool samplerStopRequested();
bool midiSamplerRunning();

} // namespace kelvane
