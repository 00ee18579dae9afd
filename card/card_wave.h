#pragma once
// The file card's WAVE files: out.wav, the stream the card played (16-bit
// stereo PCM, the canonical 44-byte header), and in.wav, the digital input
// (16-bit PCM, mono or stereo, any rate). Written and read here with plain
// POSIX calls, so the card thread may use them without allocating.

#include <cstdint>
#include <string>

namespace kelvane {

class CardWaveWriter {
public:
    CardWaveWriter() = default;
    ~CardWaveWriter() { close(); }
    CardWaveWriter(const CardWaveWriter&) = delete;
    CardWaveWriter& operator=(const CardWaveWriter&) = delete;

    // Creates (or empties) the file with a header for `rate` and no frames.
    bool create(const std::string& path, int rate, std::string* error);
    // Empties the file and starts again at another rate.
    void restart(int rate);
    // Appends interleaved stereo frames; frames past the 4 GB limit of the format are dropped.
    void append(const std::int16_t* frames, std::uint32_t count);
    // Writes the header for the frames so far; the file is complete after it.
    void finish();
    void close();

    int rate() const { return rate_; }
    std::uint64_t frames() const { return dataBytes_ / 4; }
    bool isOpen() const { return fd_ >= 0; }

private:
    void writeHeader();
    int fd_ = -1;
    int rate_ = 48000;
    std::uint64_t dataBytes_ = 0;
};

class CardWaveReader {
public:
    CardWaveReader() = default;
    ~CardWaveReader() { close(); }
    CardWaveReader(const CardWaveReader&) = delete;
    CardWaveReader& operator=(const CardWaveReader&) = delete;

    // Opens and checks the file; false with a message naming the file.
    bool open(const std::string& path, std::string* error);
    // Reads frames from `frame` on as interleaved stereo (mono goes to both
    // channels); returns the number read, short at the end of the data.
    std::uint32_t read(std::uint64_t frame, std::int16_t* stereo, std::uint32_t count) const;
    void close();

    int rate() const { return rate_; }
    int channels() const { return channels_; }
    std::uint64_t frames() const { return frames_; }

private:
    int fd_ = -1;
    int rate_ = 0;
    int channels_ = 0;
    std::uint64_t dataOffset_ = 0;
    std::uint64_t frames_ = 0;
};

} // namespace kelvane
