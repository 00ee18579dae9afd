#include "cutterengine/take_writer.h"

#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "script/binary_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kelvane {
namespace {

constexpr std::int32_t blockFrames = 8192;
constexpr std::int32_t runBytes = blockFrames * 2;
// More than this after the sample's last frame is not padding: such a file
// belongs to something else as well, and a take is not written into it.
constexpr std::int64_t mostTrailingBytes = 1 << 20;

} // namespace

TakeWriter::~TakeWriter()
{
    if (file_)
        std::fclose(file_);
}

TakeWriter::OpenResult TakeWriter::open(const SampleInfo& info)
{
    path_ = resolvePath(info.path);
    stereo_ = info.stereo != 0;
    // The folder is written: what killed writers left there goes.
    cleanStaleFiles(folderOf(path_));
    const std::int32_t frames = std::max(0, frameCount(info));
    oldFrames_ = frames;
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) {
        if (frames > 0)
            return OpenResult::damaged; // the sample's data is missing
        // Made only once the take's journal is there (or the first block
        // comes), so that a kill never leaves a data file that nothing
        // describes. The folder is proved writable with a temporary file of
        // the program's own naming, which the next write removes should a
        // kill leave it.
        if (TempFile probe(path_); probe.fd() < 0)
            return OpenResult::cannotOpen;
        created_ = true;
        return OpenResult::ok;
    }
    // Opening for appending creates nothing here, but proves the file may be written.
    if (std::FILE* probe = openBinaryAppend(path_))
        std::fclose(probe);
    else
        return OpenResult::cannotOpen;
    file_ = openFile(path_, "r+b");
    if (!file_)
        return OpenResult::cannotOpen;
    originalSize_ = static_cast<std::int64_t>(st.st_size);

    std::int64_t needed;
    const std::int32_t rest = frames % blockFrames;
    if (!stereo_) {
        keepFrom_ = 2LL * frames;
        needed = keepFrom_;
    } else {
        keepFrom_ = static_cast<std::int64_t>(frames / blockFrames) * 2 * runBytes;
        needed = keepFrom_ + (rest ? runBytes + 2LL * rest : 0);
    }
    if (originalSize_ < needed || originalSize_ - keepFrom_ > mostTrailingBytes)
        return OpenResult::damaged;

    saved_.resize(static_cast<std::size_t>(originalSize_ - keepFrom_));
    if (seekFile(file_, keepFrom_) != 0 ||
        (!saved_.empty() && std::fread(saved_.data(), 1, saved_.size(), file_) != saved_.size()))
        return OpenResult::cannotOpen;
    committed_ = keepFrom_;
    if (stereo_) {
        pending_.assign(2 * blockFrames, 0);
        if (rest) {
            std::memcpy(pending_.data(), saved_.data(), 2 * static_cast<std::size_t>(rest));
            std::memcpy(pending_.data() + blockFrames, saved_.data() + runBytes, 2 * static_cast<std::size_t>(rest));
        }
        pendingFrames_ = pendingOld_ = rest;
    }
    return OpenResult::ok;
}

bool TakeWriter::createFile()
{
    if (!file_ && created_)
        file_ = openBinaryWrite(path_);
    return file_ != nullptr;
}

bool TakeWriter::startJournal(const std::string& cutterPath, const std::string& name, std::int32_t rate)
{
    if (path_.empty() || (!file_ && !created_))
        return false;
    TakeStart start;
    start.cutterPath = cutterPath;
    start.dataPath = path_;
    start.name = name;
    start.stereo = stereo_;
    start.rate = rate;
    start.frames = oldFrames_;
    start.keepFrom = keepFrom_;
    start.originalSize = originalSize_;
    start.created = created_;
    start.saved = saved_;
    if (!journal_.start(start))
        return false;
    if (created_)
        return createFile();
    // From here on the file past keepFrom_ holds only the take, so that what
    // reached the disk can be told from what was there.
    std::fflush(file_);
    if (::ftruncate(::fileno(file_), static_cast<off_t>(keepFrom_)) != 0) {
        journal_.finish();
        return false;
    }
    // Should this fail, a kill gives the take back: the sample stays whole.
    ::fdatasync(::fileno(file_));
    return journal_.recording();
}

