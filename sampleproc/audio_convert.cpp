/*
 * Turns a sound file that libsndfile can read into 16-bit sample data at the current arrangement's
 * rate. importConverted makes a plan, then a resampler if the rates differ, and only then opens
 * the output. Converter drives the stream: each block is read as doubles, mixed down if it has
 * more than two channels, resampled if needed, reduced to 16 bits by Reducer and laid out in runs
 * by RunWriter. The cutter file is filled in and committed once the data is finished.
 * importWaveOrConvert tries the plain import first and offers the conversion where
 * conversionWouldHelp agrees.
 */
#include "sampleproc/audio_convert.h"

#include "arrangement/arrangement.h"
#include "platform/file_io.h"
#include "platform/user_interface.h"
#include "sampleproc/sample_files.h"
#include "sampleproc/wave_file.h"
#include "script/binary_file.h"
#include "script/message_boxes.h"

#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kelvane {
namespace {

// This is 1/√2. A channel sent to both sides at this gain keeps its total power, as 0.7071² +
// 0.7071² = 1.
constexpr double minus3dB = 0.70710678118654752; // the centre and surround channels in a downmix
constexpr std::size_t blockFrames = 8192;        // frames read from the file at a time

struct SndFileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndFile = std::unique_ptr<SNDFILE, SndFileCloser>;

struct SoxrDeleter {
    void operator()(soxr_t s) const { soxr_delete(s); }
};
using Resampler = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDeleter>;

// What one channel of the file gives to the left and the right output.
struct Gains {
    double left = 0, right = 0;
};

// The gains are not scaled down for their sum. Full-scale front left, centre and rear left
// together give 1 + 0.707 + 0.707 = 2.414 on the left, which Reducer then clips and counts.
Gains gainsOf(int position)
{
    switch (position) {
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER: return {1, 0};
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER: return {0, 1};
    case SF_CHANNEL_MAP_MONO:
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER:
    case SF_CHANNEL_MAP_TOP_CENTER:
    case SF_CHANNEL_MAP_TOP_FRONT_CENTER: return {minus3dB, minus3dB};
    case SF_CHANNEL_MAP_REAR_LEFT:
    case SF_CHANNEL_MAP_SIDE_LEFT:
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
    case SF_CHANNEL_MAP_TOP_REAR_LEFT: return {minus3dB, 0};
    case SF_CHANNEL_MAP_REAR_RIGHT:
    case SF_CHANNEL_MAP_SIDE_RIGHT:
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT: return {0, minus3dB};
    // A surround channel at -3 dB, split over two sides at another -3 dB: 0.7071 × 0.7071 = 0.5.
    case SF_CHANNEL_MAP_REAR_CENTER:
    case SF_CHANNEL_MAP_TOP_REAR_CENTER: return {0.5, 0.5};
    case SF_CHANNEL_MAP_LFE: return {0, 0};
    // A position without a case is heard on both sides, so its sound is not lost.
    default: return {minus3dB, minus3dB};
    }
}

// The usual downmix of more than two channels: the file's own channel map
// where it has one, else the standard order of WAVE files for the count.
std::vector<Gains> downmixGains(SNDFILE* file, int channels)
{
    std::vector<int> map(static_cast<std::size_t>(channels), SF_CHANNEL_MAP_INVALID);
    // libsndfile wants the size in bytes and fills the map only if it matches the file's channel
    // count.
    const bool known =
        sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) == SF_TRUE;
    if (!known) {
        using P = std::vector<int>;
        const int L = SF_CHANNEL_MAP_FRONT_LEFT, R = SF_CHANNEL_MAP_FRONT_RIGHT, C = SF_CHANNEL_MAP_FRONT_CENTER,
                  LFE = SF_CHANNEL_MAP_LFE, BL = SF_CHANNEL_MAP_REAR_LEFT, BR = SF_CHANNEL_MAP_REAR_RIGHT,
                  BC = SF_CHANNEL_MAP_REAR_CENTER, SL = SF_CHANNEL_MAP_SIDE_LEFT, SR = SF_CHANNEL_MAP_SIDE_RIGHT;
        switch (channels) {
        case 3: map = P{L, R, C}; break;
        case 4: map = P{L, R, BL, BR}; break;
        case 5: map = P{L, R, C, BL, BR}; break;
        case 6: map = P{L, R, C, LFE, BL, BR}; break;
        case 7: map = P{L, R, C, LFE, BC, SL, SR}; break;
        case 8: map = P{L, R, C, LFE, BL, BR, SL, SR}; break;
        default: {
            // No known layout: the channels go to the left and the right in turn.
            std::vector<Gains> gains;
            // The integer division gives the number of channels on the left, which is never fewer
            // than on the right. With 9 channels it is 5, so each gets 0.2: the left adds up to 1,
            // the right to 0.8, and neither can pass full scale.
            const double share = 1.0 / ((channels + 1) / 2);
            for (int c = 0; c < channels; ++c)
                gains.push_back(c % 2 ? Gains{0, share} : Gains{share, 0});
            return gains;
        }
        }
    }
    std::vector<Gains> gains;
    for (int position : map)
        gains.push_back(gainsOf(position));
    return gains;
}

