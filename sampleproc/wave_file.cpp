#include "sampleproc/wave_file.h"

#include "arrangement/arrangement.h"
#include "arrangement/startup.h"
#include "platform/file_io.h"
#include "platform/user_interface.h"
#include "sampleproc/sample_files.h"
#include "script/binary_file.h"
#include "script/message_boxes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace kelvane {
namespace {

void put16(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

void put32(unsigned char* p, std::uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

std::uint16_t get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t get32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(get16(p)) | (static_cast<std::uint32_t>(get16(p + 2)) << 16);
}

// Walks the chunks of a RIFF file. Positions are 64-bit: a chunk of nearly
// 4 GiB plus its pad byte must not wrap.
class ChunkWalker {
public:
    ChunkWalker(std::FILE* file, std::uint64_t fileSize) : file_(file), size_(fileSize) {}

    bool read(void* data, std::size_t bytes)
    {
        if (position_ + bytes > size_ || std::fread(data, 1, bytes, file_) != bytes)
            return false;
        position_ += bytes;
        return true;
    }

    // The next chunk with id `wanted`, skipping the others; false at the end
    // of the file. On true the stream stands at the chunk's first byte.
    bool find(const char* wanted, std::uint32_t& chunkSize)
    {
        for (;;) {
            unsigned char head[8];
            if (!read(head, 8))
                return false;
            chunkSize = get32(head + 4);
            if (std::memcmp(head, wanted, 4) == 0)
                return true;
            if (!skip(padded(chunkSize)))
                return false;
        }
    }

    bool skip(std::uint64_t bytes)
    {
        if (bytes > size_ - position_)
            return false;
        position_ += bytes;
        return fseeko(file_, static_cast<off_t>(position_), SEEK_SET) == 0;
    }

    static std::uint64_t padded(std::uint32_t size) { return (static_cast<std::uint64_t>(size) + 1) & ~1ull; }
    std::uint64_t position() const { return position_; }
    std::uint64_t size() const { return size_; }

private:
    std::FILE* file_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
};

} // namespace

void makeWaveHeader(unsigned char (&h)[waveHeaderBytes], int channels, std::int32_t rate, std::uint32_t dataBytes,
                    int bits)
{
    const auto frameBytes = static_cast<std::uint32_t>(channels) * static_cast<std::uint32_t>(bits / 8);
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, dataBytes + 36);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, static_cast<std::uint32_t>(channels));
    put32(h + 24, static_cast<std::uint32_t>(rate));
    put32(h + 28, static_cast<std::uint32_t>(rate) * frameBytes);
    put16(h + 32, frameBytes);
    put16(h + 34, static_cast<std::uint32_t>(bits));
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataBytes);
}

const char* waveHeaderMessage(WaveHeaderStatus status)
{
    switch (status) {
    case WaveHeaderStatus::ok: return "";
    case WaveHeaderStatus::noRiff: return "No RIFF found !";
    case WaveHeaderStatus::noWave: return "This is no WAVE file !";
    case WaveHeaderStatus::badFormat: return "Bad wave format !";
    case WaveHeaderStatus::not16Bit: return "Sorry, this is no 16 bit sample !";
    case WaveHeaderStatus::noData: return "No wave data found !";
    }
    return "";
}

