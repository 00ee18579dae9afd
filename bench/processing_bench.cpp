// Whole-sample processing at the length of a long take: building the display
// data, the WAVE export and the WAVE import, each beside the plain read of
// the same file (the limit the disk sets), and the memory each one holds.
//
// Arg: minutes of 48 kHz stereo. The files are made once per size in
// $KELVANE_BENCH_DIR (default: a temporary folder, removed at the end) and
// kept there, so that bench/processing_compare.sh can run sox on the same data.
//
// Counters: MB/s of sample data, and peakMB: the most memory the process held
// above what it held before the operation (the RAM area of start-up included
// in neither).

#include "arrangement/arrangement.h"
#include "arrangement/engine_globals.h"
#include "arrangement/locked_memory.h"
#include "arrangement/startup.h"
#include "card/card.h"
#include "platform/file_io.h"
#include "platform/scripted_ui.h"
#include "sampleproc/display_data.h"
#include "sampleproc/export.h"
#include "sampleproc/wave_file.h"
#include "script/cutter_file.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelvane {
namespace {

constexpr std::int64_t rate = 48000;

// The benchmark's folder and its program state (start-up on the null card).
class Bench {
public:
    static Bench& get()
    {
        static Bench bench;
        return bench;
    }
    const std::string& dir() const { return dir_; }

    // DIR/stereo-N.tds with its cutter file, and DIR/stereo-N.wav of the same frames.
    const std::string& sample(int minutes)
    {
        auto found = samples_.find(minutes);
        if (found != samples_.end())
            return found->second;
        const std::string base = dir_ + "/stereo-" + std::to_string(minutes);
        const std::int64_t frames = rate * 60 * minutes;
        if (!std::filesystem::exists(base + ".cut"))
            make(base, frames);
        return samples_[minutes] = base + ".cut";
    }
    std::int64_t bytes(int minutes) const { return rate * 60 * minutes * 4; }

private:
    Bench()
    {
        const char* given = std::getenv("KELVANE_BENCH_DIR");
        if (given && *given) {
            dir_ = given;
        } else {
            char name[] = "/tmp/kelvane-bench-XXXXXX";
            dir_ = ::mkdtemp(name) ? name : "/tmp";
            owned_ = true;
        }
        std::filesystem::create_directories(dir_ + "/home");
        installUserInterface(&ui_);
        selectCard("null", nullptr);
        engineState().requestedMemory = 0;
        startUp(dir_ + "/home");
        currentArrangement().globals.mtfreq = static_cast<std::int32_t>(rate);
    }
    ~Bench()
    {
        shutDown();
        installUserInterface(nullptr);
        if (owned_)
            std::filesystem::remove_all(dir_);
    }

    // A signal with real variety: two tones and a slow ramp, in the run layout.
    static void make(const std::string& base, std::int64_t frames)
    {
        std::FILE* data = std::fopen((base + ".tds").c_str(), "wb");
        std::FILE* wave = std::fopen((base + ".wav").c_str(), "wb");
        unsigned char header[waveHeaderBytes];
        makeWaveHeader(header, 2, static_cast<std::int32_t>(rate), static_cast<std::uint32_t>(frames * 4));
        std::fwrite(header, 1, sizeof header, wave);
        std::vector<std::int16_t> run(2 * 8192), interleaved(2 * 8192);
        for (std::int64_t f = 0; f < frames; f += 8192) {
            const std::int64_t n = std::min<std::int64_t>(8192, frames - f);
            for (std::int64_t i = 0; i < 8192; ++i) {
                const std::int64_t t = f + i;
                const auto l = static_cast<std::int16_t>(i < n ? (t * 37) % 20000 - 10000 + (t / 4800) % 300 : 0);
                const auto r = static_cast<std::int16_t>(i < n ? 9000 - (t * 53) % 18000 : 0);
                run[static_cast<std::size_t>(i)] = l;
                run[static_cast<std::size_t>(8192 + i)] = r;
                interleaved[static_cast<std::size_t>(2 * i)] = l;
                interleaved[static_cast<std::size_t>(2 * i + 1)] = r;
            }
            std::fwrite(run.data(), 2, run.size(), data);
            std::fwrite(interleaved.data(), 4, static_cast<std::size_t>(n), wave);
        }
        std::fclose(data);
        std::fclose(wave);
        CutterFile cutter(static_cast<std::int32_t>(frames));
        cutter.sampleInfo.name = "bench";
        cutter.sampleInfo.path = base + ".tds";
        cutter.sampleInfo.rate = static_cast<std::int32_t>(rate);
        cutter.sampleInfo.stereo = 1;
        cutter.sampleInfo.length = static_cast<std::int32_t>(frames * 4);
        writeCutterFile(cutter, base + ".cut");
    }

