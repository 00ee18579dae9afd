// The file card: plays into DIR/out.wav, records the digital input from
// DIR/in.wav, takes MIDI input from DIR/midi-in.txt (or DIR/in.mid) and logs MIDI out, the
// speaker clicks and the DAT remote commands to DIR/log.txt. Its clock runs in
// real time, at speed=N, or in lock-step. card/README.md describes the files.

#include "card/card.h"
#include "card/card_core.h"
#include "card/card_wave.h"
#include "card/clocked_backend.h"
#include "card/midi_script.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelvane {

namespace {

bool isFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// open() loads the inputs, start() opens the outputs and then starts the clock, and tick() moves
// the card on from there. script_ changes only in open(), so the card thread can read it without a
// lock.
class FileBackend final : public ClockedBackend {
public:
    FileBackend(const std::string& directory, const ClockOptions& options)
        : ClockedBackend(options), directory_(directory)
    {}
    // Closes here and not in the base class: the clock must stop while the files, the script and
    // the overrides of this class still exist.
    ~FileBackend() override { close(); }

    const char* name() const override { return "file"; }

    bool open(std::string* error) override
    {
        auto fail = [&](const std::string& why) {
            if (error)
                *error = why;
            return false;
        };
        struct stat st {};
        if (::stat(directory_.c_str(), &st) != 0) {
            if (::mkdir(directory_.c_str(), 0755) != 0)
                return fail("Cannot create the card folder " + directory_ + ": " + std::strerror(errno));
        } else if (!S_ISDIR(st.st_mode)) {
            return fail("The card folder " + directory_ + " is not a folder");
        }
        std::string inPath = directory_ + "/in.wav";
        if (isFile(inPath)) {
            std::string why;
            if (!input_.open(inPath, &why))
                return fail(why);
        }
        inputEnded_.store(input_.frames() == 0, std::memory_order_relaxed);

        std::string scriptPath = directory_ + "/midi-in.txt";
        if (isFile(scriptPath)) {
            std::ifstream file(scriptPath, std::ios::binary);
            std::stringstream text;
            text << file.rdbuf();
            std::string why;
            if (!file || !parseMidiScript(text.str(), scriptPath, script_, &why))
                return fail(why.empty() ? "Cannot read " + scriptPath : why);
        }
        std::string songPath = directory_ + "/in.mid";
        // The script file wins by being there: a midi-in.txt with nothing but comments leaves
        // script_ empty, yet in.mid is still not read.
        if (script_.empty() && !isFile(scriptPath) && isFile(songPath)) {
            std::string why;
            if (!readMidiFileInput(songPath, CardCore::instance().rate(), script_, &why))
                return fail(why);
        }
        midiEnded_.store(script_.empty(), std::memory_order_relaxed);
        return true;
    }

    void start() override
    {
        std::string ignored;
        output_.create(directory_ + "/out.wav", CardCore::instance().rate(), &ignored);
        // O_TRUNC drops the log of an earlier start. The file is opened before the clock starts,
        // so the card thread finds logFd_ set; if it stays negative, logLine() writes nothing.
        logFd_ = ::open((directory_ + "/log.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        logLine("# FRAME KIND DATA: midi, speaker and end at the MIDI-out stream's frame; remote at the card clock\n");
        ClockedBackend::start();
    }

    void close() override
    {
        stopClock();
        output_.close();
        input_.close();
        if (logFd_ >= 0)
            ::close(logFd_);
        // With -1 here a second close(), such as the destructor's after an explicit one, cannot
        // close a descriptor number that another file has taken over.
        logFd_ = -1;
    }

    int inputRate() override { return input_.frames() > 0 ? input_.rate() : 0; }

    void transferStarting(TransferKind kind) override
    {
        if (kind != TransferKind::play)
            return;
        int rate = CardCore::instance().rate();
        // Play at an unchanged rate adds to what out.wav holds. Play at 48000 Hz after frames at
        // 44100 Hz takes the second branch; while out.wav has no frames, a new rate needs no note.
        if (output_.frames() == 0) {
            output_.restart(rate);
        } else if (output_.rate() != rate) {
            // One WAVE file has one rate: the new rate starts out.wav again.
            char line[96];
            std::snprintf(line, sizeof line, "%llu note out.wav restarted at %d Hz\n",
                          static_cast<unsigned long long>(CardCore::instance().framesProcessed()), rate);
            logLine(line);
            output_.restart(rate);
        }
    }

    void transferStopped(TransferKind kind) override
    {
        if (kind == TransferKind::play)
            output_.finish();
    }

    bool readInput(std::int16_t* frames, std::uint32_t count) override
    {
        // The read may give fewer frames than asked, and silence fills the rest. With count 256
        // and 100 frames left, n is 100 and the memset clears 156 frames of two samples each, so
        // recording goes on past the end of in.wav.
        std::uint32_t n = input_.read(inputFrame_, frames, count);
        std::memset(frames + 2 * n, 0, sizeof(std::int16_t) * 2 * (count - n));
        inputFrame_ += n;
        if (inputFrame_ >= input_.frames())
            inputEnded_.store(true, std::memory_order_relaxed);
        return true;
    }

    void writeOutput(const std::int16_t* frames, std::uint32_t count) override { output_.append(frames, count); }

    void sendMidi(std::int64_t frame, const std::uint8_t* bytes, int count) override
    {
        char line[512];
        int at = std::snprintf(line, sizeof line, "%lld midi", static_cast<long long>(frame));
        // Each byte takes three characters, and the margin of 5 leaves room for the newline and
        // the final zero. At frame 0 the prefix is 6 long, so 167 bytes fit; the log drops the
        // rest of a longer message.
        for (int k = 0; k < count && at < static_cast<int>(sizeof line) - 5; ++k)
            at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), " %02x", bytes[k]);
        line[at++] = '\n';
        line[at] = 0;
        logLine(line);
    }

