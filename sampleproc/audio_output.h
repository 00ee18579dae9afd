#pragma once
// Audio files out: the rendered mix or sample in the form the user asks for.
//
// - 16-bit WAVE: the program's own file, the canonical 44-byte header and
//   interleaved frames, left first, byte for byte as the WAVE export writes it.
// - 24-bit WAVE and FLAC (16 or 24 bits), written through libsndfile; the
//   16-bit values are kept exactly (shifted into the wider word).
// - "-" for standard output, so a render can go into a pipe. A WAVE file on a
//   pipe gets the same canonical header, sized by the frames announced at the
//   start, so its bytes are those of the file; FLAC streams as libsndfile
//   writes it to a pipe (without the total in its stream header).
//
// A file appears complete or not at all: it is written through AtomicFile
// (platform/file_io.h), beside its place under the file's write lock, and
// renamed there by commit(); every write, libsndfile's too, goes through the
// file helper's fault hook.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace kelvane {

enum class AudioFileKind { wave16, wave24, flac16, flac24 };

// FLAC for a name ending in ".flac" (any case), else WAVE; `bits` 16 or 24.
AudioFileKind audioFileKind(const std::string& path, int bits);
bool isStandardOutput(const std::string& path);

class AudioFileWriter {
public:
    // `frames` is what will be written; a WAVE file's header announces it.
    AudioFileWriter(std::string path, AudioFileKind kind, int channels, std::int32_t rate, std::uint64_t frames);
    ~AudioFileWriter(); // removes what an uncommitted writer wrote
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // False when the file cannot be created (error() says why).
    bool open();
    // `right` is not read for a mono file; false when the write failed.
    bool write(const std::int16_t* left, const std::int16_t* right, std::size_t frames);
    // Completes the file and puts it in place; false when that failed.
    bool commit();
    const std::string& error() const { return error_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string error_;
};

} // namespace kelvane
