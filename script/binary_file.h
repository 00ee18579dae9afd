#pragma once
// Helpers of the sample data readers and writers: opening binary streams,
// large reads and writes in 32 KB pieces, positioning, free disk space, and the
// path helpers of the key sample and processing code.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kelvane {

// Whether the block of sample data the stereo sample reader read last is still
// valid. Every binary open marks it empty (a mixdown's threads open files too).
std::atomic<bool>& sampleBlockCacheValid();

std::FILE* openBinaryRead(const std::string& path);
std::FILE* openBinaryWrite(const std::string& path);
std::FILE* openBinaryAppend(const std::string& path);
void closeFile(std::FILE* stream);

// resultOk, or resultShortTransfer (-10) when a write or read comes short. Pieces of 32768 bytes.
int writeLarge(std::FILE* stream, std::int64_t byteCount, const void* data);
int readLarge(std::FILE* stream, std::int64_t byteCount, void* data);
// Positions the stream `offset` bytes from the start: resultOk, or resultShortTransfer.
int seekFile(std::FILE* stream, std::int64_t offset);

// Free bytes on a drive (0 = the current drive, 3 = C, ...), rounded down to a
// multiple of 32768; 0 when the drive cannot be queried.
std::uint64_t freeDiskSpace(int drive);
// The drive of a path: the mount that holds it.
int driveOfPath(const std::string& path);
// Free bytes where `path` lies, rounded down to a multiple of 32768.
std::uint64_t freeDiskSpaceAt(const std::string& path);
// A 64-bit figure clamped for callers that keep 32 bits.
std::int32_t clampToInt32(std::uint64_t value);

// 1 when the extension of the file name (from its last ".") equals
// `extension`, ignoring case; 0 otherwise. Neither text is changed.
int hasExtension(const char* path, const char* extension);
// The path with the extension of its file name (from its last ".") replaced;
// false with an error box when the name has no extension or a text is missing.
bool replaceExtension(const char* path, const char* extension, std::string& result);

} // namespace kelvane
