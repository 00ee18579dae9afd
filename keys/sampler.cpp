/*
 * Runs the key-sample player from card set-up to clean-up. runMidiSampler checks the set's keys,
 * prepares the card, loads the samples and starts playback, then loops: it turns the card's
 * transfer position into a block number, reads at most one key event and hands both to
 * MidiSampler::servicePass. That pass clears the blocks the card has left, then starts a voice,
 * then mixes, and the later steps rely on the earlier ones. Both ring buffers are shared with the
 * card, so the code stays out of the block being played. Every exit after the running check goes
 * through one lambda that calls finish.
 */
#include "keys/sampler.h"

#include "arrangement/arrangement.h"
#include "arrangement/engine_globals.h"
#include "arrangement/startup.h"
#include "card/card.h"
#include "driver/driver_link.h"
#include "driver/vortan.h"
#include "platform/results.h"
#include "platform/user_interface.h"
#include "script/message_boxes.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kelvane {
namespace {

constexpr const char* prefix = "MIDI-Sampler internal error: ";

void sayError(const std::string& text) { showError(prefix + text); }

// One shared record holds the voices, the stop request and the running flag, so the functions
// below all see the same run.
SamplerState& samplerState() { return instance<SamplerState>(); }

// The FrequencyCode the sampler plays a rate with (1, 2, 3), or 0 for a rate
// the card does not have.
std::int16_t exactFrequencyCode(std::int32_t rate)
{
    // Only these three rates match exactly, with no rounding to a neighbour: 44100 gives
    // frequency44100, while 22050 gives 0 and makes setUpCard refuse the set.
    switch (rate) {
    case 32000: return frequency32000;
    case 44100: return frequency44100;
    case 48000: return frequency48000;
    default: return 0;
    }
}

// VORTAN_TESTSEND(code) until it succeeds, at most 9 calls; the last result.
std::int16_t switchClock(std::int16_t code)
{
    std::int16_t result = -1;
    for (int i = 0; i < 9; ++i) {
        result = VORTAN_TESTSEND(code);
        if (result >= 0)
            break;
    }
    return result;
}

std::string format(const char* pattern, long a)
{
    char text[160];
    std::snprintf(text, sizeof text, pattern, a);
    return text;
}

// What a run has done so far, so that one clean-up undoes exactly that.
struct Run {
    // Both pointers refer to the transfer buffers obtained in setUpCard; a Run does not free them.
    std::int16_t* left = nullptr;
    std::int16_t* right = nullptr;
    std::int16_t handle = 0;
    // Set only after the clock switch succeeded, so finish leaves the clock alone when the set
    // already had the arrangement's rate or the switch was refused.
    bool clockSwitched = false;
    bool playing = false;
    std::uintptr_t owner = 0; // the window of later questions
};

// Prepares buffers, driver and clock in that order and returns false at the first failure, after a
// box. Whatever succeeded is recorded in run, so the caller must still pass run to finish when
// this fails.
bool setUpCard(const KeySampleSet& set, const SamplerOptions& options, Run& run)
{
    run.owner = keyboardQueue().activeWindow();
    TransferArea left = transferBuffer(firstTransferBuffer);
    if (!left.address) {
        sayError("Could not get left ringbuffer !");
        return false;
    }
    TransferArea right = transferBuffer(secondTransferBuffer);
    if (!right.address) {
        sayError("Could not get right ringbuffer !");
        return false;
    }
    // The mixer addresses 6 blocks of 1024 bytes in each buffer, so fewer than 6144 bytes would
    // let it write past the end.
    if (left.sizeBytes < samplerRingBytes || right.sizeBytes < samplerRingBytes) {
        sayError(" Ringbuffer length too small !");
        return false;
    }
    // Silences the whole buffer, not just the ring, so leftovers from earlier use are not heard
    // before the first voice is mixed.
    std::memset(left.address, 0, static_cast<std::size_t>(left.sizeBytes));
    std::memset(right.address, 0, static_cast<std::size_t>(right.sizeBytes));
    run.left = static_cast<std::int16_t*>(left.address);
    run.right = static_cast<std::int16_t*>(right.address);
    VORTAN_GET_INFO();
    std::int16_t handle =
        VORTAN_SETUP(startUpState().driverHandle, run.left, run.right, samplerRingBytes, transferSmall, frequencyKeep);
    if (handle < 0) {
        // A refused set-up leaves nothing to play through: the run ends here.
        sayError("vortan_setup failed !");
        showError(format("got returnvalue %d from vortan_setup !", handle));
        return false;
    }
    run.handle = handle;
    const std::int32_t rate = set.sampleinfo.rate;
    // Checked before the clock is touched, because code 0 stands for no rate at all.
    if (exactFrequencyCode(rate) == 0) {
        sayError("Illegal frequency selected !");
        return false;
    }
    if (rate != options.arrangementRate) {
        std::int16_t result = switchClock(exactFrequencyCode(rate));
        if (result < 0) {
            sayError(format("vortan_testsend returned %d", result));
            return false;
        }
        // Must stay behind the failure check: it is what makes finish switch the clock back.
        run.clockSwitched = true;
    }
    return true;
}

// The one way out of a run: stops what was started and returns the card's
// clock to the arrangement's rate.
void finish(const KeySampleSet& set, const SamplerOptions& options, Run& run)
{
    // Playback is stopped before the clock changes back. Both flags are reset once handled, so a
    // second call with the same run would do nothing.
    if (run.playing) {
        VORTAN_MIDI_EXIT();
        if (std::int16_t code = exactFrequencyCode(set.sampleinfo.rate); code != 0)
            VORTAN_STOP(code);
        toneOff();
        run.playing = false;
    }
    if (run.clockSwitched) {
        std::int16_t result = switchClock(exactFrequencyCode(options.arrangementRate));
        if (result < 0)
            sayError(format("vortan_testsend returned error %d", result));
        run.clockSwitched = false;
    }
}

} // namespace

