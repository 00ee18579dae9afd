#pragma once
// Inside the software card: the core that runs transfers like the hardware did
// and the interface its backends implement. Not for the program; it talks to
// the card through driver/vortan.h and card/card.h.
//
// Threads and the one handshake
// -----------------------------
// Two sides touch the card's state:
//  - the user thread (the VORTAN_* calls, card.h), which changes the set-up:
//    buffers, sizes, mode, rate, MIDI on or off;
//  - the card thread, the one that calls CardCore::process: the clock thread of
//    the null and file backends, the audio callback of the device backend, or
//    the user thread itself inside cardWait in lock-step.
// process() marks itself busy (`processing_`, seq_cst) and only then reads
// what runs (`transfer_`, `midiOn_`, seq_cst). A change from the user thread
// first stores "nothing runs" (seq_cst) and then waits until `processing_` is
// clear (quiesce()). With both sides sequentially consistent, either the card
// sees "nothing runs", or the user thread sees it busy and waits; so after
// quiesce() the card no longer touches the program's buffers or the MIDI-out
// ring, and the set-up may change. The card thread never waits for the user
// thread and takes no lock; the user thread only spins for at most one
// process() call.
//
// Waiting: a player that waits for the card (cardWait) sleeps on `moved_`,
// which process() and midiInput() count up after their work; they wake the
// sleepers (one futex call, see card_wait.h) only when `waiters_` says that
// someone sleeps. Both sides are sequentially consistent (the waiter counts
// itself in, then reads `moved_`; the card counts `moved_` up, then reads
// `waiters_`), so a move is never missed.
//
// The backend's hooks named "card thread" are only called from inside
// process() (or from the backend's own clock), those named "user thread" only
// from the VORTAN_* calls.

#include "driver/vortan.h"
#include "platform/instance.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace kelvane {

struct CardStatus;
struct CardDeviceList;

enum class TransferKind : int { none = 0, play = 1, record = 2 };

class CardBackend {
public:
    virtual ~CardBackend() = default;
    virtual const char* name() const = 0;

    // User thread. Opens the backend's files or devices; false with a message.
    virtual bool open(std::string* error) = 0;
    // User thread. Stops the clock and closes everything; no process() runs afterwards.
    virtual void close() = 0;
    // User thread, nothing runs: the card's rate changed (the device may reopen).
    virtual void rateChanged(int hz) { (void)hz; }
    // User thread: a transfer is about to start / has stopped (quiesced).
    virtual void transferStarting(TransferKind kind) { (void)kind; }
    virtual void transferStopped(TransferKind kind) { (void)kind; }
    // User thread: the rate of the digital input in Hz, 0 when no signal.
    virtual int inputRate() { return 0; }
    // User thread: a DAT remote command, at the card clock `frame`.
    virtual void remote(std::int16_t command, std::uint64_t frame)
    {
        (void)command;
        (void)frame;
    }

    // User thread, after the core made this backend current: starts its clock.
    virtual void start() {}

    // Card thread (inside process): the digital input for the next `frames`
    // frames of a recording (interleaved stereo); false leaves silence.
    virtual bool readInput(std::int16_t* frames, std::uint32_t count)
    {
        (void)frames;
        (void)count;
        return false;
    }
    // Card thread (inside process): frames the transfer played, as they go out.
    virtual void writeOutput(const std::int16_t* frames, std::uint32_t count)
    {
        (void)frames;
        (void)count;
    }

    // Lock-step: true when the clock moves only through step().
    virtual bool isLockStep() const { return false; }
    // Lock-step, user thread: runs the card for `frames` frames.
    virtual void step(std::uint32_t frames) { (void)frames; }
    // The step cardWait takes in lock-step.
    virtual std::uint32_t stepFrames() const { return 256; }
    // Real-time: card time per wall-clock time (the file backend's speed=N).
    virtual double speed() const { return 1.0; }

