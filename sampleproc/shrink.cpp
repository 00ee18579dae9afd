// Shrinking a sample to the frames its cut list plays.

#include "sampleproc/merge_shrink.h"

#include "arrangement/startup.h"
#include "platform/file_io.h"
#include "platform/results.h"
#include "platform/user_interface.h"
#include "sampleproc/display_data.h"
#include "sampleproc/sample_files.h"
#include "script/binary_file.h"
#include "script/cut_edit.h"
#include "script/message_boxes.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kelvane {
namespace {

// Each side of a cut-out stretch keeps this many frames: the smoothing of a
// cut plays 200 frames past the jump point and 200 before the landing point.
constexpr std::int32_t marginFrames = 200;

struct UsageRange {
    std::int32_t start = 0;
    std::int32_t end = 0;
    bool used = false;
};

// The usage map: the source frames [0, tail's setloc) split at every
// segment's start and end, each range marked used when a segment plays it.
// Consecutive ranges of the same kind are joined, so that an unused range
// is a whole stretch that nothing plays.
std::vector<UsageRange> usageMap(const CutterFile& sample)
{
    const std::int32_t frames = std::max(0, sample.tail()->setloc);
    auto clamp = [&](std::int32_t v) { return std::clamp(v, 0, frames); };
    std::vector<std::int32_t> cuts = {0, frames};
    for (const CutNode* n = sample.head(); n && n != sample.tail(); n = n->next) {
        cuts.push_back(clamp(n->setloc));
        cuts.push_back(clamp(n->next->ifloc));
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<int> uses(cuts.size(), 0);
    auto index = [&](std::int32_t v) { return std::lower_bound(cuts.begin(), cuts.end(), v) - cuts.begin(); };
    for (const CutNode* n = sample.head(); n && n != sample.tail(); n = n->next) {
        const std::int32_t a = clamp(n->setloc), b = clamp(n->next->ifloc);
        if (a < b) {
            ++uses[static_cast<std::size_t>(index(a))];
            --uses[static_cast<std::size_t>(index(b))];
        }
    }
    std::vector<UsageRange> map;
    int count = 0;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        count += uses[i];
        const bool used = count > 0;
        if (!map.empty() && map.back().used == used)
            map.back().end = cuts[i + 1];
        else
            map.push_back({cuts[i], cuts[i + 1], used});
    }
    return map;
}

// The margins: an unused stretch followed by a used range gives 200 frames
// to the range after it and, unless it starts the map, 200 to the range
// before it. A stretch too short to lose anything stays whole. A jump that
// lands at the very end of the data fades in from the 200 frames before it,
// so an unused stretch at the end keeps its margins then too.
std::vector<KeptRange> keptRanges(const std::vector<UsageRange>& map, bool landsAtEnd)
{
    std::vector<KeptRange> kept;
    auto keep = [&](std::int32_t a, std::int32_t b) {
        if (a >= b)
            return;
        if (!kept.empty() && kept.back().end == a)
            kept.back().end = b;
        else
            kept.push_back({a, b});
    };
    for (std::size_t i = 0; i < map.size(); ++i) {
        const UsageRange& r = map[i];
        if (r.used) {
            keep(r.start, r.end);
            continue;
        }
        if (i + 1 >= map.size() && !landsAtEnd)
            break; // nothing plays after it: it goes whole
        const std::int32_t cutFrom = r.start + (i == 0 ? 0 : marginFrames);
        const std::int32_t cutTo = r.end - marginFrames;
        if (cutFrom >= cutTo) {
            keep(r.start, r.end);
        } else {
            keep(r.start, cutFrom);
            keep(cutTo, r.end);
        }
    }
    return kept;
}

// Where a source frame lands after the shrink: it moves back by the frames
// cut out before it (a frame inside a cut-out stretch lands where it was cut).
class PositionMap {
public:
    PositionMap(const std::vector<KeptRange>& kept, std::int32_t frames)
    {
        std::int64_t removed = 0;
        std::int32_t at = 0;
        for (const KeptRange& k : kept) {
            if (k.first > at)
                cut(at, k.first, removed);
            at = k.end;
        }
        if (frames > at)
            cut(at, frames, removed);
    }