void TakeWriter::checkpoint()
{
    if (!file_ || !journal_.active())
        return;
    std::fflush(file_);
    ::fdatasync(::fileno(file_));
    journal_.update(frames_);
}

bool TakeWriter::writeAt(std::int64_t offset, const void* data, std::size_t bytes)
{
    return seekFile(file_, offset) == 0 && writeBytes(file_, data, bytes) == bytes && std::fflush(file_) == 0;
}

bool TakeWriter::writeBlock(const std::int16_t* left, const std::int16_t* right)
{
    if (!createFile() || failed_)
        return false;
    bool ok;
    if (!stereo_) {
        ok = writeAt(committed_, left, runBytes);
        if (ok)
            committed_ += runBytes;
    } else if (pendingFrames_ == 0) {
        ok = writeAt(committed_, left, runBytes) && writeAt(committed_ + runBytes, right, runBytes);
        if (ok)
            committed_ += 2 * runBytes;
    } else {
        // Complete the pair that holds the last frames, carry the rest over.
        const std::int32_t room = blockFrames - pendingFrames_;
        std::int16_t* l = pending_.data();
        std::int16_t* r = pending_.data() + blockFrames;
        std::memcpy(l + pendingFrames_, left, 2 * static_cast<std::size_t>(room));
        std::memcpy(r + pendingFrames_, right, 2 * static_cast<std::size_t>(room));
        ok = writeAt(committed_, pending_.data(), 2 * runBytes);
        if (ok) {
            committed_ += 2 * runBytes;
            std::memcpy(l, left + room, 2 * static_cast<std::size_t>(pendingFrames_));
            std::memcpy(r, right + room, 2 * static_cast<std::size_t>(pendingFrames_));
            pendingOld_ = 0;
        }
    }
    if (!ok) {
        failed_ = true;
        cutBack();
        return false;
    }
    frames_ += blockFrames;
    return true;
}

void TakeWriter::cutBack()
{
    std::fflush(file_);
    if (committed_ == keepFrom_) {
        // Nothing of the take is whole: the old end of the file comes back.
        ::ftruncate(::fileno(file_), static_cast<off_t>(keepFrom_));
        if (!saved_.empty())
            writeAt(keepFrom_, saved_.data(), saved_.size());
        frames_ = 0;
        pendingFrames_ = pendingOld_;
        return;
    }
    ::ftruncate(::fileno(file_), static_cast<off_t>(committed_));
}

std::int32_t TakeWriter::keep()
{
    // Without a frame of the take the file stays open for restore().
    if (!file_ || frames_ == 0)
        return 0;
    {
        if (stereo_ && pendingFrames_ > 0) {
            // From here on the file's last run pair is padding past the take.
            journal_.keeping(frames_);
            std::fill(pending_.begin() + pendingFrames_, pending_.begin() + blockFrames, 0);
            std::fill(pending_.begin() + blockFrames + pendingFrames_, pending_.end(), 0);
            if (writeAt(committed_, pending_.data(), 2 * runBytes)) {
                committed_ += 2 * runBytes;
            } else {
                frames_ -= pendingFrames_;
                failed_ = true;
            }
        }
        // What lay after the old frames (padding) is not part of the take.
        std::fflush(file_);
        ::ftruncate(::fileno(file_), static_cast<off_t>(committed_));
    }
    std::fclose(file_);
    file_ = nullptr;
    return frames_;
}

void TakeWriter::restore()
{
    if (!file_) {
        if (created_)
            ::unlink(path_.c_str());
        journal_.finish();
        return;
    }
    journal_.giveBack();
    if (created_) {
        std::fclose(file_);
        file_ = nullptr;
        ::unlink(path_.c_str());
        journal_.finish();
        return;
    }
    std::fflush(file_);
    ::ftruncate(::fileno(file_), static_cast<off_t>(keepFrom_));
    if (!saved_.empty())
        writeAt(keepFrom_, saved_.data(), saved_.size());
    std::fflush(file_);
    ::fdatasync(::fileno(file_));
    std::fclose(file_);
    file_ = nullptr;
    frames_ = 0;
    journal_.finish();
}

} // namespace kelvane