// Integer formats whose values a 16-bit sample holds exactly.
bool fitsSixteenBits(int format)
{
    // The mask leaves the sample encoding and drops the container type and byte order, which do
    // not matter here.
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16: return true;
    default: return false;
    }
}

// Reduces doubles of full scale ±1.0 to 16-bit values, with TPDF dither
// from a small generator of its own, so a file always converts the same.
class Reducer {
public:
    // A state of 0 would stay 0 through every shift and xor, so a zero seed becomes 1.
    Reducer(bool dither, std::uint32_t seed) : dither_(dither), state_(seed ? seed : 1) {}

    std::int16_t operator()(double x)
    {
        // libsndfile scales 16-bit values by 1/32768 when it reads them as doubles, so this factor
        // restores them exactly. A value of +1.0 gives 32768, one more than fits, and is clipped;
        // -1.0 gives -32768 and fits.
        double v = x * 32768.0;
        // Two draws between 0 and 1, less 1, give noise between -1 and 1 steps with a mean of 0,
        // most often near the middle.
        if (dither_)
            v += uniform() + uniform() - 1.0;
        // Rounds to the nearest step, halves upward: 2.5 becomes 3 and -2.5 becomes -2. The range
        // tests follow the rounding, so 32767.4 does not count as clipped, and the cast below gets
        // only values that fit.
        v = std::floor(v + 0.5);
        if (v > 32767.0) {
            ++clipped_;
            return 32767;
        }
        if (v < -32768.0) {
            ++clipped_;
            return -32768;
        }
        return static_cast<std::int16_t>(v);
    }
    std::uint64_t clipped() const { return clipped_; }

private:
    // A 32-bit xorshift step. The state is never 0, so dividing by 2^32 gives a value above 0 and
    // below 1.
    double uniform()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_ * (1.0 / 4294967296.0);
    }
    bool dither_;
    std::uint32_t state_;
    std::uint64_t clipped_ = 0;
};

// Interleaved 16-bit frames into whole runs of the sample data layout, the
// last run padded with silence, as the WAVE import writes them.
class RunWriter {
public:
    // The buffer holds two runs one after the other: the left or mono channel in the first half,
    // the right channel in the second. For mono the second half is never written out.
    RunWriter(SampleDataOutput& out, bool stereo) : out_(out), stereo_(stereo), runs_(2 * runFrames, 0) {}

