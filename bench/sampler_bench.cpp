// The MIDI sampler's costs.
//
// BM_MixOneBlock/N: one service pass per block the card plays, with N voices
// playing (16, and the full limit of 99): what the program spends to keep up
// with 512 frames (10.67 ms at 48 kHz). "percentOfBlock" is that time as a
// part of the block's duration; it must stay well below 100 on one core.
//
// BM_NoteToCard/STEP: a whole sampler run on the file card in lock-step, the
// card moving STEP frames between the program's looks at it (the period of
// a device). Notes arrive at frames spread over the blocks; "latencyMeanMs"
// and "latencyMaxMs" are the card time from a note's arrival to the first
// frame of its voice in the card's output, at 48 kHz.

#include "arrangement/engine_globals.h"
#include "arrangement/locked_memory.h"
#include "arrangement/startup.h"
#include "card/card.h"
#include "driver/vortan.h"
#include "keys/key_sample.h"
#include "keys/sampler.h"
#include "platform/scripted_ui.h"
#include "script/volume_list.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace kelvane;

namespace {

constexpr double blockSeconds = 512.0 / 48000.0;

void BM_MixOneBlock(benchmark::State& state)
{
    const int voices = static_cast<int>(state.range(0));
    constexpr std::int32_t sampleFrames = 1 << 20;
    std::vector<std::int16_t> ram(2 * sampleFrames);
    for (std::size_t i = 0; i < ram.size(); ++i)
        ram[i] = static_cast<std::int16_t>(i * 2654435761u >> 16);
    std::vector<std::int16_t> left(3072), right(3072);
    KeySampleSet set;
    set.sampleinfo.stereo = 1;
    set.leftData = ram.data();
    set.rightData = ram.data() + sampleFrames;
    KeySample ks;
    ks.keynum = 1;
    ks.key = 'A';
    ks.ramStart = 0;
    ks.ramEnd = sampleFrames;
    addKeySample(set, ks);

    MidiSampler sampler;
    sampler.attach(left.data(), right.data());
    int cur = 0;
    int blocks = 0;
    auto restart = [&]() {
        sampler.reset();
        cur = 0;
        blocks = 0;
        // Velocities over the whole range, so every shift is used.
        for (int v = 0; v < voices; ++v) {
            KeyEvent e{-1, 0, -1, -1, true};
            e.pcKey = 'A';
            set.slots[0].volume = static_cast<std::int16_t>(v * 127 / (voices > 1 ? voices - 1 : 1));
            sampler.servicePass(set, cur, &e);
        }
        // Up to five blocks ahead, as while running.
        for (int k = 0; k < 5; ++k)
            sampler.servicePass(set, cur, nullptr);
    };
    restart();
    for (auto _ : state) {
        if (++blocks > 1800) {
            state.PauseTiming();
            restart();
            state.ResumeTiming();
        }
        cur = (cur + 1) % samplerRingBlocks;
        sampler.servicePass(set, cur, nullptr);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    if (sampler.activeVoices() != voices)
        state.SkipWithError("voices ended early");
    state.counters["voices"] = voices;
    state.counters["percentOfBlock"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * blockSeconds / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MixOneBlock)->Arg(16)->Arg(samplerStartVoiceLimit);

void BM_NoteToCard(benchmark::State& state)
{
    const int step = static_cast<int>(state.range(0));
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kelvane-sampler-bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "card");
    // One key sample of 256 frames, full level.
    {
        std::vector<std::int16_t> data(8192, 0);
        for (int i = 0; i < 256; ++i)
            data[i] = 10000;
        std::ofstream(dir / "one.mkm", std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * 2));
        std::ofstream(dir / "one.key") << ".data\n length = 16384\n stereo = 0\n rate = 48000\n.key\n"
                                          "   keynum 1\n     midikey = 60\n     startloc = 0\n     endloc = 256\n"
                                          "     keyname = \"one\"\n.end\n";
    }
    // Notes 2999 frames apart: every offset within a block and a step comes up.
    std::vector<long> notes;
    std::string script;
    for (int k = 0; k < 200; ++k) {
        notes.push_back(1000 + 2999L * k);
        script += std::to_string(notes.back()) + " note 60 127\n";
    }
    std::ofstream(dir / "card" / "midi-in.txt") << script;

    ScriptedUserInterface ui;
    ScopedUserInterface installed(ui);
    double mean = 0, worst = 0;
    for (auto _ : state) {
        FreshEngineState engine;
        resetLockedMemory();
        overrideLockableMemory(8 * 1048576);
        std::string error;
        if (!selectCard("file:" + (dir / "card").string() + ",clock=step,step=" + std::to_string(step), &error) ||
            startUp((dir / "home").string()) != 0) {
            state.SkipWithError("no card");
            return;
        }
        auto set = load_keysam((dir / "one.key").string());
        SamplerOptions options;
        std::uint32_t quietSince = 0;
        options.keepRunning = [&]() {
            std::uint32_t blocks = VORTAN_GET_INFO()->blocksTransferred.load();
            if (!cardMidiInputEnded() || midiSampler().activeVoices() > 0)
                quietSince = blocks;
            return blocks < quietSince + 8;
        };
        setSamplerStopRequest(false);
        runMidiSampler(*set, options);
        shutDown();
        freeDecibelTable();
        selectCard("null", nullptr);

        std::ifstream in(dir / "card" / "out.wav", std::ios::binary);
        std::string wave((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::int16_t> out(wave.size() > 44 ? (wave.size() - 44) / 2 : 0);
        if (!out.empty())
            std::memcpy(out.data(), wave.data() + 44, out.size() * 2);
        double sum = 0;
        worst = 0;
        std::size_t found = 0;
        for (long note : notes) {
            std::size_t f = static_cast<std::size_t>(note);
            while (f < out.size() / 2 && out[2 * f] == 0)
                ++f;
            if (f >= out.size() / 2)
                break;
            double ms = static_cast<double>(static_cast<long>(f) - note) * 1000.0 / 48000.0;
            sum += ms;
            worst = std::max(worst, ms);
            ++found;
        }
        if (found != notes.size()) {
            state.SkipWithError("a note was not heard");
            return;
        }
        mean = sum / static_cast<double>(found);
    }
    overrideLockableMemory(std::nullopt);
    std::filesystem::remove_all(dir);
    state.counters["stepFrames"] = step;
    state.counters["latencyMeanMs"] = mean;
    state.counters["latencyMaxMs"] = worst;
}
BENCHMARK(BM_NoteToCard)->Arg(64)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
