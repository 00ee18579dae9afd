/*
 * Collects new sample data in a temporary file and gives it the real name only at the end, either
 * alone through commit() or as a pair with its cutter file through commitSample(). A writer calls
 * open(), then write() as often as needed, then one of the two commits, and the destructor
 * discards whatever was not marked kept. The first failed write sets failed_, after which further
 * writes are refused and finish() reports the loss. Small helpers for progress, the wait cursor
 * and file queries follow.
 */
#include "sampleproc/sample_files.h"

#include "platform/commit_journal.h"
#include "platform/file_io.h"
#include "platform/user_interface.h"
#include "sampleproc/display_data.h"
#include "script/binary_file.h"
#include "script/cut_edit.h"
#include "script/message_boxes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kelvane {

SampleDataOutput::SampleDataOutput(const std::string& path) : path_(resolvePath(path)) {}

SampleDataOutput::~SampleDataOutput()
{
    if (!kept_)
        discard();
}

bool SampleDataOutput::open()
{
    replacing_ = pathExists(path_);
    sampleBlockCacheValid() = false;
    lock_ = WriteLock(path_);
    if (!lock_.held())
        return false;
    file_ = openReplacement(path_, temp_);
    if (!file_)
        return false;
    writing_ = temp_->path();
    return true;
}

bool SampleDataOutput::write(const void* data, std::size_t bytes)
{
    if (!file_ || failed_)
        return false;
    if (writeBytes(file_, data, bytes) != bytes)
        failed_ = true;
    written_ += bytes;
    // The disk starts on what is written while more comes, so that the
    // flush at the end has little left to wait for.
    constexpr std::uint64_t writeBehindBytes = 8u << 20;
    // With writes of 1 MiB the eighth reaches the limit and the range from 0 to 8 MiB is handed
    // over. The fflush comes first because the kernel cannot see bytes still in the stdio buffer.
    if (!failed_ && written_ - handedOver_ >= writeBehindBytes && std::fflush(file_) == 0) {
        ::sync_file_range(::fileno(file_), static_cast<off_t>(handedOver_), static_cast<off_t>(written_ - handedOver_),
                          SYNC_FILE_RANGE_WRITE);
        handedOver_ = written_;
    }
    return !failed_;
}

bool SampleDataOutput::finish()
{
    // A repeated call returns the first result, so a commit may follow a caller's own finish(), as
    // in shrinkSample().
    if (finished_)
        return !failed_;
    finished_ = true;
    if (!file_)
        return false;
    const bool ok = closeReplacement(file_, failed_);
    file_ = nullptr;
    failed_ = !ok;
    return ok;
}

bool SampleDataOutput::commit()
{
    // After a discard() finish() can still repeat an earlier success; the missing temp_ then stops
    // the rename.
    if (!finish() || !temp_)
        return false;
    if (!renameFile(writing_, path_))
        return false;
    syncFolder(folderOf(path_));
    committedElsewhere();
    return true;
}

void SampleDataOutput::committedElsewhere()
{
    if (temp_)
        temp_->keep();
    // Cleared again after open(), since blocks of the old data may have been cached while the new
    // file was being written.
    sampleBlockCacheValid() = false;
    kept_ = true;
}

void SampleDataOutput::discard()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!kept_)
        temp_.reset();
    writing_.clear();
}

bool commitSample(SampleDataOutput& data, CutterFile& cutter, const std::string& cutterPath)
{
    // The description's lock is held from its temporary file to the last rename.
    AtomicFile description(cutterPath);
    removeMarkers(cutter);
    bool ok = description.open();
    if (ok) {
        // Set before the text is made and left changed if a later step fails; commitShrink()
        // passes a clone, so its own sample keeps the old path.
        cutter.sampleInfo.cutterPath = lowerCopy(absolutePath(cutterPath));
        ok = description.write(cutterFileText(cutter)) && description.finish();
    }
    // Runs before the result is checked, so the caller gets its markers back on failure too.
    refreshMarkers(cutter);
    if (!ok) {
        showError("Cant create cutterfile !");
        data.discard();
        return false;
    }
    if (!data.finish()) {
        showError("Error: Disk may be full !");
        data.discard();
        return false;
    }
    if (!commitPair({data.writtenPath(), data.path(), description.tempPath(), resolvePath(cutterPath)})) {
        showError("Cant create cutterfile !");
        if (interruptCommitAt() == 0)
            data.discard();
        else
            data.committedElsewhere(), description.committedElsewhere(); // left as a kill leaves them
        return false;
    }
    data.committedElsewhere();
    description.committedElsewhere();
    // Display data of a sample that was replaced do not fit the new data.
    removeFile(displayDataPath(cutter.sampleInfo));
    return true;
}

int percentOf(std::uint64_t done, std::uint64_t total)
{
    if (total == 0)
        return 100;
    // Rounds down: 999 of 1000 gives 99, and 100 appears only when done reaches total.
    return static_cast<int>(done >= total ? 100 : done * 100 / total);
}

void ProgressText::show(std::uint64_t done, std::uint64_t total)
{
    int percent = percentOf(done, total);
    // last_ starts at -1, so 0 percent is shown as well.
    if (percent == last_)
        return;
    last_ = percent;
    userInterface().showProgress(label_, percent);
}

WaitCursor::WaitCursor() { userInterface().setWaitCursor(true); }
WaitCursor::~WaitCursor() { userInterface().setWaitCursor(false); }

bool truncateFile(const std::string& path, std::uint64_t bytes)
{
    return ::truncate(resolvePath(path).c_str(), static_cast<off_t>(bytes)) == 0;
}

void removeFile(const std::string& path)
{
    if (pathExists(path))
        ::unlink(resolvePath(path).c_str());
}

bool pathExists(const std::string& path)
{
    struct stat st;
    // Any failure of stat counts as absent, including a folder that may not be searched.
    return ::stat(resolvePath(path).c_str(), &st) == 0;
}

std::int64_t fileSize(const std::string& path)
{
    struct stat st;
    if (::stat(resolvePath(path).c_str(), &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

} // namespace kelvane
