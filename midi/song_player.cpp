#include "midi/song_player.h"

#include "driver/vortan.h"
#include "midi/midi_file.h"
#include "platform/instance.h"

#include <cmath>
#include <limits>

namespace kelvane {
namespace {

constexpr int fillBelow = 3000;          // bytes waiting in the ring below which the output writes
constexpr int ringLimit = 5000;          // bytes the ring never holds more than
constexpr std::int64_t markStep = 28672; // the farthest one time mark leads to the next
constexpr int metronomeBytes = 9;        // what one metronome action writes at most, its time mark included

// What the output remembers between its calls.
struct SongOutputState {
    bool running = false;
    DriverInfo* info = nullptr;
    std::uint16_t write = 0;
    std::int64_t clock = 0;

    // The song.
    const MidiSong* song = nullptr;
    std::size_t nextEvent = 0;
    bool songPending = false;
    bool endWritten = false;
    std::int64_t eventsWritten = 0;
    std::int64_t lastEventFrame = -1;

    // The metronome.
    bool metronome = false;
    bool midiClicks = false; // MIDI notes, not the speaker
    std::uint8_t channel = 0;
    int beatsPerBar = 4;
    double framesPerBeat = 0;
    std::int64_t beatCounter = 0;
    double nextBeat = 0;
    double nextNoteOff = 0;
    std::int64_t nextAction = 0;
    bool noteOnDue = true;
    int lastInstrument = 0;
    std::uint8_t programStatus = 0xC0;
};

SongOutputState& output() { return instance<SongOutputState>(); }

double framesPerMicrosecond(int rateIndex)
{
    switch (rateIndex) {
    case midiRate32000: return 0.032;
    case midiRate44100: return 0.0441;
    default: return 0.048;
    }
}

// The beat period in microseconds for a tempo in beats per minute (a
// negative tempo is in thousandths of a beat per minute).
std::int64_t beatPeriod(std::int32_t tempo)
{
    std::int64_t period = 0;
    if (tempo > 0)
        period = 60000000 / tempo;
    else if (tempo < 0)
        period = 60000000000LL / -static_cast<std::int64_t>(tempo);
    return period > 0 ? period : 500000;
}

std::int32_t toFrame(double value)
{
    if (!(value > std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (value >= std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value); // truncated
}

std::int64_t truncated(double value)
{
    if (!(value < 9.0e18))
        return std::numeric_limits<std::int64_t>::max() / 2;
    return static_cast<std::int64_t>(value);
}

int waiting()
{
    SongOutputState& out = output();
    std::uint16_t read = out.info->midiOutRead.load(std::memory_order_acquire);
    return (out.write + midiRingSize - read % midiRingSize) % midiRingSize;
}

void put(std::uint8_t byte)
{
    SongOutputState& out = output();
    out.info->midiOut[out.write] = byte;
    out.write = static_cast<std::uint16_t>((out.write + 1) % midiRingSize);
}

void putMark(std::int64_t t)
{
    put(static_cast<std::uint8_t>((t / 512) & 0x7F));
    put(static_cast<std::uint8_t>((t / 2) & 0xFF));
}

void publish()
{
    SongOutputState& out = output();
    // Release: the card reads the bytes before this index.
    out.info->midiOutWrite.store(out.write, std::memory_order_release);
}

// Moves past events the stream cannot carry.
void skipUnsendable()
{
    SongOutputState& out = output();
    const auto& events = out.song->events;
    while (out.nextEvent < events.size() && events[out.nextEvent].length > maxStreamedDataBytes)
        ++out.nextEvent;
    out.songPending = out.nextEvent < events.size();
}

// Brings the output clock to `t` with time marks, keeping room for the
// `need` bytes the caller writes next (its own time mark included); false
// when the ring is full on the way (the clock keeps what it reached, the
// next fill goes on from there).
bool bringClockTo(std::int64_t t, int need)
{
    SongOutputState& out = output();
    if (waiting() + need > ringLimit)
        return false;
    while (out.clock + markStep < t) {
        if (waiting() + 2 + need > ringLimit)
            return false;
        out.clock += markStep;
        putMark(out.clock);
    }
    if (out.clock != t) {
        out.clock = t;
        putMark(t);
    }
    return true;
}

bool sendSongEvent()
{
    SongOutputState& out = output();
    const SongEvent& event = out.song->events[out.nextEvent];
    // Its time mark, the message and, should it be the last, the end.
    if (!bringClockTo(event.frame, 2 + 2 + static_cast<int>(event.length) + 16))
        return false;
    put(static_cast<std::uint8_t>(0x80 + event.length + 1));
    put(event.status);
    for (std::uint8_t b : out.song->dataOf(event))
        put(b);
    out.clock += 16 * (static_cast<std::int64_t>(event.length) + 1);
    ++out.eventsWritten;
    ++out.nextEvent;
    skipUnsendable();
    if (!out.songPending && !out.metronome) {
        for (int k = 0; k < 16; ++k)
            put(0x80);
        out.endWritten = true;
    }
    return true;
}

bool metronomeAction(const SongSettings& settings)
{
    SongOutputState& out = output();
    if (!bringClockTo(out.nextAction, metronomeBytes))
        return false;
    bool firstBeat = out.beatCounter % out.beatsPerBar == 0;
    // Data bytes stay below 0x80 whatever the settings hold.
    int instrument = (firstBeat ? settings.maininstr : settings.subinstr) & 0x7F;
    auto note = static_cast<std::uint8_t>((firstBeat ? settings.mainnote : settings.subnote) & 0x7F);
    auto velocity = static_cast<std::uint8_t>((firstBeat ? settings.mainvol : settings.subvol) & 0x7F);
    auto noteStatus = static_cast<std::uint8_t>(0x90 + out.channel);
    if (out.noteOnDue) {
        if (out.midiClicks) {
            if (instrument != out.lastInstrument) {
                put(0x82);
                put(out.programStatus);
                put(static_cast<std::uint8_t>(instrument));
                out.lastInstrument = instrument;
            }
            put(0x83);
            put(noteStatus);
            put(note);
            put(velocity);
            out.clock += 96;
        } else {
            put(firstBeat ? 0xF8 : 0xFA);
        }
        out.nextBeat += out.framesPerBeat;
        out.nextAction = truncated(out.nextNoteOff);
        out.noteOnDue = false;
    } else {
        if (out.midiClicks) {
            put(0x83);
            put(noteStatus);
            put(note);
            put(0);
            out.clock += 64;
        } else {
            put(firstBeat ? 0xF9 : 0xFB);
        }
        ++out.beatCounter;
        out.nextNoteOff += out.framesPerBeat;
        out.nextAction = truncated(out.nextBeat);
        out.noteOnDue = true;
    }
    return true;
}

} // namespace

int midiRateIndexOf(std::int32_t rate)
{
    if (rate == 32000)
        return midiRate32000;
    if (rate == 44100)
        return midiRate44100;
    return midiRate48000;
}

std::int16_t startMidiOutput(std::int32_t startFrame, int rateIndex, SongSettings& settings, std::int16_t channel)
{
    SongOutputState& out = output();
    // The card must not read the ring while it is reset below: MIDI ends here
    // and starts again with VORTAN_MIDI_INIT.
    VORTAN_MIDI_EXIT();
    out = SongOutputState{};
    out.info = VORTAN_GET_INFO();
    if (!out.info)
        return -1;

    const double f = framesPerMicrosecond(rateIndex);
    const std::int64_t period = beatPeriod(settings.tempo);
    const int unit = settings.beatUnit >= 0 && settings.beatUnit <= 6 ? settings.beatUnit : 2;
    const int beatsPerBar = settings.beatsPerBar >= 1 ? settings.beatsPerBar : 4;
    out.framesPerBeat = static_cast<double>(period) * 4 / (1 << unit) * f;

    if (settings.playsong && settings.song) {
        MidiSong& song = *settings.song;
        const double framesPerTick = song.microsecondsPerTick(static_cast<double>(period)) * f;
        for (SongEvent& event : song.events)
            event.frame = toFrame(event.tick * framesPerTick - startFrame);
        out.song = &song;
        while (out.nextEvent < song.events.size() && song.events[out.nextEvent].frame < 0)
            ++out.nextEvent;
        skipUnsendable();
        for (std::size_t k = song.events.size(); out.songPending && k-- > out.nextEvent;) {
            if (song.events[k].length <= maxStreamedDataBytes) {
                out.lastEventFrame = song.events[k].frame;
                break;
            }
        }
    }

    if (settings.playmetro) {
        out.metronome = true;
        out.midiClicks = settings.playmetro == 1;
        out.channel = settings.metrochan & 0x0F;
        out.beatsPerBar = beatsPerBar;
        out.beatCounter = truncated(std::ceil(startFrame / out.framesPerBeat));
        out.nextBeat = static_cast<double>(out.beatCounter) * out.framesPerBeat - startFrame;
        out.nextNoteOff = out.nextBeat + out.framesPerBeat * 0.25;
        out.nextAction = truncated(out.nextBeat);
        out.noteOnDue = true;
        out.programStatus = static_cast<std::uint8_t>(0xC0 + out.channel);
        out.lastInstrument = 0;
    }

    out.info->midiOutRead.store(0, std::memory_order_relaxed);
    out.write = 0;
    putMark(0);
    publish();
    out.running = true;
    fillMidiOutput(settings);
    return VORTAN_MIDI_INIT(0, channel, 3, 1, 254);
}

void fillMidiOutput(SongSettings& settings)
{
    SongOutputState& out = output();
    if (!out.running || (!out.songPending && !out.metronome))
        return;
    while (waiting() < fillBelow) {
        bool sent = false;
        if (out.songPending && (!out.metronome || out.song->events[out.nextEvent].frame < out.nextAction))
            sent = sendSongEvent();
        else if (out.metronome)
            sent = metronomeAction(settings);
        if (!sent || (!out.songPending && !out.metronome))
            break;
    }
    publish();
}

MidiOutputProgress midiOutputProgress()
{
    SongOutputState& out = output();
    MidiOutputProgress p;
    p.running = out.running;
    p.songPending = out.songPending;
    p.metronome = out.metronome;
    p.endWritten = out.endWritten;
    p.clock = out.clock;
    p.eventsWritten = out.eventsWritten;
    p.lastEventFrame = out.lastEventFrame;
    return p;
}

} // namespace kelvane
