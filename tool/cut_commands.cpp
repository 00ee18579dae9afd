// Sample descriptions: cutter files, envelopes, levels.

#include "tool/tool.h"

#include "platform/file_io.h"
#include "platform/home.h"
#include "platform/results.h"
#include "script/cut_edit.h"
#include "script/cutter_file.h"
#include "script/volume_list.h"

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <sys/stat.h>

namespace kelvane::tool {
namespace {

Json sampleInfoJson(const SampleInfo& si)
{
    return Json::Object{
        {"name", si.name},
        {"path", si.path},
        {"rate", si.rate},
        {"length", si.length},
        {"stereo", si.stereo},
        {"maxval", si.maxval},
        {"useCount", si.useCount},
        {"cutterPath", si.cutterPath},
        {"quantloc", si.quantloc},
        {"fadeinloc", si.fadeinloc},
        {"fadeoutloc", si.fadeoutloc},
        {"isregion", si.isregion},
        {"logvol", si.logvol},
    };
}

// Prints the nodes in list order from the head. That order is an interface: unblock in cut edit
// takes its node number from it, so skipping or sorting nodes here would make the numbers wrong.
Json cutterJson(const CutterFile& cutter)
{
    Json nodes = Json::array();
    for (const CutNode* n = cutter.head(); n; n = n->next) {
        // A node without a label text gets an empty Json value, which keeps it apart from a node
        // whose text is an empty string.
        nodes.push(Json::Object{
            {"nodeType", n->nodeType},
            {"time", n->time},
            {"ifloc", n->ifloc},
            {"setloc", n->setloc},
            {"labelKind", n->labelKind},
            {"labelText", n->labelText ? Json(*n->labelText) : Json()},
            {"name", n->name},
            {"count", n->count},
            {"open", n->open},
            {"close", n->close},
        });
        // The walk ends at the tail even if the tail's next pointer is set, so nodes linked behind
        // it are not shown. nodeByIndex stops at the same place.
        if (n == cutter.tail())
            break;
    }
    Json volumes = Json::array();
    for (const VolumePoint* p = cutter.volumes.first(); p; p = p->next) {
        volumes.push(Json::Object{
            {"time", p->time},
            {"vol", p->vol},
            {"gain", p->gain},
            {"level", p->level},
            {"type", p->type},
        });
        // The envelope is bounded in the same way: the end point is printed, and nothing linked
        // after it.
        if (p == cutter.volumes.endPoint())
            break;
    }
    return Json::Object{
        {"sampleInfo", sampleInfoJson(cutter.sampleInfo)},
        {"frames", cutter.frames()},
        {"playedLength", cutter.playedLength()},
        {"positions",
         jsonArray(cutter.positions.list(),
                   [](const auto& p) {
                       return Json::Object{
                           {"name", p.name},
                           {"position", p.position},
                       };
                   })},
        {"nodes", nodes},
        {"volumes", volumes},
    };
}

int cutShow(const Options&, Args& args)
{
    std::string path = args.text("FILE.cut");
    args.expectEnd();
    auto cutter = readCutterForCommand(path);
    printJson(cutterJson(*cutter));
    return exitOk;
}

int cutWrite(const Options&, Args& args)
{
    std::string in = args.text("IN.cut");
    std::string out = args.text("OUT.cut");
    args.expectEnd();
    auto cutter = readCutterForCommand(in);
    // Reading finishes before writing begins, and no edit is made between them, so the output
    // shows what the reader kept of the input.
    if (int r = writeCutterFile(*cutter, out); r != resultOk)
        return failed(r);
    return exitOk;
}

// Node `index` of cut show's list, counted from 0 at the head.
CutNode* nodeByIndex(const CutterFile& cutter, std::int32_t index)
{
    // With three nodes, index 2 gives the tail; index 3 steps past the tail and gives null instead
    // of following its next pointer. An empty list gives null at once.
    CutNode* n = cutter.head();
    for (std::int32_t i = 0; n && i < index; ++i)
        n = n == cutter.tail() ? nullptr : n->next;
    // A negative index skips the loop and would leave the head in n, so it is sorted out here.
    return index < 0 ? nullptr : n;
}

// One operation of cut edit: its numbers and texts as the synopsis orders them.
struct EditOp {
    // The numbers and texts are kept in separate lists, so their order across the two is lost. For
    // region 100 200 BASE NAME, n holds 100 and 200 and s holds BASE and NAME; applyEditOp relies
    // on these places.
    std::string name;
    std::vector<std::int32_t> n;
    std::vector<std::string> s;
};

// All operations, parsed before anything is done.
std::vector<EditOp> parseEditOps(Args& args)
{
    std::vector<EditOp> ops;
    // Every argument still left is taken as part of an operation, so the -o option must have been
    // removed before this runs.
    while (!args.empty()) {
        EditOp op;
        op.name = args.text("operation");
        if (op.name == "delete") {
            // The calls inside the braces each consume an argument and are evaluated from left to
            // right, as the language guarantees for braced lists. As plain function arguments
            // their order would not be fixed, and A and B could change places.
            op.n = {args.number("A"), args.number("B")};
        } else if (op.name == "copy") {
            op.n = {args.number("A"), args.number("B"), args.number("C")};
        } else if (op.name == "loop") {
            op.n = {args.number("A"), args.number("B"), args.number("N")};
        } else if (op.name == "unloop") {
            op.n = {args.number("T")};
        } else if (op.name == "block") {
            op.n = {args.number("A"), args.number("B")};
            op.s = {args.text("NAME")};
        } else if (op.name == "unblock") {
            op.n = {args.number("N")};
        } else if (op.name == "position") {
            // The name comes first on the command line here, unlike block, so the text must be
            // taken before the number.
            op.s = {args.text("NAME")};
            op.n = {args.number("FRAME")};
        } else if (op.name == "region") {
            op.n = {args.number("A"), args.number("B")};
            op.s = {args.text("BASE"), args.text("NAME")};
        } else {
            // Thrown while parsing, before the input file is opened, so a misspelt last operation
            // does not leave the earlier ones carried out.
            throw UsageError("unknown cut edit operation: " + op.name);
        }
        ops.push_back(op);
    }
    if (ops.empty())
        throw UsageError("cut edit needs at least one operation");
    return ops;
}

// Times and frames an operation names must lie within the sample as it
// stands when the operation comes: the failure for the first that does not.
std::optional<int> outside(const EditOp& op, std::initializer_list<std::int32_t> values, std::int32_t limit,
                           const char* what)
{
    // The limit itself is allowed, since it marks the point just after the last frame. With a
    // limit of 1000, 1000 passes and 1001 fails. An empty optional means that all values fit;
    // otherwise it holds the exit code, which the caller passes on.
    for (std::int32_t v : values)
        if (v < 0 || v > limit)
            return failed(resultCancelled,
                          op.name + ": " + std::to_string(v) + " lies outside the " + what + " (0 to " +
                              std::to_string(limit) + ")");
    return std::nullopt;
}

// The position operation: a new named position at a frame of the data.
std::optional<int> addPosition(CutterFile& cutter, const EditOp& op)
{
    if (!isValidPositionName(op.s[0]))
        return failed(resultCancelled,
                      "position: a name must not be empty, begin with \".\", hold a double "
                      "quote or line end, or be longer than " +
                          std::to_string(longestLine - 2) + " characters");
    // Measured against the frames of the sample data, not the played length as in the other
    // operations: a position names a place in the data, which cuts and loops do not move.
    if (auto r = outside(op, {op.n[0]}, cutter.frames(), "sample data"))
        return r;
    // add() refuses a name that is already there, so an existing position is not overwritten. The
    // markers are refreshed only after a successful add.
    if (!cutter.positions.add(op.s[0], op.n[0]))
        return failed(resultCancelled, "position: the name " + op.s[0] + " exists");
    refreshMarkers(cutter);
    return std::nullopt;
}

// Applies one operation; the failure when it is refused.
std::optional<int> applyEditOp(CutterFile& cutter, const EditOp& op)
{
    // Taken afresh for each operation because the ones before may have changed it. If a sample of
    // 10000 frames loses 1000 to a delete, the next operation is checked against 9000.
    const std::int32_t played = cutter.playedLength();
    if (op.name == "delete") {
        deleteRegion(cutter, op.n[0], op.n[1]);
    } else if (op.name == "copy") {
        // The order of A and B is tested apart from the bounds, because outside() looks at each
        // value by itself and would accept a reversed pair.
        if (op.n[1] < op.n[0])
            return failed(resultCancelled, "copy: the range ends before it starts");
        if (auto r = outside(op, {op.n[0], op.n[1], op.n[2]}, played, "played sample"))
            return r;
        if (!copyRegion(cutter, op.n[0], op.n[1], op.n[2], false))
            return failed(resultCancelled, "copy refused: the played length would reach 2^31 frames");
    } else if (op.name == "loop") {
        // Only A and B are times and go through the bounds check. The play count N is left to
        // makeLoop, which refuses it together with a reversed range or a length that grows too
        // far.
        if (auto r = outside(op, {op.n[0], op.n[1]}, played, "played sample"))
            return r;
        if (!makeLoop(cutter, op.n[0], op.n[1], op.n[2]))
            return failed(resultCancelled,
                          "loop refused: it needs 2 to " + std::to_string(maximumLoopPlays) +
                              " plays of a range that ends after it starts, and a played length below "
                              "2^31 frames");
    } else if (op.name == "unloop") {
        // The loop is found by a time inside the sample as it stands now, not by a node number, so
        // earlier operations in the same command can shift the T that is needed.
        CutNode* loop = loopAt(cutter, op.n[0]);
        if (!loop)
            return failed(resultCancelled, "unloop: no loop at time " + std::to_string(op.n[0]));
        removeLoop(cutter, loop);
    } else if (op.name == "block") {
        if (auto r = outside(op, {op.n[0], op.n[1]}, played, "played sample"))
            return r;
        // An empty range, with A equal to B, passes this test; only a reversed one is stopped
        // before makeBlock looks at the name.
        if (op.n[1] < op.n[0] || !makeBlock(cutter, op.n[0], op.n[1], op.s[0]))
            return failed(resultCancelled,
                          "block refused: the range must not end before it starts and the name "
                          "must hold no double quote, line end or NUL and at most " +
                              std::to_string(longestLine - 2) + " characters");
    } else if (op.name == "unblock") {
        // The number counts nodes in the list as it is at this moment. After an earlier operation
        // has added or removed nodes, the numbers printed by cut show for the input no longer have
        // to match.
        CutNode* node = nodeByIndex(cutter, op.n[0]);
        if (!node || !node->partner)
            return failed(resultCancelled, "unblock: node " + std::to_string(op.n[0]) + " is not a block bracket");
        removeBlock(cutter, node);
    } else if (op.name == "position") {
        return addPosition(cutter, op);
    } else if (op.name == "region") {
        if (op.n[1] < op.n[0])
            return failed(resultCancelled, "region: the range ends before it starts");
        if (auto r = outside(op, {op.n[0], op.n[1]}, played, "played sample"))
            return r;
        // exportRegion signals success with 1, so the usual comparison with resultOk would be
        // wrong here. The region is exported at once, with the effect of the operations before it,
        // and not together with OUT.
        if (exportRegion(cutter, op.n[0], op.n[1], op.s[0], op.s[1]) != 1)
            return failed(resultCutterNotWritten);
    }
    return std::nullopt;
}

int cutEdit(const Options&, Args& args)
{
    std::string in = args.text("IN.cut");
    auto out = args.option("-o");
    if (!out)
        throw UsageError("cut edit needs -o OUT.cut");
    // Parsed before the cutter file is read, so usage errors come ahead of any message about the
    // file.
    const std::vector<EditOp> ops = parseEditOps(args);

    auto cutter = readCutterForCommand(in);
    // The operations work on the copy in memory. The first refusal returns its exit code and OUT
    // is not written, so there is no output with half of the edits.
    for (const EditOp& op : ops)
        if (auto r = applyEditOp(*cutter, op))
            return *r;
    if (int r = writeCutterFile(*cutter, *out); r != resultOk)
        return failed(r);
    return exitOk;
}

int volAt(const Options&, Args& args)
{
    std::string path = args.text("FILE.cut");
    std::int32_t volume = unityGain;
    if (auto v = args.option("--placement-vol")) {
        Args value({*v});
        volume = value.number("--placement-vol");
    }
    std::int32_t t = args.number("T");
    args.expectEnd();
    auto cutter = readCutterForCommand(path);
    // The scale has to be applied before the gain is asked for below. It is also noted in the
    // sample info, so both places hold the same value. Nothing is written back to the file.
    cutter->volumes.applyVolScale(volume);
    cutter->sampleInfo.volScale = volume;
    std::int32_t step = 0;
    // step is filled by the call and must be read after it. The played length is passed along
    // because the envelope is asked about a time in the sample after its cuts and loops.
    std::int32_t gain = cutter->volumes.volumeAt(t, cutter->playedLength(), &step);
    return printObject({
        {"gain", gain},
        {"step", step},
    });
}

int dbLevel(const Options&, Args& args)
{
    std::int32_t gain = args.number("GAIN");
    args.expectEnd();
    return printObject({
        {"level", toLevel(gain)},
    });
}

// Converts directly; db cached answers the same question through the table, so running both with
// one level compares the two ways.
int dbGain(const Options&, Args& args)
{
    std::int32_t level = args.number("LEVEL");
    args.expectEnd();
    return printObject({
        {"gain", fromLevel(level)},
    });
}

int dbCached(const Options& options, Args& args)
{
    std::int32_t level = args.number("LEVEL");
    args.expectEnd();
    // The table is kept in a folder under the home, which is created if need be before the load is
    // tried.
    const std::string cache = cacheDirectory(options.home);
    if (!ensureDirectory(cache))
        return failed(resultWriteFailed, "cannot create the folder " + cache);
    // The buffer belongs to this function, while fromLevelCached takes no table and relies on the
    // one loaded before it. So the order is fixed: load, look up, then free, all while the vector
    // is alive.
    std::vector<std::int16_t> table(decibelTableEntries);
    loadDecibelTable(cache, table.data());
    const std::int32_t gain = fromLevelCached(level);
    freeDecibelTable();
    return printObject({{"gain", gain}});
}

std::vector<Command> sampleDescriptionCommands()
{
    return {
        {"cut show", "cut show FILE.cut  prints the sample description, its cut list and envelope", cutShow},
        {"cut write", "cut write IN.cut OUT.cut  reads a cutter file and writes it back", cutWrite},
        {"cut edit",
         "cut edit IN.cut -o OUT.cut OP ARGS [OP ARGS ...]  edits the cut list; operations in order:\n"
         "      delete A B | copy A B C | loop A B N | unloop T | block A B NAME | unblock N |\n"
         "      position NAME FRAME | region A B BASE NAME",
         cutEdit},
        {"vol at", "vol at FILE.cut T [--placement-vol V]  the envelope's gain at time T and its step", volAt},
        {"db level", "db level GAIN  the level of a gain (thousandths of a decibel)", dbLevel},
        {"db gain", "db gain LEVEL  the gain of a level", dbGain},
        {"db cached", "db cached LEVEL  the gain through the decibel table in the home", dbCached},
    };
}

// Registered by being constructed before main runs. The table is handed over as a function, so the
// group needs no other mention in this file.
const CommandGroup group(10, sampleDescriptionCommands);

} // namespace

} // namespace kelvane::tool