// --- voices and ring ---------------------------------------------------------

void MidiSampler::attach(std::int16_t* leftRing, std::int16_t* rightRing)
{
    // The sampler only borrows the rings. They must be attached before the first servicePass,
    // which writes to them without a null check; reset leaves them attached.
    left_ = leftRing;
    right_ = rightRing;
}

void MidiSampler::reset()
{
    for (auto& v : midi_qs)
        v = SamplerVoice{};
    for (auto& h : hashtab)
        h = 0;
    // Each step of 16 in velocity is worth one bit of shift: velocity 127 gives 7 - 7 = 0 (full
    // level), 64 gives 3 (an eighth) and 0 to 15 give 7 (1/128).
    for (int v = 0; v < 128; ++v)
        attenuation_[v] = static_cast<std::int16_t>(7 - v / 16);
    voicesInUse_ = 0;
    activeVoices_ = 0;
    voiceLimit_ = samplerStartVoiceLimit;
    nextBlock_ = 0;
    underrun_ = false;
    starts_ = 0;
    counters_ = SamplerCounters{};
}

int MidiSampler::countActive() const
{
    int n = 0;
    for (const auto& v : midi_qs)
        n += v.state == voicePlaying;
    return n;
}

// Frees the entry but leaves activeVoices_ alone; callers recount afterwards. Samples already
// mixed into the ring ahead of the card still sound.
void MidiSampler::stopVoice(SamplerVoice& v)
{
    v.state = voiceFree;
    // keynum counts from 1 and hashtab from 0. The range test keeps a default voice, whose keynum
    // is 0, from writing to index -1.
    if (v.keynum >= 1 && v.keynum <= keySampleSlots)
        hashtab[v.keynum - 1] = 0;
}

KeySample* MidiSampler::match(KeySampleSet& set, const KeyEvent& event)
{
    for (int i = 0; i < set.count; ++i) {
        KeySample& ks = set.slots[i];
        if (ks.free || ks.ignore)
            continue;
        // The slot order decides when several would match, and within a slot the MIDI key is tried
        // first. A negative key in the event means that kind of key was not pressed.
        if (event.midiKey >= 0 && ks.midikey != 0 && ks.midikey == event.midiKey)
            return &ks;
        if (event.pcKey >= 0 && ks.key != 0 && ks.key == event.pcKey)
            return &ks;
    }
    return nullptr;
}

bool MidiSampler::servicePass(KeySampleSet& set, int cur, const KeyEvent* event)
{
    ++counters_.passes;
    // The flag covers one pass only: clearBehind may set it, and trigger then refuses to add a
    // voice in this same pass.
    underrun_ = false;
    bool worked = clearBehind(cur);
    // The call stands left of the || so that it runs even when clearing has already set worked.
    // Triggering before mixing lets a new voice fill its first block in this pass.
    if (event && event->valid)
        worked = trigger(set, *event, cur) || worked;
    worked = mixVoices(set) || worked;
    return worked;
}

