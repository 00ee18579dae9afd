// The key sample file reader on arbitrary input: it must end, never crash,
// and keep every value it accepts inside the data and the sampler's tables;
// the data copy into RAM and the sampler's passes over what was read must
// stay inside their buffers.

#include "arrangement/locked_memory.h"
#include "arrangement/startup.h"
#include "keys/key_sample.h"
#include "keys/sampler.h"
#include "platform/scripted_ui.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kelvane;

namespace {

// A folder with the input as set.key and a data file of 4 runs beside it.
const std::string& folder()
{
    static std::string path = [] {
        char name[] = "/tmp/kelvane-fuzz-key-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        std::string dir = name;
        std::vector<std::int16_t> data(4 * 8192 * 2);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::int16_t>(i * 7919);
        if (std::FILE* f = std::fopen((dir + "/set.mkm").c_str(), "wb")) {
            std::fwrite(data.data(), 2, data.size(), f);
            std::fclose(f);
        }
        return dir;
    }();
    return path;
}

// Start-up once, for the RAM playback block (1 MB).
void startOnce()
{
    static bool done = [] {
        ScriptedUserInterface ui;
        ScopedUserInterface installed(ui);
        overrideLockableMemory(3 * 1048576);
        return startUp(folder()) == 0;
    }();
    if (!done)
        std::abort();
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    startOnce();
    ScriptedUserInterface ui;
    ScopedUserInterface installed(ui);
    const std::string path = folder() + "/set.key";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    auto set = load_keysam(path);
    if (!set)
        return 0;
    check(set->count >= 0 && set->count <= keySampleSlots);
    bool seen[keySampleSlots + 1] = {};
    std::int32_t lastStart = 0;
    for (int i = 0; i < set->count; ++i) {
        const KeySample& ks = set->slots[i];
        if (ks.free)
            continue;
        check(ks.keynum >= 1 && ks.keynum <= keySampleSlots && !seen[ks.keynum]);
        seen[ks.keynum] = true;
        check(ks.volume >= 0 && ks.volume <= 127);
        check(ks.startloc >= lastStart && ks.startloc <= ks.endloc && ks.endloc <= set->frames);
        lastStart = ks.startloc;
    }
    // What was read can be written.
    std::string text = keySampleFileText(*set);
    (void)text;

    requestKeySampleReload();
    if (load_keysam_data(*set) != 1)
        return 0;
    check(set->ramFrames >= 0 && set->ramBytes <= transferBuffer(ramPlaybackArea).sizeBytes);
    for (int i = 0; i < set->count; ++i) {
        const KeySample& ks = set->slots[i];
        if (!ks.free)
            check(ks.ramStart >= 0 && ks.ramStart <= ks.ramEnd && ks.ramEnd <= set->ramFrames);
    }
    // Every key sample triggered at once, then played out.
    static std::vector<std::int16_t> left(3072), right(3072);
    MidiSampler sampler;
    sampler.attach(left.data(), right.data());
    sampler.reset();
    int cur = 0;
    for (int i = 0; i < set->count; ++i) {
        KeyEvent e{-1, 0, set->slots[i].midikey, 100, true};
        sampler.servicePass(*set, cur, &e);
    }
    for (int pass = 0; pass < 400 && sampler.activeVoices() > 0; ++pass) {
        cur = (cur + (pass % 3 == 0)) % samplerRingBlocks;
        sampler.servicePass(*set, cur, nullptr);
    }
    return 0;
}
