#include "engine/mixdown.h"

#include "arrangement/engine_globals.h"
#include "arrangement/settings.h"
#include "arrangement/startup.h"
#include "engine/mixing_core.h"
#include "engine/sample_renderer.h"
#include "platform/results.h"

#include <sched.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>

namespace kelvane {
namespace {

bool playsInWindow(const PlacedSample& s, std::int64_t w, std::int32_t window)
{
    const std::int64_t start = s.startloc;
    const bool playsAtWindow = start <= w && w <= start + s.playedLength;
    const bool startsInWindow = w <= start && start <= w + window;
    return playsAtWindow || startsInWindow;
}

// The cores this process may run on (as taskset or a container allows).
int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

constexpr std::int32_t partAlignment = 8192; // a stereo block
constexpr std::int32_t minPartFrames = 65536;

// One part of a window mixed on its own: its frames of the area cleared and
// every playing placement rendered into them with a renderer (and so a
// reader) of its own. Quiet: 0, or non-zero where the user thread must mix
// the window itself (a file that does not open, an overflow, an error).
int mixPart(const std::vector<PlacedSample*>& playing, std::int32_t windowStart, std::int32_t first,
            std::int32_t clearEnd, std::int32_t renderEnd, StereoTarget area, const RenderSettings& settings)
{
    const bool wasQuiet = quietRender();
    quietRender() = true;
    fillWords(area.left + first, clearEnd - first, 0);
    fillWords(area.right + first, clearEnd - first, 0);
    int result = 0;
    if (renderEnd > first) {
        const StereoTarget part{area.left + first, area.right + first};
        try {
            for (PlacedSample* p : playing) {
                SampleRenderer renderer;
                result = renderer.open(*p, RenderMode::add, settings, std::nullopt, OpenFailure::silent);
                if (result == 0)
                    result = renderer.render(windowStart + first, renderEnd - first, part);
                if (result != 0)
                    break;
            }
        } catch (const std::bad_alloc&) {
            result = resultCancelled; // the user thread tries again and says so
        }
    }
    quietRender() = wasQuiet;
    return result;
}

// One window mixed in parts side by side on threads of its own, into a
// target of its own, while the calling thread does other work.
class WindowJob {
public:
    WindowJob() = default;
    WindowJob(const WindowJob&) = delete;
    WindowJob& operator=(const WindowJob&) = delete;
    ~WindowJob() { wait(); }

    void start(std::vector<PlacedSample*> playing, std::int32_t windowStart, std::int32_t window, std::int32_t frames,
               StereoTarget target, const RenderSettings& settings, int parts)
    {
        playing_ = std::move(playing);
        const std::int32_t step = ((window + parts - 1) / parts + partAlignment - 1) / partAlignment * partAlignment;
        parts = (window + step - 1) / step;
        results_.assign(static_cast<std::size_t>(parts), 0);
        auto run = [this, windowStart, window, frames, target, settings, step](int k) {
            const std::int32_t first = k * step;
            const std::int32_t clearEnd = std::min(window, first + step);
            results_[static_cast<std::size_t>(k)] =
                mixPart(playing_, windowStart, first, clearEnd, std::min(frames, clearEnd), target, settings);
        };
        for (int k = 0; k < parts; ++k) {
            try {
                threads_.emplace_back(run, k);
            } catch (const std::system_error&) {
                run(k); // no thread to be had: this one mixes that part itself
            }
        }
    }
    // Waits for the parts: true when every one went through.
    bool wait()
    {
        for (auto& t : threads_)
            t.join();
        threads_.clear();
        return std::all_of(results_.begin(), results_.end(), [](int r) { return r == 0; });
    }
    const std::vector<PlacedSample*>& playing() const { return playing_; }

private:
    std::vector<PlacedSample*> playing_;
    std::vector<int> results_;
    std::vector<std::thread> threads_;
};

} // namespace

int mixdownThreads(const MixdownSettings& mix)
{
    const int threads = mix.threads > 0 ? mix.threads : usableCores();
    const int byLength = std::max(1, mix.windowFrames / minPartFrames);
    return std::clamp(threads, 1, std::min(byLength, maxMixdownThreads));
}

namespace {

// The placements that a window mixes, in their order.
std::vector<PlacedSample*> playingIn(const std::vector<PlacedSample*>& placements, const MixdownSettings& mix,
                                     std::int64_t w)
{
    std::vector<PlacedSample*> playing;
    for (PlacedSample* p : placements)
        if (!mix.onlyWherePlaying || playsInWindow(*p, w, mix.windowFrames))
            playing.push_back(p);
    return playing;
}

// One window mixed one placement after the other on this thread, with the
// progress and the stop poll between them: 0 or the first failure.
int mixSerially(const std::vector<PlacedSample*>& playing, std::int64_t w, std::int32_t frames, StereoTarget target,
                const MixdownSettings& mix)
{
    const Settings& s = settings();
    for (PlacedSample* p : playing) {
        if (mix.progress)
            mix.progress(*p, w);
        int result =
            renderPlacedSample(*p, static_cast<std::int32_t>(w), frames, RenderMode::add, target,
                               {.smoothCuts = s.mixSmoothCuts, .checkOverflows = true, .crossfade = s.mixCrossSamples});
        if (mix.stop && mix.stop())
            result = resultCancelled;
        if (result != 0)
            return result;
    }
    return 0;
}

// What mixSerially does besides the mixing, for a window mixed in parts:
// the progress and the stop poll, and the crossfade flags each render notes.
int followMixedWindow(const std::vector<PlacedSample*>& playing, std::int64_t w, const MixdownSettings& mix)
{
    const bool crossfade = settings().mixCrossSamples;
    for (PlacedSample* p : playing) {
        if (mix.progress)
            mix.progress(*p, w);
        const Crossfades fades = crossfadesOf(*p, crossfade);
        p->mixedFadeOut = fades.out;
        p->mixedFadeIn = fades.in;
        if (mix.stop && mix.stop())
            return resultCancelled;
    }
    return 0;
}

} // namespace

namespace {

// What the two ways of mixing down share: the range, its windows, the sink
// and the RAM area the windows are mixed in.
struct MixdownRun {
    const std::vector<PlacedSample*>& placements;
    std::int64_t from;
    std::int64_t to;
    const MixdownSettings& mix;
    const MixdownSink& sink;
    TransferArea ram;
    StereoTarget area;

