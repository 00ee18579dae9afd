// The card core: transfers, block counting, the MIDI rings and the speaker
// tone, shared by all backends. The threading rules are in card_core.h.

#include "card/card_core.h"

#include "card/card.h"
#include "card/card_wait.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kelvane {

namespace {

constexpr std::uint32_t chunkFrames = 1024; // the most one inner step of process() handles
constexpr int toneAmplitude = 6000;         // about -15 dBFS: audible, leaves room for the music
// The longest a real-time cardWait sleeps when the card does not move.
constexpr auto idleWaitLimit = std::chrono::milliseconds(100);

int rateOfCode(std::int16_t code)
{
    switch (code) {
    case frequency32000: return 32000;
    case frequency44100: return 44100;
    case frequency48000: return 48000;
    default: return 0;
    }
}

std::int16_t codeOfRate(int hz)
{
    switch (hz) {
    case 32000: return frequency32000;
    case 44100: return frequency44100;
    case 48000: return frequency48000;
    default: return 0;
    }
}

bool isInputCode(std::int16_t code) { return code == inputOptical || code == inputCoaxial1 || code == inputCoaxial2; }

std::int16_t saturate(int value) { return static_cast<std::int16_t>(std::clamp(value, -32768, 32767)); }

const char* transferName(TransferKind kind)
{
    switch (kind) {
    case TransferKind::play: return "playing";
    case TransferKind::record: return "recording";
    default: return "stopped";
    }
}

} // namespace

CardCore& CardCore::instance() { return kelvane::instance<CardCore>(); }

CardCore::CardCore() { useBackend(makeNullBackend(ClockOptions{}), "null"); }

CardCore::~CardCore() { shutdown(); }

void CardCore::shutdown()
{
    if (!backend_)
        return;
    stop();
    midiExit();
    backend_->close();
    delete backend_;
    backend_ = nullptr;
}

void CardCore::quiesce()
{
    // Pairs with the store of processing_ in process(): see card_core.h.
    while (processing_.load(std::memory_order_seq_cst))
        std::this_thread::yield();
}

void CardCore::useBackend(CardBackend* backend, const std::string& setting)
{
    backend_ = backend;
    setting_ = setting;
    // The counters count from the choice of the backend; no card thread runs yet.
    for (auto* counter : {&framesProcessed_, &framesPlayed_, &framesRecorded_, &midiInNotes_, &midiInDropped_,
                          &midiOutMessages_, &speakerCodes_})
        counter->store(0, std::memory_order_relaxed);
    remoteCommands_ = 0;
    lastRemote_ = -1;
    std::snprintf(version_, sizeof version_, "Kelvane %s software card (%s)", KELVANE_VERSION, backend->name());
    backend_->start();
}

bool CardCore::select(const std::string& setting, std::string* error)
{
    std::string kind = setting;
    std::string rest;
    if (auto colon = setting.find(':'); colon != std::string::npos) {
        kind = setting.substr(0, colon);
        rest = setting.substr(colon + 1);
    }
    auto fail = [&](const std::string& message) {
        if (error)
            *error = message;
        return false;
    };

    CardBackend* next = nullptr;
    if (kind == "device") {
        next = makeDeviceBackend(rest);
    } else if (kind == "file" || kind.rfind("null", 0) == 0) {
        // null takes the clock options after a comma: "null,clock=step".
        std::string directory;
        std::string options;
        if (kind == "file") {
            auto comma = rest.find(',');
            directory = rest.substr(0, comma);
            if (comma != std::string::npos)
                options = rest.substr(comma + 1);
            if (directory.empty())
                return fail("The file card needs a folder: file:DIR");
        } else {
            if (kind != "null" && kind.rfind("null,", 0) != 0)
                return fail("Unknown card \"" + setting + "\" (use device[:NAME], file:DIR or null)");
            if (!rest.empty())
                return fail("Unknown card \"" + setting + "\" (use device[:NAME], file:DIR or null)");
            if (kind.size() > 4)
                options = kind.substr(5);
        }
        ClockOptions clock;
        std::size_t at = 0;
        while (!options.empty() && at <= options.size()) {
            auto comma = options.find(',', at);
            std::string option = options.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            std::string message;
            if (!parseClockOption(option, clock, &message))
                return fail(message);
            if (comma == std::string::npos)
                break;
            at = comma + 1;
        }
        next = kind == "file" ? makeFileBackend(directory, clock) : makeNullBackend(clock);
    } else {
        return fail("Unknown card \"" + setting + "\" (use device[:NAME], file:DIR or null)");
    }

    // The new backend checks its files or devices first; only when it can
    // run does the old one close. Output files are created in start().
    stop();
    midiExit();
    std::string message;
    if (!next->open(&message)) {
        delete next;
        return fail(message);
    }
    backend_->close();
    delete backend_;
    useBackend(next, setting);
    return true;
}

