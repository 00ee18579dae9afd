// The MIDI song: reading a large standard MIDI file, and the song player's
// cost per second of song while the card reads its stream.

#include "card/card.h"
#include "driver/vortan.h"
#include "midi/midi_file.h"
#include "midi/song_player.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace kelvane {
namespace {

std::string be32(std::uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string vlq(std::uint32_t v)
{
    std::string s(1, static_cast<char>(v & 0x7F));
    while (v >>= 7)
        s.insert(s.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    return s;
}

// A format 1 file of about `bytes` bytes over `tracks` tracks at division 480:
// notes, running status, controllers and now and then a sysex.
std::string songFile(std::size_t bytes, int tracks)
{
    std::string file =
        "MThd" + be32(6) + std::string{0, 1, 0, static_cast<char>(tracks), 0x01, static_cast<char>(0xE0)};
    const std::size_t perTrack = bytes / static_cast<std::size_t>(tracks);
    for (int t = 0; t < tracks; ++t) {
        std::string body;
        const char channel = static_cast<char>(t % 16);
        for (int k = 0; body.size() < perTrack; ++k) {
            body += static_cast<char>(k % 2 ? 0x3C : 0x00); // delta
            if (k % 64 == 0)
                body += std::string{static_cast<char>(0x90 | channel)}; // status, then running status
            body += std::string{static_cast<char>(40 + k % 40), static_cast<char>(k % 2 ? 0 : 90)};
            if (k % 500 == 499)
                body += std::string{0x00, static_cast<char>(0xB0 | channel), 7, 100} +
                    std::string{0x00, static_cast<char>(0xF0), 5, 0x7E, 0x7F, 0x09, 0x01, static_cast<char>(0xF7)};
        }
        body += std::string{0x00, static_cast<char>(0xFF), 0x2F, 0x00};
        file += "MTrk" + be32(static_cast<std::uint32_t>(body.size())) + body;
    }
    return file;
}

std::string writeTemp(const std::string& bytes)
{
    char name[] = "/tmp/kelvane-bench-midi-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd >= 0) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        (void)written;
        ::close(fd);
    }
    return name;
}

// Args: file size in bytes, tracks.
void BM_LoadMidiSong(benchmark::State& state)
{
    const std::string path =
        writeTemp(songFile(static_cast<std::size_t>(state.range(0)), static_cast<int>(state.range(1))));
    SongSettings settings;
    std::size_t events = 0;
    for (auto _ : state) {
        if (loadMidiSong(path, settings) != midiSongLoaded)
            state.SkipWithError("the file did not load");
        events = settings.song ? settings.song->events.size() : 0;
        benchmark::DoNotOptimize(events);
    }
    freeMidiSong(settings);
    ::unlink(path.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_LoadMidiSong)->Args({1 << 20, 1})->Args({1 << 20, 16})->Args({1 << 20, 64})->Unit(benchmark::kMillisecond);

// Args: song events per second, metronome (0 off, 1 MIDI, 2 speaker). Plays
// 60 seconds of song at 48 kHz; the card is a reader that takes everything
// waiting before each fill, as a card that is always on time.
void BM_SongPlayerPerSecondOfSong(benchmark::State& state)
{
    selectCard("null,clock=step", nullptr);
    const int perSecond = static_cast<int>(state.range(0));
    const int seconds = 60;
    // 120 per minute, division 480: 960 ticks a second.
    std::string body;
    const int delta = 960 / perSecond;
    for (int k = 0; k < perSecond * seconds; ++k)
        body += vlq(static_cast<std::uint32_t>(delta)) +
            std::string{static_cast<char>(0x90), static_cast<char>(40 + k % 40), static_cast<char>(k % 2 ? 0 : 90)};
    std::string file = "MThd" + be32(6) + std::string{0, 0, 0, 1, 0x01, static_cast<char>(0xE0)} + "MTrk" +
        be32(static_cast<std::uint32_t>(body.size())) + body;
    SongSettings settings;
    setSongStartValues(settings);
    readMidiSong(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), settings);
    settings.playmetro = static_cast<std::int16_t>(state.range(1));
    DriverInfo& info = *VORTAN_GET_INFO();
    const std::int64_t end = static_cast<std::int64_t>(seconds) * 48000;
    for (auto _ : state) {
        startMidiOutput(0, midiRate48000, settings, 0);
        while (midiOutputProgress().clock < end && !midiOutputProgress().endWritten) {
            info.midiOutRead.store(info.midiOutWrite.load());
            fillMidiOutput(settings);
        }
    }
    VORTAN_MIDI_EXIT();
    freeMidiSong(settings);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * seconds);
    state.counters["songSecondsPerSecond"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SongPlayerPerSecondOfSong)
    ->Args({10, 0})
    ->Args({100, 0})
    ->Args({960, 0})
    ->Args({100, 1})
    ->Args({100, 2})
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kelvane
