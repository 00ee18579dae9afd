/*
 * Wraps stdio streams and paths for code that handles sample data. The open helpers share one path
 * that also drops a program-wide cache flag; the transfer and seek helpers then work on the
 * returned stream and report failure through result codes. The path helpers work on the text alone
 * and confine their search for an extension to the part after the last slash.
 */
#include "script/binary_file.h"

#include "platform/drives.h"
#include "platform/file_io.h"
#include "platform/instance.h"
#include "platform/results.h"
#include "script/message_boxes.h"

#include <cstring>
#include <limits>

namespace kelvane {

namespace {
struct SampleBlockCache {
    std::atomic<bool> valid{false};
};
} // namespace

std::atomic<bool>& sampleBlockCacheValid() { return instance<SampleBlockCache>().valid; }

namespace {
constexpr std::int64_t piece = 32768;

std::FILE* openBinary(const std::string& path, const char* mode)
{
    // Cleared before the open is tried, so the cached block counts as stale even when the open
    // fails, and for reading as well as writing.
    sampleBlockCacheValid() = false;
    return openFile(path, mode);
}

// The file-name part of a path: extensions are looked for there only.
const char* fileNamePart(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool equalIgnoringCase(const char* a, const char* b)
{
    // Stops at the end of the shorter text, so the final comparison holds only if both ended
    // together. Only A to Z are folded; other bytes must match exactly.
    for (; *a && *b; ++a, ++b) {
        char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y)
            return false;
    }
    return *a == *b;
}
} // namespace

std::FILE* openBinaryRead(const std::string& path) { return openBinary(path, "rb"); }
std::FILE* openBinaryWrite(const std::string& path) { return openBinary(path, "wb"); }
std::FILE* openBinaryAppend(const std::string& path) { return openBinary(path, "ab"); }

void closeFile(std::FILE* stream)
{
    if (stream)
        std::fclose(stream);
}

int writeLarge(std::FILE* stream, std::int64_t byteCount, const void* data)
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (byteCount > 0) {
        // 70000 bytes go out as 32768, 32768 and 4464. A count of zero or less skips the loop and
        // gives resultOk.
        std::size_t n = static_cast<std::size_t>(byteCount > piece ? piece : byteCount);
        if (writeBytes(stream, p, n) != n)
            return resultShortTransfer;
        p += n;
        byteCount -= static_cast<std::int64_t>(n);
    }
    return resultOk;
}

int readLarge(std::FILE* stream, std::int64_t byteCount, void* data)
{
    auto* p = static_cast<unsigned char*>(data);
    while (byteCount > 0) {
        std::size_t n = static_cast<std::size_t>(byteCount > piece ? piece : byteCount);
        // On a short read the earlier pieces are already in the buffer and the stream has moved
        // on.
        if (!stream || std::fread(p, 1, n, stream) != n)
            return resultShortTransfer;
        p += n;
        byteCount -= static_cast<std::int64_t>(n);
    }
    return resultOk;
}

int seekFile(std::FILE* stream, std::int64_t offset)
{
    if (!stream || offset < 0 || fseeko(stream, static_cast<off_t>(offset), SEEK_SET) != 0)
        return resultShortTransfer;
    return resultOk;
}

// Whole division drops the remainder: 100000 free bytes become 98304, and anything under 32768
// becomes 0.
std::uint64_t freeDiskSpace(int drive) { return freeBytesOnDrive(drive) / 32768 * 32768; }

int driveOfPath(const std::string& path) { return driveNumberOfPath(path); }

std::uint64_t freeDiskSpaceAt(const std::string& path) { return freeBytesAt(path) / 32768 * 32768; }

std::int32_t clampToInt32(std::uint64_t value)
{
    constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    // Compared while still unsigned and 64 bits wide, so 3000000000 gives 2147483647 instead of
    // turning negative.
    return static_cast<std::int32_t>(value > top ? top : value);
}

int hasExtension(const char* path, const char* extension)
{
    if (!path || !extension) {
        showError("MIDI-Sampler internal error: illegal pointer call !");
        return 0;
    }
    const char* dot = std::strrchr(fileNamePart(path), '.');
    if (!dot)
        return 0;
    // The comparison starts at the dot, so the caller passes ".wav", not "wav".
    return equalIgnoringCase(dot, extension) ? 1 : 0;
}

bool replaceExtension(const char* path, const char* extension, std::string& result)
{
    if (!path || !extension) {
        showError("MIDI-Sampler internal error: illegal NULL Pointer !");
        return false;
    }
    const char* name = fileNamePart(path);
    const char* dot = std::strrchr(name, '.');
    if (!dot) {
        showError("MIDI-Sampler internal error: argument had no file extension !");
        return false;
    }
    // Keeps everything before the last dot: "a.b/take.1.wav" with ".tdm" gives "a.b/take.1.tdm".
    // The failing returns above leave the result untouched.
    result.assign(path, static_cast<std::size_t>(dot - path));
    result += extension;
    return true;
}

} // namespace kelvane