void CardCore::setRate(int hz)
{
    if (hz == rate())
        return;
    rate_.store(hz, std::memory_order_relaxed);
    backend_->rateChanged(hz);
}

bool parseClockOption(const std::string& option, ClockOptions& options, std::string* error)
{
    auto fail = [&](const std::string& message) {
        if (error)
            *error = message;
        return false;
    };
    auto eq = option.find('=');
    if (eq == std::string::npos)
        return fail("Card option \"" + option + "\" is not KEY=VALUE");
    std::string key = option.substr(0, eq);
    std::string value = option.substr(eq + 1);
    char* end = nullptr;
    if (key == "speed") {
        double speed = std::strtod(value.c_str(), &end);
        if (value.empty() || *end || !(speed > 0.0) || speed > 1000.0)
            return fail("Card speed \"" + value + "\" is not a number between 0 and 1000");
        options.speed = speed;
        options.lockStep = false;
        return true;
    }
    if (key == "clock") {
        if (value == "step") {
            options.lockStep = true;
            return true;
        }
        if (value == "real") {
            options.lockStep = false;
            return true;
        }
        return fail("Card clock \"" + value + "\" is neither step nor real");
    }
    if (key == "step") {
        long frames = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end || frames < 1 || frames > 65536)
            return fail("Card step \"" + value + "\" is not a frame count from 1 to 65536");
        options.stepFrames = static_cast<std::uint32_t>(frames);
        return true;
    }
    return fail("Unknown card option \"" + key + "\" (speed=N, clock=step, step=FRAMES)");
}

// --- the card thread ---------------------------------------------------------

CardCore::Result CardCore::process(std::int16_t* out, const std::int16_t* in, std::uint32_t frames)
{
    // Busy first, then look at what runs (both seq_cst; see card_core.h).
    processing_.store(true, std::memory_order_seq_cst);
    auto kind = static_cast<TransferKind>(transfer_.load(std::memory_order_seq_cst));
    bool midi = midiOn_.load(std::memory_order_seq_cst);

    std::uint32_t done = 0;
    while (done < frames) {
        std::uint32_t n = std::min(frames - done, chunkFrames);
        if (midi) {
            // Send what is due now; the next message due inside this run of
            // frames cuts it, so that it goes out on its own frame.
            std::uint32_t until = n;
            drainMidiOut(&until);
            if (kind != TransferKind::none)
                n = std::max<std::uint32_t>(1, std::min(n, until));
        }
        std::int16_t* o = out ? out + 2 * done : nullptr;
        const std::int16_t* i = in ? in + 2 * done : nullptr;
        runFrames(o, i, n, kind);
        if (o) {
            mixTone(o, n);
            if (kind == TransferKind::play)
                backend_->writeOutput(o, n);
        }
        if (midi && kind != TransferKind::none)
            midiClock_ += n;
        done += n;
    }

    // Only the card thread adds; release so that a status read sees the frames' effects.
    framesProcessed_.fetch_add(frames, std::memory_order_release);
    processing_.store(false, std::memory_order_release);
    announceMove();
    return Result{kind == TransferKind::play, kind == TransferKind::record};
}

