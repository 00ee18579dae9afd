#include "platform/file_lock.h"

#include "platform/commit_journal.h"
#include "platform/file_io.h"
#include "platform/instance.h"
#include "platform/user_interface.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvane {
namespace {

struct HeldLock {
    int fd = -1;
    int count = 0;
};

// The locks this program holds, by lock file path, with how many of its
// writers hold each; any thread may take or release one under the mutex.
struct HeldLocks {
    std::mutex mutex;
    std::map<std::string, HeldLock> byPath;
};

// The same file under the name and behind the descriptor: the name was not
// removed (and maybe made again) while we waited for the lock.
bool stillNamed(int fd, const std::string& path)
{
    struct stat a, b;
    return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens and locks `path` (creating it); -1 when it is locked by someone else
// (or cannot be made) after `waitFor` milliseconds.
int lockFile(const std::string& path, int waitFor)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitFor);
    for (;;) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (stillNamed(fd, path))
                return fd;
            ::close(fd); // its last holder removed it: take the new one
            continue;
        }
        ::close(fd);
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= until)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string leafOf(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isTempSuffix(std::string_view s)
{
    if (s.size() != 6)
        return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// The extensions of the files the program writes through a temporary file.
bool isOwnExtension(const std::string& leaf)
{
    auto dot = leaf.rfind('.');
    if (dot == std::string::npos)
        return false;
    static const char* const own[] = {"tds",  "tdm", "cut", "arg",  "key",    "mkm",   "kvx", "tab",   "wav",
                                      "flac", "dss", "dsm", "take", "commit", "saved", "mid", "append"};
    const std::string ext = lowerCopy(leaf.substr(dot + 1));
    for (const char* e : own)
        if (ext == e)
            return true;
    return false;
}

enum class OwnName { none, temporary, lock, journal, takeSaved };

// What a directory entry is to the program: ".NAME.XXXXXX" or
// ".NAME.old.XXXXXX" (temporary files), ".NAME.lock", ".NAME.commit".
OwnName ownNameOf(const std::string& entry)
{
    if (entry.size() < 3 || entry[0] != '.')
        return OwnName::none;
    auto dot = entry.rfind('.');
    if (dot == 0)
        return OwnName::none;
    const std::string last = entry.substr(dot + 1);
    const std::string inner = entry.substr(1, dot - 1);
    if (last == "lock")
        return isOwnExtension(inner) ? OwnName::lock : OwnName::none;
    if (last == "commit")
        return isOwnExtension(inner) ? OwnName::journal : OwnName::none;
    // A key export's journal, settled when its key set is next loaded.
    if (last == "append")
        return OwnName::none;
    // The saved bytes of a take whose journal was never put in place.
    if (last == "saved" && inner.size() > 5 && inner.compare(inner.size() - 5, 5, ".take") == 0)
        return OwnName::takeSaved;
    if (!isTempSuffix(last))
        return OwnName::none;
    std::string leaf = inner;
    if (leaf.size() > 4 && leaf.compare(leaf.size() - 4, 4, ".old") == 0)
        leaf.resize(leaf.size() - 4);
    return isOwnExtension(leaf) ? OwnName::temporary : OwnName::none;
}

// Removes `path` when nobody holds a lock on it.
void removeIfUnheld(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(fd, path))
        ::unlink(path.c_str());
    ::close(fd);
}

} // namespace