    // Card thread (inside process): a MIDI message of the MIDI-out stream, due
    // at `frame` of the stream's clock; a speaker code 0xF8-0xFB; the end of
    // the stream. Also called from the user thread at VORTAN_MIDI_EXIT, after
    // quiesce(), for the notes-off of channels that still sound.
    virtual void sendMidi(std::int64_t frame, const std::uint8_t* bytes, int count)
    {
        (void)frame;
        (void)bytes;
        (void)count;
    }
    virtual void speakerCode(std::int64_t frame, std::uint8_t code)
    {
        (void)frame;
        (void)code;
    }
    virtual void midiOutEnd(std::int64_t frame) { (void)frame; }

    virtual bool audioInputEnded() const { return false; }
    virtual bool midiInputEnded() const { return false; }
    // Adds the backend's own fields (devices, APIs, xruns) to the status.
    virtual void addStatus(CardStatus& status) const { (void)status; }
};

// The card proper. One exists (the driver library is one per program): the
// program's instance record (platform/instance.h), made on first use and
// never replaced, as the card thread reaches it; tests cannot make a fresh one.
class CardCore {
public:
    static CardCore& instance();

    DriverInfo& info() { return info_; }
    VortanCallbacks& callbacks() { return callbacks_; }

    // Card thread. Runs `frames` frames: `out` (interleaved stereo, frames * 2,
    // may be null) gets the played stream (silence when nothing plays) with the
    // speaker tone mixed in; `in` (interleaved stereo, or null for silence) is
    // the digital input, written into the buffers while recording. Moves the
    // transfer positions, counts blocks and drains the MIDI-out ring.
    struct Result {
        bool played = false;   // frames came from the program's buffers
        bool recorded = false; // `in` went into the program's buffers
    };
    Result process(std::int16_t* out, const std::int16_t* in, std::uint32_t frames);

    // Card thread (or the producer of cardMidiInput): raw MIDI bytes from the port.
    void midiInput(const std::uint8_t* bytes, std::size_t count);

    // Peeks at what runs (relaxed; the answer may be stale by one process()).
    TransferKind transferKind() const { return static_cast<TransferKind>(transfer_.load(std::memory_order_relaxed)); }
    int rate() const { return rate_.load(std::memory_order_relaxed); }
    std::uint64_t framesProcessed() const { return framesProcessed_.load(std::memory_order_acquire); }

    // The backend in use (never null: `null` until another is chosen).
    CardBackend& backend() { return *backend_; }

    // --- user thread -------------------------------------------------------
    bool select(const std::string& setting, std::string* error);
    std::string setting() const { return setting_; }
    void shutdown();

    std::int16_t setup(std::int16_t handle, std::int16_t* left, std::int16_t* right, std::int32_t byteSize,
                       std::int16_t mode, std::int16_t frequency);
    std::int16_t start(TransferKind kind, std::int16_t mode, std::int16_t frequency);
    void stop();
    std::int16_t testSend(std::int16_t code);
    void reset();
    std::int16_t detect(std::int16_t input);
    void remote(std::int16_t command);
    std::int16_t midiInit(std::int16_t channel);
    void midiExit();
    const char* version() const { return version_; }
    void install(const char* programDirectory);

    void wait();
    void advance(std::uint32_t frames);
    // The card's sample rate; nothing may run (the device may reopen).
    void setRate(int hz);
    void setTone(int hz) { toneHz_.store(hz, std::memory_order_relaxed); }
    void status(CardStatus& status) const;

private:
    friend class Instance<CardCore>;

    CardCore();
    ~CardCore();
    void quiesce();
    void useBackend(CardBackend* backend, const std::string& setting);
    void runFrames(std::int16_t* out, const std::int16_t* in, std::uint32_t frames, TransferKind kind);
    void drainMidiOut(std::uint32_t* framesUntilNext);
    void handleSpeakerCode(std::uint8_t code);
    void writeMidiIn(std::uint8_t status, std::uint8_t key, std::uint8_t velocity);
    void mixTone(std::int16_t* out, std::uint32_t frames);

