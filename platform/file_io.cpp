#include "platform/file_io.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace kelvane {
namespace {

FileFaults faults;
int writesSinceFaults = 0;

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

std::string lowerCopy(std::string_view text)
{
    std::string s(text);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string joinPath(std::string_view directory, std::string_view name)
{
    std::string s(directory);
    if (!s.empty() && s.back() != '/')
        s += '/';
    s += name;
    return s;
}

namespace {

// The names of the folders searched ignoring case, so that a folder is read
// once and not at every open. A listing is used again while the folder's
// change time is the one it had when read, and that time lay clearly before
// the reading (a change in the same tick of the file system's clock would not
// move it).
struct FolderNames {
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed = {};
    std::unordered_map<std::string, std::string> byLowerName; // the first entry of each lowered name
};

constexpr std::size_t maxCachedFolders = 256;
constexpr long racyNanoseconds = 50'000'000; // well over one tick of a file system clock

std::mutex folderMutex;
std::unordered_map<std::string, FolderNames> folderCache;

long long nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec; }

// The entry of `folder` whose lowered name is `lowerLeaf`, or "" (with
// `readable` false when the folder cannot be read).
std::string findIgnoringCase(const std::string& folder, const std::string& lowerLeaf, bool& readable)
{
    readable = false;
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0)
        return {};
    std::lock_guard lock(folderMutex);
    auto it = folderCache.find(folder);
    const bool fresh = it != folderCache.end() && it->second.device == st.st_dev && it->second.inode == st.st_ino &&
                       nanoseconds(it->second.changed) == nanoseconds(st.st_mtim);
    if (!fresh) {
        timespec readAt;
        ::clock_gettime(CLOCK_REALTIME, &readAt);
        DIR* d = ::opendir(folder.c_str());
        if (!d)
            return {};
        readable = true;
        FolderNames names;
        while (dirent* e = ::readdir(d))
            names.byLowerName.try_emplace(lowerCopy(e->d_name), e->d_name);
        ::closedir(d);
        if (it != folderCache.end())
            folderCache.erase(it);
        if (nanoseconds(st.st_mtim) >= nanoseconds(readAt) - racyNanoseconds) {
            // Changed just now: this listing may already be out of date.
            auto found = names.byLowerName.find(lowerLeaf);
            return found == names.byLowerName.end() ? std::string() : found->second;
        }
        if (folderCache.size() >= maxCachedFolders)
            folderCache.clear();
        names.device = st.st_dev;
        names.inode = st.st_ino;
        names.changed = st.st_mtim;
        it = folderCache.emplace(folder, std::move(names)).first;
    }
    readable = true;
    auto found = it->second.byLowerName.find(lowerLeaf);
    return found == it->second.byLowerName.end() ? std::string() : found->second;
}

} // namespace

std::string resolvePath(const std::string& path)
{
    if (path.empty() || exists(path))
        return path;
    auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (leaf.empty())
        return path;
    // The directory itself may differ in case too.
    std::string resolvedDir = (slash == std::string::npos || slash == 0) ? dir : resolvePath(dir);
    bool readable = false;
    std::string found = findIgnoringCase(resolvedDir, lowerCopy(leaf), readable);
    if (!readable)
        return path;
    if (found.empty())
        return slash == std::string::npos ? path : joinPath(resolvedDir, leaf);
    return slash == std::string::npos ? found : joinPath(resolvedDir, found);
}

std::FILE* openFile(const std::string& path, const char* mode)
{
    if (path.empty())
        return nullptr;
    return std::fopen(resolvePath(path).c_str(), mode);
}

void setFileFaults(const FileFaults& f)
{
    faults = f;
    writesSinceFaults = 0;
}

void clearFileFaults() { setFileFaults(FileFaults{}); }

std::size_t writeBytes(std::FILE* file, const void* data, std::size_t size)
{
    if (!file)
        return 0;
    ++writesSinceFaults;
    if (faults.failWriteAt && writesSinceFaults == faults.failWriteAt) {
        errno = ENOSPC;
        return 0;
    }
    if (faults.shortWriteAt && writesSinceFaults == faults.shortWriteAt) {
        std::size_t half = size / 2;
        std::size_t n = half ? std::fwrite(data, 1, half, file) : 0;
        errno = ENOSPC;
        return n;
    }
    if (size == 0)
        return 0;
    return std::fwrite(data, 1, size, file);
}

AtomicFile::AtomicFile(const std::string& path) : target_(resolvePath(path)) {}

AtomicFile::~AtomicFile()
{
    if (file_)
        std::fclose(file_);
    if (!temp_.empty())
        ::unlink(temp_.c_str());
}

bool AtomicFile::open()
{
    if (faults.failCreate) {
        errno = EACCES;
        return false;
    }
    auto slash = target_.rfind('/');
    std::string dir = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
    std::string leaf = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    std::string pattern = (slash == std::string::npos ? std::string() : dir) + "." + leaf + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        return false;
    // The new file keeps the mode of the one it replaces, or gets the usual one.
    struct stat st;
    mode_t mode;
    if (::stat(target_.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        ::close(fd);
        ::unlink(name.data());
        return false;
    }
    temp_ = name.data();
    return true;
}

bool AtomicFile::write(const void* data, std::size_t size)
{
    if (!file_ || failed_)
        return false;
    if (writeBytes(file_, data, size) != size)
        failed_ = true;
    return !failed_;
}

bool AtomicFile::commit()
{
    if (!file_)
        return false;
    bool ok = !failed_ && std::fflush(file_) == 0 && !std::ferror(file_);
    if (ok)
        ok = ::fsync(::fileno(file_)) == 0;
    ok = (std::fclose(file_) == 0) && ok;
    file_ = nullptr;
    if (ok && faults.failRename) {
        errno = EIO;
        ok = false;
    }
    if (ok)
        ok = ::rename(temp_.c_str(), target_.c_str()) == 0;
    if (ok)
        temp_.clear();
    return ok;
}

bool writeFileAtomically(const std::string& path, std::string_view bytes)
{
    AtomicFile f(path);
    return f.open() && f.write(bytes) && f.commit();
}

} // namespace kelvane