std::string folderOf(const std::string& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string lockPathOf(const std::string& path)
{
    const std::string resolved = resolvePath(path);
    return joinPath(folderOf(resolved), "." + lowerCopy(leafOf(resolved)) + ".lock");
}

int WriteLock::waitMilliseconds() { return instance<WriteLockWait>().milliseconds; }
void WriteLock::setWaitMilliseconds(int ms) { instance<WriteLockWait>().milliseconds = ms; }

bool WriteLock::heldHere(const std::string& path)
{
    HeldLocks& held = instance<HeldLocks>();
    std::lock_guard<std::mutex> guard(held.mutex);
    return held.byPath.count(lockPathOf(absolutePath(path))) != 0;
}

WriteLock::WriteLock(const std::string& path, bool quiet, int waitFor)
{
    // A file that has no name yet has nothing to share.
    if (path.empty()) {
        key_ = "-";
        return;
    }
    const std::string key = lockPathOf(absolutePath(path));
    HeldLocks& held = instance<HeldLocks>();
    {
        std::lock_guard<std::mutex> guard(held.mutex);
        auto it = held.byPath.find(key);
        if (it != held.byPath.end()) {
            ++it->second.count;
            key_ = key;
            return;
        }
    }
    int fd = lockFile(key, waitFor < 0 ? waitMilliseconds() : waitFor);
    if (fd < 0) {
        if (!quiet)
            userInterface().showBox(
                {"ERROR", resolvePath(path) + " is being written by another program !\nPlease try again later.",
                 BoxIcon::hand, BoxButtons::ok, false});
        return;
    }
    std::lock_guard<std::mutex> guard(held.mutex);
    held.byPath[key] = {fd, 1};
    key_ = key;
}

WriteLock::~WriteLock() { release(); }

WriteLock::WriteLock(WriteLock&& other) noexcept : key_(std::move(other.key_)) { other.key_.clear(); }

WriteLock& WriteLock::operator=(WriteLock&& other) noexcept
{
    if (this != &other) {
        release();
        key_ = std::move(other.key_);
        other.key_.clear();
    }
    return *this;
}

void WriteLock::release()
{
    if (key_ == "-")
        key_.clear();
    if (key_.empty())
        return;
    HeldLocks& held = instance<HeldLocks>();
    std::lock_guard<std::mutex> guard(held.mutex);
    auto it = held.byPath.find(key_);
    if (it != held.byPath.end() && --it->second.count == 0) {
        // Removed while still held, so that a waiter that opened it sees the name gone.
        ::unlink(key_.c_str());
        ::close(it->second.fd);
        held.byPath.erase(it);
    }
    key_.clear();
}

TempFile::TempFile(const std::string& target, const char* infix)
{
    const std::string folder = folderOf(target);
    const std::string pattern = joinPath(folder, "." + leafOf(target) + infix + ".XXXXXX");
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = ::mkstemp(name.data());
        if (fd < 0)
            return;
        // Locked at once; a cleaner that got to it first has removed the name.
        if (::flock(fd, LOCK_EX) == 0 && stillNamed(fd, name.data())) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            fd_ = fd;
            lockFd_ = ::dup(fd);
            ::fcntl(lockFd_, F_SETFD, FD_CLOEXEC);
            path_ = name.data();
            return;
        }
        ::close(fd);
    }
}

TempFile::~TempFile()
{
    if (!kept_ && !path_.empty())
        ::unlink(path_.c_str());
    closeWriter();
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

void TempFile::closeWriter()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int TempFile::releaseWriter()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void cleanStaleFiles(const std::string& directory)
{
    const std::string folder = directory.empty() ? std::string(".") : directory;
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return;
    std::vector<std::pair<std::string, OwnName>> found;
    while (dirent* e = ::readdir(d)) {
        OwnName kind = ownNameOf(e->d_name);
        if (kind != OwnName::none)
            found.emplace_back(e->d_name, kind);
    }
    ::closedir(d);
    // Interrupted commits first: their temporary files are part of them.
    for (const auto& [name, kind] : found)
        if (kind == OwnName::journal)
            finishInterruptedCommit(joinPath(folder, name));
    for (const auto& [name, kind] : found) {
        if (kind == OwnName::journal)
            continue;
        const std::string path = joinPath(folder, name);
        // Saved bytes belong to the take journal beside them while it is there.
        if (kind == OwnName::takeSaved && ::access(path.substr(0, path.size() - 6).c_str(), F_OK) == 0)
            continue;
        removeIfUnheld(path);
    }
}

} // namespace kelvane