// Walks nextBlock_ up to cur, silencing each block passed, so afterwards nextBlock_ is the block
// being played; mixVoices depends on that. Mixing adds to what the ring holds, so an uncleared
// block would repeat its old sound a lap later.
bool MidiSampler::clearBehind(int cur)
{
    bool cleared = false;
    // Adding 6 before the remainder handles the wrap: next block 5 and cur 1 give (1 - 5 + 6) % 6
    // = 2, an underrun. The distance shrinks by one per round, so a lag of 3 can stop two voices,
    // at distances 3 and 2.
    while (nextBlock_ != cur) {
        // The distance round the ring: the card is more than one block past
        // the block to clear next.
        int ahead = (cur - nextBlock_ + samplerRingBlocks) % samplerRingBlocks;
        if (ahead > 1 && activeVoices_ > 0)
            stopNewestForUnderrun();
        // The offset counts 16-bit samples (512 per block) while the length counts bytes (1024);
        // both describe the same block.
        std::memset(left_ + nextBlock_ * samplerBlockSamples, 0, samplerBlockBytes);
        std::memset(right_ + nextBlock_ * samplerBlockSamples, 0, samplerBlockBytes);
        nextBlock_ = (nextBlock_ + 1) % samplerRingBlocks;
        cleared = true;
    }
    return cleared;
}

void MidiSampler::stopNewestForUnderrun()
{
    underrun_ = true;
    // With 10 voices playing the limit becomes 9. With 3 or fewer it would be 2 or less, so it
    // goes back to 99 instead of choking the sampler.
    int limit = activeVoices_ - 1;
    if (limit <= 2)
        limit = samplerStartVoiceLimit;
    SamplerVoice* newest = nullptr;
    // The start counter is unique for each start, so there are no ties; a restarted voice counts
    // as new.
    for (int i = 0; i < voicesInUse_; ++i)
        if (midi_qs[i].state == voicePlaying && (!newest || midi_qs[i].started > newest->started))
            newest = &midi_qs[i];
    if (newest) {
        stopVoice(*newest);
        ++counters_.underrunStops;
    }
    // The voices still playing move below the new limit, so that every one
    // of them is still mixed and ends.
    int free = 0;
    for (int i = limit; i < voicesInUse_; ++i) {
        if (midi_qs[i].state != voicePlaying)
            continue;
        // free only moves forward, since the entries it has passed are all playing. The moved
        // voice keeps its keynum, so hashtab stays right and the old entry is blanked directly
        // rather than through stopVoice, which would clear the key's mark.
        while (free < limit && midi_qs[free].state == voicePlaying)
            ++free;
        if (free >= limit)
            break;
        midi_qs[free] = midi_qs[i];
        midi_qs[i] = SamplerVoice{};
    }
    voiceLimit_ = limit;
    // Entries at or beyond this count are no longer visited by the mixer, which is why the move
    // above has to come first.
    voicesInUse_ = std::min(limit, samplerVoiceEntries);
    activeVoices_ = countActive();
}

// Also serves for restarting: it overwrites every field, so a playing voice jumps back to
// ramStart. The velocity must already be within 0..127 because the mixer indexes attenuation_ with
// it.
void MidiSampler::startVoice(SamplerVoice& v, KeySample& ks, int cur)
{
    v.state = voicePlaying;
    v.keynum = ks.keynum;
    v.velocity = ks.velocity;
    v.position = ks.ramStart;
    v.end = ks.ramEnd;
    // The first block is the one after the card's, wrapping from 5 to 0, so the voice has a full
    // block to fill before it is heard.
    v.block = (cur + 1) % samplerRingBlocks;
    v.started = ++starts_;
}