void CardCore::runFrames(std::int16_t* out, const std::int16_t* in, std::uint32_t n, TransferKind kind)
{
    if (kind == TransferKind::none) {
        if (out)
            std::memset(out, 0, sizeof(std::int16_t) * 2 * n);
        return;
    }
    if (kind == TransferKind::play) {
        if (out) {
            std::uint32_t p = position_;
            for (std::uint32_t k = 0; k < n; ++k) {
                out[2 * k] = left_[p];
                out[2 * k + 1] = right_[p];
                if (++p == frames_)
                    p = 0;
            }
        }
        framesPlayed_.fetch_add(n, std::memory_order_relaxed);
    } else {
        std::int16_t scratch[2 * chunkFrames];
        if (!in && backend_->readInput(scratch, n))
            in = scratch;
        std::uint32_t p = position_;
        for (std::uint32_t k = 0; k < n; ++k) {
            left_[p] = in ? in[2 * k] : 0;
            right_[p] = in ? in[2 * k + 1] : 0;
            if (++p == frames_)
                p = 0;
        }
        if (out)
            std::memset(out, 0, sizeof(std::int16_t) * 2 * n);
        framesRecorded_.fetch_add(n, std::memory_order_relaxed);
    }
    position_ = static_cast<std::uint32_t>((static_cast<std::uint64_t>(position_) + n) % frames_);
    // Release: the program reads a position (acquire) and then the frames
    // before it, which the card has recorded (or no longer needs) by now.
    std::uint32_t bytes = position_ * 2;
    info_.leftPosition.store(bytes, std::memory_order_release);
    info_.rightPosition.store(bytes, std::memory_order_release);
    // The block counter after the positions: a program that sees a block
    // counted also sees the positions at least that far.
    inBlock_ += n;
    while (inBlock_ >= blockFrames_) {
        inBlock_ -= blockFrames_;
        info_.blocksTransferred.fetch_add(1, std::memory_order_release);
    }
}

void CardCore::mixTone(std::int16_t* out, std::uint32_t n)
{
    int hz = toneHz_.load(std::memory_order_relaxed);
    if (hz <= 0)
        return;
    auto rate = static_cast<std::uint32_t>(rate_.load(std::memory_order_relaxed));
    auto step = static_cast<std::uint32_t>(std::min(hz, static_cast<int>(rate / 2)));
    for (std::uint32_t k = 0; k < n; ++k) {
        int value = tonePhase_ < rate / 2 ? toneAmplitude : -toneAmplitude;
        out[2 * k] = saturate(out[2 * k] + value);
        out[2 * k + 1] = saturate(out[2 * k + 1] + value);
        tonePhase_ += step;
        if (tonePhase_ >= rate)
            tonePhase_ -= rate;
    }
}

