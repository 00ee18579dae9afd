/*
 * Turns the mount table into lettered drives and tells which drive holds a path and how many bytes
 * are free there. The table is read again at each call and a drive's number is its place in the
 * sorted list, so a number may mean another drive once a mount comes or goes. Paths are made
 * absolute first, because they are compared with mount points as text.
 */
#include "platform/drives.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace kelvane {
namespace {

// File systems that hold no user files.
bool isPseudoFileSystem(const std::string& type)
{
    static const std::set<std::string> pseudo = {
        "proc",   "sysfs",   "devtmpfs",    "devpts",     "cgroup",  "cgroup2",  "securityfs",
        "pstore", "debugfs", "tracefs",     "configfs",   "fusectl", "mqueue",   "hugetlbfs",
        "bpf",    "autofs",  "binfmt_misc", "rpc_pipefs", "nsfs",    "efivarfs", "selinuxfs"};
    return pseudo.count(type) != 0;
}

// Mount entries escape blanks as octal ("\040").
std::string unescapeMount(const char* s)
{
    std::string out;
    for (std::size_t i = 0; s[i]; ++i) {
        // The tests run left to right and stop at the terminator, so a backslash near the end is
        // copied as it stands. For "\040" the sum is 0 * 64 + 4 * 8 + 0 = 32, a space.
        if (s[i] == '\\' && s[i + 1] >= '0' && s[i + 1] <= '7' && s[i + 2] && s[i + 3]) {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string absolute(const std::string& path)
{
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf))
        return buf;
    // A path that does not exist yet: use its directory.
    auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && ::realpath(path.substr(0, slash).c_str(), buf))
        return buf;
    if (!path.empty() && path[0] == '/')
        return path;
    // A relative path whose folder is missing too counts as the current directory.
    if (::getcwd(buf, sizeof buf))
        return buf;
    return "/";
}

} // namespace

std::vector<Drive> listDrives()
{
    std::vector<std::string> mounts;
    if (std::FILE* f = std::fopen("/proc/self/mounts", "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, f)) {
            char dev[1024], dir[2048], type[256], opts[1024];
            if (std::sscanf(line, "%1023s %2047s %255s %1023s", dev, dir, type, opts) != 4)
                continue;
            std::string mp = unescapeMount(dir);
            if (isPseudoFileSystem(type))
                continue;
            // With commas at both ends "ro" is found only as a whole option:
            // "rw,errors=remount-ro" is not taken for read-only.
            std::string o = std::string(",") + opts + ",";
            if (o.find(",ro,") != std::string::npos)
                continue;
            if (::access(mp.c_str(), W_OK) != 0)
                continue;
            // A place mounted over several times has several entries but is one drive.
            if (std::find(mounts.begin(), mounts.end(), mp) == mounts.end())
                mounts.push_back(mp);
        }
        std::fclose(f);
    }
    std::sort(mounts.begin(), mounts.end());
    std::vector<Drive> drives;
    // 24 drives use up the letters C to Z (numbers 3 to 26); later mount points are left out.
    for (std::size_t i = 0; i < mounts.size() && i < 24; ++i)
        drives.push_back({static_cast<int>(3 + i), static_cast<char>('C' + i), mounts[i]});
    return drives;
}

int driveNumberOfPath(const std::string& path)
{
    std::string abs = absolute(path.empty() ? "." : path);
    int best = 0;
    std::size_t bestLen = 0;
    for (const Drive& d : listDrives()) {
        const std::string& mp = d.mountPoint;
        // The slash test keeps "/home" from holding "/homework/a". "/" needs its own case, since
        // the character after it is no slash.
        bool holds = mp == "/" || abs == mp ||
            (abs.size() > mp.size() && abs.compare(0, mp.size(), mp) == 0 && abs[mp.size()] == '/');
        // Mounts nest, so the longest mount point that holds the path wins: "/home" over "/" for
        // "/home/a".
        if (holds && mp.size() >= bestLen) {
            best = d.number;
            bestLen = mp.size();
        }
    }
    return best;
}

std::uint64_t freeBytesAt(const std::string& path)
{
    struct statvfs st;
    std::string p = absolute(path.empty() ? "." : path);
    if (::statvfs(p.c_str(), &st) != 0)
        return 0;
    // Both factors are widened before they are multiplied, so the product is formed in 64 bits.
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

std::uint64_t freeBytesOnDrive(int drive)
{
    if (drive == 0)
        return freeBytesAt(".");
    for (const Drive& d : listDrives())
        if (d.number == drive)
            return freeBytesAt(d.mountPoint);
    return 0;
}

} // namespace kelvane
