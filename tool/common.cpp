// Helpers shared by the command groups.

#include "tool/tool.h"

#include "arrangement/arrangement.h"
#include "arrangement/startup.h"
#include "platform/file_io.h"
#include "platform/home.h"
#include "platform/results.h"
#include "script/cutter_file.h"
#include "script/interrupted_take.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace kelvane::tool {

// Returns a cutter that is never null: each failure prints its reason and throws. The exception
// carries an empty text because the message is already out.
std::unique_ptr<CutterFile> readCutterForCommand(const std::string& path)
{
    // A take a killed recorder left is offered back first (it may be all the sample there is).
    offerInterruptedTake(path);
    // Tested apart from the parse so that a missing file and a file of the wrong kind get
    // different messages. The path is resolved for the test but shown as the user typed it.
    struct stat st;
    if (::stat(resolvePath(path).c_str(), &st) != 0) {
        std::fprintf(stderr, "kelvane-tool: cannot open %s\n", path.c_str());
        throw CommandFailure(resultFileError, {});
    }
    auto cutter = readCutterFile(path);
    if (!cutter) {
        std::fprintf(stderr, "kelvane-tool: %s is not a cutter file, or was not kept\n", path.c_str());
        throw CommandFailure(resultFileError, {});
    }
    return cutter;
}

// Only parses; the range is the caller's affair, as in render and play, which refuse a negative
// --from themselves.
std::int32_t numberOption(Args& args, const char* name, std::int32_t fallback)
{
    auto v = args.option(name);
    if (!v)
        return fallback;
    Args value({*v});
    return value.number(name);
}

// Settings, card and home folder are in place before startUp uses them. The same rate goes into
// the current arrangement and the link, so the two agree. A failed start does not throw: callers
// must ask started().
Program::Program(const Options& options, const char* card)
{
    useSettings(options);
    useCard(options, card);
    ensureDirectory(options.home);
    currentArrangement().globals.mtfreq = options.rate;
    LinkParameters link;
    link.rate = options.rate;
    started_ = startUp(options.home, link) == 0;
}

// Also runs when start-up failed, because the object exists once its constructor has returned.
Program::~Program() { shutDown(); }

void readArrangementForCommand(Arrangement& arrangement, const std::string& path)
{
    struct stat st;
    // stat also succeeds for a folder, hence the extra test for a regular file.
    if (::stat(resolvePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "kelvane-tool: cannot open %s\n", path.c_str());
        throw CommandFailure(resultCannotOpen, {});
    }
    // A scratch copy, used only to recognise the file type before the caller's arrangement is
    // touched.
    ArrangementGlobals header;
    if (!readArrangementHeader(path, header)) {
        std::fprintf(stderr, "kelvane-tool: %s is not an arrangement (it does not begin with .globals)\n",
                     path.c_str());
        throw CommandFailure(resultCannotOpen, {});
    }
    if (loadArrangement(arrangement, path) != 0) {
        std::fprintf(stderr, "kelvane-tool: cannot open %s\n", path.c_str());
        throw CommandFailure(resultCannotOpen, {});
    }
    // Not a failure at this point: commands that need the sound call refuseMissingSamples
    // afterwards.
    for (const MissingPlacement& m : arrangement.missing)
        std::fprintf(stderr, "kelvane-tool: the sample %s of track %d is missing; its entry is kept as it stands\n",
                     m.cutterPath.c_str(), m.tracknr);
    // The arrangement may be partly filled by now. Throwing keeps a command from showing, mixing
    // or saving that part as if it were the whole.
    if (arrangement.readProblems > 0) {
        std::fprintf(stderr, "kelvane-tool: %s holds errors (shown above)\n", path.c_str());
        throw CommandFailure(resultCannotOpen, {});
    }
}

// Checks in two steps: placements whose cutter file is missing, then loaded cutters whose sample
// data is gone. Returns exitOk when all is there, so callers can test the result as a condition.
int refuseMissingSamples(const Arrangement& arrangement)
{
    for (const MissingPlacement& m : arrangement.missing)
        if (m.tracknr >= firstSampleTrack)
            return failed(resultFileError,
                          "the sample " + m.cutterPath + " of track " + std::to_string(m.tracknr) + " is missing");
    for (const PlacedSample* s = arrangement.samples; s; s = s->next) {
        // Lower tracks are not mixed, and a sample of length 0 has no data to miss.
        if (s->tracknr < firstSampleTrack || !s->cutter || s->cutter->sampleInfo.length == 0)
            continue;
        const std::string& data = s->cutter->sampleInfo.path;
        struct stat st;
        if (data.empty() || ::stat(resolvePath(data).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return failed(resultFileError,
                          "the sample data " + data + " of " + s->cutter->sampleInfo.cutterPath + " is missing");
    }
    return exitOk;
}

// Returns 0 when the option is absent. That is unambiguous because a typed 0 is refused.
double secondsOption(Args& args)
{
    auto s = args.option("--seconds");
    if (!s)
        return 0;
    char* end = nullptr;
    double seconds = std::strtod(s->c_str(), &end);
    // An empty text leaves *end at the terminator and needs its own test; \"5s\" is caught by
    // *end. Writing !(seconds > 0) also refuses NaN, and the upper bound refuses infinity and
    // keeps the frame count in play well inside 64 bits.
    if (s->empty() || *end || !(seconds > 0) || seconds > 1e6)
        throw UsageError("--seconds takes a number of seconds above 0: " + *s);
    return seconds;
}

AudioFileKind audioOutputOptions(Args& args, const std::string& path)
{
    int bits = 16;
    if (auto v = args.option("--bits")) {
        if (*v != "16" && *v != "24")
            throw UsageError("--bits takes 16 or 24");
        bits = std::atoi(v->c_str());
    }
    // Asked with a fixed 16 bits just to learn what the file name implies; the real width is
    // applied at the end. OUT.flac with --bits=24 gives flac24, while OUT.flac with --format=wave
    // gives wave16.
    std::string format = audioFileKind(path, 16) == AudioFileKind::flac16 ? "flac" : "wave";
    if (auto v = args.option("--format")) {
        if (*v != "wave" && *v != "flac")
            throw UsageError("--format takes wave or flac");
        format = *v;
    }
    if (format == "flac")
        return bits == 24 ? AudioFileKind::flac24 : AudioFileKind::flac16;
    return bits == 24 ? AudioFileKind::wave24 : AudioFileKind::wave16;
}

} // namespace kelvane::tool
