// WAVE files of the file card (see card_wave.h).

#include "card/card_wave.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvane {

namespace {

constexpr std::uint64_t maxDataBytes = 0xFFFFFFFFull - 36; // the RIFF size is 32 bits

// Stores the low 16 bits, low byte first as WAVE wants it, whatever the byte order of the machine.
void put16(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* p, std::uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

std::uint32_t get16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t get32(const unsigned char* p) { return get16(p) | (get16(p + 2) << 16); }

// Reads exactly `size` bytes or fails; the end of the file counts as failure. pread leaves the
// descriptor's offset alone, so each read names its own place.
bool readAt(int fd, std::uint64_t offset, void* data, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(data);
    while (size > 0) {
        ssize_t n = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Goes on after short writes and signals. A result of 0 counts as failure, otherwise the loop
// might never end.
bool writeAll(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool CardWaveWriter::create(const std::string& path, int rate, std::string* error)
{
    // Finishes a file that is still open, so its header gets its final sizes before the descriptor
    // is replaced.
    close();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        if (error)
            *error = "Cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    rate_ = rate;
    dataBytes_ = 0;
    // This first header says 0 bytes of data; finish() or close() writes the real sizes.
    writeHeader();
    return true;
}

// Begins the recording again in the same open file, perhaps at another rate. Does nothing when no
// file is open.
void CardWaveWriter::restart(int rate)
{
    if (fd_ < 0)
        return;
    if (::ftruncate(fd_, 0) != 0) {
        // Keep writing after the old frames rather than lose the new ones.
    }
    ::lseek(fd_, 0, SEEK_SET);
    rate_ = rate;
    dataBytes_ = 0;
    writeHeader();
}

// Writes the 44-byte header for the frames appended so far. One second at 48000 Hz has 192000 data
// bytes, so the RIFF size is 192036: the 36 header bytes after that field plus the data.
void CardWaveWriter::writeHeader()
{
    unsigned char h[44];
    auto data = static_cast<std::uint32_t>(dataBytes_);
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + data);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1); // PCM
    put16(h + 22, 2); // stereo
    put32(h + 24, static_cast<std::uint32_t>(rate_));
    // Bytes per second: two channels of two bytes make 4 bytes a frame.
    put32(h + 28, static_cast<std::uint32_t>(rate_) * 4);
    put16(h + 32, 4);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data);
    if (::pwrite(fd_, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h))
        return;
    // pwrite does not move the write offset. A new file therefore needs this seek to put its first
    // frame behind the header, while a header rewritten later leaves the offset at the end of the
    // data.
    if (dataBytes_ == 0)
        ::lseek(fd_, sizeof h, SEEK_SET);
}

void CardWaveWriter::append(const std::int16_t* frames, std::uint32_t count)
{
    if (fd_ < 0)
        return;
    // Once the file has reached the largest size the header can state, further frames are dropped
    // without a message.
    std::uint64_t bytes = std::min<std::uint64_t>(std::uint64_t{count} * 4, maxDataBytes - dataBytes_);
    // Cuts down to whole frames, since the limit itself is not a multiple of 4; the data can reach
    // 4294967256 bytes.
    bytes &= ~std::uint64_t{3};
    if (bytes == 0)
        return;
    // Samples in memory already have the file's byte order here and go out in one piece; a
    // big-endian machine converts them through a small buffer.
    if constexpr (std::endian::native == std::endian::little) {
        if (writeAll(fd_, frames, static_cast<std::size_t>(bytes)))
            dataBytes_ += bytes;
    } else {
        unsigned char buffer[4096];
        const auto* samples = reinterpret_cast<const std::uint16_t*>(frames);
        std::uint64_t done = 0;
        while (done < bytes) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, bytes - done));
            for (std::size_t k = 0; k < n; k += 2)
                put16(buffer + k, samples[(done + k) / 2]);
            if (!writeAll(fd_, buffer, n))
                return;
            done += n;
            dataBytes_ += n;
        }
    }
}

// Brings the sizes in the header up to date without closing, so the file can be read as it stands
// and append() can still go on.
void CardWaveWriter::finish()
{
    if (fd_ >= 0)
        writeHeader();
}

void CardWaveWriter::close()
{
    if (fd_ < 0)
        return;
    finish();
    ::close(fd_);
    fd_ = -1;
}

