/*
 * Computes a short four-part tune and stores it as an arrangement with its sample files, unless
 * that arrangement already exists. Each instrument fills a Stereo buffer one phrase long; mix sums
 * the four into a fifth. stereoData and cutterText turn a buffer into the two files of a sample,
 * which is then read back and placed. The arrangement is saved last, so a run that stops while
 * writing samples is done again on the next call. An empty path means failure.
 */
#include "arranger/demo.h"

#include "arrangement/arrangement.h"
#include "platform/file_io.h"
#include "platform/home.h"
#include "script/message_boxes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <vector>

namespace kelvane {
namespace {

using Channel = std::vector<float>;

// Integer division drops a fraction of a frame; the phrase is built from the rounded beat, so its
// length is a whole number of beats.
constexpr int framesPerBeat = demoRate * 60 / demoTempo;
constexpr int phraseFrames = framesPerBeat * 4 * demoBars;

struct Stereo {
    Channel left = Channel(phraseFrames, 0.0f);
    Channel right = Channel(phraseFrames, 0.0f);
    void add(int at, float value, float pan) // pan 0 left .. 1 right
    {
        // Drops what falls outside the phrase, so drum tails and notes may run past its end.
        if (at < 0 || at >= phraseFrames)
            return;
        // The squares of the two gains add up to 1: in the middle both are about 0.71, which keeps
        // the power even across the pan. A pan outside 0..1 would take the root of a negative
        // number.
        left[static_cast<std::size_t>(at)] += value * std::sqrt(1.0f - pan);
        right[static_cast<std::size_t>(at)] += value * std::sqrt(pan);
    }
};

// A small noise source with a fixed seed: the demo is the same on every machine.
struct Noise {
    std::uint32_t state = 22222;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits are shifted to lie around zero: 0 gives -1, 8388608 gives 0, and the
        // result stays below 1.
        return static_cast<float>(static_cast<std::int32_t>(state >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
    }
};

// Twelve notes up double the frequency: 57 gives 220 Hz, 69 gives 440 Hz, 81 gives 880 Hz.
float midiHz(int note) { return 440.0f * std::pow(2.0f, (note - 69) / 12.0f); }

Stereo drums()
{
    Stereo s;
    // One source serves snare and hi-hat in turn, so a change in the length of one alters the
    // noise of the hits after it.
    Noise noise;
    const float twoPi = 2.0f * std::numbers::pi_v<float>;
    for (int beat = 0; beat < 4 * demoBars; ++beat) {
        const int at = beat * framesPerBeat;
        // Kick on every beat: a falling sine.
        float phase = 0;
        for (int i = 0; i < 9000; ++i) {
            const float t = static_cast<float>(i) / demoRate;
            // The phase is summed up frame by frame because the pitch falls from 138 Hz towards 48
            // Hz; the sine of frequency times t would not follow it.
            phase += twoPi * (48.0f + 90.0f * std::exp(-t * 30.0f)) / demoRate;
            s.add(at + i, 0.55f * std::sin(phase) * std::exp(-t * 9.0f), 0.5f);
        }
        // Snare on 2 and 4: noise with a tone.
        if (beat % 2 == 1)
            for (int i = 0; i < 7000; ++i) {
                const float t = static_cast<float>(i) / demoRate;
                const float env = std::exp(-t * 22.0f);
                s.add(at + i, env * (0.3f * noise.next() + 0.15f * std::sin(twoPi * 190.0f * t)), 0.45f);
            }
        // Hi-hat on every eighth.
        for (int half = 0; half < 2; ++half)
            for (int i = 0; i < 2500; ++i) {
                const float t = static_cast<float>(i) / demoRate;
                float v = noise.next();
                s.add(at + half * framesPerBeat / 2 + i, 0.12f * v * std::exp(-t * 80.0f), 0.65f);
            }
    }
    return s;
}

// One voice of the given notes, each note lasting `beats` beats; `shape`
// gives a sample of one period at phase 0..1.
template <class Shape>
Stereo voice(const std::vector<int>& notes, double beats, float level, float pan, float attack, float release,
             Shape shape)
{
    Stereo s;
    const int noteFrames = static_cast<int>(beats * framesPerBeat);
    for (std::size_t n = 0; n < notes.size(); ++n) {
        // A negative note is a rest that still takes up its time slot.
        if (notes[n] < 0)
            continue;
        const float hz = midiHz(notes[n]);
        const int at = static_cast<int>(n) * noteFrames;
        for (int i = 0; i < noteFrames; ++i) {
            const float t = static_cast<float>(i) / demoRate;
            const float rest = static_cast<float>(noteFrames - i) / demoRate;
            // The smallest of the three wins: with the bass values the level is at half 0.002 s
            // after the start and 0.015 s before the end. The attack must not be 0, or the first
            // frame divides 0 by 0.
            const float env = std::min({1.0f, t / attack, rest / release});
            // Worked out from i in double precision, not added up, so rounding errors do not
            // gather over a long note.
            const double phase = std::fmod(static_cast<double>(hz) * i / demoRate, 1.0);
            s.add(at + i, level * env * shape(static_cast<float>(phase)), pan);
        }
    }
    return s;
}

Stereo bass()
{
    // A minor, F, C, G: two bars of eighths per chord pair.
    const std::vector<int> roots{45, 45, 57, 45, 45, 57, 45, 52, 41, 41, 53, 41, 41, 53, 41, 48,
                                 48, 48, 60, 48, 48, 60, 48, 55, 43, 43, 55, 43, 43, 55, 47, 50};
    return voice(roots, 0.5, 0.32f, 0.5f, 0.004f, 0.03f, [](float p) {
        const float saw = 2.0f * p - 1.0f;
        return 0.6f * saw + 0.6f * std::sin(2.0f * std::numbers::pi_v<float> * p);
    });
}

Stereo pad()
{
    Stereo s;
    const std::vector<std::vector<int>> chords{{57, 60, 64}, {53, 57, 60}, {48, 55, 64}, {55, 59, 62}};
    for (std::size_t c = 0; c < chords.size(); ++c)
        for (std::size_t k = 0; k < chords[c].size(); ++k) {
            // One slot per chord, with just the slot of this chord filled: for c = 2 and k = 1 the
            // list is -1, -1, 55, -1 and the note starts at beat 8. The pans are 0.2, 0.5 and 0.8;
            // a fourth tone would land at 1.1, outside the range add takes.
            std::vector<int> notes(chords.size(), -1);
            notes[c] = chords[c][k];
            Stereo v = voice(notes, 4.0, 0.09f, 0.2f + 0.3f * static_cast<float>(k), 0.3f, 0.4f, [](float p) {
                const float x = 2.0f * std::numbers::pi_v<float> * p;
                return std::sin(x) + 0.3f * std::sin(2.0f * x) + 0.15f * std::sin(3.0f * x);
            });
            for (int i = 0; i < phraseFrames; ++i) {
                s.left[static_cast<std::size_t>(i)] += v.left[static_cast<std::size_t>(i)];
                s.right[static_cast<std::size_t>(i)] += v.right[static_cast<std::size_t>(i)];
            }
        }
    return s;
}

Stereo lead()
{
    const std::vector<int> melody{76, -1, 74, 72, 71, 72, 74, -1, 72, -1, 69, -1, 67, 69, 72, -1,
                                  76, -1, 79, 77, 76, 74, 72, -1, 74, -1, 71, -1, 67, -1, -1, -1};
    return voice(melody, 0.5, 0.16f, 0.62f, 0.01f, 0.08f, [](float p) {
        const float x = 2.0f * std::numbers::pi_v<float> * p;
        return std::sin(x) + 0.25f * std::sin(3.0f * x);
    });
}

Stereo mix(std::initializer_list<const Stereo*> parts)
{
    Stereo s;
    for (const Stereo* part : parts)
        for (int i = 0; i < phraseFrames; ++i) {
            s.left[static_cast<std::size_t>(i)] += part->left[static_cast<std::size_t>(i)];
            s.right[static_cast<std::size_t>(i)] += part->right[static_cast<std::size_t>(i)];
        }
    return s;
}

// Limits first, so loud sums from mix cannot overflow 16 bits: 0.5 becomes 16000, 1.3 becomes
// 32000.
std::int16_t toSample(float v) { return static_cast<std::int16_t>(std::clamp(v, -1.0f, 1.0f) * 32000.0f); }

// A .tds file: runs of 8192 frames, the left run before the right one; the
// last run is filled up with silence.
std::string stereoData(const Stereo& s)
{
    std::string bytes;
    // For 20000 frames this gives three pairs of runs; the last holds 3616 frames and 4576 zeros
    // per channel.
    for (int b = 0; b < phraseFrames; b += 8192)
        for (const Channel* ch : {&s.left, &s.right}) {
            std::vector<std::int16_t> run(8192, 0);
            for (int i = 0; i < 8192 && b + i < phraseFrames; ++i)
                run[static_cast<std::size_t>(i)] = toSample((*ch)[static_cast<std::size_t>(b + i)]);
            bytes.append(reinterpret_cast<const char*>(run.data()), run.size() * 2);
        }
    return bytes;
}

std::string cutterText(const std::string& base, const std::string& name)
{
    // The length counts the sound alone, 4 bytes per stereo frame, without the silence that fills
    // the last run.
    return ".data\n file = \"" + base + "\"\n length = " + std::to_string(phraseFrames * 4) +
        "\n stereo = 1\n rate = " + std::to_string(demoRate) + "\n name = \"" + name + "\"\n.def\n.seq\n.end\n";
}

} // namespace

std::string demoArrangementPath(const std::string& home)
{
    return joinPath(joinPath(dataDirectory(home), demoFolderName), demoArrangementName);
}

std::string ensureDemoArrangement(const std::string& home)
{
    const std::string folder = joinPath(dataDirectory(home), demoFolderName);
    const std::string arg = demoArrangementPath(home);
    std::error_code ec;
    if (std::filesystem::exists(arg, ec))
        return arg;
    if (!ensureDirectory(folder)) {
        showError("Can't create the demo folder " + folder);
        return {};
    }

    const Stereo d = drums(), b = bass(), p = pad(), l = lead();
    const Stereo phrase = mix({&d, &b, &p, &l});
    struct Part {
        const char* file;
        const char* name;
        const Stereo* data;
        std::int16_t track;
        std::int32_t start;
    };
    // Written in this order; read back, the first one heads the list and is
    // selected on opening.
    const Part parts[] = {
        {"phrase", "demo phrase", &phrase, 2, 0},    {"pad", "pad", &p, hdTrack, 0},
        {"drums", "drum loop", &d, 3, phraseFrames}, {"bass", "bass line", &b, 4, phraseFrames},
        {"lead", "lead", &l, 5, phraseFrames},
    };

    Arrangement demo;
    demo.globals.mtname = "demo";
    demo.globals.mtfreq = demoRate;
    demo.globals.mtbpm = demoTempo;
    demo.globals.quantsperbeat = -1;
    demo.globals.leftmargin = 0;
    demo.globals.rightmargin = phraseFrames * 3;
    demo.globals.mtendloc = demo.globals.maxram = demoRate * 60 * 10;
    for (const Part& part : parts) {
        const std::string base = joinPath(folder, part.file);
        if (!writeFileAtomically(base + ".tds", stereoData(*part.data)) ||
            !writeFileAtomically(base + ".cut", cutterText(base, part.name))) {
            showError("Can't write the demo sample " + base + ".tds");
            return {};
        }
        // Read back from the disk, so the .cut file must be written by now; release() below hands
        // the object on, and nothing here frees it afterwards.
        auto cutter = readCutterFile(base + ".cut");
        if (!cutter)
            return {};
        placeSample(demo, *cutter.release(), part.start, part.track);
    }
    if (saveArrangement(demo, arg) != 0)
        return {};
    return arg;
}

} // namespace kelvane
