// Key samples: a key sample file as read, exporting a block of a sample into
// one, deleting its disabled key samples, and the MIDI sampler on the card's
// MIDI input.

#include "tool/tool.h"

#include "card/card.h"
#include "driver/vortan.h"
#include "keys/key_maintenance.h"
#include "keys/key_sample.h"
#include "keys/sampler.h"
#include "platform/file_io.h"
#include "platform/results.h"
#include "platform/user_interface.h"
#include "script/cutter_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kelvane::tool {
namespace {

Json keySampleSetJson(const KeySampleSet& set)
{
    const SampleInfo& si = set.sampleinfo;
    Json list = Json::array();
    for (int i = 0; i < set.count; ++i) {
        const KeySample& ks = set.slots[i];
        if (ks.free)
            continue;
        list.push(Json::Object{
            {"slot", i},
            {"keynum", ks.keynum},
            {"key", ks.key},
            {"chan", ks.chan},
            {"midikey", ks.midikey},
            {"volume", ks.volume},
            {"startloc", ks.startloc},
            {"endloc", ks.endloc},
            {"keyname", ks.keyname ? Json(*ks.keyname) : Json()},
            {"effect", ks.effect},
            {"special", ks.special},
            {"effsrc", ks.effsrc},
            {"ignore", ks.ignore ? 1 : 0}, // as the key file holds them
            {"startstop", ks.startstop ? 1 : 0},
            {"bytes", keySampleBytes(set, ks.keynum)},
        });
    }
    return Json::Object{
        {"sampleinfo",
         Json::Object{
             {"name", si.name},
             {"path", si.path},
             {"rate", si.rate},
             {"length", si.length},
             {"stereo", si.stereo},
             {"maxval", si.maxval},
         }},
        {"frames", set.frames},
        {"filelength", set.filelength},
        {"count", set.count},
        {"keySamples", list},
    };
}

// Reads a key file for a command; what is wrong with it was shown as boxes.
KeySampleSetPtr loadForCommand(const std::string& path)
{
    auto set = load_keysam(path);
    if (!set)
        std::fprintf(stderr, "kelvane-tool: %s could not be read as a key sample file\n", path.c_str());
    return set;
}

// Prints the key file as read; exit 1 when it cannot be read.
int printKeyFile(const std::string& path)
{
    auto set = loadForCommand(path);
    if (!set)
        return failed(resultFileError);
    printJson(keySampleSetJson(*set));
    return exitOk;
}

int keyShow(const Options&, Args& args)
{
    std::string path = args.text("FILE.key");
    args.expectEnd();
    return printKeyFile(path);
}

// A block of a sample as it plays, as a new key sample (the key file and its
// data file are created when missing). The render goes through the RAM
// area, so the program starts up as the windows would.
int keyExport(const Options& options, Args& args)
{
    std::string cutPath = args.text("FILE.cut");
    std::int32_t from = args.number("A");
    std::int32_t to = args.number("B");
    std::string keyPath = args.text("FILE.key");
    std::string name = args.text("NAME");
    args.expectEnd();
    struct stat st;
    if (::stat(resolvePath(cutPath).c_str(), &st) != 0)
        return failed(resultFileError, "cannot open " + cutPath);
    auto sample = readCutterFile(cutPath);
    if (!sample)
        return failed(resultFileError, cutPath + " is not a cutter file, or was not kept");
    if (from < 0 || to <= from || to > sample->playedLength())
        throw UsageError("A and B must be times with 0 <= A < B <= the played length (" +
                         std::to_string(sample->playedLength()) + ")");
    // The render uses the mix settings of the home, as append does.
    int added = 0;
    {
        Program program(options, "null");
        if (!program.started())
            return failed(resultRefused, "start-up failed");
        added = exportKeySample(*sample, keyPath, from, to, name);
    }
    if (!added)
        return failed(resultWriteFailed);
    if (keyPath.find('.') == std::string::npos)
        keyPath += ".key";
    return printKeyFile(keyPath);
}

int keyCompact(const Options&, Args& args)
{
    std::string path = args.text("FILE.key");
    args.expectEnd();
    auto set = loadForCommand(path);
    if (!set)
        return failed(resultFileError);
    int before = 0;
    for (int i = 0; i < set->count; ++i)
        before += !set->slots[i].free;
    if (!deleteDisabledKeySamples(*set))
        return failed(resultFileError);
    int after = 0;
    for (int i = 0; i < set->count; ++i)
        after += !set->slots[i].free;
    Json doc = keySampleSetJson(*set);
    doc["deleted"] = before - after;
    printJson(doc);
    return exitOk;
}

// The sampler plays until the card's MIDI input has ended and the last voice
// has been heard, until --seconds of card time, or until Ctrl-C.
int sampler(const Options& options, Args& args)
{
    std::string path = args.text("FILE.key");
    const double seconds = secondsOption(args);
    args.expectEnd();
    auto set = loadForCommand(path);
    if (!set)
        return failed(resultFileError);

    // The program shuts down again before the report.
    std::optional<Program> program(std::in_place, options, "device");
    if (!program->started())
        return failed(resultRefused, "start-up failed");

    const std::int32_t rate = set->sampleinfo.rate;
    // Whole blocks, at least one: a time below one block is not "no limit".
    const auto limitBlocks = seconds > 0
        ? std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(seconds * rate / samplerBlockSamples)))
        : 0;
    const char* ended = "input";
    std::uint32_t quietSince = 0;
    bool quiet = false;
    SamplerOptions run;
    run.arrangementRate = options.rate;
    run.keepRunning = [&]() {
        DriverInfo* info = VORTAN_GET_INFO();
        const std::uint32_t blocks = info->blocksTransferred.load(std::memory_order_acquire);
        if (stopRequested()) {
            ended = "interrupted";
            return false;
        }
        if (limitBlocks > 0 && blocks >= limitBlocks) {
            ended = "seconds";
            return false;
        }
        // Over once the input has ended, nothing is waiting in the MIDI-in
        // ring and the ring the card plays holds no voice any more.
        const bool idle = cardMidiInputEnded() &&
            info->midiInRead.load(std::memory_order_relaxed) == info->midiInWrite.load(std::memory_order_acquire) &&
            midiSampler().activeVoices() == 0;
        if (idle && !quiet)
            quietSince = blocks;
        quiet = idle;
        return !(quiet && blocks >= quietSince + samplerRingBlocks + 1);
    };
    setSamplerStopRequest(false);
    userInterface().showStatus("MIDI-Sampler running ...");
    const int result = runMidiSampler(*set, run);
    const std::uint32_t blocks = VORTAN_GET_INFO()->blocksTransferred.load(std::memory_order_acquire);
    program.reset();
    if (result != resultOk)
        return failed(result);

    const SamplerCounters& c = midiSampler().counters();
    return printObject({
        {"keySamples", set->count},
        {"rate", rate},
        {"frames", static_cast<long long>(blocks) * samplerBlockSamples},
        {"triggers", static_cast<long long>(c.triggers)},
        {"matched", static_cast<long long>(c.matched)},
        {"voicesStarted", static_cast<long long>(c.voicesStarted)},
        {"restarts", static_cast<long long>(c.restarts)},
        {"dropped", static_cast<long long>(c.dropped)},
        {"underrunStops", static_cast<long long>(c.underrunStops)},
        {"voiceLimit", midiSampler().voiceLimit()},
        {"ended", ended},
    });
}

std::vector<Command> keyCommands()
{
    return {
        {"key show", "key show FILE.key  prints the key sample set as read", keyShow},
        {"key export",
         "key export FILE.cut A B FILE.key NAME  exports times A to B of the sample as a key sample named NAME\n"
         "      into the key file (created when missing)",
         keyExport},
        {"key compact",
         "key compact FILE.key  deletes the disabled key samples (after the question; --answer=yes confirms)\n"
         "      and compacts the data file",
         keyCompact},
        {"sampler",
         "sampler FILE.key [--seconds S]  the MIDI sampler on the card's MIDI input, into the card's output,\n"
         "      until the input ends (file card: DIR/midi-in.txt), S seconds of card time, or Ctrl-C",
         sampler},
    };
}

const CommandGroup group(40, keyCommands);

} // namespace
} // namespace kelvane::tool
