// Sample processing and the Cutter engine: WAVE import and export, export
// and append of played ranges, merge, shrink, recording and the Cutter's
// players.

#include "tool/tool.h"

#include "arrangement/arrangement.h"
#include "arrangement/engine_globals.h"
#include "arrangement/settings.h"
#include "arrangement/startup.h"
#include "card/card.h"
#include "cutterengine/cutter_engine.h"
#include "engine/playback.h"
#include "platform/file_io.h"
#include "platform/home.h"
#include "platform/results.h"
#include "platform/user_interface.h"
#include "sampleproc/audio_convert.h"
#include "sampleproc/export.h"
#include "sampleproc/merge_shrink.h"
#include "sampleproc/wave_file.h"
#include "script/cutter_file.h"
#include "script/interrupted_take.h"

#include <sys/stat.h>

#include <cstdlib>
#include <functional>

namespace kelvane::tool {
namespace {

// Runs the command line's sample work: converting and rendering audio files, cutting ranges,
// mixing, shrinking, recording and playing. A routine first takes its words and options from Args
// and ends that with expectEnd, so a mistyped command fails before Program starts anything up.
// Program then lives until the routine returns, and the sample is read, handed to the core and
// reported as JSON, or failed prints the result code. Recording and playing also install an
// EngineInterface, through which the engine's own message loop learns when to stop. The table at
// the end ties the routines to their names and registers them.
Json sampleJson(const CutterFile& c)
{
    return Json::Object{
        {"name", c.sampleInfo.name}, {"path", c.sampleInfo.path},        {"cutterPath", c.sampleInfo.cutterPath},
        {"rate", c.sampleInfo.rate}, {"stereo", c.sampleInfo.stereo},    {"length", c.sampleInfo.length},
        {"frames", c.frames()},      {"playedLength", c.playedLength()}, {"logvol", c.sampleInfo.logvol},
    };
}

// A cutter file written by a command, read back for its report.
int reportCutterFile(const std::string& path)
{
    // Reading the file again makes the report show what was really written, and a file that cannot
    // be read back ends the command through CommandFailure instead of giving a null pointer here.
    auto written = readCutterForCommand(path);
    printJson(sampleJson(*written));
    return exitOk;
}

// Only a dot in the last path component counts: "takes/kick.wav" gives "takes/kick", while
// "takes.old/kick" comes back unchanged because its dot lies before the last slash.
std::string withoutExtension(const std::string& path)
{
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

// The console interface with the tool's own STOP: the engine stops as it
// would on STOP when `stop` says so (Ctrl-C, --seconds, the end of the input).
class EngineInterface final : public ForwardingInterface {
public:
    // The inner interface is held by reference in the base class, so it must outlive this object.
    // The callers pass userInterface() before they install the wrapper, which keeps the forwarding
    // from leading back to itself.
    EngineInterface(UserInterface& inner, std::function<bool()> stop)
        : ForwardingInterface(inner), stop_(std::move(stop))
    {}
    BoxAnswer showBox(const BoxRequest& box) override
    {
        // The recorder tells of a full disk only through the text of a box, so the comparison must
        // match that text exactly. The flag stays set once raised, and the box still goes on to
        // the inner interface for its answer.
        diskFull = diskFull || box.text == "Disk is full !!";
        return ForwardingInterface::showBox(box);
    }
    bool dispatchOneMessage() override
    {
        // The condition is looked at only when the engine dispatches a message, so a stop takes
        // effect at the next dispatch and not at an exact frame. It is tested before forwarding,
        // so that the request is already in place when the message is handled.
        if (stopRequested() || stop_())
            requestStop();
        return ForwardingInterface::dispatchOneMessage();
    }

    // The recorder said the disk is full: the take ended before its time.
    bool diskFull = false;

private:
    std::function<bool()> stop_;
};

// --- WAVE exchange, export, append ---------------------------------------

int waveImport(const Options& options, Args& args)
{
    const std::string wave = args.text("IN.wav");
    const std::string cut = args.text("OUT.cut");
    const bool convert = args.flag("--convert");
    // The sample is named after the file, without its folder.
    const std::string name = args.option("--name").value_or(
        withoutExtension(wave.substr(wave.rfind('/') == std::string::npos ? 0 : wave.rfind('/') + 1)));
    args.expectEnd();
    // Five characters is the shortest name that fits, such as "a.cut"; the size test also keeps
    // size() - 4 from wrapping below zero. The ending is compared in lower case, so "KICK.CUT"
    // passes.
    if (cut.size() < 5 || lowerCopy(cut.substr(cut.size() - 4)) != ".cut")
        throw UsageError("OUT.cut must end in .cut");
    Program program(options, "null");
    // Both importers return the new sample, or a null pointer on failure. They give no code of
    // their own, so a failure is reported as resultFileError.
    auto cutter = convert ? importConverted(wave, cut, name) : importWave(wave, cut, name);
    if (!cutter)
        return failed(resultFileError);
    printJson(sampleJson(*cutter));
    return exitOk;
}

int waveExport(const Options& options, Args& args)
{
    const std::string cut = args.text("IN.cut");
    const std::string wave = args.text("OUT.wav");
    // The format options have to be taken out of the arguments before expectEnd, which would
    // otherwise find them left over.
    const AudioFileKind kind = audioOutputOptions(args, wave);
    args.expectEnd();
    Program program(options, "null");
    auto sample = readCutterForCommand(cut);
    // A result other than zero is the failure code and is passed on as it is.
    if (int r = exportAudio(*sample, wave, kind))
        return failed(r);
    // With the audio on standard output, a JSON report would land in the same stream behind the
    // samples and spoil the file for its reader.
    if (isStandardOutput(wave))
        return exitOk; // the file is the standard output
    return printObject({
        {"file", wave},
        {"rate", sample->sampleInfo.rate},
        {"channels", sample->sampleInfo.stereo ? 2 : 1},
        {"frames", sample->playedLength()},
    });
}

// FILE.cut A B of export and append.
struct RangeArgs {
    std::string cut;
    std::int32_t a;
    std::int32_t b;
};

// Each call takes the next word from args, so the order of evaluation decides which number becomes
// A and which B. Ordinary function arguments would leave that order open.
RangeArgs rangeArgs(Args& args)
{
    // A braced list reads its arguments in order.
    return RangeArgs{args.text("FILE.cut"), args.number("A"), args.number("B")};
}

// Reads the sample of export or append; nothing, with the refusal reported,
// when A to B is not a range of its played sample.
std::unique_ptr<CutterFile> readForRange(const RangeArgs& r)
{
    auto sample = readCutterForCommand(r.cut);
    // B may equal the played length but A may not, since B must be greater than A. For a played
    // length of 1000, "0 1000" is accepted, while "500 500" and "900 1001" are refused.
    if (r.a < 0 || r.b <= r.a || r.b > sample->playedLength()) {
        failed(resultCancelled,
               "the range must lie within the played sample (0 to " + std::to_string(sample->playedLength()) +
                   ") and end after it starts");
        return nullptr;
    }
    return sample;
}

// The size of a file, 0 when there is none.
long long sizeOnDisk(const std::string& path)
{
    struct stat st;
    // Any failure of stat counts as size 0, not just a missing file.
    return ::stat(resolvePath(path).c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

int exportCommand(const Options& options, Args& args)
{
    const bool ignoreEnvelope = args.flag("--ignore-envelope");
    const RangeArgs range = rangeArgs(args);
    const std::string base = args.text("BASE");
    const std::string name = args.text("NAME");
    args.expectEnd();
    Program program(options, "null");
    auto sample = readForRange(range);
    // readForRange has already printed the reason, so only the exit code is left to return.
    if (!sample)
        return exitFailed;
    if (int r = exportRange(*sample, range.a, range.b, base, name, ignoreEnvelope))
        return failed(r);
    return reportCutterFile(base + ".cut");
}

int appendCommand(const Options& options, Args& args)
{
    const bool stereoOut = args.flag("--stereo-out");
    const bool ignoreEnvelope = args.flag("--ignore-envelope");
    const RangeArgs range = rangeArgs(args);
    const std::string data = args.text("DATAFILE");
    args.expectEnd();
    Program program(options, "null");
    auto sample = readForRange(range);
    if (!sample)
        return exitFailed;
    // Measured before the append, because the report gives the difference: 4000 bytes before and
    // 10000 after make 6000 appended. A data file that does not exist yet counts as 0, so all of
    // its bytes are reported as appended.
    const long long before = sizeOnDisk(data);
    if (int r = appendRenderedRange(*sample, range.a, range.b, data, stereoOut, ignoreEnvelope))
        return failed(r);
    const long long after = sizeOnDisk(data);
    return printObject({
        {"file", data},
        {"appendedBytes", after - before},
        {"size", after},
    });
}

// --- merge and shrink -------------------------------------------------------

int mergeCommand(const Options& options, Args& args)
{
    const std::string arg = args.text("FILE.arg");
    const std::string base = args.text("BASE");
    const std::string name = args.text("NAME");
    const std::optional<std::string> select = args.option("--select");
    args.expectEnd();
    std::vector<long> ids;
    if (select) {
        std::string list = *select;
        // The bound is <= so that a trailing comma is noticed. "3,17" gives 3, moves to position
        // 2, gives 17 and breaks for want of another comma; "3," moves to position 2, the end of
        // the list, finds an empty part there and is refused.
        for (std::size_t at = 0; at <= list.size();) {
            std::size_t comma = list.find(',', at);
            std::string part = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            char* end = nullptr;
            long id = std::strtol(part.c_str(), &end, 10);
            // strtol leaves end at the first character it could not use, so anything but the
            // terminating zero there means that the part is not purely a number, as in "12x".
            if (part.empty() || *end)
                throw UsageError("--select takes sample ids separated by commas: " + list);
            ids.push_back(id);
            if (comma == std::string::npos)
                break;
            at = comma + 1;
        }
    }
    Program program(options, "null");
    Arrangement arrangement;
    readArrangementForCommand(arrangement, arg);
    if (!select) {
        // Without --select everything on the sample tracks goes into the mix, so a missing file or
        // missing data is refused before any mixing starts.
        if (int refused = refuseMissingSamples(arrangement))
            return refused;
    }
    // Where the Arranger would show a selection: every sample of tracks 2 to 9.
    for (PlacedSample* s = arrangement.samples; s; s = s->next) {
        // Both branches assign the mark on every entry, so no earlier selection gets into the mix.
        // An id selects all placements that carry it, except those with a negative track number.
        if (select)
            s->selected = std::find(ids.begin(), ids.end(), s->sampleId) != ids.end() && s->tracknr >= 0;
        else
            s->selected = s->tracknr >= firstSampleTrack;
    }
    int result = mergeSamples(arrangement, base, name);
    // The result is kept first so that the arrangement is cleared after a failed merge as well as
    // after a good one.
    clearArrangement(arrangement);
    if (result != resultOk)
        return failed(result);
    return reportCutterFile(base + ".cut");
}

int shrinkCommand(const Options& options, Args& args)
{
    const std::string cut = args.text("FILE.cut");
    const std::string data = args.option("--data").value_or("");
    const std::string newCut = args.option("--cut").value_or("");
    args.expectEnd();
    Program program(options, "null");
    auto sample = readCutterForCommand(cut);
    // shrinkSample changes this same object, so the old frame count must be taken before the call;
    // the report afterwards shows the new one beside it.
    const std::int32_t framesBefore = sample->frames();
    if (int r = shrinkSample(*sample, newCut, data))
        return failed(r);
    Json doc = sampleJson(*sample);
    doc["framesBefore"] = framesBefore;
    printJson(doc);
    return exitOk;
}

// --- recording ------------------------------------------------------------

int channelFromOption(void* context) { return *static_cast<int*>(context); }

// The record information, kept for the report.
struct RecordPanel : CutterDisplay {
    std::int32_t framesLeft = 0;
    std::int32_t framesRecorded = 0;
    void recordInformation(std::int16_t, std::int16_t, std::int32_t left, std::int32_t recorded) override
    {
        // Each call overwrites the one before, so after the recorder returns the fields hold its
        // last report, or 0 if it made none.
        framesLeft = left;
        framesRecorded = recorded;
    }
};

int recordCommand(const Options& options, Args& args)
{
    const std::string cut = args.text("FILE.cut");
    const bool mono = args.flag("--mono");
    const bool loop = args.flag("--loop");
    const std::string channelName = args.option("--channel").value_or("left");
    const double seconds = secondsOption(args);
    args.expectEnd();
    if (channelName != "left" && channelName != "right")
        throw UsageError("--channel takes left or right");
    // The recorder asks for the channel through a callback and gets this number as the answer: 1
    // for left, 2 for right.
    int channel = channelName == "left" ? 1 : 2;
    if (cut.size() < 5 || lowerCopy(cut.substr(cut.size() - 4)) != ".cut")
        throw UsageError("FILE.cut must end in .cut");

    Program program(options, "device");
    if (!program.started())
        return failed(resultRefused, "start-up failed");
    std::unique_ptr<CutterFile> sample;
    struct stat st;
    // A take a killed recorder left under this name is offered back first.
    offerInterruptedTake(cut);
    // Looked up only after the interrupted take was offered, so a cutter file present by then is
    // opened and recorded into instead of being replaced by an empty sample.
    if (::stat(resolvePath(cut).c_str(), &st) == 0) {
        sample = readCutterForCommand(cut);
        if (mono && sample->sampleInfo.stereo)
            throw UsageError("--mono does not fit a stereo sample");
    } else {
        // A new sample whose data file lies beside FILE.cut.
        sample = std::make_unique<CutterFile>(0);
        SampleInfo& info = sample->sampleInfo;
        // The last four characters are known to be ".cut" here. With --mono, "/s/kick.cut" gives
        // the name "kick" and the data file "/s/kick.tdm"; without it the data file is
        // "/s/kick.tds".
        const std::string base = absolutePath(cut.substr(0, cut.size() - 4));
        info.name = withoutExtension(cut.substr(cut.rfind('/') == std::string::npos ? 0 : cut.rfind('/') + 1));
        info.stereo = mono ? 0 : 1;
        info.path = base + (mono ? ".tdm" : ".tds");
        info.rate = options.rate;
        info.cutterPath = lowerCopy(absolutePath(cut));
    }
    // The callback keeps a pointer to the local channel, so it is removed again right after the
    // recorder returns and before this frame goes away.
    installChannelQuestion(channelFromOption, &channel);
    cutterEngineState().runFlag = true;
    // The elapsed length is the card's count less this starting value, so the value must be taken
    // before recording begins.
    const std::uint64_t start = cardStatus().framesRecorded;
    // Seconds become frames at the arrangement's rate: 2.5 seconds at 48000 make 120000. Without
    // --seconds this is 0, which the stop condition reads as no limit.
    const auto limit = static_cast<std::uint64_t>(seconds * options.rate);
    EngineInterface ui(userInterface(), [&] {
        return cardAudioInputEnded() || (limit > 0 && cardStatus().framesRecorded - start >= limit);
    });
    // Declared after ui so that it is destroyed first: the previous interface is back in place
    // before ui and its stop condition disappear.
    ScopedUserInterface installed(ui);
    RecordPanel panel;
    const int result = loop ? recordLoop(*sample, panel) : recordStandard(*sample, panel);
    installChannelQuestion(nullptr, nullptr);
    if (result != resultOk)
        return failed(result, result == resultCancelled ? "nothing was kept" : std::string());
    // Only a sample that has its cutter file is reported; a take the disk cut
    // short is kept (when the answer was yes) but the command failed.
    struct stat kept;
    // Asked of the disk again, because a recorder that returns resultOk can still leave no cutter
    // file behind.
    const bool exists = ::stat(resolvePath(cut).c_str(), &kept) == 0;
    if (exists) {
        Json doc = sampleJson(*sample);
        doc["recorded"] = panel.framesRecorded;
        printJson(doc);
    }
    // Checked after the report is printed, so a shortened take that was kept gives both its JSON
    // and a failing exit code.
    if (ui.diskFull)
        return failed(resultWriteFailed,
                      exists
                          ? "the disk is full: the take ended after " + std::to_string(panel.framesRecorded) + " frames"
                          : "the disk is full: nothing was recorded");
    if (!exists)
        return failed(resultCancelled, "nothing was recorded");
    return exitOk;
}

// --- the Cutter's players -----------------------------------------------------

struct PlayDisplay : CutterDisplay {
    // Stays -1 when the player never reports a position, which sets that case apart from a locator
    // at frame 0.
    std::int32_t locator = -1;
    // An optional hook, set only for slow play. It is tested before use because calling an empty
    // std::function throws.
    std::function<void(std::int32_t)> moved;
    void moveLocator(std::int32_t position) override
    {
        locator = position;
        if (moved)
            moved(position);
    }
};

// What cut play is asked for.
struct CutPlayRequest {
    std::string cut;
    std::int32_t turns = 1;
    std::int32_t slow = 0;
    bool backward = false;
    std::optional<std::string> fromText;
    std::optional<std::string> toText;
    // Both ends belong to the loop, so A equal to B is a loop of one frame.
    std::optional<std::pair<std::int32_t, std::int32_t>> loopRange;
};

CutPlayRequest cutPlayRequest(Args& args)
{
    CutPlayRequest r;
    r.cut = args.text("FILE.cut");
    r.turns = numberOption(args, "--turns", 1);
    r.slow = numberOption(args, "--slow", 0);
    r.backward = args.flag("--backward");
    r.fromText = args.option("--from");
    r.toText = args.option("--to");
    // --loop A B: the option's value is A, B follows it.
    if (auto a = args.option("--loop")) {
        // The value of the option arrives as text; a small Args of its own gives A the same number
        // parsing that B gets.
        Args first({*a});
        const std::int32_t from = first.number("A");
        r.loopRange = {from, args.number("B")};
    }
    // What is checked from here on needs only the words themselves. Whether the positions lie
    // inside the sample is left to cutPlay, which knows the length once the file is read.
    args.expectEnd();
    if (r.slow && r.slow != 2 && r.slow != 4)
        throw UsageError("--slow takes 2 or 4");
    if (r.slow && (!r.fromText || !r.toText))
        throw UsageError("--slow needs --from A and --to B");
    if (r.slow && r.loopRange)
        throw UsageError("--loop and --slow are two kinds of play: give one");
    if (r.turns < 1)
        throw UsageError("--turns takes a number from 1 on");
    if (r.turns != 1 && !r.loopRange)
        throw UsageError("--turns counts the turns of --loop A B");
    return r;
}

// Plays the sample the way asked for, from `from` (slow play to `to`), and
// returns the player's result. The card played `base` frames before.
int playAsAsked(const CutPlayRequest& r, CutterFile& sample, PlayDisplay& display, std::int32_t from, std::int32_t to,
                std::uint64_t base)
{
    // Standard play keeps this default, so there only Ctrl-C makes the interface ask for a stop;
    // otherwise the player ends by itself.
    std::function<bool()> stop = [] { return false; };
    if (r.loopRange) {
        // Both ends are counted, so A 100, B 199 and 3 turns make (199 - 100 + 1) * 3 = 300
        // frames. The product is formed in 64 bits, so a large number of turns is refused by the
        // check below and does not wrap around.
        auto [a, b] = *r.loopRange;
        // N turns of the loop as the card plays them.
        const std::uint64_t frames = static_cast<std::uint64_t>(b - a + 1) * static_cast<std::uint64_t>(r.turns);
        if (frames > static_cast<std::uint64_t>(INT32_MAX))
            throw UsageError("--turns: the turns of the loop must last less than 2^31 frames");
        // The test is >= because the card's count can pass the target between two dispatched
        // messages.
        stop = [frames, base] { return cardStatus().framesPlayed - base >= frames; };
        EngineInterface ui(userInterface(), stop);
        ScopedUserInterface installed(ui);
        return playLoop(display, sample, a, b, a, b);
    }
    if (r.slow) {
        // Slow play runs on silently at B until the button is released: here, at once.
        bool reached = false;
        // Once the locator has been at B the flag stays true, so a later position cannot cancel
        // the stop before the next dispatch sees it.
        display.moved = [&](std::int32_t p) { reached = reached || p == to; };
        stop = [&reached] { return reached; };
        EngineInterface ui(userInterface(), stop);
        ScopedUserInterface installed(ui);
        // The range goes in sorted while from and to keep the order asked for: --from 900 --to 300
        // gives the range 300 to 900 with a start at 900.
        return playSlow(display, sample, std::min(from, to), std::max(from, to), from, to, r.slow, r.backward);
    }
    EngineInterface ui(userInterface(), stop);
    ScopedUserInterface installed(ui);
    return playStandard(display, sample, from);
}

int cutPlay(const Options& options, Args& args)
{
    const CutPlayRequest r = cutPlayRequest(args);
    // Dereferences the option without a test, so it may be called only when the option was given.
    auto number = [](const std::optional<std::string>& s, const char* what) {
        Args a({*s});
        return a.number(what);
    };

    Program program(options, "device");
    if (!program.started())
        return failed(resultRefused, "start-up failed");
    auto sample = readCutterForCommand(r.cut);
    const std::int32_t length = sample->playedLength();
    // The last valid position is length - 1. A sample with nothing to play has no valid position
    // at all, so even the default start of 0 is refused.
    auto within = [length](std::int32_t v) { return v >= 0 && v < length; };
    const std::int32_t from = r.fromText ? number(r.fromText, "--from") : 0;
    const std::int32_t to = r.toText ? number(r.toText, "--to") : 0;
    const std::string limits = "(0 to " + std::to_string(length - 1) + ")";
    const auto& loop = r.loopRange;
    if (loop && (!within(loop->first) || !within(loop->second) || loop->second < loop->first))
        throw UsageError("--loop A B must lie within the played sample " + limits);
    // --to is checked only for slow play, the one kind of play that uses it.
    if (!within(from) || (r.slow && !within(to)))
        throw UsageError("--from and --to must lie within the played sample " + limits);

    recordPlacementStart(sample.get(), 0);
    cutterEngineState().runFlag = true;
    cutterOpened();
    PlayDisplay display;
    // The card's count at the start, taken before the player runs; both the turns of the loop and
    // the reported framesPlayed are measured from it.
    const std::uint64_t base = cardStatus().framesPlayed;
    const int result = playAsAsked(r, *sample, display, from, to, base);
    // Closes what cutterOpened began, before the result is examined, so a play that returned a
    // failure is closed as well.
    cutterClosed();
    if (result != resultOk)
        return failed(result);
    return printObject({
        {"framesPlayed", static_cast<std::int64_t>(cardStatus().framesPlayed - base)},
        {"locator", display.locator},
        {"logvol", sample->sampleInfo.logvol},
    });
}

std::vector<Command> processingCommands()
{
    // The help text and the routine stand side by side here, so an option added to a routine needs
    // its synopsis changed too. Names may have two words, such as "cut play".
    return {
        {"wave import",
         "wave import IN.wav OUT.cut [--name NAME] [--convert]  converts a 16-bit WAVE file into a sample named\n"
         "      NAME (default the file's base name); with --convert IN may be any audio file libsndfile reads, at\n"
         "      any rate and channel count: it becomes 16 bits (TPDF dither) at the arrangement's rate",
         waveImport},
        {"wave export",
         "wave export IN.cut OUT.wav [--bits=24] [--format=flac]  renders the played sample into a 16-bit\n"
         "      WAVE file; FLAC when OUT ends in .flac, 24 bits with --bits=24, standard output when OUT is -\n"
         "      (WAVE unless --format=flac)",
         waveExport},
        {"export",
         "export FILE.cut A B BASE NAME [--ignore-envelope]  renders times A to B into BASE.tds|tdm and BASE.cut",
         exportCommand},
        {"append",
         "append FILE.cut A B DATAFILE [--stereo-out] [--ignore-envelope]  appends times A to B as whole runs",
         appendCommand},
        {"merge", "merge FILE.arg BASE NAME [--select ID,ID,...]  mixes the selected samples into a new sample",
         mergeCommand},
        {"shrink", "shrink FILE.cut [--data NEWDATA] [--cut NEWCUT]  keeps only the frames the cut list plays",
         shrinkCommand},
        {"record",
         "record FILE.cut [--mono] [--loop] [--channel=left|right] [--seconds S]  records from the card's input",
         recordCommand},
        {"cut play",
         "cut play FILE.cut [--from T] | --loop A B [--turns N] | --slow 2|4 --from A --to B [--backward]  "
         "plays the sample as a Cutter does",
         cutPlay},
    };
}

// Constructed during static initialization, which registers the group before main runs. The
// unnamed namespace lets other command files use the same variable name.
const CommandGroup group(30, processingCommands);

} // namespace
} // namespace kelvane::tool
