#include "platform/file_io.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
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
    DIR* d = ::opendir(resolvedDir.c_str());
    if (!d)
        return path;
    std::string wanted = lowerCopy(leaf);
    std::string found;
    while (dirent* e = ::readdir(d)) {
        if (lowerCopy(e->d_name) == wanted) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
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