// Returns true only when a voice was started or restarted; no match and a dropped event both
// return false.
bool MidiSampler::trigger(KeySampleSet& set, const KeyEvent& event, int cur)
{
    ++counters_.triggers;
    KeySample* ks = match(set, event);
    if (!ks)
        return false;
    ++counters_.matched;
    // The key sample's volume is a ceiling: volume 100 with velocity 64 gives 64, with velocity
    // 120 it gives 100. A negative velocity means the event carries none, and the volume is used
    // as it is.
    ks->velocity =
        event.velocity < 0 ? ks->volume : std::min<std::int16_t>(ks->volume, static_cast<std::int16_t>(event.velocity));
    if (ks->velocity < 0)
        ks->velocity = 0;
    if (ks->velocity > 127)
        ks->velocity = 127;
    // Requires keynum to be 1 or more, and at most keySampleSlots, since it is used as an index
    // without a check.
    const int index = ks->keynum - 1;
    // A start/stop key sample that is still sounding reuses its voice. This comes before the limit
    // and underrun tests because it adds no load.
    if (hashtab[index] == 1 && ks->startstop) {
        for (int i = 0; i < voicesInUse_; ++i) {
            if (midi_qs[i].state == voicePlaying && midi_qs[i].keynum == ks->keynum) {
                startVoice(midi_qs[i], *ks, cur);
                ++counters_.restarts;
                return true;
            }
        }
        sayError("Keysample in hashtab, but not in midi_qs ! (should not happen)");
        return false;
    }
    // Prefers a gap left by an ended voice; entry equals voicesInUse_ when there is none and the
    // list has to grow.
    int entry = 0;
    while (entry < voicesInUse_ && midi_qs[entry].state != voiceFree)
        ++entry;
    if (entry == voicesInUse_) {
        if (voicesInUse_ >= voiceLimit_ || voicesInUse_ >= samplerVoiceEntries) {
            ++counters_.dropped;
            return false;
        }
    }
    if (underrun_) {
        ++counters_.dropped;
        return false;
    }
    // Grown only after the last refusal, so a dropped event leaves no empty entry behind.
    if (entry == voicesInUse_)
        ++voicesInUse_;
    hashtab[index] = 1;
    startVoice(midi_qs[entry], *ks, cur);
    activeVoices_ = countActive();
    ++counters_.voicesStarted;
    return true;
}

bool MidiSampler::mixVoices(const KeySampleSet& set)
{
    bool mixed = false;
    bool stopped = false;
    const std::int16_t* leftData = set.leftData;
    // A mono set feeds its one channel to both rings.
    const std::int16_t* rightData = set.sampleinfo.stereo ? set.rightData : set.leftData;
    for (int i = 0; i < voicesInUse_; ++i) {
        SamplerVoice& v = midi_qs[i];
        if (v.state != voicePlaying)
            continue;
        // Tested at the start of a pass, so a voice is freed one pass after its last samples were
        // mixed, and that counts as work done.
        if (v.position >= v.end) {
            stopVoice(v);
            stopped = true;
            continue;
        }
        // nextBlock_ equals the card's block here. A voice started while block 2 plays fills 3, 4,
        // 5, 0 and 1 in five passes, then waits at 2 until the card leaves it.
        if (v.block == nextBlock_)
            continue; // the card plays the block before it: wait
        // The last block may be partial: 1300 frames go out as 512, 512 and 276. The rest of that
        // block needs no padding, since it was cleared earlier.
        const int n = std::min(samplerBlockSamples, v.end - v.position);
        const int shift = attenuation_[v.velocity];
        std::int16_t* lo = left_ + v.block * samplerBlockSamples;
        std::int16_t* ro = right_ + v.block * samplerBlockSamples;
        const std::int16_t* ls = leftData + v.position;
        const std::int16_t* rs = rightData + v.position;
        for (int k = 0; k < n; ++k) {
            // The sum wraps instead of clipping: 30000 + 10000 = 40000 is stored as -25536.
            lo[k] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo[k]) +
                                              static_cast<std::uint16_t>(ls[k] >> shift));
            ro[k] = static_cast<std::int16_t>(static_cast<std::uint16_t>(ro[k]) +
                                              static_cast<std::uint16_t>(rs[k] >> shift));
        }
        v.position += n;
        v.block = (v.block + 1) % samplerRingBlocks;
        mixed = true;
    }
    if (stopped)
        activeVoices_ = countActive();
    // Voices that merely wait do not count, which lets the run loop sleep until the card moves.
    return mixed || stopped;
}

MidiSampler& midiSampler() { return samplerState().sampler; }

// --- the run -----------------------------------------------------------------

