#pragma once
// Key samples: short samples that the MIDI sampler plays when their MIDI key
// or PC key is pressed.
//
// The key samples of one set share one sample data file (.MKM) in which their
// data lie one after the other, in whole runs of 8192 frames (stereo: a run of
// 16384 bytes of the left channel, then one of the right). The key sample file
// (.key) describes that data file and, for each key sample, where its data
// start and end and which keys trigger it.
//
// Key sample i owns the frames from its `startloc` up to the `startloc` of the
// next slot in use (the last one: up to the end of the data); it plays the
// frames from `startloc` to `endloc`. The reader keeps every value it accepts
// inside those rules, so that nothing later indexes outside the data, the
// 128-entry key table or the attenuation table.
//
// Before the sampler runs, load_keysam_data copies the enabled key samples
// into the RAM playback block (channel by channel, back to back). Where each
// one landed is kept in fields of their own (ramStart, ramEnd, ramFrames): the
// set's sizes stay those of the data file, so a later save or compaction sees
// the file as it is.
//
// Everything here runs on the user thread.

#include "platform/instance.h"
#include "script/cutter_file.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kelvane {

constexpr int keySampleSlots = 128;
// Key sample data are appended in runs of this many frames.
constexpr std::int32_t keySampleRunFrames = 8192;
// Bytes of one run of one channel.
constexpr std::int32_t keySampleRunBytes = 16384;

// The RAM contents state (arrangement/engine_globals.h) while the RAM playback
// block holds key sample data rather than an arrangement's mix.
constexpr std::int16_t ramContentsKeySamples = 2;

struct KeySample {
    std::int16_t key = 0;      // PC key: its character code, upper case; 0 = none
    std::int16_t chan = 0;     // read and kept; not written, not used for matching
    std::int16_t midikey = 0;  // MIDI key 0..127; 0 = none
    std::int16_t velocity = 0; // the sampler's: velocity of the last trigger
    std::int16_t volume = 127; // highest velocity it plays with, 0..127
    std::int16_t keynum = 0;   // 1..128, unique in the set
    bool free = true;          // the slot is unused (false: it holds a key sample)
    std::int32_t startloc = 0; // first frame of its data in the .MKM file
    std::int32_t endloc = 0;   // frame after its last frame
    // Where load_keysam_data put it: first and end frame in the RAM copy.
    std::int32_t ramStart = 0;
    std::int32_t ramEnd = 0;
    std::optional<std::string> keyname; // up to 254 characters
    // Effect settings: read, checked for presence and written back; nothing plays them.
    std::int16_t effect = 0;
    std::int16_t special = 0;
    std::int16_t effsrc = 0;
    bool ignore = false;    // disabled: not loaded, never triggered ("ignore = 1" in the file)
    bool startstop = false; // monophone: a press restarts it (else polyphone; "startstop = 1")
};

struct KeySampleSet {
    KeySampleSet() = default;
    KeySampleSet(const KeySampleSet&) = default;
    KeySampleSet& operator=(const KeySampleSet&) = default;
    // A set that goes away no longer counts as the one whose data the RAM block holds.
    ~KeySampleSet();

    KeySample slots[keySampleSlots];
    // Slots at and after count are free.
    int count = 0;
    // The .MKM file: name, path, rate, length (bytes), stereo, maxval.
    SampleInfo sampleinfo;
    // frames = length / 4 (stereo) or / 2 (mono); filelength = length.
    std::int32_t frames = 0;
    std::int32_t filelength = 0;
    // The .key file the set was read from or is written to; the data file is
    // beside it (keySampleDataPath). Empty for a set that has no file yet.
    std::string keyPath;

    // The RAM copy (load_keysam_data): where each channel starts in the RAM
    // playback block (none until loaded; for a mono set rightData is leftData),
    // how many frames each channel holds there, and the bytes used.
    std::int16_t* leftData = nullptr;
    std::int16_t* rightData = nullptr;
    std::int32_t ramFrames = 0;
    std::int32_t ramBytes = 0;

    int bytesPerFrame() const { return sampleinfo.stereo ? 4 : 2; }
    // The slot in use with this keynum, or nullptr.
    KeySample* find(int keynum);
    const KeySample* find(int keynum) const;
};

using KeySampleSetPtr = std::unique_ptr<KeySampleSet>;

// Reads a key sample file; none for a wrong extension, a missing file or no
// memory, each after its box. Entries with bad values are refused with a box
// and reading goes on; a missing "startloc" or "endloc" ends the reading and
// the set keeps the entries read so far.
KeySampleSetPtr load_keysam(const std::string& path);

// An empty set (all slots free, count 0), or none after a box.
KeySampleSetPtr new_keysam();

// Copies `sample` into the first free slot (below count, else slot count,
// which then grows by one). False after "Too many keys in keysample !" when
// all 128 slots are in use.
bool addKeySample(KeySampleSet& set, const KeySample& sample);

// Writes the set to `path` (a .key file) through a temporary file renamed over
// the old one. A set without key samples removes the file instead. 0 on
// success, -1 when the name is not a .key file or the file cannot be written
// (after a box; the old file stays).
int writeKeySampleFile(const std::string& path, const KeySampleSet& set);

// The text writeKeySampleFile writes. Effect settings without their partners
// are left out after a box.
std::string keySampleFileText(const KeySampleSet& set);

// Releases the set.
void freeKeySampleSet(KeySampleSetPtr& set);

// Bytes of the data file the key sample owns: from its startloc to the next
// slot's startloc (or the end of the data), times the bytes of a frame; 0
// when no slot in use has that keynum.
std::int32_t keySampleBytes(const KeySampleSet& set, int keynum);
// The frame where the data the key sample in `slot` owns end: where the next
// slot in use starts, or the end of the data.
std::int32_t ownedEnd(const KeySampleSet& set, int slot);
// (endloc - startloc) times the bytes of a frame; 0 when not found.
std::int32_t keySampleSpan(const KeySampleSet& set, int keynum);

// An export into a key set appends to the data file first and writes the key
// file after it; while it runs, ".NAME.key.append" beside the key file holds
// the data file's path and its size before. An export killed in between
// leaves it, and the data file is cut back to what the key file describes
// when the set is next loaded (finishInterruptedKeyExport, which takes the
// set's lock; load_keysam calls it) or exported into (settleKeyExport, for a
// caller that holds the lock).
std::string keyExportJournalOf(const std::string& keyPath);
void finishInterruptedKeyExport(const std::string& keyPath);
void settleKeyExport(const std::string& keyPath);

// The data file of a set: its key file's path with the extension ".mkm" (an
// existing file of that name in another case is used as it is). Without a key
// path, the set's own sampleinfo path.
std::string keySampleDataPath(const KeySampleSet& set);

// What the key samples remember for the whole run (instance<KeySampleState>();
// tests make a fresh one with FreshInstance<KeySampleState>). User thread only.
struct KeySampleState {
    // The set whose data the RAM block holds while the engine state says key
    // samples; a set that goes away takes itself out.
    const KeySampleSet* loadedSet = nullptr;
    // Whether the set's data must be copied into RAM again before the sampler
    // runs: set when a set is opened for playing, when a key sample is enabled
    // or disabled, and after a compaction; cleared by load_keysam_data.
    bool reloadRequested = false;
};

// Sets and reads KeySampleState::reloadRequested.
void requestKeySampleReload();
bool keySampleReloadRequested();

// Copies the enabled key samples into the RAM playback block and notes where
// each one lies; 1 on success, 0 after a box. Nothing is copied when the block
// already holds this set's data and no reload was requested.
int load_keysam_data(KeySampleSet& set);

} // namespace kelvane