WaveHeaderStatus readWaveHeader(std::FILE* file, std::uint64_t fileSize, WaveFormat& format)
{
    format = WaveFormat{};
    ChunkWalker walk(file, fileSize);
    unsigned char riff[12];
    if (!walk.read(riff, 8) || std::memcmp(riff, "RIFF", 4) != 0)
        return WaveHeaderStatus::noRiff;
    if (!walk.read(riff + 8, 4) || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return WaveHeaderStatus::noWave;

    std::uint32_t size = 0;
    if (!walk.find("fmt ", size) || size < 16)
        return WaveHeaderStatus::badFormat;
    unsigned char fmt[16];
    if (!walk.read(fmt, 16))
        return WaveHeaderStatus::badFormat;
    format.formatTag = get16(fmt);
    format.channels = get16(fmt + 2);
    format.sampleRate = get32(fmt + 4);
    format.byteRate = get32(fmt + 8);
    format.blockAlign = get16(fmt + 12);
    format.bitsPerSample = get16(fmt + 14);
    if (format.bitsPerSample != 16)
        return WaveHeaderStatus::not16Bit;
    // A rate no sound was ever sampled at is no WAVE file's.
    if (format.sampleRate == 0 || format.sampleRate > maximumWaveRate)
        return WaveHeaderStatus::badFormat;
    // One or two channels are a sample; anything else would be read as
    // stereo frames that are not frames.
    if (format.channels != 1 && format.channels != 2)
        return WaveHeaderStatus::badFormat;
    if (!walk.skip(ChunkWalker::padded(size) - 16))
        return WaveHeaderStatus::noData;

    if (!walk.find("data", size))
        return WaveHeaderStatus::noData;
    format.dataOffset = walk.position();
    format.declaredBytes = size;
    const std::uint64_t frameBytes = 2ull * format.channels;
    const std::uint64_t available = std::min<std::uint64_t>(size, walk.size() - walk.position());
    format.dataBytes = available - available % frameBytes;
    return WaveHeaderStatus::ok;
}

std::int32_t mappedWaveRate(std::uint32_t rate)
{
    if (rate <= 40000)
        return 32000;
    if (rate <= 45000)
        return 44100;
    return 48000;
}

std::string importedDataPath(const std::string& cutterPath, bool stereo)
{
    return (cutterPath.size() >= 4 ? cutterPath.substr(0, cutterPath.size() - 4) : cutterPath) +
        (stereo ? ".tds" : ".tdm");
}

bool mayReplaceImported(const std::string& dataPath, const std::string& cutterPath)
{
    // A sample of the same name is replaced only with the user's consent.
    for (const std::string* existing : {&dataPath, &cutterPath})
        if (pathExists(*existing))
            return askQuestion("The file " + *existing + " exists already !\nReplace the sample ?");
    return true;
}

bool finishImportedData(SampleDataOutput& out, bool written)
{
    if (!written)
        out.discard();
    // The data and its cutter file take their places together, or neither does.
    if (!written || !out.finish()) {
        showError("Error: Disk may be full !");
        return false;
    }
    return true;
}

namespace {

// Closes the WAVE file, then says why the import stops.
std::unique_ptr<CutterFile> refuseImport(std::FILE* wave, const std::string& text)
{
    closeFile(wave);
    showError(text);
    return nullptr;
}

// Opens a WAVE file and reads its header; none after the message.
std::FILE* openWave(const std::string& wavePath, WaveFormat& format)
{
    std::FILE* wave = openBinaryRead(wavePath);
    if (!wave) {
        showError("Wave file not found !");
        return nullptr;
    }
    struct stat st;
    const std::uint64_t fileSize = ::fstat(::fileno(wave), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    WaveHeaderStatus status = readWaveHeader(wave, fileSize, format);
    // A sample without a frame is none.
    if (status == WaveHeaderStatus::ok && format.dataBytes == 0)
        status = WaveHeaderStatus::noData;
    if (status != WaveHeaderStatus::ok) {
        refuseImport(wave, waveHeaderMessage(status));
        return nullptr;
    }
    return wave;
}

// The text when a WAVE file's rate is not the arrangement's.
std::string rateRefusal(std::int32_t rate, std::uint32_t fileRate, std::int32_t arrangementRate)
{
    char text[160];
    std::snprintf(text, sizeof text,
                  "Sorry, wave file frequency is set to %ld (orig.:%ld), but your arrangement has %ld",
                  static_cast<long>(rate), static_cast<long>(fileRate), static_cast<long>(arrangementRate));
    return text;
}

// The two transfer buffers, or blocks of our own before start-up: the input
// and the runs it becomes, several runs at a time.
struct ImportBuffers {
    std::vector<std::int16_t> own;
    std::int16_t* in = nullptr;
    std::int16_t* runs = nullptr;
    std::size_t batchBytes = 0;

    ImportBuffers()
    {
        TransferArea first = transferBuffer(firstTransferBuffer), second = transferBuffer(secondTransferBuffer);
        in = static_cast<std::int16_t*>(first.address);
        runs = static_cast<std::int16_t*>(second.address);
        batchBytes = static_cast<std::size_t>(std::min(first.sizeBytes, second.sizeBytes));
        if (!in || !runs || batchBytes < 2 * static_cast<std::size_t>(runBytes)) {
            batchBytes = transferBufferBytes;
            own.assign(batchBytes, 0); // two halves of batchBytes each
            in = own.data();
            runs = own.data() + batchBytes / 2;
        }
    }
};

// Copies `dataBytes` bytes of frames from the WAVE file into whole runs of
// the sample data (a stereo run is its left and its right half), the last
// run filled up with silence; false when a read or a write failed.
bool copyWaveFrames(std::FILE* wave, SampleDataOutput& out, std::uint64_t dataBytes, bool stereo)
{
    ImportBuffers buffers;
    std::int16_t* in = buffers.in;
    std::int16_t* runs = buffers.runs;
    const std::size_t fileRunBytes = runBytes * (stereo ? 2 : 1);
    const std::size_t batch = buffers.batchBytes / fileRunBytes * fileRunBytes;

    ProgressText progress("Importing wave file");
    bool ok = true;
    std::uint64_t done = 0;
    while (ok && done < dataBytes) {
        progress.show(done, dataBytes);
        const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(batch, dataBytes - done));
        const std::size_t padded = (bytes + fileRunBytes - 1) / fileRunBytes * fileRunBytes;
        ok = std::fread(in, 1, bytes, wave) == bytes;
        if (stereo) {
            for (std::size_t at = 0; at < padded; at += fileRunBytes) {
                const std::size_t n = std::min(bytes - std::min(bytes, at), fileRunBytes) / 4;
                const std::int16_t* from = in + at / 2;
                std::int16_t* left = runs + at / 2;
                std::int16_t* right = left + runFrames;
                for (std::size_t i = 0; i < n; ++i) {
                    left[i] = from[2 * i];
                    right[i] = from[2 * i + 1];
                }
                std::fill(left + n, left + runFrames, std::int16_t{0});
                std::fill(right + n, right + runFrames, std::int16_t{0});
            }
            ok = ok && out.write(runs, padded);
        } else {
            std::memset(reinterpret_cast<char*>(in) + bytes, 0, padded - bytes);
            ok = ok && out.write(in, padded);
        }
        done += bytes;
    }
    return ok;
}

} // namespace

std::unique_ptr<CutterFile> importWave(const std::string& wavePath, const std::string& cutterPath,
                                       const std::string& name)
{
    WaveFormat format;
    std::FILE* wave = openWave(wavePath, format);
    if (!wave)
        return nullptr;
    const bool stereo = format.channels != 1;
    // A sample counts its bytes in 32 bits.
    const std::uint64_t limit = stereo ? 0x7FFFFFFCull : 0x7FFFFFFEull;
    const std::uint64_t dataBytes = std::min(format.dataBytes, limit);
    const std::string dataPath = importedDataPath(cutterPath, stereo);

    const auto frames = static_cast<std::int32_t>(dataBytes / (stereo ? 4 : 2));
    auto cutter = std::make_unique<CutterFile>(frames);
    SampleInfo& info = cutter->sampleInfo;
    info.name = name;
    info.stereo = stereo ? 1 : 0;
    info.length = static_cast<std::int32_t>(dataBytes);
    info.rate = mappedWaveRate(format.sampleRate);

    const std::int32_t arrangementRate = currentArrangement().globals.mtfreq;
    if (info.rate != arrangementRate)
        return refuseImport(wave, rateRefusal(info.rate, format.sampleRate, arrangementRate));
    info.path = dataPath;
    if (freeDiskSpaceAt(dataPath) < dataBytes + dataBytes / 33)
        return refuseImport(wave, "Not enought disk space !");
    if (!mayReplaceImported(dataPath, cutterPath)) {
        closeFile(wave);
        return nullptr;
    }

    SampleDataOutput out(dataPath);
    if (!out.open())
        return refuseImport(wave, "Cant create outputfile !!!");
    const bool ok = copyWaveFrames(wave, out, dataBytes, stereo);
    closeFile(wave);
    if (!finishImportedData(out, ok) || !commitSample(out, *cutter, cutterPath))
        return nullptr;
    return cutter;
}

} // namespace kelvane