    bool put(const std::int16_t* frames, std::size_t count)
    {
        const int channels = stereo_ ? 2 : 1;
        for (std::size_t i = 0; i < count; ++i) {
            runs_[filled_] = frames[i * channels];
            if (stereo_)
                runs_[runFrames + filled_] = frames[i * channels + 1];
            // The count rises before the comparison, so a run is flushed as soon as its last frame
            // is in. A partly filled run waits for the next call or for finish().
            if (++filled_ == static_cast<std::size_t>(runFrames) && !flush())
                return false;
        }
        return true;
    }
    // Without this call the last partial run would be missing from the data. When nothing is
    // pending it writes nothing, so no empty run is added.
    bool finish() { return filled_ == 0 || flush(); }
    std::uint64_t frames() const { return written_ + filled_; }

private:
    bool flush()
    {
        // Clears what the previous run left behind the last new frame. For a full run both ranges
        // are empty.
        std::fill(runs_.begin() + static_cast<long>(filled_), runs_.begin() + runFrames, 0);
        std::fill(runs_.begin() + runFrames + static_cast<long>(filled_), runs_.end(), 0);
        const bool ok =
            out_.write(runs_.data(), runBytes) && (!stereo_ || out_.write(runs_.data() + runFrames, runBytes));
        // Only real frames are counted, so the padding never enters the sample's length.
        written_ += filled_;
        filled_ = 0;
        return ok;
    }
    SampleDataOutput& out_;
    bool stereo_;
    std::vector<std::int16_t> runs_;
    std::size_t filled_ = 0;
    std::uint64_t written_ = 0;
};

// Gives an empty string for a missing path and also for one that is not a regular file, such as a
// directory.
std::string resolvedExisting(const std::string& path)
{
    const std::string resolved = resolvePath(path);
    struct stat st;
    if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return resolved;
}

// What a conversion reads and what it makes of it.
struct ConversionPlan {
    // Zeroed because libsndfile expects the format field to be 0 when it opens a file for reading.
    SF_INFO info{};
    int inChannels = 0;
    bool stereo = false;
    int outChannels = 1;
    std::int32_t rate = 0; // the arrangement's
    bool resample = false;
    bool exact = false; // the values are kept as they are
    double ratio = 1;
    double limitFrames = 0; // the most frames a sample holds
    std::string dataPath;
};

// Opens the file and decides how it converts; none after the message.
SndFile openForConversion(const std::string& audioPath, const std::string& cutterPath, ConversionPlan& plan)
{
    const std::string resolved = resolvedExisting(audioPath);
    if (resolved.empty()) {
        showError("Wave file not found !");
        return nullptr;
    }
    SF_INFO& info = plan.info;
    SndFile file(sf_open(resolved.c_str(), SFM_READ, &info));
    if (!file || info.channels < 1 || info.samplerate < 1) {
        // After a failed open there is no handle, and sf_strerror(nullptr) then gives the reason
        // of that failure.
        showError(std::string("Cannot convert this file: ") + sf_strerror(file.get()));
        return nullptr;
    }
    plan.inChannels = info.channels;
    plan.stereo = plan.inChannels > 1;
    plan.outChannels = plan.stereo ? 2 : 1;
    plan.rate = currentArrangement().globals.mtfreq;
    plan.resample = info.samplerate != plan.rate;
    // All three conditions are needed: resampling, mixing down or a finer format would each
    // produce values between the 16-bit steps. Exact values also go without dither.
    plan.exact = !plan.resample && plan.inChannels <= 2 && fitsSixteenBits(info.format);

    // A sample counts its bytes in 32 bits.
    plan.ratio = static_cast<double>(plan.rate) / info.samplerate;
    const double expectedFrames = std::ceil(static_cast<double>(std::max<sf_count_t>(info.frames, 0)) * plan.ratio);
    // The byte count has to fit a signed 32-bit number: 0x7FFFFFFC / 4 is 536870911 stereo frames.
    // One run is taken off to leave room for the padding of the last one.
    plan.limitFrames = (plan.stereo ? 0x7FFFFFFC / 4 : 0x7FFFFFFE / 2) - runFrames;
    if (expectedFrames > plan.limitFrames) {
        showError("The file is too long for one sample !");
        return nullptr;
    }
    const auto expectedBytes = static_cast<std::uint64_t>(expectedFrames) * 2 * plan.outChannels;
    plan.dataPath = importedDataPath(cutterPath, plan.stereo);
    // Asks for about 3 % more than the data itself: 480000 stereo frames are 1920000 bytes, and
    // 58181 are added.
    if (freeDiskSpaceAt(plan.dataPath) < expectedBytes + expectedBytes / 33) {
        showError("Not enought disk space !");
        return nullptr;
    }
    if (!mayReplaceImported(plan.dataPath, cutterPath))
        return nullptr;
    return file;
}

