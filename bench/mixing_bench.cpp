// The render of one placed sample, in frames per second.
//
// BM_RenderPlain/SECONDS: a stereo sample of SECONDS seconds at 48 kHz, one
// segment, placement volume and pan applied (aim: over 10,000 times real
// time per core). BM_RenderSmoothed/SECONDS/GAP: the same with a cut every
// GAP frames, each smoothed by a 200-frame tail and pre-roll.
// BM_RenderCrossfaded/SECONDS: the sample cut into one-second placements
// that overlap their neighbours, each fading in and out. BM_RenderEnvelope:
// a linear ramp over the whole sample. BM_RenderWindows/SECONDS/WINDOW: the
// plain render in windows of WINDOW frames, as a merge does.
//
// Counters: framesPerSecond (frames of the sample rendered per second of
// one core) and timesRealTime (the same over 48000). The data is read from
// the page cache; the first iteration warms it.

#include "arrangement/arrangement.h"
#include "engine/mixing_core.h"
#include "platform/scripted_ui.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kelvane;

namespace {

std::string benchDir()
{
    static std::string dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("kelvane-mixbench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir;
}

struct Cleanup {
    ~Cleanup()
    {
        std::error_code ec;
        std::filesystem::remove_all(benchDir(), ec);
    }
} cleanup;

// A stereo data file of `frames` frames in 8192-frame runs, made once per size.
std::string stereoData(std::int32_t frames)
{
    static std::map<std::int32_t, std::string> made;
    auto it = made.find(frames);
    if (it != made.end())
        return it->second;
    const std::string path = benchDir() + "/s" + std::to_string(frames) + ".tds";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::vector<std::int16_t> block(8192);
    for (std::int32_t b = 0; b < frames; b += 8192)
        for (int channel = 0; channel < 2; ++channel) {
            for (int i = 0; i < 8192; ++i)
                block[static_cast<std::size_t>(i)] =
                    static_cast<std::int16_t>(((b + i) * (channel ? 7 : 5)) % 20000 - 10000);
            std::fwrite(block.data(), 2, block.size(), f);
        }
    std::fclose(f);
    made[frames] = path;
    return path;
}

std::unique_ptr<CutterFile> makeCutter(std::int32_t frames)
{
    auto c = std::make_unique<CutterFile>(frames);
    c->sampleInfo.length = frames * 4;
    c->sampleInfo.stereo = 1;
    c->sampleInfo.rate = 48000;
    c->sampleInfo.name = "bench";
    c->sampleInfo.path = stereoData(frames);
    c->sampleInfo.cutterPath = benchDir() + "/bench.cut";
    return c;
}

struct Bench {
    Arrangement arrangement;
    std::vector<std::int16_t> area;
    std::int32_t frames = 0;
    explicit Bench(std::int32_t f) : area(static_cast<std::size_t>(f) * 2), frames(f) {}
    StereoTarget target() { return {area.data(), area.data() + frames}; }
};

void report(benchmark::State& state, std::int64_t frames)
{
    state.counters["framesPerSecond"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["timesRealTime"] =
        benchmark::Counter(static_cast<double>(frames) / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
}

PlacedSample& placed(Bench& b, std::unique_ptr<CutterFile> cutter)
{
    PlacedSample* s = placeSample(b.arrangement, *cutter.release(), 0, 2);
    s->vol = 7000;
    s->pan = 10000;
    return *s;
}

void BM_RenderPlain(benchmark::State& state)
{
    const auto frames = static_cast<std::int32_t>(state.range(0) * 48000);
    Bench b(frames);
    PlacedSample& s = placed(b, makeCutter(frames));
    for (auto _ : state) {
        renderPlacedSample(s, 0, frames, RenderMode::add, b.target(), {.smoothCuts = true, .crossfade = true});
        benchmark::DoNotOptimize(b.area.data());
    }
    report(state, frames);
}
BENCHMARK(BM_RenderPlain)->Arg(60)->Arg(600)->Unit(benchmark::kMillisecond);

void BM_RenderSmoothed(benchmark::State& state)
{
    const auto frames = static_cast<std::int32_t>(state.range(0) * 48000);
    const auto gap = static_cast<std::int32_t>(state.range(1));
    auto cutter = makeCutter(frames);
    // A jump forward by 1000 frames every `gap` frames: each a smoothed cut.
    std::int32_t source = 0;
    std::int32_t played = 0;
    for (;;) {
        const std::int32_t ifloc = source + gap;
        if (ifloc + 1000 + gap >= frames)
            break;
        CutNode* n = new CutNode;
        n->ifloc = ifloc;
        n->setloc = ifloc + 1000;
        played += gap;
        n->time = played;
        cutter->linkAfter(cutter->tail()->prev, n);
        source = ifloc + 1000;
    }
    cutter->tail()->time = played + (frames - source);
    const std::int32_t length = cutter->playedLength();
    Bench b(length);
    PlacedSample& s = placed(b, std::move(cutter));
    for (auto _ : state) {
        renderPlacedSample(s, 0, length, RenderMode::add, b.target(), {.smoothCuts = true, .crossfade = true});
        benchmark::DoNotOptimize(b.area.data());
    }
    report(state, length);
    state.counters["cuts"] = static_cast<double>(b.arrangement.samples->cutter->nodeCount() - 2);
}
BENCHMARK(BM_RenderSmoothed)->Args({60, 2000})->Args({60, 20000})->Unit(benchmark::kMillisecond);

void BM_RenderCrossfaded(benchmark::State& state)
{
    const auto frames = static_cast<std::int32_t>(state.range(0) * 48000);
    Bench b(frames);
    // One-second placements of the same data, each overlapping the next by 200 frames.
    auto first = makeCutter(48000);
    CutterFile* shared = first.release();
    std::vector<PlacedSample*> parts;
    for (std::int32_t at = 0; at + 48000 <= frames; at += 48000 - 200)
        parts.push_back(placeSample(b.arrangement, *shared, at, 2));
    for (auto _ : state) {
        for (PlacedSample* p : parts)
            renderPlacedSample(*p, 0, frames, RenderMode::add, b.target(), {.smoothCuts = true, .crossfade = true});
        benchmark::DoNotOptimize(b.area.data());
    }
    report(state, static_cast<std::int64_t>(parts.size()) * 48000);
}
BENCHMARK(BM_RenderCrossfaded)->Arg(60)->Unit(benchmark::kMillisecond);

void BM_RenderEnvelope(benchmark::State& state)
{
    const auto frames = static_cast<std::int32_t>(state.range(0) * 48000);
    auto cutter = makeCutter(frames);
    VolumePoint* p = cutter->volumes.insertPoint(frames / 2);
    p->vol = 1000;
    p->type = static_cast<std::int16_t>(state.range(1));
    Bench b(frames);
    PlacedSample& s = placed(b, std::move(cutter));
    for (auto _ : state) {
        renderPlacedSample(s, 0, frames, RenderMode::add, b.target(), {.smoothCuts = true, .crossfade = true});
        benchmark::DoNotOptimize(b.area.data());
    }
    report(state, frames);
}
BENCHMARK(BM_RenderEnvelope)->Args({60, 0})->Args({60, 1})->Unit(benchmark::kMillisecond);

void BM_RenderWindows(benchmark::State& state)
{
    const auto frames = static_cast<std::int32_t>(state.range(0) * 48000);
    const auto window = static_cast<std::int32_t>(state.range(1));
    Bench b(frames);
    PlacedSample& s = placed(b, makeCutter(frames));
    for (auto _ : state) {
        for (std::int32_t from = 0; from < frames; from += window) {
            const std::int32_t n = std::min(window, frames - from);
            renderPlacedSample(s, from, n, RenderMode::add, {b.area.data() + from, b.area.data() + frames + from},
                               {.smoothCuts = true, .crossfade = true});
        }
        benchmark::DoNotOptimize(b.area.data());
    }
    report(state, frames);
}
BENCHMARK(BM_RenderWindows)->Args({60, 1048576})->Args({60, 8192})->Unit(benchmark::kMillisecond);

} // namespace
