// The JACK client the JACK tests talk to the card with, and what they judge
// its captures by. A server without real-time rights drops periods when the
// machine is busy and reports each as an xrun to every client: the peer
// counts them, and notes for every period it captures the frame it starts at
// and the xruns reported by then, so that a gap the server made can be told
// from one the card made.

#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kelvane::test {

// The ramp the peer sends and the tests play: steps of 8 that repeat every
// 4000 frames, negated on the right channel. Steps of 8 stay distinct
// through the 16-bit to float conversion of JACK and back.
inline std::int16_t ramp(std::uint64_t frame) { return static_cast<std::int16_t>((frame % 4000) * 8 + 8); }

// A MIDI message the peer received, at its JACK frame time.
struct MidiMessage {
    std::uint64_t frame = 0;
    std::uint8_t bytes[4] = {};
    std::size_t size = 0;
};
std::string hex(const MidiMessage& m);

class JackPeer {
public:
    struct Ports {
        int audioIn = 0;     // inputs "in_0"... that capture
        int audioOut = 0;    // outputs "out_0"... that send the ramp
        bool midiIn = false; // a MIDI input "midi_in" that keeps what arrives
        std::size_t captureFrames = 48000 * 4;
        // Waits, before the peer opens, until the card client of a test
        // before this one has left the server, so that this test's card gets
        // the name "Kelvane" the tests connect to. Off for a peer opened
        // while this test's card is open.
        bool afterCardLeft = true;
    };

    JackPeer() = default;
    JackPeer(const JackPeer&) = delete;
    JackPeer& operator=(const JackPeer&) = delete;
    ~JackPeer();

    // Opens the client `name` on the server of JACK_DEFAULT_SERVER and
    // activates it; false where no server answers.
    bool open(const char* name, Ports ports);
    // Connects two ports; a server slow to answer under load is asked again
    // for about two seconds.
    bool connect(const std::string& from, const std::string& to);
    std::string port(const char* name) const;

    // Sending: the frames of the ramp sent so far.
    std::uint64_t sent() const { return sent_.load(std::memory_order_acquire); }
    // Waits (through the card's own wait) until the peer has run `frames`
    // more frames, or about `seconds` passed: new connections take effect
    // with the server's next graph.
    bool runFrames(std::uint64_t frames, double seconds = 30) const;

    // Capture: from startCapture() on (restartCapture() begins again at frame 0).
    void startCapture() { capturing_.store(true, std::memory_order_release); }
    void restartCapture();
    std::size_t capturedFrames() const { return captured_count_.load(std::memory_order_acquire); }
    // The captured sample as the card's 16-bit value.
    int sample(int channel, std::size_t frame) const;

    // The MIDI messages received so far.
    std::vector<MidiMessage> received() const;

    // The server's xruns reported to the peer so far.
    int xruns() const { return xruns_.load(std::memory_order_acquire); }
    // Whether a gap at `frame` of the capture lies at the start of a period
    // around which the server reported an xrun (the report may come a period
    // or two late).
    bool gapAtServerXrun(std::size_t frame) const;
    // Clients named "Kelvane..." that registered since the peer opened.
    int cardRegistrations() const { return cardRegistrations_.load(std::memory_order_acquire); }

private:
    void waitForLeftCard() const;
    struct Period {
        std::size_t firstFrame;
        int xruns;
    };
    static int process(jack_nframes_t frames, void* self);
    static int xrun(void* self);
    static void registration(const char* name, int registered, void* self);
    int run(jack_nframes_t frames);

    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> in_, out_;
    jack_port_t* midiIn_ = nullptr;
    std::vector<std::vector<float>> captured_;
    std::size_t capacity_ = 0;
    std::atomic<std::size_t> captured_count_{0};
    std::atomic<bool> capturing_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<std::uint64_t> frames_{0};
    std::vector<Period> periods_;
    std::atomic<std::size_t> periodCount_{0};
    std::vector<MidiMessage> messages_;
    std::atomic<std::size_t> messageCount_{0};
    std::atomic<int> xruns_{0};
    std::atomic<int> cardRegistrations_{0};
};

// Two channels as the card's 16-bit values.
struct Stereo {
    std::vector<int> left, right;
    std::size_t size() const { return left.size(); }
};
// `frames` frames of the peer's capture from frame 0.
Stereo captured(const JackPeer& peer, std::size_t frames);

// A stretch of frames that follows the ramp (both channels within 2) from
// whatever phase its first frame has.
struct RampRun {
    std::size_t first = 0;  // its first frame
    std::size_t frames = 0; // 0 where even its first frame does not follow the ramp
    std::uint64_t phase = 0;
    std::size_t end() const { return first + frames; }
};
// The run that starts at the first frame not silent at or after `from`;
// its `first` is the size of `s` where everything from there is silent.
RampRun rampRunFrom(const Stereo& s, std::size_t from);

// Where a stream that follows the ramp from `first` on breaks in a way
// `allowed(at)` does not accept: each break at `at` (a frame that does not
// go on with the ramp) may restart the ramp, at any phase and after any
// silence, only where `allowed(at)` says so; the size of `s` where it
// never breaks so. `restarts` gets the breaks accepted.
template <typename Allowed>
std::size_t unexplainedBreak(const Stereo& s, std::size_t first, Allowed allowed, int* restarts = nullptr)
{
    int accepted = 0;
    std::size_t at = rampRunFrom(s, first).end();
    while (at < s.size() && allowed(at)) {
        ++accepted;
        const RampRun next = rampRunFrom(s, at);
        if (next.first >= s.size()) {
            at = s.size();
            break;
        }
        at = next.frames ? next.end() : next.first + 1;
    }
    if (restarts)
        *restarts = accepted;
    return at;
}

// Runs a measurement that a server xrun may spoil where the test cannot tell
// (MIDI lost or late in a dropped period, a note broken by one): `measure`
// returns what was wrong ("" when all was right). Where it went wrong while
// the server reported xruns, it runs once more; what the last run found is
// returned.
template <typename Measure>
std::string retriedAfterXrun(const JackPeer& peer, Measure measure)
{
    const int before = peer.xruns();
    std::string wrong = measure();
    if (!wrong.empty() && peer.xruns() > before) {
        std::printf("measured again after %d server xruns: %s\n", peer.xruns() - before, wrong.c_str());
        wrong = measure();
    }
    return wrong;
}

} // namespace kelvane::test