// The resampler from the file's rate to the arrangement's; none after the
// message (and none needed when the rates are the same: `ok` says which).
Resampler makeResampler(const ConversionPlan& plan, bool& ok)
{
    // A null result with `ok` true means that no resampling is needed, so callers must test `ok`
    // and not the pointer.
    ok = true;
    if (!plan.resample)
        return nullptr;
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    // The channel count is that of the output, because mixing down comes before resampling. The
    // formats in `io` match the interleaved double buffers of Converter.
    Resampler resampler(soxr_create(plan.info.samplerate, plan.rate, static_cast<unsigned>(plan.outChannels), &error,
                                    &io, &quality, &runtime));
    if (!resampler || error) {
        showError(std::string("Cannot convert this file: ") + (error ? error : "no resampler"));
        ok = false;
        return nullptr;
    }
    return resampler;
}

enum class ConversionEnd { done, writeFailed, tooLong };

// The frames of the file, block by block, mixed down, resampled and reduced
// into the runs of the new data.
class Converter {
public:
    Converter(const ConversionPlan& plan, SNDFILE* file, soxr_t resampler, SampleDataOutput& out,
              const ConversionOptions& options)
        : plan_(plan), file_(file), resampler_(resampler),
          gains_(plan.inChannels > 2 ? downmixGains(file, plan.inChannels) : std::vector<Gains>{}),
          in_(blockFrames * static_cast<std::size_t>(plan.inChannels)), mixed_(blockFrames * plan.outChannels),
          resampledFrames_(static_cast<std::size_t>(std::ceil(blockFrames * plan.ratio)) + 64),
          resampled_(resampledFrames_ * plan.outChannels),
          reduced_(std::max(blockFrames, resampledFrames_) * plan.outChannels),
          reduce_(options.dither && !plan.exact, options.ditherSeed), runs_(out, plan.stereo),
          progress_("Importing wave file"),
          total_(static_cast<std::uint64_t>(std::max<sf_count_t>(plan.info.frames, 0)))
    {}

