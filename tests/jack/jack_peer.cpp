/*
 * Runs a JACK client that plays a ramp, records its inputs and keeps incoming MIDI, so that a test
 * can judge the card from the far end of its connections. open() creates the ports and buffers,
 * then activates the client; from there JACK calls run() once a period, which fills the buffers
 * and publishes its progress through atomic counts. Readers on the test's thread must stay below
 * those counts, and wait on frames_ to know that whole periods have passed. rampRunFrom() then
 * works on plain samples, finding where a ramp starts and how long it holds.
 */
#include "tests/jack/jack_peer.h"

#include "card/card.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <thread>

namespace kelvane::test {

// Bytes are separated by single spaces: 0x90 0x3c 0x40 gives "90 3c 40", and a message of size 0
// gives an empty string.
std::string hex(const MidiMessage& m)
{
    std::string s;
    char buf[8];
    for (std::size_t k = 0; k < m.size; ++k) {
        std::snprintf(buf, sizeof buf, k ? " %02x" : "%02x", m.bytes[k]);
        s += buf;
    }
    return s;
}

JackPeer::~JackPeer()
{
    // Deactivating first ends the process callbacks, which write into vectors that are destroyed
    // right after this body. The client is null where open() found no server.
    if (client_) {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
}

bool JackPeer::open(const char* name, Ports ports)
{
    jack_status_t status{};
    // With JackNoStartServer a missing server makes the open fail instead of launching one, which
    // lets the tests skip.
    client_ = jack_client_open(name, JackNoStartServer, &status);
    if (!client_)
        return false;
    if (ports.afterCardLeft)
        waitForLeftCard();
    // Everything the process callback writes into is made before the client activates.
    for (int c = 0; c < ports.audioIn; ++c) {
        in_.push_back(jack_port_register(client_, ("in_" + std::to_string(c)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                         JackPortIsInput, 0));
        captured_.emplace_back(ports.captureFrames, 0.0f);
    }
    for (int c = 0; c < ports.audioOut; ++c)
        out_.push_back(jack_port_register(client_, ("out_" + std::to_string(c)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                          JackPortIsOutput, 0));
    if (ports.midiIn) {
        midiIn_ = jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        messages_.resize(4096);
    }
    capacity_ = ports.audioIn > 0 ? ports.captureFrames : 0;
    // One entry per 16 frames, plus one: 192000 frames of capture give 12001 entries. With periods
    // shorter than 16 frames the table can fill up before the capture does; run() then goes on
    // capturing but notes no more periods.
    periods_.assign(capacity_ / 16 + 1, Period{0, 0});
    if (std::find(in_.begin(), in_.end(), nullptr) != in_.end() ||
        std::find(out_.begin(), out_.end(), nullptr) != out_.end() || (ports.midiIn && !midiIn_))
        return false;
    // Callbacks have to be set while the client is still inactive, so activation comes last.
    jack_set_process_callback(client_, &JackPeer::process, this);
    jack_set_xrun_callback(client_, &JackPeer::xrun, this);
    jack_set_client_registration_callback(client_, &JackPeer::registration, this);
    return jack_activate(client_) == 0;
}

void JackPeer::waitForLeftCard() const
{
    // A process that ended a moment ago may still be leaving the server.
    for (int turn = 0; turn < 150; ++turn) {
        // The colon in the pattern keeps "Kelvane MIDI In:..." from matching. After 150 turns of
        // 20 ms, about three seconds, the wait gives up silently and open() carries on.
        const char** left = jack_get_ports(client_, "^Kelvane:", nullptr, 0);
        const bool gone = !left || !left[0];
        jack_free(left);
        if (gone)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool JackPeer::connect(const std::string& from, const std::string& to)
{
    for (int turn = 0; turn < 100; ++turn) {
        const int result = jack_connect(client_, from.c_str(), to.c_str());
        if (result == 0)
            return true;
        // EEXIST means the two ports are already connected, which asking again would not change;
        // it is reported as false.
        if (result == EEXIST)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string JackPeer::port(const char* name) const { return std::string(jack_get_client_name(client_)) + ":" + name; }

bool JackPeer::runFrames(std::uint64_t frames, double seconds) const
{
    const std::uint64_t from = frames_.load(std::memory_order_acquire);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (frames_.load(std::memory_order_acquire) < from + frames) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        cardWait();
    }
    return true;
}

void JackPeer::restartCapture()
{
    // The process callback reads the counts at its start: stop it capturing first.
    capturing_.store(false, std::memory_order_release);
    // run() adds to frames_ at its end, so with periods of up to 1024 frames this spans at least
    // two ends: that of a period already under way, which may still store old counts, and that of
    // one that saw the flag cleared.
    runFrames(2 * 1024, 5);
    captured_count_.store(0, std::memory_order_release);
    periodCount_.store(0, std::memory_order_release);
    capturing_.store(true, std::memory_order_release);
}

int JackPeer::sample(int channel, std::size_t frame) const
{
    return static_cast<int>(std::lround(captured_[static_cast<std::size_t>(channel)][frame] * 32768.0f));
}

std::vector<MidiMessage> JackPeer::received() const
{
    // The acquire pairs with the release in run(), so the first n messages are complete; the
    // vector keeps its size after open() and is never moved under this copy.
    const std::size_t n = messageCount_.load(std::memory_order_acquire);
    return {messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(n)};
}

bool JackPeer::gapAtServerXrun(std::size_t frame) const
{
    const std::size_t n = periodCount_.load(std::memory_order_acquire);
    for (std::size_t p = 0; p < n; ++p) {
        // Only a frame that is exactly the start of a noted period can match; a gap inside a
        // period gives false.
        if (periods_[p].firstFrame != frame)
            continue;
        const int before = p > 0 ? periods_[p - 1].xruns : 0;
        const int after = periods_[std::min(n - 1, p + 3)].xruns;
        return after > before || xruns() > before;
    }
    return false;
}

int JackPeer::process(jack_nframes_t frames, void* self) { return static_cast<JackPeer*>(self)->run(frames); }

int JackPeer::xrun(void* self)
{
    static_cast<JackPeer*>(self)->xruns_.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

void JackPeer::registration(const char* name, int registered, void* self)
{
    // A prefix test, so "Kelvane MIDI In" counts as well as "Kelvane", while the peers' own
    // lower-case names do not.
    if (registered && std::string(name).rfind("Kelvane", 0) == 0)
        static_cast<JackPeer*>(self)->cardRegistrations_.fetch_add(1, std::memory_order_acq_rel);
}

int JackPeer::run(jack_nframes_t frames)
{
    const std::uint64_t sent = sent_.load(std::memory_order_relaxed);
    for (std::size_t c = 0; c < out_.size(); ++c) {
        auto* out = static_cast<float*>(jack_port_get_buffer(out_[c], frames));
        // The ramp runs from 8 to 32000 and never touches 0, so a receiver can tell it from
        // silence. Sent frame 3999 goes out as 32000 / 32768, and frame 4000 starts again at 8.
        for (jack_nframes_t k = 0; k < frames; ++k)
            out[k] = (c == 0 ? 1 : -1) * ramp(sent + k) / 32768.0f;
    }
    sent_.store(sent + frames, std::memory_order_release);

    if (!in_.empty() && capturing_.load(std::memory_order_acquire)) {
        const std::size_t at = captured_count_.load(std::memory_order_relaxed);
        const std::size_t p = periodCount_.load(std::memory_order_relaxed);
        if (p < periods_.size() && at < capacity_) {
            periods_[p] = Period{at, xruns_.load(std::memory_order_acquire)};
            periodCount_.store(p + 1, std::memory_order_release);
        }
        // The last period is cut to fit: with 192000 frames of room and 191488 taken, a period of
        // 1024 copies 512. Once full, n stays 0.
        const std::size_t n = std::min<std::size_t>(frames, capacity_ - at);
        for (std::size_t c = 0; c < in_.size(); ++c) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(in_[c], frames));
            std::copy(in, in + n, captured_[c].begin() + static_cast<std::ptrdiff_t>(at));
        }
        captured_count_.store(at + n, std::memory_order_release);
    }

    if (midiIn_) {
        void* buffer = jack_port_get_buffer(midiIn_, frames);
        const std::uint64_t start = jack_last_frame_time(client_);
        std::size_t at = messageCount_.load(std::memory_order_relaxed);
        // When the message store is full, later events are dropped; an event that cannot be read
        // takes no slot.
        for (jack_nframes_t k = 0, n = jack_midi_get_event_count(buffer); k < n && at < messages_.size(); ++k) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, k) != 0)
                continue;
            MidiMessage& m = messages_[at++];
            m.frame = start + event.time;
            // A longer message, such as a system exclusive one, is cut to its first four bytes,
            // and size gives the cut length.
            m.size = std::min<std::size_t>(event.size, sizeof m.bytes);
            std::copy(event.buffer, event.buffer + m.size, m.bytes);
        }
        messageCount_.store(at, std::memory_order_release);
    }
    // Counted last, so that whoever sees the new total through runFrames() also finds this
    // period's samples and messages published.
    frames_.fetch_add(frames, std::memory_order_acq_rel);
    return 0;
}

Stereo captured(const JackPeer& peer, std::size_t frames)
{
    Stereo s;
    frames = std::min(frames, peer.capturedFrames());
    for (std::size_t k = 0; k < frames; ++k) {
        s.left.push_back(peer.sample(0, k));
        s.right.push_back(peer.sample(1, k));
    }
    return s;
}

RampRun rampRunFrom(const Stereo& s, std::size_t from)
{
    RampRun r;
    r.first = from;
    while (r.first < s.size() && s.left[r.first] == 0)
        ++r.first;
    if (r.first >= s.size())
        return r;
    // Inverts ramp() with rounding to the nearest step, so an error of 2 still finds the right
    // phase: 22, 24 and 26 all give 2, and ramp(2) is 24. Values below the ramp are held at phase
    // 0 and left to the comparison below to reject.
    r.phase = static_cast<std::uint64_t>(std::max(0, (s.left[r.first] - 8 + 4) / 8));
    for (std::size_t k = r.first; k < s.size(); ++k, ++r.frames) {
        const int expected = ramp(r.phase + r.frames);
        if (std::abs(s.left[k] - expected) > 2 || std::abs(s.right[k] + expected) > 2)
            break;
    }
    return r;
}

} // namespace kelvane::test
