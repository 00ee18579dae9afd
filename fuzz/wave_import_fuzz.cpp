// The WAVE importer on arbitrary input: the header reader must end, never
// crash and never promise frames beyond the end of the file; a file it
// accepts converts into a sample whose data holds exactly those frames.

#include "arrangement/arrangement.h"
#include "platform/scripted_ui.h"
#include "sampleproc/wave_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelvane;

namespace {
const std::string& workDirectory()
{
    static std::string dir = [] {
        char name[] = "/tmp/kelvane-fuzz-wave-XXXXXX";
        return std::string(::mkdtemp(name) ? name : "/tmp");
    }();
    return dir;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ScriptedUserInterface ui;
    ui.affirmativeWhenUnscripted = true;
    ScopedUserInterface installed(ui);

    std::FILE* memory = ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!memory)
        return 0;
    WaveFormat format;
    const WaveHeaderStatus status = readWaveHeader(memory, size, format);
    std::fclose(memory);
    if (status != WaveHeaderStatus::ok)
        return 0;
    const std::uint64_t frameBytes = 2ull * format.channels;
    if ((format.channels != 1 && format.channels != 2) || format.bitsPerSample != 16 ||
        format.dataOffset + format.dataBytes > size || format.dataBytes % frameBytes != 0 ||
        format.dataBytes > format.declaredBytes)
        std::abort();

    // The whole import, at the rate the file asks for.
    const std::string dir = workDirectory();
    const std::string wave = dir + "/in.wav";
    if (std::FILE* f = std::fopen(wave.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    currentArrangement().globals.mtfreq = mappedWaveRate(format.sampleRate);
    auto cutter = importWave(wave, dir + "/in.cut", "fuzz");
    if (cutter) {
        const bool stereo = cutter->sampleInfo.stereo != 0;
        if (static_cast<std::uint64_t>(cutter->sampleInfo.length) != format.dataBytes ||
            stereo != (format.channels == 2))
            std::abort();
        struct stat st;
        const std::uint64_t runs = (format.dataBytes / frameBytes + 8191) / 8192;
        if (::stat(cutter->sampleInfo.path.c_str(), &st) != 0 ||
            static_cast<std::uint64_t>(st.st_size) != runs * 16384 * format.channels)
            std::abort();
    }
    ::unlink((dir + "/in.cut").c_str());
    ::unlink((dir + "/in.tdm").c_str());
    ::unlink((dir + "/in.tds").c_str());
    return 0;
}
