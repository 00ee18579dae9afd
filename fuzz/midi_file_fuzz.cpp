// The MIDI song reader on arbitrary input: it must end, never crash or read
// out of bounds, read the same from a file as from memory, keep the events in
// tick order with their data inside the song; and the song player must stream
// whatever was read without overfilling the card's ring.

#include "card/card.h"
#include "driver/vortan.h"
#include "midi/midi_file.h"
#include "midi/song_player.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kelvane;

namespace {
std::string inputPath()
{
    static std::string path = [] {
        char name[] = "/tmp/kelvane-fuzz-midi-XXXXXX";
        int fd = ::mkstemp(name);
        if (fd >= 0)
            ::close(fd);
        return std::string(name);
    }();
    return path;
}

struct Snapshot {
    int result = 0;
    MidiSong song; // a copy
    std::int32_t tempo = 0;
    std::int16_t beatsPerBar = 0, beatUnit = 0;
};

Snapshot snapshot(int result, const SongSettings& s)
{
    Snapshot snap;
    snap.result = result;
    if (s.song)
        snap.song = *s.song;
    snap.tempo = s.tempo;
    snap.beatsPerBar = s.beatsPerBar;
    snap.beatUnit = s.beatUnit;
    return snap;
}

bool same(const Snapshot& a, const Snapshot& b)
{
    if (a.result != b.result || a.song.events.size() != b.song.events.size() || a.tempo != b.tempo ||
        a.beatsPerBar != b.beatsPerBar || a.beatUnit != b.beatUnit)
        return false;
    for (std::size_t k = 0; k < a.song.events.size(); ++k) {
        const SongEvent &x = a.song.events[k], &y = b.song.events[k];
        auto dx = a.song.dataOf(x), dy = b.song.dataOf(y);
        if (x.tick != y.tick || x.status != y.status || x.length != y.length ||
            !std::equal(dx.begin(), dx.end(), dy.begin()))
            return false;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static bool cardChosen = selectCard("null,clock=step", nullptr);
    (void)cardChosen;

    SongSettings settings;
    setSongStartValues(settings);
    int fromMemory = readMidiSong(data, size, settings);
    Snapshot memory = snapshot(fromMemory, settings);

    const std::string path = inputPath();
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    int fromFile = loadMidiSong(path, settings);
    if (!same(memory, snapshot(fromFile, settings)))
        std::abort();
    if (fromFile != midiSongLoaded) {
        if (settings.song)
            std::abort();
        return 0;
    }

    const MidiSong& song = *settings.song;
    for (std::size_t k = 0; k < song.events.size(); ++k) {
        const SongEvent& e = song.events[k];
        if (k > 0 && e.tick < song.events[k - 1].tick)
            std::abort();
        if (e.length > inlineEventBytes && static_cast<std::uint64_t>(e.offset) + e.length > song.bytes.size())
            std::abort();
    }
    if (settings.tempo <= 0 || settings.beatsPerBar < 1 || settings.beatUnit < 0 || settings.beatUnit > 6)
        std::abort();

    // Play it from a start taken from the input, with a metronome on odd sizes.
    settings.playmetro = static_cast<std::int16_t>(size % 3);
    std::int32_t start = size > 20 ? (data[size - 1] << 12 | data[size - 2] << 4) : 0;
    startMidiOutput(start, static_cast<int>(size % 4), settings, 0);
    DriverInfo& info = *VORTAN_GET_INFO();
    for (int round = 0; round < 8; ++round) {
        std::uint16_t read = info.midiOutRead.load();
        std::uint16_t write = info.midiOutWrite.load();
        int waiting = (write + midiRingSize - read) % midiRingSize;
        if (waiting > 5000)
            std::abort();
        info.midiOutRead.store(static_cast<std::uint16_t>((read + (waiting + 1) / 2) % midiRingSize));
        fillMidiOutput(settings);
    }
    VORTAN_MIDI_EXIT();
    freeMidiSong(settings);
    return 0;
}
