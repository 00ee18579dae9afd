// The Cutter's two recorders: the standard recorder streams a take to disk
// while the card records into a ring in the RAM area; the loop recorder lets
// the card record round the ring and keeps the last ring's worth.

#include "cutterengine/cutter_engine.h"
#include "cutterengine/engine_internal.h"
#include "cutterengine/take_writer.h"

#include "arrangement/arrangement.h"
#include "arrangement/engine_globals.h"
#include "arrangement/settings.h"
#include "arrangement/startup.h"
#include "card/card.h"
#include "driver/driver_link.h"
#include "driver/vortan.h"
#include "engine/playback.h"
#include "midi/song_player.h"
#include "midi/song_settings.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "platform/results.h"
#include "platform/user_interface.h"
#include "sampleproc/display_data.h"
#include "sampleproc/sample_files.h"
#include "script/binary_file.h"
#include "script/interrupted_take.h"
#include "script/message_boxes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace kelvane {
namespace {

constexpr std::int32_t blockFrames = 8192;
constexpr std::int32_t blockBytes = blockFrames * 2; // one channel's block
constexpr std::int32_t valuesPerBlock = blockFrames / 32;
constexpr std::int32_t displayRun = 8192; // values per run of a stereo display data file
constexpr std::uint32_t tooSlowBytes = 65536;
constexpr std::chrono::seconds checkpointInterval{2};

enum class Kind { standard, loop };

std::int16_t magnitude(std::int16_t v)
{
    return v == INT16_MIN ? INT16_MAX : static_cast<std::int16_t>(v < 0 ? -v : v);
}

// The larger of a pair of extremes as the record information shows it: the
// two 16-bit words compared without their sign.
std::int16_t levelOf(const std::int16_t* samples, std::int32_t count)
{
    auto [a, b] = findExtremes(samples, count);
    return static_cast<std::uint16_t>(a) > static_cast<std::uint16_t>(b) ? a : b;
}

std::int32_t clampFrames(std::int64_t v)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, INT32_MAX));
}

// The display data file while the standard recorder writes it: the values of
// the take continue the file's runs, and refusing the take gives the file
// back as it was.
class RecordDisplayFile {
public:
    ~RecordDisplayFile()
    {
        if (file_)
            std::fclose(file_);
    }

    // False when the file cannot go on with this take (it does not fit the
    // sample, or the take would not start on a pair of values); the recorder
    // then writes none and the file is dropped if the take is kept.
    bool open(const SampleInfo& info)
    {
        path_ = displayDataPath(info);
        stereo_ = info.stereo != 0;
        const int channels = stereo_ ? 2 : 1;
        const std::int32_t frames = std::max(0, frameCount(info));
        if (frames == 0) {
            file_ = openFile(path_, "w+b");
            if (!file_)
                return false;
            created_ = true;
            const unsigned char header[2] = {32, 0};
            return write(header, 2);
        }
        if (frames % 64 != 0)
            return false;
        file_ = openFile(path_, "r+b");
        if (!file_)
            return false;
        struct stat st;
        std::int16_t header = 0;
        const std::int64_t values = frames / 32;
        if (::fstat(::fileno(file_), &st) != 0 || std::fread(&header, 1, 2, file_) != 2 || header != 32 ||
            st.st_size != 2 + 2 * values * channels) {
            std::fclose(file_);
            file_ = nullptr;
            return false;
        }
        originalSize_ = static_cast<std::int64_t>(st.st_size);
        std::int64_t at = originalSize_;
        if (stereo_) {
            // The last partial run of each channel is read back, so that the
            // take's values continue it.
            const std::int32_t partial = static_cast<std::int32_t>(values % displayRun);
            at = 2 + 2 * (values - partial) * 2;
            for (int c = 0; c < 2; ++c) {
                buffer_[c].resize(static_cast<std::size_t>(partial));
                if (partial > 0 &&
                    (seekFile(file_, at + 2LL * partial * c) != 0 ||
                     std::fread(buffer_[c].data(), 2, static_cast<std::size_t>(partial), file_) !=
                         static_cast<std::size_t>(partial))) {
                    std::fclose(file_);
                    file_ = nullptr;
                    return false;
                }
            }
            saved_[0] = buffer_[0];
            saved_[1] = buffer_[1];
        }
        partialStart_ = at;
        return seekFile(file_, at) == 0;
    }

