// The Cutter's costs on a long stereo sample (the parameter: minutes, 60 by
// default): a full repaint of the waveform lanes at the widest zoom (the
// whole sample) and at the closest (5 pixels per display value), and
// opening the sample's Cutter with its display data file present. The
// sample data file is sparse: the display reads only the display data.
// Needs the windows; without them the program has nothing to measure.

#include <benchmark/benchmark.h>

#if KELVANE_BENCH_WINDOWS

#include "arrangement/arrangement.h"
#include "arrangement/locked_memory.h"
#include "arranger/arranger_window.h"
#include "card/card.h"
#include "cutter/cutter_window.h"
#include "cutter/sample_display.h"
#include "platform/scripted_ui.h"
#include "sampleproc/display_data.h"

#include <QApplication>
#include <QImage>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

QApplication& application()
{
    static int argc = 1;
    static char name[] = "cutter_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

// A home with a main window and a long sample whose display data exist.
struct LongSample {
    kelvane::ScriptedUserInterface boxes;
    kelvane::ScopedUserInterface installed{boxes};
    std::string home;
    std::unique_ptr<kelvane::ArrangerWindow> arranger;
    kelvane::CutterFile* sample = nullptr;

    explicit LongSample(int minutes)
    {
        application();
        std::string note;
        kelvane::selectCardOrNull("null", &note);
        home = (std::filesystem::temp_directory_path() / "kelvane-cutter-bench").string();
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        std::ofstream(home + "/default.kvx") << "nothing.arg";
        kelvane::resetLockedMemory();
        arranger = std::make_unique<kelvane::ArrangerWindow>(home);
        arranger->setUp();

        const std::int32_t frames = minutes * 60 * 48000;
        const std::string data = home + "/long.tds";
        {
            std::ofstream(data, std::ios::binary);
        }
        std::filesystem::resize_file(data, static_cast<std::uintmax_t>(frames) * 4);
        sample = new kelvane::CutterFile(frames);
        kelvane::SampleInfo& info = sample->sampleInfo;
        info.name = "long";
        info.path = data;
        info.length = frames * 4;
        info.stereo = 1;
        info.rate = 48000;
        info.cutterPath = home + "/long.cut";
        sample->tail()->time = sample->tail()->ifloc = sample->tail()->setloc = frames;
        // The display data: a slow swell, pairs of highest and lowest.
        const std::int32_t n = frames / 32;
        std::vector<std::int16_t> values(static_cast<std::size_t>(n));
        for (std::int32_t i = 0; i < n; ++i) {
            const auto v = static_cast<std::int16_t>(8000 + 7000 * std::sin(i * 0.0007) + (i * 37 % 4000));
            values[static_cast<std::size_t>(i)] = i % 2 == 0 ? v : static_cast<std::int16_t>(-v);
        }
        std::ofstream out(kelvane::displayDataPath(info), std::ios::binary);
        const std::int16_t header = 32;
        out.write(reinterpret_cast<const char*>(&header), 2);
        for (std::int32_t run = 0; run < n; run += 8192)
            for (int channel = 0; channel < 2; ++channel)
                out.write(reinterpret_cast<const char*>(values.data() + run),
                          static_cast<std::streamsize>(std::min(8192, n - run)) * 2);
        ++info.useCount; // the benchmark's own hold
    }
    ~LongSample()
    {
        arranger.reset();
        std::filesystem::remove_all(home);
    }
};

void repaint(benchmark::State& state, bool widest)
{
    LongSample s(static_cast<int>(state.range(0)));
    kelvane::CutterWindow cutter(s.arranger.get(), *s.sample);
    cutter.resize(1024, 400);
    kelvane::SampleDisplay* d = cutter.display();
    const std::int32_t length = s.sample->playedLength();
    if (widest)
        d->setView(0, length);
    else
        d->setView(length / 2, length / 2 + d->width() * 32 / 5);
    QImage image(d->size(), QImage::Format_RGB32);
    for (auto _ : state) {
        d->renderLanes(image);
        benchmark::DoNotOptimize(image.bits());
    }
    state.counters["scale"] = d->scale();
}

void openCutter(benchmark::State& state)
{
    LongSample s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        kelvane::CutterWindow cutter(s.arranger.get(), *s.sample);
        benchmark::DoNotOptimize(cutter.display());
    }
}

void repaintWidest(benchmark::State& state) { repaint(state, true); }
void repaintClosest(benchmark::State& state) { repaint(state, false); }

} // namespace

BENCHMARK(repaintWidest)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK(repaintClosest)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK(openCutter)->Arg(60)->Unit(benchmark::kMillisecond);

#else

static void noWindows(benchmark::State& state)
{
    for (auto _ : state) {}
    state.SkipWithError("built without the windows");
}
BENCHMARK(noWindows);

#endif