    DriverInfo info_;
    VortanCallbacks callbacks_;
    CardBackend* backend_ = nullptr;
    std::string setting_;
    char version_[96] = {};

    // The handshake (see the top of this file).
    std::atomic<bool> processing_{false};
    std::atomic<int> transfer_{0};
    std::atomic<bool> midiOn_{false};

    // Waiting for the card (see the top of this file).
    void announceMove();
    std::atomic<std::uint32_t> moved_{0};
    std::atomic<int> waiters_{0};

    // Set-up: written by the user thread only while nothing runs, read by the
    // card thread only while a transfer runs (published by transfer_).
    std::int16_t* left_ = nullptr;
    std::int16_t* right_ = nullptr;
    std::uint32_t frames_ = 0; // frames in each buffer
    std::uint32_t blockFrames_ = 8192;
    std::int16_t mode_ = transferLarge;
    bool isSetUp_ = false;
    // Card-thread transfer state, reset by start() before the transfer is published.
    std::uint32_t position_ = 0; // frame index of the transfer in the buffers
    std::uint32_t inBlock_ = 0;  // frames of the current block done

    std::atomic<int> rate_{48000};
    std::atomic<int> toneHz_{0};
    std::uint32_t tonePhase_ = 0; // card thread

    // MIDI out (card thread while midiOn_; reset by midiInit after quiesce()).
    std::int64_t midiClock_ = 0;         // frames of the transfer since VORTAN_MIDI_INIT
    std::int64_t lastMark_ = 0;          // time of the last time mark, unwrapped
    int endRun_ = 0;                     // consecutive 0x80 bytes
    std::uint16_t soundingChannels_ = 0; // channels that got a note-on
    std::atomic<VortanCallback> toneSlots_[4] = {};

    // MIDI in (the producer's; the channel is set by midiInit).
    std::atomic<int> midiChannel_{16};
    std::uint8_t inStatus_ = 0;
    std::uint8_t inData_[2] = {};
    int inCount_ = 0;
    bool inSysex_ = false;

    // Counters (relaxed: only read for the status).
    std::atomic<std::uint64_t> framesProcessed_{0};
    std::atomic<std::uint64_t> framesPlayed_{0};
    std::atomic<std::uint64_t> framesRecorded_{0};
    std::atomic<std::uint64_t> midiInNotes_{0};
    std::atomic<std::uint64_t> midiInDropped_{0};
    std::atomic<std::uint64_t> midiOutMessages_{0};
    std::atomic<std::uint64_t> speakerCodes_{0};
    std::atomic<bool> midiOutEnded_{false};
    std::uint64_t remoteCommands_ = 0;
    int lastRemote_ = -1;
};

// The backends (card/*_backend.cpp).
struct ClockOptions {
    double speed = 1.0;
    bool lockStep = false;
    std::uint32_t stepFrames = 256;
};
// Parses "speed=N", "clock=step", "clock=real", "step=F" into `options`.
bool parseClockOption(const std::string& option, ClockOptions& options, std::string* error);

CardBackend* makeNullBackend(const ClockOptions& options);
CardBackend* makeFileBackend(const std::string& directory, const ClockOptions& options);
CardBackend* makeDeviceBackend(const std::string& deviceName);

// Fault injection (card/card_faults.cpp), consulted on the user thread.
enum class FaultOp { setup, play, rec, testSend, midiInit };
// The code the next call of `op` must fail with, or 0 when it runs normally.
std::int16_t takeFault(FaultOp op);
// The rate the next detection must report (Hz, 0 = none), or -1 for the real one.
int takeDetectFault();
// The stall the next wait during a transfer must take, in milliseconds (0 none).
int takeStallFault();

} // namespace kelvane