    std::string dir_;
    bool owned_ = false;
    ScriptedUserInterface ui_;
    std::map<int, std::string> samples_;
};

// Resident memory: the peak is reset before an operation, read after it.
std::int64_t statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atoll(line.c_str() + std::strlen(field));
    return 0;
}
class PeakMemory {
public:
    PeakMemory()
    {
        // Freed memory goes back first, so that what the operation takes shows.
        ::malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        before_ = statusKb("VmRSS:");
    }
    double megabytes() const { return static_cast<double>(statusKb("VmHWM:") - before_) / 1024.0; }

private:
    std::int64_t before_;
};

void report(benchmark::State& state, std::int64_t bytes, double peak)
{
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peakMB"] = peak;
    state.counters["dataMB"] = static_cast<double>(bytes) / 1e6;
}

void BM_ReadOnce(benchmark::State& state)
{
    const int minutes = static_cast<int>(state.range(0));
    auto cutter = readCutterFile(Bench::get().sample(minutes));
    std::vector<char> block(16384);
    double peak = 0;
    for (auto _ : state) {
        PeakMemory memory;
        std::FILE* f = std::fopen(resolvePath(cutter->sampleInfo.path).c_str(), "rb");
        std::int64_t sum = 0;
        while (std::size_t n = std::fread(block.data(), 1, block.size(), f))
            sum += block[n - 1];
        std::fclose(f);
        benchmark::DoNotOptimize(sum);
        peak = memory.megabytes();
    }
    report(state, Bench::get().bytes(minutes), peak);
}

void BM_DisplayData(benchmark::State& state)
{
    const int minutes = static_cast<int>(state.range(0));
    auto cutter = readCutterFile(Bench::get().sample(minutes));
    double peak = 0;
    for (auto _ : state) {
        PeakMemory memory;
        DisplayData data;
        if (!generateDisplayData(data, cutter->sampleInfo))
            state.SkipWithError("generateDisplayData failed");
        peak = memory.megabytes();
        benchmark::DoNotOptimize(data.channel[0].data());
    }
    report(state, Bench::get().bytes(minutes), peak);
}

void BM_WaveExport(benchmark::State& state)
{
    const int minutes = static_cast<int>(state.range(0));
    auto cutter = readCutterFile(Bench::get().sample(minutes));
    const std::string out = Bench::get().dir() + "/export.wav";
    double peak = 0;
    for (auto _ : state) {
        std::filesystem::remove(out);
        PeakMemory memory;
        if (exportWave(*cutter, out) != 0)
            state.SkipWithError("exportWave failed");
        peak = memory.megabytes();
    }
    std::filesystem::remove(out);
    report(state, Bench::get().bytes(minutes), peak);
}

void BM_WaveImport(benchmark::State& state)
{
    const int minutes = static_cast<int>(state.range(0));
    const std::string cut = Bench::get().sample(minutes);
    const std::string wave = cut.substr(0, cut.size() - 4) + ".wav";
    const std::string out = Bench::get().dir() + "/imported.cut";
    double peak = 0;
    for (auto _ : state) {
        std::filesystem::remove(out);
        std::filesystem::remove(Bench::get().dir() + "/imported.tds");
        PeakMemory memory;
        if (!importWave(wave, out, "imported"))
            state.SkipWithError("importWave failed");
        peak = memory.megabytes();
    }
    std::filesystem::remove(out);
    std::filesystem::remove(Bench::get().dir() + "/imported.tds");
    report(state, Bench::get().bytes(minutes), peak);
}

BENCHMARK(BM_ReadOnce)->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DisplayData)->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WaveExport)->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WaveImport)->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace kelvane