bool checkKeyConflicts(const KeySampleSet& set)
{
    // One flag for each 16-bit code, so a negative key, cast to unsigned below, still lands inside
    // the table.
    std::vector<char> pcSeen(65536, 0);
    bool midiSeen[128] = {};
    for (int i = 0; i < set.count; ++i) {
        const KeySample& ks = set.slots[i];
        if (ks.free || ks.ignore)
            continue;
        if (ks.key != 0) {
            auto code = static_cast<std::uint16_t>(ks.key);
            if (pcSeen[code]) {
                char text[160];
                std::snprintf(text, sizeof text, "Keysample number %d has PC-key %c, which is already in use !",
                              ks.keynum, static_cast<char>(ks.key));
                showError(text);
                return false;
            }
            pcSeen[code] = true;
        }
        // Has to precede the lookup below, because midiSeen has only 128 entries. Key 0 passes and
        // is not recorded, so many key samples may have no MIDI key.
        if (ks.midikey < 0 || ks.midikey > 127) {
            sayError("The Midikey is set to an invalid value greater 127 or negative !");
            return false;
        }
        if (ks.midikey != 0) {
            if (midiSeen[ks.midikey]) {
                char text[160];
                std::snprintf(text, sizeof text, "Keysample number %d has Midikey %s, which is already in use !",
                              ks.keynum, midiKeyName(ks.midikey).c_str());
                sayError(text);
                return false;
            }
            midiSeen[ks.midikey] = true;
        }
    }
    return true;
}

// Relaxed order is enough, as the flag stands alone and no other data is handed over with it.
void setSamplerStopRequest(bool stop) { samplerState().stopRequest.store(stop, std::memory_order_relaxed); }
bool samplerStopRequested() { return samplerState().stopRequest.load(std::memory_order_relaxed); }
bool midiSamplerRunning() { return samplerState().running; }

int runMidiSampler(KeySampleSet& set, const SamplerOptions& given)
{
    SamplerOptions options = given;
    if (options.arrangementRate == 0)
        options.arrangementRate = currentArrangement().globals.mtfreq;
    SamplerState& state = samplerState();
    // Refuses before anything is changed, so the run in progress keeps its busy flag and its card;
    // that is why this return does not use end.
    if (state.running)
        return resultCancelled;
    state.running = true;
    // The earlier value is put back at the end, so a caller that had already marked the engine
    // busy still finds it so.
    const bool busyBefore = engineState().engineBusy;
    engineState().engineBusy = true;
    Run run;

    // Every later return must go through this lambda, otherwise running stays true and no further
    // run could start.
    auto end = [&](int code) {
        finish(set, options, run);
        engineState().engineBusy = busyBefore;
        state.running = false;
        return code;
    };

    if (!checkKeyConflicts(set))
        return end(resultCancelled);
    if (!setUpCard(set, options, run)) {
        sayError("Can't init driver for vortan !");
        return end(resultRefused);
    }
    state.sampler.attach(run.left, run.right);
    state.sampler.reset();
    midiReaderState().velocityFlag = 1;

    VORTAN_MIDI_EXIT();
    if (!ensureMidiInput())
        return end(resultRefused);
    // Must succeed before the loop, as the mixer reads the set's sample data directly.
    if (!load_keysam_data(set)) {
        sayError("load_keysam_data failed !");
        return end(resultRefused);
    }

    DriverInfo* info = VORTAN_GET_INFO();
    info->blocksTransferred.store(0, std::memory_order_relaxed);
    std::int16_t played = VORTAN_PLAY(transferSmall, frequencyCodeOf(set.sampleinfo.rate), 3, 0);
    if (played < 0) {
        sayError("vortan_play() failed!");
        showError(format("retval = %d", played));
        return end(resultRefused);
    }
    // Set only once the card really plays; the failure paths above therefore skip the stop calls
    // in finish.
    run.playing = true;

    // Key presses from before the start do not trigger.
    while (keyboardQueue().removeNextKeyboardMessage()) {}

    // The request is not cleared here, so one that is still set ends the run before its first
    // pass. The caller clears it beforehand.
    while (!samplerStopRequested()) {
        // Acquire: the card has played (and no longer needs) the frames before it.
        const int cur = static_cast<int>(info->leftPosition.load(std::memory_order_acquire) / samplerBlockBytes) %
            samplerRingBlocks;
        const bool midiWaiting =
            info->midiInRead.load(std::memory_order_relaxed) != info->midiInWrite.load(std::memory_order_acquire);
        KeyEvent event;
        const bool gotEvent = readKeyEvent(event);
        const bool worked = state.sampler.servicePass(set, cur, gotEvent ? &event : nullptr);
        userInterface().dispatchOneMessage();
        if (options.keepRunning && !options.keepRunning())
            break;
        // Nothing left to do until the card moves on.
        if (!worked && !midiWaiting && !gotEvent)
            cardWait();
    }
    return end(resultOk);
}

} // namespace kelvane