    // The 256 values of one block of 8192 samples of a channel; the peak
    // grows to the largest magnitude among them.
    void addBlock(int channel, const std::int16_t* samples, std::int16_t& peak)
    {
        if (!file_ || failed_)
            return;
        std::vector<std::int16_t>& values = buffer_[channel];
        for (std::int32_t k = 0; k < valuesPerBlock / 2; ++k) {
            auto [a, b] = findExtremes(samples + 64 * k, 64);
            values.push_back(a);
            values.push_back(b);
            peak = std::max({peak, magnitude(a), magnitude(b)});
        }
        if (static_cast<std::int32_t>(values.size()) >= displayRun) {
            write(values.data(), 2 * values.size());
            values.clear();
        }
        measured_ = true;
    }

    // The remaining values, left channel first; true when the file is whole.
    bool finish()
    {
        if (!file_)
            return false;
        for (auto& values : buffer_)
            if (!values.empty())
                write(values.data(), 2 * values.size());
        bool ok = std::fflush(file_) == 0 && !failed_;
        std::fclose(file_);
        file_ = nullptr;
        return ok;
    }

    // The take was refused: the file as it was before.
    void restore()
    {
        if (file_) {
            std::fclose(file_);
            file_ = nullptr;
        }
        if (created_) {
            ::unlink(resolvePath(path_).c_str());
            return;
        }
        if (originalSize_ == 0)
            return;
        const std::string path = resolvePath(path_);
        if (::truncate(path.c_str(), static_cast<off_t>(partialStart_)) != 0)
            return;
        if (stereo_ && !saved_[0].empty()) {
            if (std::FILE* f = openFile(path, "r+b")) {
                if (seekFile(f, partialStart_) == 0) {
                    writeBytes(f, saved_[0].data(), 2 * saved_[0].size());
                    writeBytes(f, saved_[1].data(), 2 * saved_[1].size());
                }
                std::fclose(f);
            }
        }
    }

    bool measured() const { return measured_; }
    const std::string& path() const { return path_; }

private:
    bool write(const void* data, std::size_t bytes)
    {
        if (failed_ || writeBytes(file_, data, bytes) != bytes)
            failed_ = true;
        return !failed_;
    }

    std::FILE* file_ = nullptr;
    std::string path_;
    bool stereo_ = false;
    bool created_ = false;
    bool failed_ = false;
    bool measured_ = false;
    std::int64_t originalSize_ = 0;
    std::int64_t partialStart_ = 0;
    std::vector<std::int16_t> buffer_[2];
    std::vector<std::int16_t> saved_[2];
};

// What the preparation found, for the recorder it runs.
struct Take {
    Kind kind = Kind::standard;
    CutterFile* sample = nullptr;
    std::int16_t rateCode = frequency48000;
    std::int16_t inputCode = inputOptical;
    std::string caption;
    LinkParameters link;
    std::int16_t* left = nullptr;
    std::int16_t* right = nullptr;
    std::int32_t ringBytes = 0;
    std::uint64_t limit = 0;
    int channel = 0; // a mono take: 0 the left input, 1 the right one
    // The sample's write lock, held for the whole take; the cutter file the
    // take will be described in.
    WriteLock lock;
    std::string cutterPath;
    TakeWriter data;
    bool stereo = false;
    bool cardStopped = false;
    // The standard recorder's display data and the peak of the take's
    // values; the start offset of a new sample.
    RecordDisplayFile display;
    bool generatingDisplay = false;
    std::int16_t peak = 0;
    bool blockWritten = false;
    std::int64_t startOffset = 0;
    bool wantsStartOffset = false;
};

void stopCard(Take& take)
{
    if (take.cardStopped)
        return;
    VORTAN_MIDI_EXIT();
    VORTAN_STOP(take.rateCode);
    toneOff();
    take.cardStopped = true;
}

bool inRange(std::int16_t code) { return code >= 1 && code <= 3; }

