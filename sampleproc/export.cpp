/*
 * Renders a sample through its cut list into new audio data, writing it window by window. The
 * common path is renderSampleRange, which sets up a private placement of the sample and lets
 * mixdown pass windows of left and right values to a callback. For sample data, exportRange and
 * appendRenderedRange go through renderRuns, which writes whole channel runs; exportWave and
 * exportAudio cut the output at the played length instead. Results travel back as int codes, zero
 * for success, and an output is finished, closed or committed after its last window.
 */
#include "sampleproc/export.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include <sys/stat.h>

#include "arrangement/arrangement.h"
#include "arrangement/engine_globals.h"
#include "arrangement/settings.h"
#include "arrangement/startup.h"
#include "engine/mixdown.h"
#include "engine/mixing_core.h"
#include "platform/results.h"
#include "platform/user_interface.h"
#include "sampleproc/range_render.h"
#include "sampleproc/sample_files.h"
#include "sampleproc/wave_file.h"
#include "script/binary_file.h"
#include "script/message_boxes.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace kelvane {
namespace {

const char* const cantCreateText = "Cant create outputfile !!!";
const char* const diskFullText = "Error: Disk may be full !";

// Renders times `from` to `to` of the sample and writes each window as runs:
// `runsOf(w, frames)` of them for the window at w, each left run followed by
// its right run where `stereo`; resultWriteFailed as soon as one cannot be
// written.
template <class RunsOf, class WriteRun>
int renderRuns(const CutterFile& sample, std::int32_t from, std::int32_t to, bool ignoreEnvelope, bool stereo,
               RunsOf runsOf, WriteRun writeRun)
{
    // Runs go out at full length even where the range ends inside one, so runsOf gives a count of
    // runs, not of frames. A stereo window of two runs is written as left 0, right 0, left 1,
    // right 1.
    return renderSampleRange(
        sample, from, to, ignoreEnvelope,
        [&](std::int32_t w, std::int32_t frames, const std::int16_t* left, const std::int16_t* right) -> int {
            const std::int64_t runs = runsOf(w, frames);
            for (std::int64_t i = 0; i < runs; ++i) {
                if (!writeRun(left + i * runFrames) || (stereo && !writeRun(right + i * runFrames)))
                    return resultWriteFailed;
            }
            return resultOk;
        });
}

} // namespace

int renderSampleRange(const CutterFile& sample, std::int32_t from, std::int32_t to, bool ignoreEnvelope,
                      const WindowWriter& write)
{
    // Tested first because the window size is taken from this area.
    if (!requireRamArea())
        return resultRefused;
    const std::int64_t areaBytes = transferBuffer(ramPlaybackArea).sizeBytes;

    // The render works on a copy, so flattening the envelope leaves the caller's volume list
    // alone. The placement holds a plain pointer to this copy, which must stay alive until mixdown
    // returns.
    auto source = cloneCutterFile(sample, sample.sampleInfo.cutterPath);
    if (ignoreEnvelope) {
        VolumeList flat;
        source->volumes.copyFrom(flat);
    }
    PlacedSample placement;
    static_cast<SampleInfo&>(placement) = sample.sampleInfo;
    placement.cutter = source.get();
    placement.playedLength = sample.playedLength();
    // Placed at time 0, the sample's own times equal arrangement times, so from and to go to
    // mixdown unchanged.
    placement.startloc = 0;
    placement.vol = unityGain;
    placement.pan = centrePan;
    placement.tracknr = 3;
    placement.selected = true;

    MixdownSettings mix;
    // A frame takes four bytes, a 16-bit value for left and for right. The extra runFrames leaves
    // room to complete the last run: a range of 10000 frames asks for 18192, enough for two whole
    // runs. The sum can exceed 32 bits, hence the cast.
    mix.windowFrames = static_cast<std::int32_t>(
        std::min<std::int64_t>(areaBytes / 4, static_cast<std::int64_t>(to) - from + runFrames));
    mix.onlyWherePlaying = false;
    mix.rate = currentArrangement().globals.mtfreq;
    return mixdown({&placement}, from, to, mix, write);
}