// The MIDI-out stream the program writes:
//   t1 t2          time mark (t1 < 0x80): t = (t1 << 9) | (t2 << 1), 16 bits of
//                  the stream's frame time; unwrapped to the nearest time to
//                  the last mark, since the program's clock may step back a
//                  little when an event lies before its estimate
//   0x80 + n, ...  a MIDI message of n bytes, due at the last time mark
//   0xF8..0xFB     speaker clicks, due at the last time mark
//   16 x 0x80      the end of the song
void CardCore::drainMidiOut(std::uint32_t* framesUntilNext)
{
    const std::uint8_t* ring = info_.midiOut;
    std::uint16_t read = info_.midiOutRead.load(std::memory_order_relaxed);
    // Acquire: the bytes before the program's write index are written.
    std::uint16_t write = info_.midiOutWrite.load(std::memory_order_acquire);
    if (write >= midiRingSize)
        return; // not an index the program can mean; wait for a sane one
    std::uint16_t start = read;
    auto available = [&] { return (write + midiRingSize - read) % midiRingSize; };
    auto at = [&](int offset) { return ring[(read + offset) % midiRingSize]; };
    auto consume = [&](int count) { read = static_cast<std::uint16_t>((read + count) % midiRingSize); };

    while (available() > 0) {
        std::uint8_t b = at(0);
        if (b < 0x80) {
            if (available() < 2)
                break;
            auto mark = static_cast<std::uint16_t>((b << 9) | (at(1) << 1));
            auto delta =
                static_cast<std::int16_t>(static_cast<std::uint16_t>(mark - static_cast<std::uint16_t>(lastMark_)));
            lastMark_ += delta;
            endRun_ = 0;
            consume(2);
            continue;
        }
        if (b == 0x80) {
            consume(1);
            if (++endRun_ == 16) {
                midiOutEnded_.store(true, std::memory_order_relaxed);
                backend_->midiOutEnd(lastMark_);
            }
            continue;
        }
        if (lastMark_ > midiClock_) {
            auto wait = lastMark_ - midiClock_;
            *framesUntilNext = static_cast<std::uint32_t>(std::min<std::int64_t>(wait, *framesUntilNext));
            break;
        }
        endRun_ = 0;
        if (b <= 0xF7) {
            int count = b - 0x80;
            if (static_cast<int>(available()) < 1 + count)
                break; // the rest of the message is not written yet
            std::uint8_t message[128];
            for (int k = 0; k < count; ++k)
                message[k] = at(1 + k);
            if (count >= 3 && (message[0] & 0xF0) == 0x90 && message[2] != 0)
                soundingChannels_ |= static_cast<std::uint16_t>(1u << (message[0] & 15));
            backend_->sendMidi(lastMark_, message, count);
            midiOutMessages_.fetch_add(1, std::memory_order_relaxed);
            consume(1 + count);
        } else if (b <= 0xFB) {
            handleSpeakerCode(b);
            backend_->speakerCode(lastMark_, b);
            speakerCodes_.fetch_add(1, std::memory_order_relaxed);
            consume(1);
        } else {
            consume(1); // 0xFC-0xFF mean nothing in the stream
        }
    }
    if (read != start) {
        // Release: the card has read the bytes it hands back to the program.
        info_.midiOutRead.store(read, std::memory_order_release);
    }
}

void CardCore::handleSpeakerCode(std::uint8_t code)
{
    // The click goes through the program's tone routine of that slot (440 Hz
    // on, off, 200 Hz on, off); without one the card sounds the same itself.
    int slot = code - 0xF8;
    if (auto routine = toneSlots_[slot].load(std::memory_order_relaxed)) {
        routine();
        return;
    }
    static constexpr int fallback[4] = {440, 0, 200, 0};
    setTone(fallback[slot]);
}

void CardCore::announceMove()
{
    moved_.fetch_add(1, std::memory_order_seq_cst);
    if (waiters_.load(std::memory_order_seq_cst) > 0)
        wakeAll(moved_);
}

void CardCore::midiInput(const std::uint8_t* bytes, std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k) {
        std::uint8_t b = bytes[k];
        if (b >= 0xF8)
            continue; // real-time bytes (clock, active sensing) may come anywhere
        if (b >= 0xF0) {
            inSysex_ = b == 0xF0;
            inStatus_ = 0; // system common messages end running status
            continue;
        }
        if (b & 0x80) {
            inSysex_ = false;
            inStatus_ = b;
            inCount_ = 0;
            continue;
        }
        if (inSysex_ || inStatus_ == 0)
            continue;
        inData_[inCount_++] = b;
        int kind = inStatus_ & 0xF0;
        int needed = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        if (inCount_ < needed)
            continue;
        inCount_ = 0;
        if (kind != 0x90 || inData_[1] == 0)
            continue; // only note-ons trigger; note-offs and the rest would too
        int channel = midiChannel_.load(std::memory_order_relaxed);
        if (channel < 16 && (inStatus_ & 15) != channel)
            continue;
        writeMidiIn(inStatus_, inData_[0], inData_[1]);
    }
    announceMove(); // a sampler waiting for a key wakes up
}