    std::int32_t framesAt(std::int64_t w) const
    {
        return mix.wholeWindows ? mix.windowFrames
                                : static_cast<std::int32_t>(std::min<std::int64_t>(mix.windowFrames, to - w));
    }
    void clearArea() const { fillWords(static_cast<std::int16_t*>(ram.address), ram.sizeBytes / 2, 0); }
};

// On one core: each window is mixed in the RAM area, then the sink takes it.
int mixdownSerially(const MixdownRun& run)
{
    for (std::int64_t w = run.from; w < run.to; w += run.mix.windowFrames) {
        run.clearArea();
        const std::int32_t frames = run.framesAt(w);
        if (int result = mixSerially(playingIn(run.placements, run.mix, w), w, frames, run.area, run.mix); result != 0)
            return result;
        if (int result = run.sink(static_cast<std::int32_t>(w), frames, run.area.left, run.area.right); result != 0)
            return result;
    }
    return 0;
}

// The settings of the renders on the threads that help a mixdown.
RenderSettings quietSettings(const Settings& s)
{
    RenderSettings quiet;
    quiet.smoothCuts = s.mixSmoothCuts;
    quiet.checkOverflows = true;
    quiet.crossfade = s.mixCrossSamples;
    quiet.recordFades = false;
    return quiet;
}

// On several cores: while the sink takes one window, the next one is mixed
// into the other of two targets (the RAM area and a second one).
int mixdownOnCores(const MixdownRun& run, int threads)
{
    const std::int32_t window = run.mix.windowFrames;
    const RenderSettings quiet = quietSettings(settings());
    std::vector<std::int16_t> second;
    try {
        second.assign(2 * static_cast<std::size_t>(window), 0);
    } catch (const std::bad_alloc&) {
        second.clear(); // one target: each window waits for the sink
    }
    const StereoTarget targets[2] = {run.area,
                                     second.empty() ? run.area : StereoTarget{second.data(), second.data() + window}};
    run.clearArea();
    WindowJob jobs[2];
    auto startJob = [&](std::int64_t w, int slot) {
        std::vector<PlacedSample*> playing = playingIn(run.placements, run.mix, w);
        if (!playing.empty())
            jobs[slot].start(std::move(playing), static_cast<std::int32_t>(w), window, run.framesAt(w), targets[slot],
                             quiet, threads);
    };
    const int slots = second.empty() ? 1 : 2;
    startJob(run.from, 0);
    int slot = 0;
    for (std::int64_t w = run.from; w < run.to; w += window, slot = (slot + 1) % slots) {
        const std::int32_t frames = run.framesAt(w);
        const StereoTarget target = targets[slot];
        const bool mixed = jobs[slot].wait();
        const std::vector<PlacedSample*> playing = playingIn(run.placements, run.mix, w);
        if (slots == 2 && w + window < run.to)
            startJob(w + window, 1 - slot);
        int result = 0;
        if (playing.empty()) {
            fillWords(target.left, window, 0);
            fillWords(target.right, window, 0);
        } else if (mixed) {
            result = followMixedWindow(playing, w, run.mix);
        } else {
            // A render would have shown or asked something: this window again,
            // one placement after the other.
            fillWords(target.left, window, 0);
            fillWords(target.right, window, 0);
            result = mixSerially(playing, w, frames, target, run.mix);
        }
        if (result == 0)
            result = run.sink(static_cast<std::int32_t>(w), frames, target.left, target.right);
        if (result != 0)
            return result;
        if (slots == 1 && w + window < run.to)
            startJob(w + window, 0);
    }
    return 0;
}

} // namespace

int mixdown(const std::vector<PlacedSample*>& placements, std::int64_t from, std::int64_t to,
            const MixdownSettings& mix, const MixdownSink& sink)
{
    const TransferArea ram = transferBuffer(ramPlaybackArea);
    // The RAM area is about to hold something other than the arrangement's mix.
    engineState().ramContentsState = ramContentsStale;
    overflowState().mode = settings().mixClipOvers ? overflowClipAll : overflowAsk;
    setOverflowRate(mix.rate);

    const MixdownRun run{placements, from, to, mix, sink, ram, areaTarget(ram.address, ram.sizeBytes)};
    const int threads = mixdownThreads(mix);
    return threads <= 1 ? mixdownSerially(run) : mixdownOnCores(run, threads);
}

} // namespace kelvane