int exportRange(CutterFile& sample, std::int32_t from, std::int32_t to, const std::string& basePath,
                const std::string& name, bool ignoreEnvelope)
{
    if (from < 0 || to <= from)
        return resultCancelled;
    const bool stereo = sample.sampleInfo.stereo != 0;
    // A sample counts its bytes in 32 bits.
    if ((static_cast<std::int64_t>(to) - from) * (stereo ? 4 : 2) > INT32_MAX) {
        // Up to 536870911 stereo or 1073741823 mono frames pass, so the 32-bit byte count computed
        // for info.length cannot overflow.
        showError("Export: the range is too long for one sample !");
        return resultCancelled;
    }
    const std::string dataPath = basePath + (stereo ? ".tds" : ".tdm");
    WaitCursor wait;
    SampleDataOutput out(dataPath);
    if (!out.open()) {
        showError(cantCreateText);
        return resultWriteFailed;
    }
    // Where the window is large enough, 10000 frames left give 18192 / 8192, two runs, and 8192
    // left give 16384 / 8192, also two. Further from the end, frames is the smaller term and sets
    // the count.
    int result = renderRuns(
        sample, from, to, ignoreEnvelope, stereo,
        [&](std::int32_t w, std::int32_t frames) {
            // Whole runs; a last window of an exact multiple of 8192
            // frames gets one run more.
            return std::min<std::int64_t>(frames, static_cast<std::int64_t>(to) - w + runFrames) / runFrames;
        },
        [&](const std::int16_t* run) { return out.write(run, runBytes); });
    // The commit itself is left to commitSample below, which gets the data and its cutter file
    // together.
    if (result == 0 && !out.finish())
        result = resultWriteFailed;
    // Other codes pass on without a message here; the render has already reported a missing data
    // file or a cancel.
    if (result == resultWriteFailed)
        showError(diskFullText);
    if (result != 0)
        return result;

    const std::int32_t frames = to - from;
    CutterFile made(frames);
    SampleInfo& info = made.sampleInfo;
    info.name = name;
    info.path = dataPath;
    // The rate renderSampleRange mixed with, which need not be the source sample's own.
    info.rate = currentArrangement().globals.mtfreq;
    // Starts at the minimum because generateDisplayData can raise the peak but not lower it.
    info.maxval = 1;
    info.quantloc = 0;
    // Counts the range without the padding of the last run: 10000 stereo frames give 40000 bytes,
    // though the file holds four runs.
    info.length = frames * (stereo ? 4 : 2);
    info.stereo = stereo ? 1 : 0;
    info.fadeinloc = 0;
    info.fadeoutloc = frames;
    info.useCount = 0;
    if (!commitSample(out, made, basePath + ".cut"))
        return resultWriteFailed;
    userInterface().showStatus("Export done .");
    return resultOk;
}

int appendRenderedRange(CutterFile& sample, std::int32_t from, std::int32_t to, const std::string& dataPath,
                        bool stereoOut, bool ignoreEnvelope)
{
    if (from < 0 || to <= from)
        return resultCancelled;
    WaitCursor wait;
    // Taken before the open, since opening for append creates a file that is not there. A negative
    // size later tells that the file is to be removed, not cut back.
    const std::int64_t sizeBefore = fileSize(dataPath);
    std::FILE* file = openBinaryAppend(dataPath);
    if (!file) {
        showError(cantCreateText);
        return resultWriteFailed;
    }
    // Rounds up without exportRange's spare run: 10000 frames left give 18191 / 8192, two runs,
    // and 8192 left give 16383 / 8192, one.
    int result = renderRuns(
        sample, from, to, ignoreEnvelope, stereoOut,
        [&](std::int32_t w, std::int32_t frames) {
            // ceil(L / 8192) runs for a range of L frames.
            return (std::min<std::int64_t>(frames, static_cast<std::int64_t>(to) - w) + runFrames - 1) / runFrames;
        },
        [&](const std::int16_t* run) { return writeLarge(file, runBytes, run) == 0; });
    // Buffered data may reach the disk only at the close, so its result counts as a write. The
    // close must also precede the cut below, or leftover bytes could land after it.
    const bool closed = std::fclose(file) == 0;
    if (result == 0 && !closed)
        result = resultWriteFailed;
    // Covers a cancelled render as well as a failed write.
    if (result != 0) {
        // What was appended is taken back: the file keeps only whole key samples.
        if (sizeBefore >= 0)
            truncateFile(dataPath, static_cast<std::uint64_t>(sizeBefore));
        else
            removeFile(dataPath);
    }
    if (result == resultWriteFailed)
        showError(diskFullText);
    return result;
}

