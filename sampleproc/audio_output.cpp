/*
 * Writes blocks of 16-bit frames as a WAVE or FLAC file, or to standard output. open() settles the
 * route: WAVE of 16 bits, and of 24 bits on a pipe, is laid out here behind a header made from the
 * announced frame count, while the other forms go through libsndfile, whose callbacks end in the
 * same AtomicFile. The calls must come in the order open(), write() per block, commit(). A failed
 * write is remembered, so that later blocks are refused and commit() cannot succeed.
 */
#include "sampleproc/audio_output.h"

#include "platform/file_io.h"
#include "sampleproc/wave_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kelvane {

AudioFileKind audioFileKind(const std::string& path, int bits)
{
    // The size test keeps the start of substr from wrapping below zero, and it also makes a bare
    // ".flac" with nothing before the dot count as WAVE.
    const bool flac = path.size() > 5 && lowerCopy(path.substr(path.size() - 5)) == ".flac";
    if (flac)
        return bits == 24 ? AudioFileKind::flac24 : AudioFileKind::flac16;
    return bits == 24 ? AudioFileKind::wave24 : AudioFileKind::wave16;
}

bool isStandardOutput(const std::string& path) { return path == "-"; }

namespace {

// libsndfile writes a file through the writer's AtomicFile, so that its
// writes take the file helper's fault hook and a failed one is remembered.
sf_count_t fileLength(void* user)
{
    // The length is found by seeking to the end, so the position has to be put back: libsndfile's
    // next write goes on from where it was.
    std::FILE* f = static_cast<AtomicFile*>(user)->stream();
    const off_t at = ::ftello(f);
    if (at < 0 || ::fseeko(f, 0, SEEK_END) != 0)
        return -1;
    const off_t end = ::ftello(f);
    return ::fseeko(f, at, SEEK_SET) == 0 ? end : -1;
}
sf_count_t fileSeek(sf_count_t offset, int whence, void* user)
{
    std::FILE* f = static_cast<AtomicFile*>(user)->stream();
    // fseeko returns only success or failure, while libsndfile expects the new position, so that
    // is asked for separately.
    return ::fseeko(f, offset, whence) == 0 ? ::ftello(f) : -1;
}
sf_count_t fileRead(void*, sf_count_t, void*) { return 0; } // written only
sf_count_t fileWrite(const void* data, sf_count_t count, void* user)
{
    // AtomicFile reports all or nothing, so a failed write counts as no bytes at all, and
    // libsndfile sees the short count as an error.
    return static_cast<AtomicFile*>(user)->write(data, static_cast<std::size_t>(count)) ? count : 0;
}
sf_count_t fileTell(void* user) { return ::ftello(static_cast<AtomicFile*>(user)->stream()); }

} // namespace

// What has to last from open() to commit(). A set `sound` is what sends write() down the
// libsndfile route; `file` stays empty when the target is standard output.
struct AudioFileWriter::Impl {
    std::string target;
    AudioFileKind kind;
    int channels;
    std::int32_t rate;
    std::uint64_t frames;

    bool toPipe = false;
    std::unique_ptr<AtomicFile> file; // the file, written beside its place (locked) until commit
    SF_VIRTUAL_IO io = {fileLength, fileSeek, fileRead, fileWrite, fileTell};
    SNDFILE* sound = nullptr;          // files written by libsndfile
    std::vector<unsigned char> bytes;  // one block of frames as the file holds them
    std::vector<int> words;            // one block for libsndfile
    std::vector<std::int16_t> samples; // one block of 16-bit frames, interleaved
    // Set by a failed write() and not cleared again, so that a file with a gap in it is not put in
    // place.
    bool failed = false;

    // A WAVE header holds sizes that come before the data, and a pipe cannot be sought back to
    // fill them in. WAVE of 24 bits on a pipe is therefore written by the program, from the
    // announced frames.
    bool viaLibsndfile() const
    {
        return kind == AudioFileKind::flac16 || kind == AudioFileKind::flac24 ||
            (kind == AudioFileKind::wave24 && !toPipe);
    }
    int bits() const { return kind == AudioFileKind::wave24 || kind == AudioFileKind::flac24 ? 24 : 16; }
    // Bytes of a WAVE file written by the program.
    bool put(const void* data, std::size_t size)
    {
        return toPipe ? writeBytes(stdout, data, size) == size : file->write(data, size);
    }
};

// Only stores the settings; nothing is created or written before open().
AudioFileWriter::AudioFileWriter(std::string path, AudioFileKind kind, int channels, std::int32_t rate,
                                 std::uint64_t frames)
    : impl_(std::make_unique<Impl>())
{
    impl_->target = std::move(path);
    impl_->kind = kind;
    impl_->channels = channels;
    impl_->rate = rate;
    impl_->frames = frames;
    impl_->toPipe = isStandardOutput(impl_->target);
}

AudioFileWriter::~AudioFileWriter()
{
    // libsndfile lets go of the file before the file (and with it what was written) goes.
    if (impl_->sound)
        sf_close(impl_->sound);
}

