#include "sampleproc/audio_output.h"

#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "sampleproc/wave_file.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kelvane {

AudioFileKind audioFileKind(const std::string& path, int bits)
{
    const bool flac = path.size() > 5 && lowerCopy(path.substr(path.size() - 5)) == ".flac";
    if (flac)
        return bits == 24 ? AudioFileKind::flac24 : AudioFileKind::flac16;
    return bits == 24 ? AudioFileKind::wave24 : AudioFileKind::wave16;
}

bool isStandardOutput(const std::string& path) { return path == "-"; }

struct AudioFileWriter::Impl {
    std::string target;
    AudioFileKind kind;
    int channels;
    std::int32_t rate;
    std::uint64_t frames;

    bool toPipe = false;
    std::string temp;                   // the file being written beside its place
    std::unique_ptr<TempFile> tempFile; // holds it (hidden, locked) until it is in place
    std::FILE* file = nullptr;          // WAVE written by the program
    SNDFILE* sound = nullptr;           // files written by libsndfile
    std::vector<unsigned char> bytes;   // one block of frames as the file holds them
    std::vector<int> words;             // one block for libsndfile
    std::vector<std::int16_t> samples;  // one block of 16-bit frames, interleaved
    bool failed = false;

    bool viaLibsndfile() const
    {
        return kind == AudioFileKind::flac16 || kind == AudioFileKind::flac24 ||
            (kind == AudioFileKind::wave24 && !toPipe);
    }
    int bits() const { return kind == AudioFileKind::wave24 || kind == AudioFileKind::flac24 ? 24 : 16; }
};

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
    if (impl_->sound)
        sf_close(impl_->sound);
    if (impl_->file && !impl_->toPipe)
        std::fclose(impl_->file);
    if (!impl_->temp.empty())
        std::remove(impl_->temp.c_str());
}

bool AudioFileWriter::open()
{
    Impl& w = *impl_;
    int fd = STDOUT_FILENO;
    if (!w.toPipe) {
        // A hidden temporary file of the program's own naming: one a kill
        // leaves is removed when the folder is next written.
        const std::string target = resolvePath(w.target);
        cleanStaleFiles(folderOf(target));
        w.tempFile = std::make_unique<TempFile>(target);
        fd = w.tempFile->releaseWriter();
        if (fd < 0) {
            error_ = "cannot create " + w.target + ": " + std::strerror(errno);
            w.tempFile.reset();
            return false;
        }
        w.temp = w.tempFile->path();
        // The file gets the modes a newly created one would.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    if (w.viaLibsndfile()) {
        SF_INFO info{};
        info.samplerate = w.rate;
        info.channels = w.channels;
        info.format = (w.kind == AudioFileKind::wave24 ? SF_FORMAT_WAV : SF_FORMAT_FLAC) |
            (w.bits() == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16);
        w.sound = sf_open_fd(fd, SFM_WRITE, &info, w.toPipe ? SF_FALSE : SF_TRUE);
        if (!w.sound) {
            error_ = std::string("cannot write ") + w.target + ": " + sf_strerror(nullptr);
            if (!w.toPipe)
                ::close(fd);
            return false;
        }
        return true;
    }
    w.file = w.toPipe ? stdout : ::fdopen(fd, "wb");
    if (!w.file) {
        ::close(fd);
        error_ = "cannot create " + w.target;
        return false;
    }
    const int frameBytes = w.channels * w.bits() / 8;
    // RIFF counts in 32 bits.
    if (w.frames * static_cast<std::uint64_t>(frameBytes) + 36 > 0xFFFFFFFFull) {
        error_ = "the range is too long for one WAVE file";
        return false;
    }
    unsigned char header[waveHeaderBytes];
    makeWaveHeader(header, w.channels, w.rate,
                   static_cast<std::uint32_t>(w.frames * static_cast<std::uint64_t>(frameBytes)), w.bits());
    if (writeBytes(w.file, header, sizeof header) != sizeof header) {
        error_ = "cannot write " + w.target;
        return false;
    }
    return true;
}

bool AudioFileWriter::write(const std::int16_t* left, const std::int16_t* right, std::size_t frames)
{
    Impl& w = *impl_;
    if (w.failed)
        return false;
    const bool stereo = w.channels == 2;
    if (w.sound) {
        w.words.resize(frames * static_cast<std::size_t>(w.channels));
        for (std::size_t i = 0; i < frames; ++i) {
            w.words[i * w.channels] = left[i] * 65536;
            if (stereo)
                w.words[i * 2 + 1] = right[i] * 65536;
        }
        w.failed =
            sf_writef_int(w.sound, w.words.data(), static_cast<sf_count_t>(frames)) != static_cast<sf_count_t>(frames);
    } else if (w.bits() == 16 && std::endian::native == std::endian::little) {
        // The file's samples are the machine's own: mono is written as it
        // is, stereo interleaved a block at a time.
        if (!stereo) {
            w.failed = writeBytes(w.file, left, frames * 2) != frames * 2;
        } else {
            w.samples.resize(frames * 2);
            std::int16_t* out = w.samples.data();
            for (std::size_t i = 0; i < frames; ++i) {
                out[2 * i] = left[i];
                out[2 * i + 1] = right[i];
            }
            w.failed = writeBytes(w.file, out, frames * 4) != frames * 4;
        }
    } else {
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
        w.failed = writeBytes(w.file, w.bytes.data(), w.bytes.size()) != w.bytes.size();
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
        ok = sf_close(w.sound) == 0 && ok;
        w.sound = nullptr;
    } else if (w.file) {
        ok = (w.toPipe ? std::fflush(w.file) == 0 : std::fclose(w.file) == 0) && ok;
        w.file = nullptr;
    }
    if (ok && !w.toPipe) {
        ok = ::rename(w.temp.c_str(), resolvePath(w.target).c_str()) == 0;
        if (ok) {
            w.tempFile->keep();
            w.temp.clear();
        }
    }
    if (!ok && error_.empty())
        error_ = "cannot write " + w.target;
    return ok;
}

} // namespace kelvane
