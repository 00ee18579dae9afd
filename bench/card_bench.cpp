// The software card's own cost and its start latency.
//
// BM_CardThreadCost/PERIOD/BUSY: the card thread's work for one second of
// 48 kHz stereo audio, handed over in periods of PERIOD frames, as the device
// callback does it. BUSY 0 plays the buffers; BUSY 1 also drains a MIDI-out
// stream of a message every 64 frames and mixes the speaker tone. The counter
// percentOfCore is the share of one core the card needs in real time (aim:
// under 1 %).
//
// BM_PlayLatency: VORTAN_PLAY on the device card until the audio callback has
// taken the first frame (toCallbackMs), plus the output latency the device
// reports (deviceLatencyMs); totalMs is what a listener waits. Needs a device:
// a JACK server (JACK_DEFAULT_SERVER names one), PulseAudio or ALSA; skipped
// without.

#include "card/card.h"
#include "card/card_core.h"
#include "driver/vortan.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

namespace kelvane {
namespace {

void writeOut(DriverInfo& info, std::initializer_list<int> bytes)
{
    std::uint16_t write = info.midiOutWrite.load(std::memory_order_relaxed);
    for (int b : bytes) {
        info.midiOut[write] = static_cast<std::uint8_t>(b);
        write = static_cast<std::uint16_t>((write + 1) % midiRingSize);
    }
    info.midiOutWrite.store(write, std::memory_order_release);
}

void BM_CardThreadCost(benchmark::State& state)
{
    const auto period = static_cast<std::uint32_t>(state.range(0));
    const bool busy = state.range(1) != 0;
    selectCard("null,clock=step", nullptr);
    std::vector<std::int16_t> left(98304, 1000), right(98304, -1000);
    VORTAN_SETUP(0, left.data(), right.data(), static_cast<std::int32_t>(left.size() * 2), transferLarge,
                 frequency48000);
    DriverInfo& info = *VORTAN_GET_INFO();
    info.midiOutRead = 0;
    info.midiOutWrite = 0;
    if (busy) {
        VORTAN_MIDI_INIT(0, 16, 3, 1, 254);
        cardSpeakerTone(440);
    }
    VORTAN_PLAY(transferLarge, frequencyKeep, 3, 0);
    auto& core = CardCore::instance();
    std::vector<std::int16_t> out(2 * period);
    std::int64_t streamFrame = 0;
    auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (std::uint32_t done = 0; done < 48000; done += period) {
            if (busy) {
                // Keep a few messages ahead of the card, as the song player does.
                while ((info.midiOutWrite.load() + midiRingSize - info.midiOutRead.load()) % midiRingSize < 64) {
                    streamFrame += 64;
                    writeOut(
                        info,
                        {static_cast<int>((streamFrame / 512) & 0x7F), static_cast<int>((streamFrame / 2) & 0xFF)});
                    writeOut(info, {0x83, 0x90, 60, 100});
                }
            }
            core.process(out.data(), nullptr, period);
        }
        benchmark::DoNotOptimize(out.data());
    }
    VORTAN_STOP(-1);
    VORTAN_MIDI_EXIT();
    cardSpeakerTone(0);
    // Work per second of audio, as a share of one core.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.counters["percentOfCore"] = 100.0 * seconds / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * 48000);
}
BENCHMARK(BM_CardThreadCost)->ArgsProduct({{64, 256, 1024}, {0, 1}})->Unit(benchmark::kMicrosecond);

void BM_PlayLatency(benchmark::State& state)
{
    std::string error;
    if (!selectCard("device", &error)) {
        state.SkipWithError(("no device: " + error).c_str());
        return;
    }
    std::vector<std::int16_t> left(16384, 0), right(16384, 0);
    VORTAN_SETUP(0, left.data(), right.data(), static_cast<std::int32_t>(left.size() * 2), transferSmall,
                 frequency48000);
    CardStatus status = cardStatus();
    double toCallback = 0;
    for (auto _ : state) {
        std::uint64_t before = cardStatus().framesPlayed;
        auto start = std::chrono::steady_clock::now();
        VORTAN_PLAY(transferSmall, frequencyKeep, 3, 0);
        while (cardStatus().framesPlayed == before)
            std::this_thread::yield();
        auto first = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(first - start).count());
        toCallback += std::chrono::duration<double, std::milli>(first - start).count();
        VORTAN_STOP(-1);
        std::this_thread::sleep_for(std::chrono::milliseconds(3)); // start at a random point of the period
    }
    double deviceMs =
        status.deviceRate > 0 ? 1000.0 * static_cast<double>(status.deviceLatencyFrames) / status.deviceRate : 0;
    double callbackMs = toCallback / static_cast<double>(state.iterations());
    state.counters["toCallbackMs"] = callbackMs;
    state.counters["deviceLatencyMs"] = deviceMs;
    state.counters["totalMs"] = callbackMs + deviceMs;
    state.counters["periodFrames"] = status.devicePeriodFrames;
    state.SetLabel(status.audioApi + " " + status.audioDevice + " " + std::to_string(status.deviceRate) + " Hz");
    selectCard("null", nullptr);
}
BENCHMARK(BM_PlayLatency)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kelvane