void CardCore::writeMidiIn(std::uint8_t status, std::uint8_t key, std::uint8_t velocity)
{
    if (!midiOn_.load(std::memory_order_acquire))
        return;
    if (info_.midiRunCount.load(std::memory_order_relaxed) >= info_.midiRunLimit.load(std::memory_order_relaxed))
        return;
    std::uint16_t write = info_.midiInWrite.load(std::memory_order_relaxed);
    // Acquire: the program has read the bytes before its read index.
    std::uint16_t read = info_.midiInRead.load(std::memory_order_acquire);
    if (write >= midiRingSize || read >= midiRingSize)
        return;
    int used = (write + midiRingSize - read) % midiRingSize;
    if (midiRingSize - 1 - used < 6) {
        midiInDropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Value and mark pairs: the key and the velocity are the last two data
    // bytes before the status byte that completes the trigger.
    const std::uint8_t bytes[6] = {velocity, 0, key, 0, status, 0};
    for (std::uint8_t b : bytes) {
        info_.midiIn[write] = b;
        write = static_cast<std::uint16_t>((write + 1) % midiRingSize);
    }
    // Release: the six bytes are in the ring before the program sees the index.
    info_.midiInWrite.store(write, std::memory_order_release);
    midiInNotes_.fetch_add(1, std::memory_order_relaxed);
}

// --- the user thread -----------------------------------------------------------

void CardCore::install(const char* programDirectory) { (void)programDirectory; }

std::int16_t CardCore::setup(std::int16_t handle, std::int16_t* left, std::int16_t* right, std::int32_t byteSize,
                             std::int16_t mode, std::int16_t frequency)
{
    (void)handle;
    if (std::int16_t code = takeFault(FaultOp::setup))
        return code;
    if (!left || !right || byteSize < 4 || byteSize % 2 != 0)
        return driverInternalError;
    if ((mode != transferLarge && mode != transferSmall) || (frequency != frequencyKeep && rateOfCode(frequency) == 0))
        return driverInternalError;
    stop();
    left_ = left;
    right_ = right;
    frames_ = static_cast<std::uint32_t>(byteSize / 2);
    mode_ = mode;
    blockFrames_ = mode == transferLarge ? 8192 : 512;
    info_.leftBuffer = left;
    info_.rightBuffer = right;
    info_.leftPosition.store(0, std::memory_order_relaxed);
    info_.rightPosition.store(0, std::memory_order_relaxed);
    if (frequency != frequencyKeep)
        setRate(rateOfCode(frequency));
    isSetUp_ = true;
    return 1;
}

std::int16_t CardCore::start(TransferKind kind, std::int16_t mode, std::int16_t frequency)
{
    if (std::int16_t code = takeFault(kind == TransferKind::play ? FaultOp::play : FaultOp::rec))
        return code;
    if (!isSetUp_)
        return kind == TransferKind::play ? driverNoFilledBuffers : driverNoEmptyBuffers;
    if ((mode != transferLarge && mode != transferSmall) || (frequency != frequencyKeep && rateOfCode(frequency) == 0))
        return driverInternalError;
    stop();
    if (frequency != frequencyKeep)
        setRate(rateOfCode(frequency));
    mode_ = mode;
    blockFrames_ = mode == transferLarge ? 8192 : 512;
    position_ = 0;
    inBlock_ = 0;
    info_.leftPosition.store(0, std::memory_order_relaxed);
    info_.rightPosition.store(0, std::memory_order_relaxed);
    backend_->transferStarting(kind);
    // seq_cst publishes the set-up above to the card thread (see card_core.h).
    transfer_.store(static_cast<int>(kind), std::memory_order_seq_cst);
    return 0;
}

void CardCore::stop()
{
    auto kind = static_cast<TransferKind>(transfer_.load(std::memory_order_relaxed));
    if (kind == TransferKind::none)
        return;
    transfer_.store(static_cast<int>(TransferKind::none), std::memory_order_seq_cst);
    quiesce();
    backend_->transferStopped(kind);
}

std::int16_t CardCore::testSend(std::int16_t code)
{
    if (std::int16_t fault = takeFault(FaultOp::testSend))
        return fault;
    int hz = 0;
    if (rateOfCode(code) != 0) {
        hz = rateOfCode(code);
    } else if (isInputCode(code)) {
        hz = backend_->inputRate();
        if (codeOfRate(hz) == 0)
            return driverHardwareTimeout; // no clock on that input
    } else {
        return driverInternalError;
    }
    stop();
    setRate(hz);
    return 0;
}

void CardCore::reset() { stop(); }

std::int16_t CardCore::detect(std::int16_t input)
{
    int hz = takeDetectFault();
    if (hz < 0)
        hz = isInputCode(input) ? backend_->inputRate() : 0;
    return codeOfRate(hz);
}

void CardCore::remote(std::int16_t command)
{
    backend_->remote(command, framesProcessed());
    ++remoteCommands_;
    lastRemote_ = command;
}

std::int16_t CardCore::midiInit(std::int16_t channel)
{
    if (std::int16_t code = takeFault(FaultOp::midiInit))
        return code;
    if (channel < 0 || channel > 16)
        return driverInternalError;
    midiOn_.store(false, std::memory_order_seq_cst);
    quiesce();
    midiClock_ = 0;
    lastMark_ = 0;
    endRun_ = 0;
    soundingChannels_ = 0;
    midiOutEnded_.store(false, std::memory_order_relaxed);
    for (int k = 0; k < 4; ++k)
        toneSlots_[k].store(callbacks_.slot[k], std::memory_order_relaxed);
    midiChannel_.store(channel, std::memory_order_relaxed);
    info_.midiRunCount.store(0, std::memory_order_relaxed);
    info_.midiRunLimit.store(1, std::memory_order_relaxed);
    // seq_cst publishes the reset state above (see card_core.h).
    midiOn_.store(true, std::memory_order_seq_cst);
    return 0;
}

void CardCore::midiExit()
{
    midiOn_.store(false, std::memory_order_seq_cst);
    quiesce();
    info_.midiRunCount.store(info_.midiRunLimit.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // Notes that sound when the song stops would hang on the synthesizer.
    for (int channel = 0; channel < 16; ++channel) {
        if (soundingChannels_ & (1u << channel)) {
            const std::uint8_t allNotesOff[3] = {static_cast<std::uint8_t>(0xB0 | channel), 123, 0};
            backend_->sendMidi(lastMark_, allNotesOff, 3);
        }
    }
    soundingChannels_ = 0;
}

void CardCore::wait()
{
    bool running = transfer_.load(std::memory_order_relaxed) != 0;
    int stallMs = running ? takeStallFault() : 0;
    if (backend_->isLockStep()) {
        std::uint32_t frames = backend_->stepFrames();
        if (stallMs > 0)
            frames = static_cast<std::uint32_t>(static_cast<std::int64_t>(stallMs) * rate() / 1000);
        backend_->step(frames);
        return;
    }
    if (stallMs > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(stallMs * 1000.0 / backend_->speed())));
        return;
    }
    // Sleeps until the card moves on; a card that has stopped running (a
    // device that went away) lets the program look around now and then.
    waiters_.fetch_add(1, std::memory_order_seq_cst);
    const std::uint32_t seen = moved_.load(std::memory_order_seq_cst);
    const auto deadline = std::chrono::steady_clock::now() + idleWaitLimit;
    while (moved_.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < deadline)
        waitWhileEqual(moved_, seen, deadline);
    waiters_.fetch_sub(1, std::memory_order_seq_cst);
}