// The input check before a take: -12 when the user gave up, 0 to record.
int checkInput(const Take& take)
{
    VORTAN_TESTSEND(take.rateCode);
    VORTAN_TESTSEND(take.inputCode);
    std::int16_t detected = VORTAN_GET_FREQUENCY(take.inputCode);
    for (int i = 0; i < 4 && !inRange(detected); ++i)
        detected = VORTAN_GET_FREQUENCY(take.inputCode);
    const char* text = take.kind == Kind::standard
        ? "The vortanboard could not detect any selected frequence !\n Please check your DAT !"
        : "The vortanboard could not detect any selected frequence!\nPlease check your DAT !";
    detected = VORTAN_GET_FREQUENCY(take.inputCode);
    while (!inRange(detected)) {
        VORTAN_TESTSEND(take.rateCode);
        VORTAN_TESTSEND(take.inputCode);
        if (userInterface().showBox({take.caption, text, BoxIcon::hand, BoxButtons::retryCancel, true}) !=
            BoxAnswer::retry)
            return resultCancelled;
        detected = VORTAN_GET_FREQUENCY(take.inputCode);
    }
    if (detected != take.rateCode &&
        userInterface().showBox({take.caption,
                                 "The frequence defined in arranger is not the same as the detected frequence",
                                 BoxIcon::hand, BoxButtons::okCancel, true}) != BoxAnswer::ok)
        return resultCancelled;
    return 0;
}

void refuse(const char* text) { userInterface().showBox({"ERROR", text, BoxIcon::hand, BoxButtons::ok, false}); }

// The preparation shared by both recorders; 0 when the take may run (the
// engine is then marked busy and the data file open).
int prepare(Take& take, CutterFile& sample)
{
    take.sample = &sample;
    SampleInfo& info = sample.sampleInfo;
    if (info.isregion) {
        refuse("Sample is a region\n cannot append data");
        return resultCancelled;
    }
    const ArrangementGlobals& globals = currentArrangement().globals;
    const std::int32_t rate = playableRate(globals.mtfreq);
    // A take is recorded at the arrangement's rate; the frames already there
    // would play at the wrong speed after it.
    if (frameCount(info) > 0 && info.rate != rate) {
        refuse("Sample has another frequence than the arrangement\n cannot append data");
        return resultCancelled;
    }
    take.stereo = info.stereo != 0;
    take.rateCode = frequencyCodeOf(rate);
    const std::int16_t input = engineState().input;
    take.inputCode = inputCodeOf(input);
    take.caption = inputCaptionOf(input);
    take.link.rate = rate;
    take.link.input = input;
    take.link.playSync = false;
    take.link.hdSync = settings().hdSync;
    if (int r = checkInput(take))
        return r;

    if (!requireRamArea())
        return resultCancelled;
    const TransferArea ram = transferBuffer(ramPlaybackArea);
    take.ringBytes = ram.sizeBytes / 2;
    if (take.kind == Kind::standard)
        take.ringBytes -= take.ringBytes % blockBytes;
    take.left = static_cast<std::int16_t*>(ram.address);
    take.right = static_cast<std::int16_t*>(ram.address) + ram.sizeBytes / 4;
    // A take of this sample that a killed program left is offered back first;
    // kept, it changed the sample on disk, which is then opened again.
    replaceExtension(info.path.c_str(), ".cut", take.cutterPath);
    if (offerInterruptedTake(take.cutterPath) == 1) {
        refuse("The interrupted recording was kept\n open the sample again to record");
        return resultCancelled;
    }
    take.lock = WriteLock(take.cutterPath);
    if (!take.lock.held())
        return resultCancelled;
    take.limit = freeDiskSpaceAt(info.path);
    switch (take.data.open(info)) {
    case TakeWriter::OpenResult::ok: break;
    case TakeWriter::OpenResult::cannotOpen: return resultCannotOpen;
    case TakeWriter::OpenResult::damaged:
        refuse("The sample data file does not fit the sample\n cannot append data");
        return resultCancelled;
    }
    take.data.startJournal(take.cutterPath, info.name, rate);
    engineState().engineBusy = true;
    return 0;
}

// The card records into the RAM area from now on: what the area held is gone.
void ringTaken()
{
    cutterEngineState().loopMemoryStale = true;
    engineState().ramContentsState = ramContentsStale;
    invalidateRamMix();
}

void startSong()
{
    SongSettings& song = songSettings();
    startMidiOutput(engineState().globalLocator, midiRateIndexOf(playableRate(currentArrangement().globals.mtfreq)),
                    song, static_cast<std::int16_t>(song.hotchan - 1));
}

// The DAT recorder plays.
void startRemote()
{
    if (currentArrangement().globals.autoremote == 1) {
        VORTAN_REMOTESEND(0);
        VORTAN_REMOTESEND(1);
    }
}

// Asks for the channel of a mono take; false when cancelled.
bool chooseChannel(Take& take)
{
    if (take.stereo)
        return true;
    int answer = askRecordChannel();
    if (answer != 1 && answer != 2)
        return false;
    take.channel = answer - 1;
    return true;
}