    std::int32_t operator()(std::int32_t p) const
    {
        // The last cut that starts before p.
        auto after =
            std::lower_bound(cuts_.begin(), cuts_.end(), p, [](const Cut& c, std::int32_t v) { return c.start < v; });
        if (after == cuts_.begin())
            return p;
        const Cut& c = *(after - 1);
        return static_cast<std::int32_t>(p - (c.removedBefore + (std::min(p, c.end) - c.start)));
    }

private:
    struct Cut {
        std::int32_t start, end;
        std::int64_t removedBefore;
    };
    void cut(std::int32_t a, std::int32_t b, std::int64_t& removed)
    {
        cuts_.push_back({a, b, removed});
        removed += b - a;
    }
    std::vector<Cut> cuts_;
};

// Moves every source position of `sample` as the shrink moved its frames.
void moveSourcePositions(CutterFile& sample, const PositionMap& move)
{
    removeMarkers(sample);
    for (CutNode* n = sample.head(); n; n = n->next) {
        if (n == sample.head())
            continue;
        n->ifloc = move(n->ifloc);
        n->setloc = move(n->setloc);
        if (n == sample.tail())
            break;
    }
    recomputeTimes(sample);
    for (CutNode* n = sample.head()->next; n && n != sample.tail();) {
        CutNode* next = n->next;
        if (n->labelKind == labelDeletion && n->ifloc == n->setloc)
            removeNode(sample, n);
        n = next;
    }
    NamedPositions moved;
    for (const NamedPosition& p : sample.positions.list()) {
        const std::int32_t to = move(p.position);
        if (to >= 0)
            moved.add(p.name, to);
    }
    sample.positions = moved;
    refreshMarkers(sample);
}

// Reads the run of block `block` of one channel, of which the first `frames`
// frames must be there; the rest of the run becomes silence.
bool readRun(std::FILE* file, std::int64_t offset, std::int32_t frames, std::int16_t* run)
{
    std::memset(run, 0, runBytes);
    if (seekFile(file, offset) != 0)
        return false;
    const std::size_t got = std::fread(run, 1, runBytes, file);
    return got >= 2 * static_cast<std::size_t>(frames);
}

// What a shrink works with from its plan to its commit.
struct ShrinkJob {
    explicit ShrinkJob(CutterFile& s) : sample(s) {}
    CutterFile& sample;
    bool stereo = false;
    int channels = 1;
    bool newData = false; // the data go to a new file, the old one stays
    std::string outputPath;
    std::string cutterTarget;
    std::int32_t mapFrames = 0;
    std::vector<KeptRange> kept;
    std::int64_t keptFrames = 0;
    std::int16_t* inRun[2] = {};  // the loaded block of each channel
    std::int16_t* outRun[2] = {}; // the run being filled of each channel
};

// Where the shrunk sample goes, what it keeps and the buffers it is copied
// through; resultOk, or the refusal after its message.
int planShrink(ShrinkJob& job, const std::string& newCutterPath, const std::string& newDataPath)
{
    const SampleInfo& info = job.sample.sampleInfo;
    job.stereo = info.stereo != 0;
    job.channels = job.stereo ? 2 : 1;
    // Names are compared in lower case; the stored ones keep their case.
    job.newData = !newDataPath.empty() && lowerCopy(newDataPath) != lowerCopy(info.path);
    const bool newCutter = !newCutterPath.empty() && lowerCopy(newCutterPath) != lowerCopy(info.cutterPath);
    job.outputPath = job.newData ? newDataPath : info.path;
    job.cutterTarget = newCutter ? newCutterPath : info.cutterPath;

    job.mapFrames = std::max(0, job.sample.tail()->setloc);
    job.kept = shrinkPlan(job.sample);
    for (const KeptRange& k : job.kept)
        job.keptFrames += k.end - k.first;
    const std::int64_t needed = job.keptFrames * 2 * job.channels;
    if (needed == info.length) {
        showWarning("Shrink Sample: Found nothing to do ...");
        return resultCancelled;
    }
    if (freeDiskSpaceAt(job.outputPath) <= static_cast<std::uint64_t>(needed)) {
        showError("Shrink Sample: Not enought diskspace for tempfile !");
        return resultFileError;
    }
    const TransferArea buffers = transferBuffer(firstTransferBuffer);
    if (!buffers.address || buffers.sizeBytes < 4 * runBytes) {
        showError("Shrink Sample: Not enough memory for operation !");
        return resultRefused;
    }
    auto* base = static_cast<std::int16_t*>(buffers.address);
    job.inRun[0] = base;
    job.inRun[1] = base + runFrames;
    job.outRun[0] = base + 2 * runFrames;
    job.outRun[1] = base + 3 * runFrames;
    return resultOk;
}

// Copies the kept frames of the sample data run by run into the new data.
class KeptFrameCopy {
public:
    KeptFrameCopy(ShrinkJob& job, std::FILE* in, SampleDataOutput& out) : job_(job), in_(in), out_(out) {}