    void speakerCode(std::int64_t frame, std::uint8_t code) override
    {
        char line[64];
        std::snprintf(line, sizeof line, "%lld speaker %02x\n", static_cast<long long>(frame), code);
        logLine(line);
    }

    void midiOutEnd(std::int64_t frame) override
    {
        char line[64];
        std::snprintf(line, sizeof line, "%lld end\n", static_cast<long long>(frame));
        logLine(line);
    }

    void remote(std::int16_t command, std::uint64_t frame) override
    {
        static const char* const names[] = {"stop", "play", "record"};
        char line[96];
        // Command 1 at frame 500 gives "500 remote 1 play". A code outside 0 to 2 is logged as a
        // bare number, and the range test also keeps it from indexing names.
        std::snprintf(line, sizeof line, "%llu remote %d%s%s\n", static_cast<unsigned long long>(frame), command,
                      command >= 0 && command <= 2 ? " " : "", command >= 0 && command <= 2 ? names[command] : "");
        logLine(line);
    }

    bool audioInputEnded() const override { return inputEnded_.load(std::memory_order_relaxed); }
    bool midiInputEnded() const override { return midiEnded_.load(std::memory_order_relaxed); }

protected:
    // Runs the card up to each script event, so that a note arrives on its frame.
    void tick(std::uint32_t frames) override
    {
        auto& core = CardCore::instance();
        while (frames > 0) {
            // Hands over every event that is due, several on one frame included. After this loop
            // the next event lies past clock_, so n below is at least 1 and the outer loop comes
            // to an end.
            while (nextEvent_ < script_.size() && script_[nextEvent_].frame <= clock_) {
                const auto& bytes = script_[nextEvent_].bytes;
                core.midiInput(bytes.data(), bytes.size());
                if (++nextEvent_ == script_.size())
                    midiEnded_.store(true, std::memory_order_relaxed);
            }
            std::uint32_t n = frames;
            // 64 frames from clock 100 with an event at 130 run as 30 frames, the event, then 34
            // frames. The minimum is taken in 64 bits, because the distance to a far event may not
            // fit in 32.
            if (nextEvent_ < script_.size())
                n = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, script_[nextEvent_].frame - clock_));
            core.process(buffer_, nullptr, n);
            clock_ += n;
            frames -= n;
        }
    }

private:
    void logLine(const char* line)
    {
        // One write per line on an O_APPEND file: lines from the card thread
        // and the user thread never mix, without a lock.
        if (logFd_ >= 0 && ::write(logFd_, line, std::strlen(line)) < 0) {
            // A full disk loses log lines, never the card's timing.
        }
    }

    std::string directory_;
    CardWaveReader input_;
    CardWaveWriter output_;
    std::vector<MidiScriptEvent> script_;
    int logFd_ = -1;
    // Two samples a frame for the longest tick. Each slice in tick() starts again at its
    // beginning, so a tick must not exceed maxTick frames.
    std::int16_t buffer_[2 * maxTick] = {};
    // Card thread.
    std::uint64_t clock_ = 0;
    // First event not yet handed over. It only moves forward, so an event listed behind a later
    // one would wait for it.
    std::size_t nextEvent_ = 0;
    std::uint64_t inputFrame_ = 0;
    std::atomic<bool> inputEnded_{true};
    std::atomic<bool> midiEnded_{true};
};

} // namespace

CardBackend* makeFileBackend(const std::string& directory, const ClockOptions& options)
{
    return new FileBackend(directory, options);
}

} // namespace kelvane