bool saveQuestion()
{
    return userInterface().showBox({"Question", "Save the Sample ?", BoxIcon::question, BoxButtons::yesNo, false}) ==
        BoxAnswer::yes;
}

// Writes the block at byte `at` of the ring; false when the disk refused it.
bool writeRingBlock(Take& take, std::uint32_t at)
{
    const std::int16_t* l = take.left + at / 2;
    const std::int16_t* r = take.right + at / 2;
    if (!take.stereo)
        return take.data.writeBlock(take.channel == 0 ? l : r, nullptr);
    return take.data.writeBlock(l, r);
}

// Sets the card up on the take's ring and starts the recording: 0, or -1
// when the card refused (its boxes have been shown).
int startRecording(Take& take, std::int16_t mode)
{
    DriverLink link(take.link);
    std::int16_t handle = link.guardedSetup(cardHandle(), take.left, take.right, take.ringBytes, mode, frequencyKeep);
    if (handle < 0)
        return resultRefused;
    cardHandle() = handle;
    ringTaken();
    VORTAN_GET_INFO()->blocksTransferred.store(0, std::memory_order_relaxed);
    if (link.guardedRecord(mode, 3) < 0)
        return resultRefused;
    take.cardStopped = false;
    engineState().keepPlaying = true;
    return 0;
}

// The first steps of a standard take: the song and the remote start, the
// channel is chosen and the card records. 0, -12 cancelled, -1 refused.
int beginStandardTake(Take& take)
{
    SampleInfo& info = take.sample->sampleInfo;
    startSong();
    if (!chooseChannel(take))
        return resultCancelled;
    startRemote();
    if (settings().cutDisplay)
        take.generatingDisplay = take.display.open(info);
    take.wantsStartOffset = frameCount(info) == 0;
    if (startRecording(take, transferLarge) != 0)
        return resultRefused;
    return 0;
}

// The standard recorder's stream from the card's ring to the data file:
// where it reads, where the card stands, and how much may still be written
// before the disk counts as full.
class StandardStream {
public:
    explicit StandardStream(Take& take)
        : take_(take), driver_(VORTAN_GET_INFO()), ring_(static_cast<std::uint32_t>(take.ringBytes)),
          limit_(static_cast<std::int64_t>(std::min<std::uint64_t>(take.limit, INT64_MAX / 2))),
          reserve_(limit_ / 32 - blockBytes), channels_(take.stereo ? 2 : 1), ringFrames_(take.ringBytes / 2)
    {}

    void run(CutterDisplay& display)
    {
        auto lastCheckpoint = std::chrono::steady_clock::now();
        while (limit_ > reserve_) {
            // Every few seconds what is written reaches the disk and the take's journal.
            if (const auto now = std::chrono::steady_clock::now(); now - lastCheckpoint >= checkpointInterval) {
                take_.data.checkpoint();
                lastCheckpoint = now;
            }
            if (!stopping_)
                cardAt_ = driver_->leftPosition.load(std::memory_order_acquire) % ring_;
            if (cardAt_ == readAt_ && !stopping_)
                showLevels(display);
            std::uint32_t available = (cardAt_ + ring_ - readAt_) % ring_;
            bool wrote = false;
            if (available >= static_cast<std::uint32_t>(blockBytes)) {
                if (cutterEngineState().runFlag && !writeBlock()) {
                    diskFull_ = true;
                    break;
                }
                readAt_ = (readAt_ + blockBytes) % ring_;
                available -= blockBytes;
                wrote = true;
            }
            stopWhenAsked();
            if (!stopping_)
                fillMidiOutput(songSettings());
            // Stopped: the card's position stands; what is left is less than a block.
            if (stopping_ && available < static_cast<std::uint32_t>(blockBytes))
                break;
            if (!wrote && !stopping_)
                cardWait();
        }
    }

    // The disk filled up, or the limit was reached.
    bool diskFull() const { return diskFull_ || limit_ <= reserve_; }

private:
    // Nothing new: the levels of the last 8192 frames.
    void showLevels(CutterDisplay& display) const
    {
        const std::int32_t end = std::max<std::int32_t>(static_cast<std::int32_t>(cardAt_ / 2), blockFrames);
        const std::int32_t from = std::min(end, ringFrames_) - blockFrames;
        std::int16_t l = levelOf(take_.left + from, blockFrames);
        std::int16_t r = levelOf(take_.right + from, blockFrames);
        if (!take_.stereo)
            l = take_.channel == 0 ? l : r, r = 0;
        display.recordInformation(l, r, clampFrames((limit_ - reserve_) / 2),
                                  clampFrames(static_cast<std::int64_t>(take_.data.frames())));
    }