    // Converts the whole file; tooLong after its message.
    ConversionEnd run()
    {
        std::uint64_t done = 0;
        bool ok = true;
        while (ok) {
            // The frame count in the header may be lower than what the file delivers, so the
            // progress is held at the total.
            progress_.show(std::min(done, total_), total_);
            const sf_count_t got = sf_readf_double(file_, in_.data(), static_cast<sf_count_t>(blockFrames));
            if (got <= 0)
                break;
            const auto n = static_cast<std::size_t>(got);
            done += n;
            // One or two channels already have the output's layout and are used straight from the
            // read buffer.
            const double* frames = plan_.inChannels > 2 ? mixDown(n) : in_.data();
            ok = plan_.resample ? resampleAndEmit(frames, n) : emit(frames, n);
            // The plan's check used the header's frame count; this one uses the frames really
            // made.
            if (runs_.frames() > plan_.limitFrames) {
                showError("The file is too long for one sample !");
                return ConversionEnd::tooLong;
            }
        }
        // The resampler holds back some frames while it waits for more input. Without this last
        // call the end of the sound would be cut off.
        if (ok && plan_.resample)
            ok = resampleAndEmit(nullptr, 0);
        // The limit is tested again, as draining can add frames after the loop's last test.
        ok = ok && runs_.finish() && runs_.frames() <= plan_.limitFrames;
        return ok ? ConversionEnd::done : ConversionEnd::writeFailed;
    }
    void showDone() { progress_.show(total_, total_); }
    // The cast fits once run() has returned done, since the limit lies below the 32-bit range.
    std::int32_t frames() const { return static_cast<std::int32_t>(runs_.frames()); }
    std::uint64_t clipped() const { return reduce_.clipped(); }

private:
    // More than two channels to left and right.
    const double* mixDown(std::size_t n)
    {
        const int inChannels = plan_.inChannels;
        for (std::size_t i = 0; i < n; ++i) {
            double l = 0, r = 0;
            for (int c = 0; c < inChannels; ++c) {
                // Frames are interleaved: with 6 channels, channel 2 of frame 2 is at 2 × 6 + 2 =
                // 14.
                const double v = in_[i * inChannels + static_cast<std::size_t>(c)];
                l += v * gains_[static_cast<std::size_t>(c)].left;
                r += v * gains_[static_cast<std::size_t>(c)].right;
            }
            mixed_[2 * i] = l;
            mixed_[2 * i + 1] = r;
        }
        return mixed_.data();
    }
    // Reduces `frames` frames at `values` and writes them.
    bool emit(const double* values, std::size_t frames)
    {
        for (std::size_t i = 0; i < frames * plan_.outChannels; ++i)
            reduced_[i] = reduce_(values[i]);
        return runs_.put(reduced_.data(), frames);
    }
    // Passes frames through the resampler (nullptr and 0 drain it at the end).
    bool resampleAndEmit(const double* values, std::size_t frames)
    {
        std::size_t taken = 0;
        // The body must run at least once, because draining passes 0 frames. With input it repeats
        // until all frames are taken, as one call may use only part of them; when draining it
        // repeats until nothing more comes out.
        do {
            std::size_t used = 0, made = 0;
            const soxr_error_t error = soxr_process(resampler_, values ? values + taken * plan_.outChannels : nullptr,
                                                    frames - taken, &used, resampled_.data(), resampledFrames_, &made);
            if (error || !emit(resampled_.data(), made))
                return false;
            taken += used;
            if (!values && made == 0)
                return true;
        } while (taken < frames || !values);
        return true;
    }

    // The plan, file, resampler and output belong to importConverted and must outlive this object.
    const ConversionPlan& plan_;
    SNDFILE* file_;
    soxr_t resampler_;
    std::vector<Gains> gains_;
    std::vector<double> in_;
    std::vector<double> mixed_;
    // Must stay ahead of the two buffers below: members are initialised in the order of
    // declaration, and both take their size from it. From 44100 to 48000 Hz it is 8917 + 64 = 8981
    // frames.
    std::size_t resampledFrames_;
    std::vector<double> resampled_;
    // Sized for the larger of a plain and a resampled block, since emit() takes both.
    std::vector<std::int16_t> reduced_;
    Reducer reduce_;
    RunWriter runs_;
    ProgressText progress_;
    std::uint64_t total_;
};

} // namespace