bool AudioFileWriter::open()
{
    Impl& w = *impl_;
    if (!w.toPipe) {
        w.file = std::make_unique<AtomicFile>(w.target);
        if (!w.file->open()) {
            error_ = "cannot create " + w.target + ": " + std::strerror(errno);
            w.file.reset();
            return false;
        }
    }
    if (w.viaLibsndfile()) {
        SF_INFO info{};
        info.samplerate = w.rate;
        info.channels = w.channels;
        info.format = (w.kind == AudioFileKind::wave24 ? SF_FORMAT_WAV : SF_FORMAT_FLAC) |
            (w.bits() == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16);
        // SF_FALSE leaves the descriptor open when libsndfile closes its handle, as standard
        // output belongs to the process and commit() still flushes it.
        w.sound = w.toPipe ? sf_open_fd(STDOUT_FILENO, SFM_WRITE, &info, SF_FALSE)
                           : sf_open_virtual(&w.io, SFM_WRITE, &info, w.file.get());
        if (!w.sound) {
            // Without a handle, sf_strerror(nullptr) gives the reason of the last failed open.
            error_ = std::string("cannot write ") + w.target + ": " + sf_strerror(nullptr);
            return false;
        }
        return true;
    }
    // 4 bytes for 16-bit stereo, 6 for 24-bit stereo. The 36 below is the part of the 44-byte
    // header that the RIFF size counts, so 16-bit stereo may have up to 1073741814 frames. The
    // check also keeps the cast to 32 bits for the header exact.
    const int frameBytes = w.channels * w.bits() / 8;
    // RIFF counts in 32 bits.
    if (w.frames * static_cast<std::uint64_t>(frameBytes) + 36 > 0xFFFFFFFFull) {
        error_ = "the range is too long for one WAVE file";
        return false;
    }
    unsigned char header[waveHeaderBytes];
    makeWaveHeader(header, w.channels, w.rate,
                   static_cast<std::uint32_t>(w.frames * static_cast<std::uint64_t>(frameBytes)), w.bits());
    if (!w.put(header, sizeof header)) {
        error_ = "cannot write " + w.target;
        return false;
    }
    return true;
}

// The working buffers belong to Impl and are reused from block to block. They are sized by
// `frames`, so blocks may differ in length.
bool AudioFileWriter::write(const std::int16_t* left, const std::int16_t* right, std::size_t frames)
{
    Impl& w = *impl_;
    if (w.failed)
        return false;
    const bool stereo = w.channels == 2;
    if (w.sound) {
        w.words.resize(frames * static_cast<std::size_t>(w.channels));
        for (std::size_t i = 0; i < frames; ++i) {
            // libsndfile takes ints as full-scale 32-bit values, so the sample goes into the upper
            // half: 1 becomes 65536, which is 256 in a 24-bit file and 1 in a 16-bit one. Even
            // -32768 * 65536 still fits an int.
            w.words[i * w.channels] = left[i] * 65536;
            if (stereo)
                w.words[i * 2 + 1] = right[i] * 65536;
        }
        // sf_writef_int counts frames and not single values, hence the comparison with `frames`
        // for stereo too.
        w.failed =
            sf_writef_int(w.sound, w.words.data(), static_cast<sf_count_t>(frames)) != static_cast<sf_count_t>(frames);
    } else if (w.bits() == 16 && std::endian::native == std::endian::little) {
        // The file's samples are the machine's own: mono is written as it
        // is, stereo interleaved a block at a time.
        if (!stereo) {
            w.failed = !w.put(left, frames * 2);
        } else {
            w.samples.resize(frames * 2);
            std::int16_t* out = w.samples.data();
            for (std::size_t i = 0; i < frames; ++i) {
                out[2 * i] = left[i];
                out[2 * i + 1] = right[i];
            }
            w.failed = !w.put(out, frames * 4);
        }
    } else {
        // Reached for 24-bit WAVE on a pipe and on big-endian machines. The bytes go out lowest
        // first, with a zero byte below a 24-bit sample: 0x1234 becomes 00 34 12.
        const int sampleBytes = w.bits() / 8;
        w.bytes.resize(frames * static_cast<std::size_t>(w.channels * sampleBytes));
        unsigned char* p = w.bytes.data();
        auto put = [&](std::int16_t v) {
            const auto u = static_cast<std::uint16_t>(v);
            if (sampleBytes == 3)
                *p++ = 0;
            *p++ = static_cast<unsigned char>(u & 0xFF);
            *p++ = static_cast<unsigned char>(u >> 8);
        };
        for (std::size_t i = 0; i < frames; ++i) {
            put(left[i]);
            if (stereo)
                put(right[i]);
        }
        w.failed = !w.put(w.bytes.data(), w.bytes.size());
    }
    if (w.failed)
        error_ = "cannot write " + w.target;
    return !w.failed;
}

bool AudioFileWriter::commit()
{
    Impl& w = *impl_;
    bool ok = !w.failed;
    if (w.sound) {
        // sf_close stands before the && so that it runs after a failed write as well. It may still
        // write through the callbacks, so it has to come before the AtomicFile is committed.
        ok = sf_close(w.sound) == 0 && ok;
        // Cleared so that the destructor does not close the handle a second time.
        w.sound = nullptr;
    }
    if (w.toPipe)
        ok = std::fflush(stdout) == 0 && ok;
    else if (w.file)
        ok = ok && w.file->commit(); // also false when any write of libsndfile's failed
    // A message already set by write() is kept.
    if (!ok && error_.empty())
        error_ = "cannot write " + w.target;
    return ok;
}

} // namespace kelvane
