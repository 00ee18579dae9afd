/*
 * Finds files whose names may differ in case, makes stored paths absolute and replaces files whole
 * through a temporary file. AtomicFile takes the write lock in open() and gets its stream from
 * openReplacement; write() goes through writeBytes, and commit() runs finish() and then renames. A
 * failed write is remembered, so commit() reports it even when the caller ignored it. writeBytes
 * and renameFile count their calls in one shared FileFaultState, by which tests pick the call that
 * fails.
 */
#include "platform/file_io.h"

#include "platform/instance.h"

#include <cerrno>
#include <climits>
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

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

std::string lowerCopy(std::string_view text)
{
    std::string s(text);
    // Bytes outside ASCII pass unchanged, so UTF-8 names that differ in the case of an accented
    // letter stay different.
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

std::string pathWithoutExtension(const std::string& path)
{
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    // A dot before the last slash belongs to a folder: "a.b/c" has no extension and stays whole.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

namespace {

// The names of the folders searched ignoring case, so that a folder is read
// once and not at every open. A listing is used again while the folder's
// change time is the one it had when read, and that time lay clearly before
// the reading (a change in the same tick of the file system's clock would not
// move it).
struct FolderNames {
    // Device and inode show when another folder has taken the same path, even if its change time
    // is the same.
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed = {};
    std::unordered_map<std::string, std::string> byLowerName; // the first entry of each lowered name
};

constexpr std::size_t maxCachedFolders = 256;
constexpr long racyNanoseconds = 50'000'000; // well over one tick of a file system clock

// The listings of the folders read so far, by folder path; reached from any
// thread under the mutex.
struct FolderNameCache {
    std::mutex mutex;
    std::unordered_map<std::string, FolderNames> folders;
};

long long nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec; }

// The entry of `folder` whose lowered name is `lowerLeaf`, or "" (with
// `readable` false when the folder cannot be read).
std::string findIgnoringCase(const std::string& folder, const std::string& lowerLeaf, bool& readable)
{
    readable = false;
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0)
        return {};
    FolderNameCache& cache = instance<FolderNameCache>();
    std::lock_guard lock(cache.mutex);
    auto& folderCache = cache.folders;
    auto it = folderCache.find(folder);
    const bool fresh = it != folderCache.end() && it->second.device == st.st_dev && it->second.inode == st.st_ino &&
        nanoseconds(it->second.changed) == nanoseconds(st.st_mtim);
    if (!fresh) {
        timespec readAt;
        ::clock_gettime(CLOCK_REALTIME, &readAt);
        DIR* d = ::opendir(folder.c_str());
        if (!d)
            return {};
        // From here on an empty result means that there is no such entry, not that the folder
        // could not be read; resolvePath treats the two differently.
        readable = true;
        FolderNames names;
        while (dirent* e = ::readdir(d))
            names.byLowerName.try_emplace(lowerCopy(e->d_name), e->d_name);
        ::closedir(d);
        if (it != folderCache.end())
            folderCache.erase(it);
        // A folder changed 20 ms before readAt is answered from this listing but not remembered,
        // so the next lookup reads it again; one changed a second before is remembered.
        if (nanoseconds(st.st_mtim) >= nanoseconds(readAt) - racyNanoseconds) {
            // Changed just now: this listing may already be out of date.
            auto found = names.byLowerName.find(lowerLeaf);
            return found == names.byLowerName.end() ? std::string() : found->second;
        }
        // The limit is kept by dropping every listing at once; they are read again as they are
        // needed.
        if (folderCache.size() >= maxCachedFolders)
            folderCache.clear();
        names.device = st.st_dev;
        names.inode = st.st_ino;
        // This time was taken before the folder was read, so an entry added during the reading
        // normally gives the folder a later time and the next lookup reads it again.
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
    // For a file that does not exist yet the name stays as written, but the folder takes its real
    // spelling: with only "/data" on disk, "/Data/New.cut" gives "/data/New.cut".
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
    FileFaultState& state = instance<FileFaultState>();
    state.faults = f;
    // The counts start again, so the N of a fault is counted from this call.
    state.writesSinceFaults = 0;
    state.renamesSinceFaults = 0;
}

int interruptCommitAt() { return instance<FileFaultState>().faults.interruptCommitAt; }

bool renameFile(const std::string& from, const std::string& to)
{
    FileFaultState& state = instance<FileFaultState>();
    const FileFaults& faults = state.faults;
    // Counted before the test, so the first rename is number 1; a rename made to fail counts as
    // well.
    ++state.renamesSinceFaults;
    if (faults.failRename || (faults.failRenameAt && state.renamesSinceFaults == faults.failRenameAt)) {
        errno = EIO;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

void syncFolder(const std::string& directory)
{
    // A rename is sure to survive a power loss only when the folder is synced too. A failure here
    // is not reported to the caller.
    int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

namespace {

// An absolute path whose folder exists is given with that folder's own name
// (no "." or ".." steps); the last component stays as written.
std::string tidyFolder(const std::string& path)
{
    // Finds "/./" and "/../" steps. A hidden name such as "/.cache" matches too, and then realpath
    // also replaces links in the folder part.
    if (path.find("/.") == std::string::npos)
        return path;
    auto slash = path.rfind('/');
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real)
        return path;
    std::string out = joinPath(real, path.substr(slash + 1));
    std::free(real);
    return out;
}

} // namespace

std::string absolutePath(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    std::string rest = path;
    // Drops the dot with all slashes after it, so ".//a" gives "a" and "./" gives an empty rest,
    // which stands for the folder itself.
    while (rest.size() >= 2 && rest[0] == '.' && rest[1] == '/')
        rest.erase(0, rest.find_first_not_of('/', 1));
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd)
        return path;
    std::string folder = cwd;
    std::free(cwd);
    if (rest.empty() || rest == ".")
        return folder;
    return tidyFolder(joinPath(folder, rest));
}

std::string pathAgainst(const std::string& folder, const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    std::string rest = path;
    while (rest.size() >= 2 && rest[0] == '.' && rest[1] == '/')
        rest.erase(0, rest.find_first_not_of('/', 1));
    // The folder may be relative itself and is then taken against the current directory.
    const std::string base = absolutePath(folder.empty() ? std::string(".") : folder);
    // With folder "/songs", "../takes/a.tds" gives "/takes/a.tds", provided both folders exist and
    // are not links.
    return rest.empty() ? base : tidyFolder(joinPath(base, rest));
}

void clearFileFaults() { setFileFaults(FileFaults{}); }

bool fileFaultsFromEnvironment(std::string* error)
{
    const char* value = std::getenv("KELVANE_FILE_FAULTS");
    // An unset or empty variable is no error and leaves the present faults as they are.
    if (!value || !*value)
        return true;
    const std::string text = value;
    // Filled aside and applied only when the whole text was understood, so a bad item changes
    // nothing.
    FileFaults parsed;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto comma = text.find(',', at);
        const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? text.size() : comma + 1;
        if (item.empty())
            continue;
        if (item == "create") {
            parsed.failCreate = true;
            continue;
        }
        const auto eq = item.find('=');
        const std::string name = item.substr(0, eq);
        int* count = name == "write" ? &parsed.failWriteAt
            : name == "short"        ? &parsed.shortWriteAt
            : name == "rename"       ? &parsed.failRenameAt
            : name == "interrupt"    ? &parsed.interruptCommitAt
                                     : nullptr;
        char* end = nullptr;
        const long n = eq == std::string::npos ? 0 : std::strtol(item.c_str() + eq + 1, &end, 10);
        // `end` stays null without a "=". `*end` refuses trailing characters, as in "write=3x",
        // and n < 1 refuses "write=", which reads as 0.
        if (!count || !end || *end || n < 1 || n > INT_MAX) {
            if (error)
                *error = "file fault \"" + item + "\" is not write=N, short=N, rename=N, interrupt=N or create";
            return false;
        }
        *count = static_cast<int>(n);
    }
    setFileFaults(parsed);
    return true;
}

std::size_t writeBytes(std::FILE* file, const void* data, std::size_t size)
{
    if (!file)
        return 0;
    FileFaultState& state = instance<FileFaultState>();
    const FileFaults& faults = state.faults;
    // Calls are counted, not bytes, and a call with size 0 counts too.
    ++state.writesSinceFaults;
    if (faults.failWriteAt && state.writesSinceFaults == faults.failWriteAt) {
        errno = ENOSPC;
        return 0;
    }
    if (faults.shortWriteAt && state.writesSinceFaults == faults.shortWriteAt) {
        // Of 5 bytes 2 are written, of 1 byte none; the caller sees a count below `size`, as on a
        // full disk.
        std::size_t half = size / 2;
        std::size_t n = half ? std::fwrite(data, 1, half, file) : 0;
        errno = ENOSPC;
        return n;
    }
    if (size == 0)
        return 0;
    return std::fwrite(data, 1, size, file);
}

// Resolved once, so the lock, the temporary file and the rename all use the same spelling of the
// name.
AtomicFile::AtomicFile(const std::string& path) : target_(resolvePath(path)) {}

AtomicFile::~AtomicFile()
{
    // The stream is still open only when neither finish() nor commit() closed it. temp_ then
    // removes its file in its own destructor, unless it was told to keep it.
    if (file_)
        std::fclose(file_);
}

bool AtomicFile::open()
{
    // Tested before the lock is taken, so this fault leaves neither a lock nor a temporary file.
    if (instance<FileFaultState>().faults.failCreate) {
        errno = EACCES;
        return false;
    }
    lock_ = WriteLock(target_);
    if (!lock_.held())
        return false;
    file_ = openReplacement(target_, temp_);
    return file_ != nullptr;
}

std::FILE* openReplacement(const std::string& target, std::unique_ptr<TempFile>& temp)
{
    // This may finish an interrupted commit and so put another file at `target`; the mode must be
    // read after it.
    cleanStaleFiles(folderOf(target));
    temp = std::make_unique<TempFile>(target);
    if (temp->fd() < 0) {
        temp.reset();
        return nullptr;
    }
    // The new file keeps the mode of the one it replaces, or gets the usual one.
    struct stat st;
    // mkstemp gives access to the owner alone, so the mode is set in both cases. With a umask of
    // 022 a new file gets 0644.
    mode_t mode;
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(temp->fd(), mode);
    // The stream takes over this descriptor and closes it. TempFile keeps a duplicate, which holds
    // the file's lock after the stream is closed.
    int fd = temp->releaseWriter();
    std::FILE* file = ::fdopen(fd, "wb");
    // The descriptor no longer belongs to `temp`, so it is closed here; the reset then removes the
    // file.
    if (!file) {
        ::close(fd);
        temp.reset();
    }
    return file;
}

bool closeReplacement(std::FILE* file, bool failed)
{
    // fwrite may only have filled the stream's buffer, so a full disk can show first at this
    // flush. The flush must also come before fsync, which sees only what has left the buffer.
    bool ok = !failed && std::fflush(file) == 0 && !std::ferror(file);
    // The new file must be on the disk before it takes its place.
    if (ok)
        ok = ::fsync(::fileno(file)) == 0;
    // fclose stands first so that it runs even when `ok` is already false.
    return (std::fclose(file) == 0) && ok;
}

bool AtomicFile::write(const void* data, std::size_t size)
{
    if (!file_ || failed_)
        return false;
    // One short write spoils the file for good: later writes are refused and finish() returns
    // false, so a file with a gap is never renamed into place.
    if (writeBytes(file_, data, size) != size)
        failed_ = true;
    return !failed_;
}

bool AtomicFile::finish()
{
    if (!file_ || !temp_)
        return false;
    const bool ok = closeReplacement(file_, failed_);
    // Without a stream, later calls of write(), finish() and commit() fail. temp_ stays, and with
    // it the name and the lock of the finished file.
    file_ = nullptr;
    failed_ = !ok;
    return ok;
}

const std::string& AtomicFile::tempPath() const
{
    // The result is a reference, so the empty string must outlive the call.
    static const std::string none;
    return temp_ ? temp_->path() : none;
}

void AtomicFile::committedElsewhere()
{
    // Once renamed, the file is no longer under its temporary name, and the destructor must not
    // unlink whatever bears that name.
    if (temp_)
        temp_->keep();
}

bool AtomicFile::commit()
{
    if (!file_ || !temp_)
        return false;
    bool ok = finish();
    // The temporary file stays locked (and so safe from cleaners) until renamed.
    if (ok)
        ok = renameFile(temp_->path(), target_);
    if (ok) {
        temp_->keep();
        syncFolder(folderOf(target_));
    }
    // After a failure this removes the temporary file; after a success it only drops the lock on
    // the new one. The write lock of the target stays until this object goes.
    temp_.reset();
    return ok;
}

bool writeFileAtomically(const std::string& path, std::string_view bytes)
{
    AtomicFile f(path);
    // Each step runs only when the one before it worked. After a failure the destructor clears up
    // and the old content stays; empty `bytes` give an empty file.
    return f.open() && f.write(bytes) && f.commit();
}

} // namespace kelvane