    // The block at the read position goes to the data file and the display
    // data; false when it could not be written.
    bool writeBlock()
    {
        if (!take_.blockWritten) {
            take_.blockWritten = true;
            take_.startOffset =
                (static_cast<std::int64_t>(driver_->blocksTransferred.load(std::memory_order_acquire)) - 1) *
                blockFrames;
        }
        if (!writeRingBlock(take_, readAt_))
            return false;
        limit_ -= static_cast<std::int64_t>(blockBytes) * channels_;
        if (take_.generatingDisplay) {
            if (take_.stereo) {
                take_.display.addBlock(0, take_.left + readAt_ / 2, take_.peak);
                take_.display.addBlock(1, take_.right + readAt_ / 2, take_.peak);
            } else {
                take_.display.addBlock(0, (take_.channel == 0 ? take_.left : take_.right) + readAt_ / 2, take_.peak);
            }
        }
        return true;
    }

    // STOP, or a card about to overtake the reading: the card stops.
    void stopWhenAsked()
    {
        if (cutterPoll() && !stopping_) {
            stopping_ = true;
            stopCard(take_);
        }
        const std::uint32_t room = (readAt_ + ring_ - cardAt_) % ring_;
        if (!stopping_ && room != 0 && room < tooSlowBytes) {
            stopCard(take_);
            showError("Too Slow Harddisk !!");
            stopping_ = true;
        }
    }

    Take& take_;
    DriverInfo* driver_;
    const std::uint32_t ring_;
    std::int64_t limit_;
    const std::int64_t reserve_;
    const int channels_;
    const std::int32_t ringFrames_;
    std::uint32_t readAt_ = 0;
    std::uint32_t cardAt_ = 0;
    bool stopping_ = false;
    bool diskFull_ = false;
};

// After the stream: the display data, the disk-full box, and whether the take
// is kept (0) or thrown away (-12).
int finishStandardTake(Take& take, bool diskFull)
{
    toneOff();
    bool displayWhole = take.generatingDisplay && take.display.finish();
    take.generatingDisplay = displayWhole && take.display.measured();
    if (diskFull) {
        stopCard(take);
        showError("Disk is full !!");
    }
    if (take.data.frames() == 0 || saveQuestion()) {
        if (take.data.frames() == 0)
            take.display.restore();
        return 0;
    }
    take.display.restore();
    take.generatingDisplay = false;
    return resultCancelled;
}

int runStandard(Take& take, CutterDisplay& display)
{
    if (int r = beginStandardTake(take); r != 0)
        return r;
    StandardStream stream(take);
    stream.run(display);
    return finishStandardTake(take, stream.diskFull());
}

int runLoop(Take& take, CutterDisplay& display)
{
    startSong();
    startRemote();
    if (!chooseChannel(take))
        return resultCancelled;
    std::memset(take.left, 0, static_cast<std::size_t>(take.ringBytes));
    if (startRecording(take, transferSmall) != 0)
        return resultRefused;
    DriverInfo* driver = VORTAN_GET_INFO();

    const auto ring = static_cast<std::uint32_t>(take.ringBytes);
    const std::int32_t ringFrames = take.ringBytes / 2;
    std::uint32_t cardAt = 0;
    for (;;) {
        cardAt = driver->leftPosition.load(std::memory_order_acquire) % ring;
        const std::int32_t at = static_cast<std::int32_t>(cardAt / 2);
        const std::int32_t from = cardAt < 1024 ? ringFrames - 512 : at - 512;
        std::int16_t l = levelOf(take.left + from, 512);
        std::int16_t r = levelOf(take.right + from, 512);
        if (!take.stereo)
            l = take.channel == 0 ? l : r, r = 0;
        display.recordInformation(l, r, ringFrames, 0);
        fillMidiOutput(songSettings());
        if (cutterPoll())
            break;
        cardWait();
    }
    cardAt = driver->leftPosition.load(std::memory_order_acquire) % ring;
    const std::uint64_t blocks = driver->blocksTransferred.load(std::memory_order_acquire);
    stopCard(take);

    // The kept stretch ends at the card's position; after more than one ring
    // it starts one block past it, on a block boundary.
    std::uint32_t start = 0;
    if (blocks * 512 > static_cast<std::uint64_t>(ringFrames))
        start = static_cast<std::uint32_t>(((cardAt + blockBytes) / blockBytes * blockBytes) % ring);
    if (!saveQuestion())
        return resultCancelled;
    const std::int64_t startLimit = static_cast<std::int64_t>(std::min<std::uint64_t>(take.limit, INT64_MAX / 2));
    std::int64_t limit = startLimit;
    const std::int64_t floor = startLimit / (take.stereo ? 16 : 32);
    const int channels = take.stereo ? 2 : 1;
    std::uint32_t readAt = start;
    bool diskFull = false;
    for (;;) {
        const std::uint32_t left = (cardAt + ring - readAt) % ring;
        if (left < static_cast<std::uint32_t>(blockBytes))
            break;
        if (limit <= floor) {
            diskFull = true;
            break;
        }
        display.recordInformation(0, 0, static_cast<std::int32_t>(left / 2), 0);
        if (!writeRingBlock(take, readAt)) {
            diskFull = true;
            break;
        }
        limit -= static_cast<std::int64_t>(blockBytes) * channels;
        readAt = (readAt + blockBytes) % ring;
    }
    if (diskFull)
        showError("Disk is full !!");
    return 0;
}

