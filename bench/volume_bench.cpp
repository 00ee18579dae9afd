// The volume envelope as playback and the cutter file use it: the gain lookup
// walked over a whole sample with the step it returns, and the ".vol" section
// written and read.

#include "script/volume_list.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kelvane {
namespace {

// `points` points in all (first and end point included), evenly spread over
// `length` frames, alternating loud and quiet, linear and decibel ramps.
void buildEnvelope(VolumeList& list, int points, std::int32_t length)
{
    const int inner = points - 2;
    for (int i = 0; i < inner; ++i) {
        auto t = static_cast<std::int32_t>(static_cast<std::int64_t>(length) * (i + 1) / (inner + 1));
        VolumePoint* p = list.insertPoint(t);
        p->vol = i % 2 ? 2000 : 12000;
        p->type = static_cast<std::int16_t>(i % 3 == 0);
    }
    list.first()->vol = 0;
    list.endPoint()->vol = 0;
    list.applyVolScale(unityGain);
}

// Args: envelope points, sample frames (28,800,000 = ten minutes at 48 kHz).
void BM_VolumeAtWholeSample(benchmark::State& state)
{
    const int points = static_cast<int>(state.range(0));
    const auto length = static_cast<std::int32_t>(state.range(1));
    // A table filled on demand, as after declining to calculate dbhash.tab:
    // the silent user interface answers No.
    std::vector<std::int16_t> table(decibelTableEntries);
    loadDecibelTable("/nonexistent/kelvane-bench", table.data());
    VolumeList list;
    buildEnvelope(list, points, length);
    std::int64_t calls = 0;
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (std::int32_t t = 0; t < length;) {
            std::int32_t step = 0;
            sum += list.volumeAt(t, length, &step);
            t += step;
            ++calls;
        }
        benchmark::DoNotOptimize(sum);
    }
    freeDecibelTable();
    state.counters["calls"] = benchmark::Counter(static_cast<double>(calls) / state.iterations());
    state.SetItemsProcessed(state.iterations() * length);
}

// Args: section points.
void BM_VolumeSectionWrite(benchmark::State& state)
{
    VolumeList list;
    buildEnvelope(list, static_cast<int>(state.range(0)), 28800000);
    for (auto _ : state) {
        std::string out;
        list.appendSection(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_VolumeSectionRead(benchmark::State& state)
{
    VolumeList list;
    buildEnvelope(list, static_cast<int>(state.range(0)), 28800000);
    std::string text;
    list.appendSection(text);
    text = text.substr(5) + ".end\n";
    for (auto _ : state) {
        std::FILE* f = fmemopen(text.data(), text.size(), "r");
        resetScriptReader();
        TokenBuffer token;
        VolumeList back;
        benchmark::DoNotOptimize(back.readSection(f, token, 28800000, "bench.cut"));
        std::fclose(f);
        if (back.pointCount() != list.pointCount())
            state.SkipWithError("the section did not read back");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

BENCHMARK(BM_VolumeAtWholeSample)
    ->ArgNames({"points", "frames"})
    ->Args({2, 28800000})
    ->Args({100, 28800000})
    ->Args({1000, 28800000})
    ->Args({10000, 28800000})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VolumeSectionWrite)->ArgName("points")->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VolumeSectionRead)->ArgName("points")->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kelvane
