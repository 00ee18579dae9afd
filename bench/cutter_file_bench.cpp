// Reading and writing cutter files: a file of N jumps and M volume points.

#include "platform/scripted_ui.h"
#include "script/cut_edit.h"
#include "script/cutter_file.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace kelvane;

namespace {

// The directory is made once, on the first call. The process id in its name keeps runs at the same
// time from overwriting each other's files.
std::string benchDir()
{
    static std::string dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("kelvane-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir;
}

// A stereo sample of ten minutes with `jumps` forward jumps and `points` envelope points.
std::unique_ptr<CutterFile> makeSample(int jumps, int points)
{
    const std::int32_t frames = 48000 * 600;
    auto c = std::make_unique<CutterFile>(frames);
    c->sampleInfo.length = frames * 4;
    c->sampleInfo.stereo = 1;
    c->sampleInfo.rate = 48000;
    c->sampleInfo.name = "bench";
    c->sampleInfo.path = benchDir() + "/bench.TDS";
    // Dividing by jumps + 1 keeps the targets inside the sample: 10000 jumps give a step of 2879,
    // and 10000 * 2879 = 28790000 is below 28800000.
    std::int32_t step = frames / (jumps + 1);
    for (int i = 0; i < jumps; ++i) {
        std::int32_t t = c->playedLength() - 1;
        (void)t;
        // Each jump is placed relative to the node before the tail: half a step later in played
        // time, a full step further in the source.
        CutNode* n = insertJump(*c, c->tail()->prev->time + step / 2, c->tail()->prev->setloc + step);
        n->labelKind = (i % 3 == 0) ? labelDeletion : labelPlain;
    }
    // Must precede playedLength, which the spacing of the volume points depends on.
    recomputeTimes(*c);
    std::int32_t length = c->playedLength();
    for (int i = 1; i <= points; ++i) {
        // The product needs 64 bits, as length * 1000 exceeds 32. Dividing by points + 2 keeps the
        // last point short of the end.
        VolumePoint* p =
            c->volumes.insertPoint(static_cast<std::int32_t>(static_cast<std::int64_t>(length) * i / (points + 2)));
        p->vol = 2000 + (i * 37) % 8000;
        p->type = static_cast<std::int16_t>(i & 1);
    }
    return c;
}

void BM_WriteCutterFile(benchmark::State& state)
{
    ScriptedUserInterface ui;
    ScopedUserInterface installed(ui);
    auto c = makeSample(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::string path = benchDir() + "/write.cut";
    for (auto _ : state) {
        if (writeCutterFile(*c, path) != 0)
            state.SkipWithError("write failed");
    }
}

// Times only the making of the text, with no path involved, for comparison with
// BM_WriteCutterFile.
void BM_CutterFileText(benchmark::State& state)
{
    auto c = makeSample(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state)
        benchmark::DoNotOptimize(cutterFileText(*c));
}

void BM_ReadCutterFile(benchmark::State& state)
{
    ScriptedUserInterface ui;
    // Questions without a scripted answer get a yes, so a read does not depend on a prepared
    // script.
    ui.affirmativeWhenUnscripted = true;
    ScopedUserInterface installed(ui);
    auto c = makeSample(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::string path = benchDir() + "/read.cut";
    // Written once, outside the timed loop.
    writeCutterFile(*c, path);
    for (auto _ : state) {
        auto r = readCutterFile(path);
        if (!r)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(r);
        // Drops the boxes recorded by this pass, so the list does not grow with the iterations.
        ui.boxes.clear();
    }
}

} // namespace

// The arguments are jumps, then volume points.
BENCHMARK(BM_ReadCutterFile)->Args({10000, 1000})->Args({1000, 100})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCutterFile)->Args({10000, 1000})->Args({1000, 100})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CutterFileText)->Args({10000, 1000})->Unit(benchmark::kMillisecond);