// The completion shared by both recorders.
int complete(Take& take, int result)
{
    CutterFile& sample = *take.sample;
    SampleInfo& info = sample.sampleInfo;
    std::int64_t frames = 0;
    if (result == resultCancelled) {
        take.data.restore();
    } else {
        const std::int32_t accepted = take.data.frames();
        frames = take.data.keep();
        if (frames == 0)
            take.data.restore(); // nothing of a new take stays behind
        // Display values of frames the disk did not take do not fit.
        if (frames != accepted)
            take.generatingDisplay = false;
    }
    if (frames > 0) {
        growByTake(sample, frames, playableRate(currentArrangement().globals.mtfreq));
        recordPlacementStart(
            &sample, saturateTime(engineState().globalLocator + (take.wantsStartOffset ? take.startOffset : 0)));
        // The peak of the whole sample: the louder of what it was and the take.
        if (take.generatingDisplay)
            info.logvol = std::max<std::int32_t>(info.logvol, take.peak);
        else
            removeFile(take.display.path().empty() ? displayDataPath(info) : take.display.path());
        // Described, the take needs its journal no more; a cutter file that
        // could not be written leaves the journal, and the take is offered
        // back when the sample is opened next.
        if (!take.cutterPath.empty() && writeCutterFile(sample, take.cutterPath) == 0)
            take.data.finishJournal();
    }
    VORTAN_TESTSEND(take.rateCode);
    // A sample still without data keeps its cutter file: its Cutter and its
    // placement still use it, and the Arranger removes the files of a new
    // recording that stayed empty when its Cutter closes.
    return result;
}

int record(Kind kind, CutterFile& sample, CutterDisplay& display)
{
    if (engineState().engineBusy)
        return kind == Kind::standard ? resultCancelled : resultOk;
    Take take;
    take.kind = kind;
    int result = prepare(take, sample);
    if (result != 0) {
        engineState().engineBusy = false;
        return result;
    }
    result = kind == Kind::standard ? runStandard(take, display) : runLoop(take, display);
    // Whatever ended the take, the card stops and the MIDI song with it.
    stopCard(take);
    result = complete(take, result);
    engineState().keepPlaying = false;
    engineState().engineBusy = false;
    return result;
}

} // namespace

void installChannelQuestion(ChannelQuestion question, void* context)
{
    cutterEngineState().channelQuestion = question;
    cutterEngineState().channelContext = context;
}

int askRecordChannel()
{
    const CutterEngineState& state = cutterEngineState();
    if (state.channelQuestion)
        return state.channelQuestion(state.channelContext);
    switch (userInterface().showBox({"Question", "Record sample from channel ?\n(Yes: left, No: right)",
                                     BoxIcon::question, BoxButtons::yesNoCancel, false})) {
    case BoxAnswer::yes: return 1;
    case BoxAnswer::no: return 2;
    default: return 0;
    }
}

int recordStandard(CutterFile& sample, CutterDisplay& display) { return record(Kind::standard, sample, display); }
int recordLoop(CutterFile& sample, CutterDisplay& display) { return record(Kind::loop, sample, display); }

bool recordingChangedLoopMemory() { return cutterEngineState().loopMemoryStale; }
void clearRecordingChangedLoopMemory() { cutterEngineState().loopMemoryStale = false; }

} // namespace kelvane
