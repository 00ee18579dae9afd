// The players' cost, on the card's lock-step clock so that the card's own
// frames cost next to nothing and the figures hold on any machine.
//
// BM_RealtimeMixerShare/SECONDS/TRACKS: the real-time mixer plays TRACKS
// stereo samples of SECONDS seconds at 48 kHz (selected, on tracks 2 to 9)
// to their end. coreShare is the share of one core it needs to keep up in
// real time: CPU time over the audio's duration, in percent (aim: under 5 %
// for 8 tracks).
//
// BM_HdTrackShare/SECONDS: the HD track player streams one stereo sample.
//
// BM_RamRemix/SECONDS/TRACKS/KIND: the RAM player's mix before it plays:
// KIND 0 a full remix of all tracks, 1 the incremental replace after one
// sample's pan changed. Reported as milliseconds per mix (the play itself
// is not timed).

#include "arrangement/engine_globals.h"
#include "arrangement/locked_memory.h"
#include "arrangement/startup.h"
#include "card/card.h"
#include "engine/playback.h"
#include "platform/user_interface.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kelvane;

namespace {

std::string benchDir()
{
    static std::string dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("kelvane-playbench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir;
}

struct Cleanup {
    ~Cleanup()
    {
        shutDown();
        std::error_code ec;
        std::filesystem::remove_all(benchDir(), ec);
    }
} cleanup;

double cpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
        static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void startProgram()
{
    static bool started = false;
    if (started)
        return;
    selectCard("null,clock=step", nullptr);
    overrideLockableMemory(64LL * 1048576);
    startUp(benchDir());
    started = true;
}

// Track `k`'s stereo sample of `frames` frames: data file and CutterFile.
CutterFile* track(int k, std::int32_t frames)
{
    const std::string base = benchDir() + "/t" + std::to_string(k) + "-" + std::to_string(frames);
    static std::map<std::string, bool> made;
    if (!made[base]) {
        std::FILE* f = std::fopen((base + ".tds").c_str(), "wb");
        std::vector<std::int16_t> block(8192);
        for (std::int32_t b = 0; b < frames; b += 8192)
            for (int channel = 0; channel < 2; ++channel) {
                for (int i = 0; i < 8192; ++i)
                    block[static_cast<std::size_t>(i)] =
                        static_cast<std::int16_t>(((b + i) * (3 + k + channel)) % 8000 - 4000);
                std::fwrite(block.data(), 2, block.size(), f);
            }
        std::fclose(f);
        made[base] = true;
    }
    auto* c = new CutterFile(frames);
    c->sampleInfo.length = frames * 4;
    c->sampleInfo.stereo = 1;
    c->sampleInfo.rate = 48000;
    c->sampleInfo.name = "t" + std::to_string(k);
    c->sampleInfo.path = base + ".tds";
    c->sampleInfo.cutterPath = base + ".cut";
    return c;
}

void fill(Arrangement& a, int tracks, std::int32_t frames, std::int16_t firstTrack)
{
    for (int k = 0; k < tracks; ++k) {
        PlacedSample* s = placeSample(a, *track(k, frames), 0, static_cast<std::int16_t>(firstTrack + k % 8));
        s->selected = true;
        s->vol = 6000;
        s->pan = static_cast<std::int16_t>(2000 + 4000 * k);
    }
}

void BM_RealtimeMixerShare(benchmark::State& state)
{
    startProgram();
    const auto frames = static_cast<std::int32_t>(state.range(0) * 48000);
    Arrangement a;
    fill(a, static_cast<int>(state.range(1)), frames, firstSampleTrack);
    PlaybackReports reports;
    double cpu = 0;
    for (auto _ : state) {
        const double before = cpuSeconds();
        playRealtimeMix(a, 0, reports);
        cpu += cpuSeconds() - before;
    }
    const double audio = static_cast<double>(frames) / 48000.0 * static_cast<double>(state.iterations());
    state.counters["coreShare"] = 100.0 * cpu / audio;
}
BENCHMARK(BM_RealtimeMixerShare)->Args({30, 8})->Args({30, 1})->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_HdTrackShare(benchmark::State& state)
{
    startProgram();
    const auto frames = static_cast<std::int32_t>(state.range(0) * 48000);
    Arrangement a;
    fill(a, 1, frames, hdTrack);
    PlaybackReports reports;
    double cpu = 0;
    for (auto _ : state) {
        const double before = cpuSeconds();
        playHdTrack(a, 0, reports);
        cpu += cpuSeconds() - before;
    }
    const double audio = static_cast<double>(frames) / 48000.0 * static_cast<double>(state.iterations());
    state.counters["coreShare"] = 100.0 * cpu / audio;
}
BENCHMARK(BM_HdTrackShare)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(2);

// The RAM player's remix alone: timed up to "Playing Ram...", after which
// the first poll stops the play.
class StopAtPlay final : public UserInterface {
public:
    BoxAnswer showBox(const BoxRequest& box) override { return policyAnswer(box.buttons, false); }
    void showStatus(const std::string& text) override
    {
        if (text == "Playing Ram...")
            mixed = std::chrono::steady_clock::now();
    }
    bool dispatchOneMessage() override
    {
        if (mixed.time_since_epoch().count() != 0)
            engineState().keepPlaying = false;
        return false;
    }
    void releaseCursorClip() override {}
    void setWaitCursor(bool) override {}
    std::chrono::steady_clock::time_point mixed{};
};

void BM_RamRemix(benchmark::State& state)
{
    startProgram();
    const auto frames = static_cast<std::int32_t>(state.range(0) * 48000);
    const bool incremental = state.range(2) != 0;
    Arrangement a;
    fill(a, static_cast<int>(state.range(1)), frames, firstSampleTrack);
    PlaybackReports reports;
    StopAtPlay ui;
    ScopedUserInterface installed(ui);
    engineState().remixNeeded = true;
    playRamMix(a, 0, frames, reports, 0); // the area holds this arrangement's mix
    double seconds = 0;
    for (auto _ : state) {
        if (!incremental)
            engineState().remixNeeded = true;
        else
            a.samples->pan = static_cast<std::int16_t>(a.samples->pan ^ 1);
        ui.mixed = {};
        const auto start = std::chrono::steady_clock::now();
        playRamMix(a, 0, frames, reports, 0);
        seconds += std::chrono::duration<double>(ui.mixed - start).count();
    }
    state.counters["msPerMix"] = 1000.0 * seconds / static_cast<double>(state.iterations());
    state.counters["renders"] = ramMixInfo().renders;
}
BENCHMARK(BM_RamRemix)->Args({30, 8, 0})->Args({30, 8, 1})->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
