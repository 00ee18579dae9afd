#include "sampleproc/sample_files.h"

#include "platform/file_io.h"
#include "platform/user_interface.h"
#include "sampleproc/display_data.h"
#include "script/binary_file.h"
#include "script/cut_edit.h"
#include "script/message_boxes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kelvane {

namespace {

// A free name ".LEAF.XXXXXX" beside `path`; with `create` the file is made
// and opened (its descriptor returned), otherwise only the name is found.
int uniqueBeside(const std::string& path, const char* infix, std::string& name, bool create)
{
    auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = dir + "." + leaf + infix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = ::mkstemp(buffer.data());
    if (fd < 0)
        return -1;
    name = buffer.data();
    if (!create) {
        ::close(fd);
        ::unlink(name.c_str());
        return 0;
    }
    return fd;
}

} // namespace

SampleDataOutput::SampleDataOutput(const std::string& path) : path_(resolvePath(path)) {}

SampleDataOutput::~SampleDataOutput()
{
    if (!kept_)
        discard();
    if (!backup_.empty())
        ::unlink(backup_.c_str());
}

bool SampleDataOutput::open()
{
    replacing_ = pathExists(path_);
    sampleBlockCacheValid = false;
    if (!replacing_) {
        writing_ = path_;
        file_ = openBinaryWrite(path_);
        if (!file_)
            writing_.clear();
        return file_ != nullptr;
    }
    std::string name;
    int fd = uniqueBeside(path_, ".", name, true);
    if (fd < 0)
        return false;
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0)
        ::fchmod(fd, st.st_mode & 07777);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        ::close(fd);
        ::unlink(name.c_str());
        return false;
    }
    writing_ = name;
    return true;
}

bool SampleDataOutput::write(const void* data, std::size_t bytes)
{
    if (!file_ || failed_)
        return false;
    if (writeBytes(file_, data, bytes) != bytes)
        failed_ = true;
    return !failed_;
}

bool SampleDataOutput::finish()
{
    if (finished_)
        return !failed_;
    finished_ = true;
    if (!file_)
        return false;
    bool ok = !failed_ && std::fflush(file_) == 0 && !std::ferror(file_);
    // A replacement must be on the disk before it takes the old file's place.
    if (ok && replacing_)
        ok = ::fsync(::fileno(file_)) == 0;
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    failed_ = !ok;
    return ok;
}

bool SampleDataOutput::commit()
{
    if (!finish())
        return false;
    if (replacing_) {
        // The old file stays reachable under a second name until we are done.
        std::string backup;
        if (uniqueBeside(path_, ".old.", backup, false) == 0 && ::link(path_.c_str(), backup.c_str()) == 0)
            backup_ = backup;
        if (::rename(writing_.c_str(), path_.c_str()) != 0) {
            if (!backup_.empty())
                ::unlink(backup_.c_str());
            backup_.clear();
            return false;
        }
    }
    sampleBlockCacheValid = false;
    kept_ = true;
    return true;
}

void SampleDataOutput::rollback()
{
    if (!kept_)
        return;
    if (replacing_) {
        if (!backup_.empty() && ::rename(backup_.c_str(), path_.c_str()) == 0)
            backup_.clear();
    } else {
        ::unlink(path_.c_str());
    }
    sampleBlockCacheValid = false;
    kept_ = false;
    writing_.clear();
}

void SampleDataOutput::discard()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!writing_.empty() && !kept_)
        ::unlink(writing_.c_str());
    writing_.clear();
}

struct PendingCutterFile::Impl {
    explicit Impl(const std::string& path) : file(path), path(path) {}
    AtomicFile file;
    std::string path;
    bool prepared = false;
};

PendingCutterFile::PendingCutterFile(const std::string& path) : impl_(new Impl(path)) {}
PendingCutterFile::~PendingCutterFile() { delete impl_; }

bool PendingCutterFile::prepare(CutterFile& cutter)
{
    removeMarkers(cutter);
    bool ok = impl_->file.open();
    if (ok) {
        cutter.sampleInfo.cutterPath = lowerCopy(impl_->path);
        ok = impl_->file.write(cutterFileText(cutter));
    }
    refreshMarkers(cutter);
    if (!ok)
        showError("Cant create cutterfile !");
    impl_->prepared = ok;
    return ok;
}

bool PendingCutterFile::commit()
{
    if (impl_->prepared && impl_->file.commit())
        return true;
    impl_->prepared = false;
    showError("Cant create cutterfile !");
    return false;
}

bool commitSample(SampleDataOutput& data, CutterFile& cutter, const std::string& cutterPath)
{
    PendingCutterFile description(cutterPath);
    if (!description.prepare(cutter)) {
        data.discard();
        return false;
    }
    if (!data.commit()) {
        showError("Error: Disk may be full !");
        return false;
    }
    if (!description.commit()) {
        data.rollback();
        return false;
    }
    // Display data of a sample that was replaced do not fit the new data.
    removeFile(displayDataPath(cutter.sampleInfo));
    return true;
}

int percentOf(std::uint64_t done, std::uint64_t total)
{
    if (total == 0)
        return 100;
    return static_cast<int>(done >= total ? 100 : done * 100 / total);
}

void ProgressText::show(std::uint64_t done, std::uint64_t total)
{
    int percent = percentOf(done, total);
    if (percent == last_)
        return;
    last_ = percent;
    userInterface().showStatus(label_ + " " + std::to_string(percent) + " %");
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
