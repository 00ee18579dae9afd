// The main window's costs: start-up to a drawn Arranger window with the demo
// arrangement (first run and later runs), and a full repaint of the client
// area with a number of placed samples (the parameter). Needs the windows;
// without them the program has nothing to measure.

#include <benchmark/benchmark.h>

#if KELVANE_BENCH_WINDOWS

#include "arrangement/arrangement.h"
#include "arrangement/locked_memory.h"
#include "arranger/arranger_window.h"
#include "card/card.h"
#include "platform/file_io.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// QApplication keeps references to argc and argv, so they are static like the object itself. Both
// benchmarks share this one instance, as Qt allows only one per process.
QApplication& application()
{
    static int argc = 1;
    static char name[] = "arranger_bench";
    static char* argv[] = {name, nullptr};
    // This must come before the constructor, which picks the platform plugin. A value already set
    // in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

// Deletes whatever an earlier run left under this name, so the name must belong to the benchmark
// alone.
std::string freshHome(const char* name)
{
    const std::string dir = (std::filesystem::temp_directory_path() / name).string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Paints straight into an image, so the window need not be shown.
void drawn(kelvane::ArrangerWindow& w)
{
    QImage image(w.client()->size(), QImage::Format_RGB32);
    QPainter p(&image);
    w.paintClient(p, w.client()->rect());
}

// Argument 1 times a start in an empty home, argument 0 a start in a home that an earlier window
// has set up.
void startUpWithDemo(benchmark::State& state)
{
    application();
    std::string note;
    kelvane::selectCardOrNull("null", &note);
    const bool firstRun = state.range(0) != 0;
    const std::string home = freshHome("kelvane-arranger-bench");
    {
        // This untimed window fills the home for the later runs; its scope ends before the first
        // measured window is built.
        kelvane::ArrangerWindow w(home);
        w.setUp();
    }
    for (auto _ : state) {
        if (firstRun) {
            // Clearing the home is not part of a start, so the clock stops for it. The previous
            // iteration's window is already destroyed here; that teardown is within the measured
            // time.
            state.PauseTiming();
            std::filesystem::remove_all(home);
            std::filesystem::create_directories(home);
            state.ResumeTiming();
        }
        kelvane::resetLockedMemory(); // each window is the first of its run
        kelvane::ArrangerWindow w(home);
        w.setUp();
        drawn(w);
        benchmark::DoNotOptimize(w.state().view.samplesPerPixel);
    }
    state.SetLabel(firstRun ? "first run (the demo is made)" : "later run (the demo is read)");
}
BENCHMARK(startUpWithDemo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void repaintWithPlacedSamples(benchmark::State& state)
{
    application();
    std::string note;
    kelvane::selectCardOrNull("null", &note);
    const std::string home = freshHome("kelvane-arranger-bench-paint");
    kelvane::ArrangerWindow w(home);
    w.setUp();
    kelvane::Arrangement& a = kelvane::currentArrangement();
    kelvane::CutterFile* cutter = a.samples ? a.samples->cutter : nullptr;
    const int count = static_cast<int>(state.range(0));
    // Counting from the samples already placed makes the argument a total, not an addition.
    // Without a sample to take a cutter from, nothing is added.
    for (int i = a.sampleCount(); i < count && cutter; ++i) {
        kelvane::PlacedSample* s =
            kelvane::placeSample(a, *cutter, (i / 8) * 24000, static_cast<std::int16_t>(2 + i % 8));
        s->playedLength = 20000;
        s->drawn = true;
        s->selected = i % 3 == 0;
    }
    // One image serves all passes, so its allocation is not measured.
    QImage image(w.client()->size(), QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter p(&image);
        w.paintClient(p, w.client()->rect());
    }
    // Reports the real number of samples, which can differ from the argument.
    state.counters["samples"] = a.sampleCount();
}
BENCHMARK(repaintWithPlacedSamples)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace

#else

namespace {
// Keeps the program valid with one registered benchmark whose label tells why nothing was
// measured.
void windowsNotBuilt(benchmark::State& state)
{
    for (auto _ : state) {}
    state.SetLabel("built without the windows (KELVANE_UI=OFF)");
}
BENCHMARK(windowsNotBuilt);
} // namespace

#endif