void CardCore::advance(std::uint32_t frames)
{
    if (backend_->isLockStep())
        backend_->step(frames);
}

void CardCore::status(CardStatus& s) const
{
    s.backend = backend_->name();
    s.setting = setting_;
    s.version = version_;
    s.rate = rate();
    s.deviceRate = rate();
    s.transfer = transferName(static_cast<TransferKind>(transfer_.load(std::memory_order_relaxed)));
    s.lockStep = backend_->isLockStep();
    s.midiRunning = midiOn_.load(std::memory_order_relaxed);
    s.midiOutEnded = midiOutEnded_.load(std::memory_order_relaxed);
    s.framesProcessed = framesProcessed_.load(std::memory_order_acquire);
    s.framesPlayed = framesPlayed_.load(std::memory_order_relaxed);
    s.framesRecorded = framesRecorded_.load(std::memory_order_relaxed);
    s.blocksTransferred = info_.blocksTransferred.load(std::memory_order_acquire);
    s.midiInNotes = midiInNotes_.load(std::memory_order_relaxed);
    s.midiInDropped = midiInDropped_.load(std::memory_order_relaxed);
    s.midiOutMessages = midiOutMessages_.load(std::memory_order_relaxed);
    s.speakerCodes = speakerCodes_.load(std::memory_order_relaxed);
    s.remoteCommands = remoteCommands_;
    s.lastRemoteCommand = lastRemote_;
    backend_->addStatus(s);
}