    // False when a read or a write failed (readFailed() says which).
    bool run()
    {
        ProgressText progress("Shrink Sample:");
        for (const KeptRange& range : job_.kept) {
            std::int32_t f = range.first;
            while (f < range.end) {
                const std::int32_t block = f / runFrames;
                if (block != loadedBlock_ && !load(block)) {
                    readFailed_ = true;
                    return false;
                }
                const std::int32_t inBlock = f - block * runFrames;
                const std::int32_t n = std::min({runFrames - inBlock, runFrames - outFill_, range.end - f});
                for (int c = 0; c < job_.channels; ++c)
                    std::memcpy(job_.outRun[c] + outFill_, job_.inRun[c] + inBlock, 2 * static_cast<std::size_t>(n));
                outFill_ += n;
                f += n;
                copied_ += n;
                if (outFill_ == runFrames) {
                    const bool ok = flush(runFrames);
                    outFill_ = 0;
                    progress.show(static_cast<std::uint64_t>(copied_), static_cast<std::uint64_t>(job_.keptFrames));
                    if (!ok)
                        return false;
                }
            }
        }
        return outFill_ == 0 || flush(outFill_);
    }
    bool readFailed() const { return readFailed_; }

private:
    bool load(std::int32_t block)
    {
        const std::int32_t frames = std::min(runFrames, job_.mapFrames - block * runFrames);
        const std::int64_t pair = static_cast<std::int64_t>(block) * runBytes * job_.channels;
        const bool read = readRun(in_, pair, frames, job_.inRun[0]) &&
            (!job_.stereo || readRun(in_, pair + runBytes, frames, job_.inRun[1]));
        loadedBlock_ = block;
        return read;
    }
    bool flush(std::int32_t fill)
    {
        for (int c = 0; c < job_.channels; ++c) {
            std::memset(job_.outRun[c] + fill, 0, 2 * static_cast<std::size_t>(runFrames - fill));
            if (!out_.write(job_.outRun[c], runBytes))
                return false;
        }
        return true;
    }

    ShrinkJob& job_;
    std::FILE* in_;
    SampleDataOutput& out_;
    std::int32_t outFill_ = 0;
    std::int32_t loadedBlock_ = -1;
    std::int64_t copied_ = 0;
    bool readFailed_ = false;
};

// The new description is written and put in place with the data; only then
// does the sample in memory change.
int commitShrink(ShrinkJob& job, SampleDataOutput& out)
{
    CutterFile& sample = job.sample;
    SampleInfo& info = sample.sampleInfo;
    const PositionMap move(job.kept, job.mapFrames);
    auto shrunk = cloneCutterFile(sample, job.cutterTarget);
    moveSourcePositions(*shrunk, move);
    shrunk->sampleInfo.path = job.outputPath;
    shrunk->sampleInfo.length =
        static_cast<std::int32_t>(static_cast<std::int64_t>(shrunk->tail()->setloc) * 2 * job.channels);
    const std::string oldDisplay = displayDataPath(info);
    if (!commitSample(out, *shrunk, job.cutterTarget))
        return resultFileError;

    moveSourcePositions(sample, move);
    info.path = shrunk->sampleInfo.path;
    info.length = shrunk->sampleInfo.length;
    info.cutterPath = shrunk->sampleInfo.cutterPath;
    // Display data of the data that was replaced no longer fit; a file that
    // lies where the new data's display data belong is stale too.
    if (!job.newData)
        removeFile(oldDisplay);
    removeFile(displayDataPath(info));
    return resultOk;
}

} // namespace

std::vector<KeptRange> shrinkPlan(const CutterFile& sample)
{
    bool landsAtEnd = false;
    for (const CutNode* n = sample.head()->next; n && n != sample.tail(); n = n->next)
        landsAtEnd = landsAtEnd || (n->setloc >= sample.tail()->setloc && n->ifloc != n->setloc);
    return keptRanges(usageMap(sample), landsAtEnd);
}

int shrinkSample(CutterFile& sample, const std::string& newCutterPath, const std::string& newDataPath)
{
    SampleInfo& info = sample.sampleInfo;
    if (info.isregion > 0 &&
        !askQuestion("Warning: This Sample is only a region !\nOriginal sample may trash\nContinue anyway ?"))
        return resultWarningRefused;

    // One writer of the sample at a time, from its plan to its commit.
    WriteLock lock(info.cutterPath);
    if (!lock.held())
        return resultFileError;

    ShrinkJob job(sample);
    if (const int refused = planShrink(job, newCutterPath, newDataPath); refused != resultOk)
        return refused;

    SampleDataOutput out(job.outputPath);
    if (!out.open()) {
        showError("Shrink Sample: Cant create File !");
        return resultFileError;
    }
    std::FILE* in = openBinaryRead(info.path);
    if (!in) {
        showError("Shrink Sample: Cant read the sample data !");
        return resultFileError;
    }

    WaitCursor wait;
    KeptFrameCopy copy(job, in, out);
    bool ok = copy.run();
    closeFile(in);
    if (ok)
        ok = out.finish();
    if (!ok) {
        out.discard();
        showError(copy.readFailed() ? "Shrink Sample: Cant read the sample data !" : "Error: Disk may be full !");
        return resultFileError;
    }
    return commitShrink(job, out);
}

} // namespace kelvane