// Walks the chunks until it finds the data chunk and returns there, so whatever follows the data
// is not looked at. Each failure closes the file again.
bool CardWaveReader::open(const std::string& path, std::string* error)
{
    close();
    auto fail = [&](const std::string& why) {
        if (error)
            *error = path + ": " + why;
        close();
        return false;
    };
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The message is turned into a string before `fail` closes the file, so close() cannot change
    // errno first.
    if (fd_ < 0)
        return fail(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return fail(std::strerror(errno));
    auto fileSize = static_cast<std::uint64_t>(st.st_size);

    unsigned char riff[12];
    if (!readAt(fd_, 0, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return fail("not a RIFF WAVE file");
    std::uint64_t at = 12;
    bool haveFormat = false;
    int bits = 0;
    // `at` is 64 bits wide, so adding a chunk's 32-bit size cannot wrap round and the walk always
    // moves forward.
    while (at + 8 <= fileSize) {
        unsigned char chunk[8];
        if (!readAt(fd_, at, chunk, sizeof chunk))
            break;
        std::uint64_t size = get32(chunk + 4);
        std::uint64_t body = at + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char f[40] = {};
            // Reads at most the 40 bytes of an extensible header. A plain chunk of 16 bytes leaves
            // the rest of `f` zero.
            if (size < 16 || !readAt(fd_, body, f, static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof f))))
                return fail("the format chunk is too short");
            std::uint32_t format = get16(f);
            if (format == 0xFFFE && size >= 40)
                format = get16(f + 24); // the sub-format of an extensible header
            if (format != 1)
                return fail("only PCM WAVE files can be the digital input");
            channels_ = static_cast<int>(get16(f + 2));
            rate_ = static_cast<int>(get32(f + 4));
            bits = static_cast<int>(get16(f + 14));
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // The frame size comes from the format chunk, so data found before it could not be
            // measured.
            if (!haveFormat)
                return fail("the data chunk comes before the format chunk");
            if (bits != 16 || (channels_ != 1 && channels_ != 2))
                return fail("the digital input must be 16-bit mono or stereo (this file has " + std::to_string(bits) +
                            " bits, " + std::to_string(channels_) + " channels)");
            if (rate_ <= 0)
                return fail("the sample rate is 0");
            dataOffset_ = body;
            std::uint64_t bytes = std::min(size, fileSize - body); // a cut-off file gives what it holds
            // An incomplete last frame is dropped by the division: 1001 bytes of stereo give 250
            // frames.
            frames_ = bytes / (2 * static_cast<std::uint64_t>(channels_));
            return true;
        }
        // Chunks start at even offsets, so one of 27 bytes takes up 28. In a plain file the walk
        // goes from 12 over a 16-byte format chunk to 36.
        at = body + size + (size & 1);
    }
    return fail(haveFormat ? "no data chunk" : "no format chunk");
}

// Gives up to `count` stereo frames from `frame` on and returns how many it got: fewer at the end
// of the file or after a read error. The rest of `stereo` is left untouched, so the caller must go
// by the result.
std::uint32_t CardWaveReader::read(std::uint64_t frame, std::int16_t* stereo, std::uint32_t count) const
{
    if (fd_ < 0 || frame >= frames_)
        return 0;
    auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, frames_ - frame));
    unsigned char raw[4 * 1024];
    std::uint32_t done = 0;
    const std::uint32_t frameBytes = 2 * static_cast<std::uint32_t>(channels_);
    while (done < n) {
        // The 4096-byte buffer holds 1024 stereo or 2048 mono frames at a time.
        std::uint32_t part = std::min<std::uint32_t>(n - done, sizeof raw / frameBytes);
        if (!readAt(fd_, dataOffset_ + (frame + done) * frameBytes, raw, part * frameBytes))
            return done;
        for (std::uint32_t k = 0; k < part; ++k) {
            // get16 gives 0 to 65535; the cast restores the sign, so 0xFFFF becomes -1. A mono
            // sample goes to both sides.
            auto left = static_cast<std::int16_t>(get16(raw + k * frameBytes));
            auto right = channels_ == 2 ? static_cast<std::int16_t>(get16(raw + k * frameBytes + 2)) : left;
            stereo[2 * (done + k)] = left;
            stereo[2 * (done + k) + 1] = right;
        }
        done += part;
    }
    return done;
}

// May be called with nothing open. read() checks `fd_` first, so it returns 0 from here on.
void CardWaveReader::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

} // namespace kelvane