// --- the driver's operations ---------------------------------------------------

void INSTALL_VORTAN(const char* programDirectory) { CardCore::instance().install(programDirectory); }

std::int16_t VORTAN_SETUP(std::int16_t handle, std::int16_t* left, std::int16_t* right, std::int32_t byteSize,
                          std::int16_t mode, std::int16_t frequency)
{
    return CardCore::instance().setup(handle, left, right, byteSize, mode, frequency);
}

std::int16_t VORTAN_PLAY(std::int16_t mode, std::int16_t frequency, std::int16_t a3, std::int16_t a4)
{
    (void)a3;
    (void)a4;
    return CardCore::instance().start(TransferKind::play, mode, frequency);
}

std::int16_t VORTAN_REC(std::int16_t input, std::int16_t mode, std::int16_t a3)
{
    (void)a3;
    if (!isInputCode(input))
        return driverInternalError;
    return CardCore::instance().start(TransferKind::record, mode, frequencyKeep);
}

void VORTAN_STOP(std::int16_t frequency)
{
    (void)frequency;
    CardCore::instance().stop();
}

DriverInfo* VORTAN_GET_INFO() { return &CardCore::instance().info(); }

std::int16_t VORTAN_TESTSEND(std::int16_t code) { return CardCore::instance().testSend(code); }

void VORTAN_TESTCWI() { CardCore::instance().reset(); }

std::int16_t VORTAN_CONNECT(std::int16_t input)
{
    auto& core = CardCore::instance();
    std::int16_t code = core.detect(input);
    // A detected rate puts the card on the input's clock.
    if (code >= frequency32000 && code <= frequency48000 && core.transferKind() == TransferKind::none)
        core.setRate(rateOfCode(code));
    return code;
}

std::int16_t VORTAN_GET_FREQUENCY(std::int16_t input) { return CardCore::instance().detect(input); }

void VORTAN_REMOTESEND(std::int16_t command) { CardCore::instance().remote(command); }

const char* VORTAN_GET_VER() { return CardCore::instance().version(); }

std::int16_t VORTAN_MIDI_INIT(std::int16_t a1, std::int16_t channel, std::int16_t a3, std::int16_t a4, std::int16_t a5)
{
    (void)a1;
    (void)a3;
    (void)a4;
    (void)a5;
    return CardCore::instance().midiInit(channel);
}

void VORTAN_MIDI_EXIT() { CardCore::instance().midiExit(); }

VortanCallbacks* VORTAN_GET_CALLBACK_ADR() { return &CardCore::instance().callbacks(); }

// --- card.h ----------------------------------------------------------------------

bool selectCard(const std::string& setting, std::string* error) { return CardCore::instance().select(setting, error); }

void selectCardOrNull(const std::string& setting, std::string* note)
{
    std::string error;
    if (note)
        note->clear();
    if (CardCore::instance().select(setting, &error))
        return;
    CardCore::instance().select("null", nullptr);
    if (note)
        *note = "No sound card: " + error + " - playing into nothing.";
}

std::string cardSetting() { return CardCore::instance().setting(); }

std::string cardSettingFromEnvironment(const std::string& fallback)
{
    const char* value = std::getenv("KELVANE_CARD");
    return value && *value ? std::string(value) : fallback;
}

void cardSpeakerTone(int hz) { CardCore::instance().setTone(hz); }

void cardWait() { CardCore::instance().wait(); }

void cardAdvance(std::uint32_t frames) { CardCore::instance().advance(frames); }

bool cardAudioInputEnded() { return CardCore::instance().backend().audioInputEnded(); }

bool cardMidiInputEnded() { return CardCore::instance().backend().midiInputEnded(); }

void cardMidiInput(const std::uint8_t* bytes, std::size_t count) { CardCore::instance().midiInput(bytes, count); }

CardStatus cardStatus()
{
    CardStatus status;
    CardCore::instance().status(status);
    return status;
}

} // namespace kelvane