namespace {

// A file in a folder that does not exist cannot be made, whatever the free
// space: said as it is, rather than as a full disk.
bool outputFolderMissing(const std::string& path)
{
    // Made absolute first, so that a bare file name is tested against the folder it would land in.
    const std::string folder = folderOf(absolutePath(path));
    struct stat st;
    if (::stat(resolvePath(folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return false;
    showError(std::string(cantCreateText) + "\nThe folder " + folder + " does not exist.");
    return true;
}

} // namespace

int exportWave(CutterFile& sample, const std::string& wavePath)
{
    if (outputFolderMissing(wavePath))
        return resultWriteFailed;
    const bool stereo = sample.sampleInfo.stereo != 0;
    const int channels = stereo ? 2 : 1;
    const std::int32_t played = sample.playedLength();
    const std::int64_t needed = static_cast<std::int64_t>(played) * 2 * channels;
    // The free space is unsigned; the cap keeps a huge value from turning negative in the cast.
    const auto free = static_cast<std::int64_t>(std::min<std::uint64_t>(freeDiskSpaceAt(wavePath), INT64_MAX / 2));
    // The free space must exceed header and data: 100000 stereo frames need 400000 bytes, so
    // 400045 free bytes are the least that pass.
    if (needed >= free - waveHeaderBytes) {
        showError("Viz2Evur: Not enough diskspace for export !");
        return resultWriteFailed;
    }
    // RIFF counts in 32 bits.
    if (needed + 36 > 0xFFFFFFFFll) {
        // The 36 is the 44-byte header less the 8 bytes that the RIFF size leaves out.
        showError("The sample is too long for a wave file !");
        return resultWriteFailed;
    }
    WaitCursor wait;
    SampleDataOutput out(wavePath);
    if (!out.open()) {
        showError(cantCreateText);
        return resultWriteFailed;
    }
    unsigned char header[waveHeaderBytes];
    // The data size is fixed here, before rendering, so the callback must write exactly the played
    // frames.
    makeWaveHeader(header, channels, sample.sampleInfo.rate, static_cast<std::uint32_t>(needed));
    if (!out.write(header, waveHeaderBytes)) {
        showError(diskFullText);
        return resultWriteFailed;
    }
    std::vector<std::int16_t> frames(2 * runFrames);
    ProgressText progress("Exporting wave file");
    int result = renderSampleRange(
        sample, 0, played, false,
        [&](std::int32_t w, std::int32_t count, const std::int16_t* left, const std::int16_t* right) -> int {
            progress.show(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(played));
            // The file ends with the played length: the header counts exactly that.
            const std::int32_t wanted =
                static_cast<std::int32_t>(std::min<std::int64_t>(count, played - static_cast<std::int64_t>(w)));
            // Pieces of at most one run fit the interleaving buffer: 20000 wanted frames go out as
            // 8192, 8192 and 3616.
            for (std::int32_t at = 0; at < wanted; at += runFrames) {
                const std::int32_t n = std::min(runFrames, wanted - at);
                if (!stereo) {
                    if (!out.write(left + at, 2 * static_cast<std::size_t>(n)))
                        return resultWriteFailed;
                    continue;
                }
                // The mix keeps the channels apart, while a WAVE file alternates left and right
                // values.
                for (std::int32_t i = 0; i < n; ++i) {
                    frames[2 * static_cast<std::size_t>(i)] = left[at + i];
                    frames[2 * static_cast<std::size_t>(i) + 1] = right[at + i];
                }
                if (!out.write(frames.data(), 4 * static_cast<std::size_t>(n)))
                    return resultWriteFailed;
            }
            return resultOk;
        });
    if (result == 0 && !out.commit())
        result = resultWriteFailed;
    if (result == resultWriteFailed)
        showError(diskFullText);
    return result;
}

int exportAudio(CutterFile& sample, const std::string& path, AudioFileKind kind)
{
    const bool toPipe = isStandardOutput(path);
    // Beyond this point wave16 occurs just for standard output, which skips the folder and disk
    // space tests.
    if (kind == AudioFileKind::wave16 && !toPipe)
        return exportWave(sample, path);
    const int channels = sample.sampleInfo.stereo ? 2 : 1;
    const std::int32_t played = sample.playedLength();
    if (!toPipe) {
        if (outputFolderMissing(path))
            return resultWriteFailed;
        const std::int64_t needed = static_cast<std::int64_t>(played) * 3 * channels; // at most 24 bits a value
        const auto free = static_cast<std::int64_t>(std::min<std::uint64_t>(freeDiskSpaceAt(path), INT64_MAX / 2));
        if (needed >= free - waveHeaderBytes) {
            showError("Viz2Evur: Not enough diskspace for export !");
            return resultWriteFailed;
        }
    }
    WaitCursor wait;
    AudioFileWriter out(path, kind, channels, sample.sampleInfo.rate, static_cast<std::uint64_t>(played));
    if (!out.open()) {
        showError(cantCreateText);
        return resultWriteFailed;
    }
    ProgressText progress("Exporting wave file");
    int result = renderSampleRange(
        sample, 0, played, false,
        [&](std::int32_t w, std::int32_t count, const std::int16_t* left, const std::int16_t* right) -> int {
            progress.show(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(played));
            const auto wanted =
                static_cast<std::size_t>(std::min<std::int64_t>(count, played - static_cast<std::int64_t>(w)));
            // Interleaving and conversion are the writer's part here, unlike in exportWave; it got
            // the kind and channel count when constructed.
            return out.write(left, right, wanted) ? 0 : resultWriteFailed;
        });
    if (result == 0 && !out.commit())
        result = resultWriteFailed;
    if (result == resultWriteFailed)
        showError(diskFullText);
    return result;
}

} // namespace kelvane
