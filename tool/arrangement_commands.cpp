// Arrangements, mixing and playback: arg show, arg write, render, play.

#include "tool/tool.h"

#include "arrangement/arrangement.h"
#include "arrangement/engine_globals.h"
#include "arrangement/settings.h"
#include "arrangement/startup.h"
#include "card/card.h"
#include "engine/mixdown.h"
#include "engine/mixing_core.h"
#include "engine/playback.h"
#include "midi/song_settings.h"
#include "platform/file_io.h"
#include "platform/home.h"
#include "platform/results.h"
#include "platform/user_interface.h"
#include "sampleproc/audio_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>

namespace kelvane::tool {
namespace {

// Reads the arrangement for a command; where a window would show a
// selection, every sample of tracks 2 to 9 counts as selected.
void readForCommand(Arrangement& a, const std::string& path)
{
    // Throws CommandFailure when the file cannot be read as an arrangement, so the loop below only
    // meets a fully loaded list. Missing samples are reported on the way but do not stop the read.
    readArrangementForCommand(a, path);
    // render picks its placements by this flag, so this loop decides what gets mixed. Placements
    // on lower tracks are set to false, whatever the load left there.
    for (PlacedSample* s = a.samples; s; s = s->next)
        s->selected = s->tracknr >= firstSampleTrack;
}

Json globalsJson(const ArrangementGlobals& g)
{
    return Json::Object{
        {"mtname", g.mtname},
        {"mtfreq", g.mtfreq},
        {"mtbar", Json::Array{g.mtbar[0], g.mtbar[1]}},
        {"mtendloc", g.mtendloc},
        {"mtbpm", g.mtbpm},
        {"quantsperbeat", g.quantsperbeat},
        {"snaptosample", g.snaptosample},
        {"followlocator", g.followlocator},
        {"argfollowlocator", g.argfollowlocator},
        {"snaptogrid", g.snaptogrid},
        {"snaptomarker", g.snaptomarker},
        {"dotjoin", g.dotjoin},
        {"autoremote", g.autoremote},
        {"realmixmode", g.realmixmode},
        {"grid", g.grid},
        {"gridon", g.gridon},
        {"leftmargin", g.leftmargin},
        {"rightmargin", g.rightmargin},
        {"maxram", g.maxram},
        {"istriole", g.istriole},
        {"fastredraw", g.fastredraw},
    };
}

Json songJson(const SongSettings& s)
{
    return Json::Object{
        {"midisong", s.midisong},   {"playsong", s.playsong}, {"playmetro", s.playmetro}, {"metrochan", s.metrochan},
        {"maininstr", s.maininstr}, {"mainnote", s.mainnote}, {"mainvol", s.mainvol},     {"subinstr", s.subinstr},
        {"subnote", s.subnote},     {"subvol", s.subvol},     {"playhots", s.playhots},   {"hotchan", s.hotchan},
    };
}

// A placement without a loaded cutter file has a null cutter. Its own cutterPath is then shown and
// useCount comes out as 0, so a 0 here does not prove that the sample is unused.
Json sampleJson(const PlacedSample& s)
{
    return Json::Object{
        {"sampleId", s.sampleId},
        {"name", s.name},
        {"cutterPath", s.cutter ? s.cutter->sampleInfo.cutterPath : s.cutterPath},
        {"path", s.path},
        {"stereo", s.stereo},
        {"rate", s.rate},
        {"length", s.length},
        {"tracknr", s.tracknr},
        {"startloc", s.startloc},
        {"playedLength", s.playedLength},
        {"vol", s.vol},
        {"pan", s.pan},
        {"freeze", s.freeze},
        {"startmidi", s.startmidi},
        {"loadmidi", s.loadmidi},
        {"quantloc", s.quantloc},
        {"logvol", s.logvol},
        {"useCount", s.cutter ? s.cutter->sampleInfo.useCount : 0},
    };
}

int argShow(const Options&, Args& args)
{
    std::string path = args.text("FILE.arg");
    args.expectEnd();
    Arrangement a;
    readForCommand(a, path);
    Json samples = Json::array();
    for (const PlacedSample* s = a.samples; s; s = s->next)
        samples.push(sampleJson(*s));
    // songSettings() takes no arrangement: the song values printed are those the process holds
    // once the file has been read, while the globals, samples and missing entries come from the
    // local arrangement.
    return printObject({
        {"globals", globalsJson(a.globals)},
        {"song", songJson(songSettings())},
        {"samples", samples},
        {"missing",
         jsonArray(a.missing,
                   [](const MissingPlacement& m) {
                       return Json::Object{
                           {"cutterPath", m.cutterPath},
                           {"tracknr", m.tracknr},
                           {"startloc", m.startloc},
                       };
                   })},
    });
}

// The input is read to its end before anything is written. A file with read errors throws in
// readForCommand, so a half-understood arrangement is not written back; missing samples alone do
// not prevent the write.
int argWrite(const Options&, Args& args)
{
    std::string in = args.text("IN.arg");
    std::string out = args.text("OUT.arg");
    args.expectEnd();
    Arrangement a;
    readForCommand(a, in);
    if (int r = saveArrangement(a, out); r != resultOk)
        return failed(r, "cannot write " + out);
    return exitOk;
}

// The end is the furthest last frame of any placement, not that of the last one in the list.
// Placements at 0 with length 90000 and at 50000 with length 20000 give 90000. Without placements
// on the sample tracks the result is 0.
std::int64_t endOfMix(const Arrangement& a)
{
    std::int64_t end = 0;
    // The start is widened to 64 bits before the length is added, because the sum of two 32-bit
    // values can pass 2^31.
    for (const PlacedSample* s = a.samples; s; s = s->next)
        if (s->tracknr >= firstSampleTrack)
            end = std::max(end, static_cast<std::int64_t>(s->startloc) + s->playedLength);
    return end;
}

// Mixes window by window through the RAM area (the mixdown the merge uses)
// and writes the mix as a stereo WAVE or FLAC file.
int render(const Options& options, Args& args)
{
    std::string path = args.text("FILE.arg");
    std::string out = args.text("OUT.wav");
    const AudioFileKind kind = audioOutputOptions(args, out);
    const std::int32_t from = numberOption(args, "--from", 0);
    // -1 stands for "to the end of the material"; a count given must not be negative.
    std::int32_t framesOption = -1;
    // The text is wrapped in an Args of its own so that number() can parse it like a positional
    // argument. The sign check must stay: a typed -1 would otherwise pass for a count that was not
    // given.
    if (auto text = args.option("--frames")) {
        Args value({*text});
        framesOption = value.number("--frames");
        if (framesOption < 0)
            throw UsageError("--frames must not be negative");
    }
    // Runs after the options have been taken out of args, so whatever is still left is an argument
    // the command does not know.
    args.expectEnd();
    if (from < 0)
        throw UsageError("--from must not be negative");

    // Declared before the arrangement, so on every return the arrangement is destroyed first and
    // shutDown() runs after it. Mixing to a file needs no sounding device, hence the \"null\" card
    // where play asks for \"device\".
    Program program(options, "null");
    if (!program.started())
        return failed(resultRefused, "start-up failed");
    Arrangement a;
    readForCommand(a, path);
    // arg show and arg write carry on with missing samples; a mix would lack their sound, so
    // render stops before the output file is opened.
    if (int refused = refuseMissingSamples(a))
        return refused;
    // A given count fixes the end even beyond the material: --from 44100 --frames 88200 ends at
    // 132300. Without a count, a start behind the last sample makes end - from negative, and the
    // clamp below turns that into 0 frames.
    const std::int64_t end = framesOption >= 0 ? static_cast<std::int64_t>(from) + framesOption : endOfMix(a);
    const std::int64_t total = std::max<std::int64_t>(0, end - from);
    if (total * 4 > std::numeric_limits<std::uint32_t>::max() - 44)
        throw UsageError("the range is too long for one WAVE file");
    // Comes before the window size is taken from the RAM area further down.
    if (!requireRamArea())
        return failed(resultRefused);
    // The overflow state is shared by the process. Clearing it here makes the value printed at the
    // end belong to this render alone.
    overflowState() = OverflowState{};

    // Holds plain pointers into the list owned by the arrangement, so the arrangement has to
    // outlive the mixdown and its list must not change meanwhile.
    std::vector<PlacedSample*> placements;
    for (PlacedSample* s = a.samples; s; s = s->next)
        if (s->selected)
            placements.push_back(s);
    MixdownSettings mix;
    // One stereo frame of 16-bit samples takes 4 bytes, so an area of 1048576 bytes gives windows
    // of 262144 frames.
    mix.windowFrames = transferBuffer(ramPlaybackArea).sizeBytes / 4;
    mix.wholeWindows = false;
    // The mix and the file header both take the rate from the arrangement just read, not from the
    // command line's rate; the two must agree or the file plays at the wrong speed.
    mix.rate = a.globals.mtfreq;
    mix.progress = [](const PlacedSample& s, std::int64_t) { showMixProgress(s); };
    mix.stop = [] { return stopRequested(); };

    // The file appears complete or not at all, as the program's other files do.
    AudioFileWriter file(out, kind, 2, a.globals.mtfreq, static_cast<std::uint64_t>(total));
    // Failures to open and to write are folded into the same result code, so the code below can
    // treat both as trouble with the output. Mixdown is not started when the file did not open.
    int result = !file.open()
        ? resultWriteFailed
        : mixdown(placements, from, end, mix,
                  [&](std::int32_t, std::int32_t frames, const std::int16_t* left, const std::int16_t* right) {
                      return file.write(left, right, static_cast<std::size_t>(frames)) ? resultOk : resultWriteFailed;
                  });
    // Commit happens only after a complete mix. A cancelled or failed mix leaves the writer
    // uncommitted.
    if (result == resultOk && !file.commit())
        result = resultWriteFailed;
    // The writer's own text gives the cause, and failed() then adds which output it was. For other
    // results the message is left empty.
    if (result == resultWriteFailed && !file.error().empty())
        std::fprintf(stderr, "kelvane-tool: %s\n", file.error().c_str());
    if (result != resultOk)
        return failed(result, result == resultWriteFailed ? "cannot write " + out : std::string());
    // The audio itself went to standard output, so the JSON summary must not follow it into the
    // same stream.
    if (isStandardOutput(out))
        return exitOk;
    return printObject({
        {"file", out},
        {"rate", a.globals.mtfreq},
        {"from", from},
        {"frames", total},
        {"overflows", overflowState().seenByStatus},
    });
}

// The players report here; the tool keeps the last positions.
struct ToolReports : PlaybackReports {
    // Both locators stay at -1 until a player reports, so a -1 in the output of play means that no
    // position came in.
    std::int32_t locator = -1;
    std::int32_t trackLocator = -1;
    void playLocatorMoved(std::int32_t p) override { locator = p; }
    void playTrackLocatorMoved(std::int32_t p) override { trackLocator = p; }
};

// The console interface with the tool's own stop: Ctrl-C or --seconds of
// card time end the play as STOP does.
class PlayInterface final : public ForwardingInterface {
public:
    // The limit is a reading of the card's framesPlayed counter, not a duration, and 0 means no
    // limit. The caller therefore adds the frames already played before the start.
    PlayInterface(UserInterface& inner, std::uint64_t limitFrames) : ForwardingInterface(inner), limit_(limitFrames) {}
    // The check is made whenever a message is dispatched, so a stop takes effect at the next
    // dispatch. The call is forwarded even after a stop, which keeps the inner interface served
    // while the player winds down.
    bool dispatchOneMessage() override
    {
        if (stopRequested() || (limit_ > 0 && cardStatus().framesPlayed >= limit_)) {
            stopped = true;
            requestStop();
        }
        return ForwardingInterface::dispatchOneMessage();
    }
    // Lets play tell a stop made by this class from any other cancellation: only the first counts
    // as success.
    bool stopped = false;

private:
    std::uint64_t limit_;
};

int play(const Options& options, Args& args)
{
    std::string path = args.text("FILE.arg");
    const std::string player = args.option("--player").value_or("ram");
    const std::int32_t from = numberOption(args, "--from", 0);
    const double seconds = secondsOption(args);
    args.expectEnd();
    // Player, start and seconds are all checked before the Program is built, so a usage error does
    // not open the card.
    if (player != "hd" && player != "ram" && player != "realtime")
        throw UsageError("--player takes hd, ram or realtime");
    if (from < 0)
        throw UsageError("--from must not be negative");

    // Result and document live outside the block below so that the Program is shut down before
    // anything is reported.
    int result = 0;
    Json doc = Json::object();
    {
        Program program(options, "device");
        if (!program.started())
            return failed(resultRefused, "start-up failed");
        Arrangement a;
        readForCommand(a, path);
        // framesPlayed is a running counter, so play works with differences to this reading. With
        // 1000 frames counted, --seconds 2 and a rate of 44100 the limit becomes 1000 + 88200 =
        // 89200.
        const std::uint64_t before = cardStatus().framesPlayed;
        PlayInterface ui(userInterface(),
                         seconds > 0 ? before + static_cast<std::uint64_t>(seconds * a.globals.mtfreq) : 0);
        // Installed after ui and so removed before it, and both go before the Program shuts down.
        // Swapping the declarations would leave the installed interface pointing at a destroyed
        // object.
        ScopedUserInterface installed(ui);
        ToolReports reports;
        std::int32_t right = 0;
        if (player == "hd") {
            result = playHdTrack(a, from, reports);
        } else if (player == "realtime") {
            result = playRealtimeMix(a, from, reports);
        } else {
            // The RAM area starts at F and holds as much of the material as fits.
            const std::int64_t end = endOfMix(a);
            // Bytes divided by 4 are stereo frames of 16 bits. With room for 262144 frames and a
            // start at 10000, the right edge is 272144, or the end of the material if that comes
            // sooner.
            const std::int64_t fits = static_cast<std::int64_t>(transferBuffer(ramPlaybackArea).sizeBytes) / 4;
            right = static_cast<std::int32_t>(std::min<std::int64_t>(end, static_cast<std::int64_t>(from) + fits));
            // Only a notice: the play goes ahead with the part that fits.
            if (end > right)
                std::fprintf(stderr, "kelvane-tool: the RAM area holds frames %d to %d of the material\n", from, right);
            result = playRamMix(a, from, right, reports, from);
        }
        // A stop the tool asked for ends the play as it should.
        if (result == resultCancelled && ui.stopped)
            result = 0;
        doc["player"] = player;
        doc["from"] = from;
        if (player == "ram")
            doc["to"] = right;
        doc["framesPlayed"] = static_cast<std::int64_t>(cardStatus().framesPlayed - before);
        // The hd player's position is taken from the locator report, that of the other two from
        // the track locator report.
        doc["locator"] = player == "hd" ? reports.locator : reports.trackLocator;
        doc["stopped"] = ui.stopped;
    }
    if (result != resultOk)
        return failed(result);
    printJson(doc);
    return exitOk;
}

std::vector<Command> arrangementCommands()
{
    return {
        {"arg show", "arg show FILE.arg  prints the arrangement: its globals, the song settings and the placed samples",
         argShow},
        {"arg write", "arg write IN.arg OUT.arg  reads an arrangement and writes it back", argWrite},
        {"render",
         "render FILE.arg OUT.wav [--from F] [--frames N] [--bits=24] [--format=flac]  mixes the samples of\n"
         "      tracks 2 to 9 window by window through the RAM area with the mix settings of the home into a\n"
         "      16-bit stereo WAVE file; FLAC when OUT ends in .flac, 24 bits with --bits=24, standard output\n"
         "      when OUT is - (WAVE unless --format=flac)",
         render},
        {"play",
         "play FILE.arg [--player=hd|ram|realtime] [--from F] [--seconds S]  plays the arrangement with that\n"
         "      player (default ram, its RAM area starting at F) on the card until the material ends",
         play},
    };
}

// Constructed during static initialisation, before main runs. It receives the function itself, and
// the unnamed namespace keeps its name apart from the group objects of the other command files.
const CommandGroup group(20, arrangementCommands);

} // namespace
} // namespace kelvane::tool