std::unique_ptr<CutterFile> importConverted(const std::string& audioPath, const std::string& cutterPath,
                                            const std::string& name, const ConversionOptions& options)
{
    ConversionPlan plan;
    SndFile file = openForConversion(audioPath, cutterPath, plan);
    if (!file)
        return nullptr;
    bool ready = false;
    Resampler resampler = makeResampler(plan, ready);
    if (!ready)
        return nullptr;

    SampleDataOutput out(plan.dataPath);
    if (!out.open()) {
        showError("Cant create outputfile !!!");
        return nullptr;
    }
    Converter convert(plan, file.get(), resampler.get(), out, options);
    const ConversionEnd end = convert.run();
    // The message has been shown and the data is not wanted, so the finishing and commit steps are
    // passed over.
    if (end == ConversionEnd::tooLong)
        return nullptr;
    const bool ok = end == ConversionEnd::done;
    if (ok)
        convert.showDone();
    // A failed conversion goes through here as well, with `ok` false.
    if (!finishImportedData(out, ok))
        return nullptr;
    const std::int32_t frames = convert.frames();
    auto cutter = std::make_unique<CutterFile>(frames);
    SampleInfo& sample = cutter->sampleInfo;
    sample.name = name;
    sample.stereo = plan.stereo ? 1 : 0;
    // The length is in bytes: 48000 stereo frames give 48000 × 2 × 2 = 192000. The frame limit
    // keeps this product within 32 bits.
    sample.length = frames * 2 * plan.outChannels;
    sample.rate = plan.rate;
    sample.path = plan.dataPath;
    if (!commitSample(out, *cutter, cutterPath))
        return nullptr;
    if (convert.clipped() > 0)
        userInterface().showStatus("Converted: " + std::to_string(convert.clipped()) + " values clipped");
    return cutter;
}

// True when libsndfile can open the file and its WAVE header shows a reason that a conversion
// removes: another container, another sample format or another rate.
bool conversionWouldHelp(const std::string& audioPath)
{
    const std::string resolved = resolvedExisting(audioPath);
    if (resolved.empty())
        return false;
    SF_INFO info{};
    SndFile file(sf_open(resolved.c_str(), SFM_READ, &info));
    if (!file)
        return false;
    // Opened a second time because readWaveHeader works on a stdio stream and not on a libsndfile
    // handle.
    std::FILE* wave = std::fopen(resolved.c_str(), "rb");
    if (!wave)
        return false;
    struct stat st;
    const std::uint64_t size = ::fstat(::fileno(wave), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    WaveFormat format;
    const WaveHeaderStatus status = readWaveHeader(wave, size, format);
    std::fclose(wave);
    switch (status) {
    // A readable 16-bit WAVE gains from converting only if its mapped rate differs from the
    // arrangement's.
    case WaveHeaderStatus::ok: return mappedWaveRate(format.sampleRate) != currentArrangement().globals.mtfreq;
    case WaveHeaderStatus::noRiff:
    case WaveHeaderStatus::noWave:
    case WaveHeaderStatus::badFormat:
    case WaveHeaderStatus::not16Bit: return true;
    case WaveHeaderStatus::noData: return false;
    }
    return false;
}

std::string conversionQuestion(const std::string& audioPath)
{
    SF_INFO info{};
    const std::string resolved = resolvedExisting(audioPath);
    SndFile file(resolved.empty() ? nullptr : sf_open(resolved.c_str(), SFM_READ, &info));
    std::string text =
        "Convert the file to a 16 bit sample at " + std::to_string(currentArrangement().globals.mtfreq) + " Hz ?";
    if (file) {
        SF_FORMAT_INFO format{};
        // Only the container type is kept, as this is the key by which libsndfile looks up the
        // name. The query is about the library and not an open file, hence the null handle.
        format.format = info.format & SF_FORMAT_TYPEMASK;
        sf_command(nullptr, SFC_GET_FORMAT_INFO, &format, sizeof format);
        text = std::string("The file is ") + (format.name ? format.name : "audio") + ", " +
            std::to_string(info.samplerate) + " Hz, " + std::to_string(info.channels) +
            (info.channels == 1 ? " channel" : " channels") + ".\n" + text;
    }
    return text;
}

std::unique_ptr<CutterFile> importWaveOrConvert(const std::string& audioPath, const std::string& cutterPath,
                                                const std::string& name)
{
    if (auto cutter = importWave(audioPath, cutterPath, name))
        return cutter;
    // The order matters: the user is asked only after the file has proved convertible, and a no
    // gives null like a failed import.
    if (!conversionWouldHelp(audioPath) || !askQuestion(conversionQuestion(audioPath)))
        return nullptr;
    return importConverted(audioPath, cutterPath, name);
}

} // namespace kelvane
