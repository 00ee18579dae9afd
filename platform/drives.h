#pragma once
// Drives as the program counts them: the mounted file systems the user can
// write to, lettered from C: in the order of their mount points (so "/" is
// C:). A path's drive is the mount that holds it; drive 0 is the mount of
// the current directory.

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane {

struct Drive {
    int number = 0; // 3 = C, 4 = D, ...
    char letter = 'C';
    std::string mountPoint;
};

std::vector<Drive> listDrives();

// The drive number (3 = C, ...) of the mount that holds `path`; 0 when no
// listed drive holds it.
int driveNumberOfPath(const std::string& path);

// Free bytes for an unprivileged user on the file system holding `path`
// (statvfs), 0 when it cannot be queried. 64 bits: disks are larger than 2 GiB.
std::uint64_t freeBytesAt(const std::string& path);

// Free bytes on a drive by number (0 = the current directory's drive).
std::uint64_t freeBytesOnDrive(int drive);

} // namespace kelvane
