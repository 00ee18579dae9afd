// The display data file (.dsm/.dss) on arbitrary input, for a mono and a
// stereo sample, read as the Cutter reads it and as the end of a recording
// does: it must end, never crash, leave arrays that hold every value the
// sample has, and a peak search over them must stay inside them.

#include "platform/scripted_ui.h"
#include "sampleproc/display_data.h"
#include "script/cut_edit.h"
#include "script/cutter_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kelvane;

namespace {

constexpr std::int32_t sampleFrames = 20000;

const std::string& folder()
{
    static std::string path = [] {
        char name[] = "/tmp/kelvane-fuzz-dsp-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        std::string dir = name;
        for (int channels : {1, 2}) {
            std::vector<std::int16_t> frames(static_cast<std::size_t>(sampleFrames) * channels);
            for (std::size_t i = 0; i < frames.size(); ++i)
                frames[i] = static_cast<std::int16_t>(i * 7919);
            if (std::FILE* f = std::fopen((dir + (channels == 1 ? "/s.tdm" : "/s.tds")).c_str(), "wb")) {
                std::fwrite(frames.data(), 2, frames.size(), f);
                std::fclose(f);
            }
        }
        return dir;
    }();
    return path;
}

} // namespace

// The first byte: bit 0 stereo, bit 1 read as at the end of a recording,
// bit 2 the answer to questions. The rest is the display data file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const bool stereo = data[0] & 1;
    const bool recording = data[0] & 2;
    ScriptedUserInterface ui;
    ui.affirmativeWhenUnscripted = data[0] & 4;
    ScopedUserInterface installed(ui);

    CutterFile cutter(sampleFrames);
    SampleInfo& info = cutter.sampleInfo;
    info.stereo = stereo ? 1 : 0;
    info.length = sampleFrames * (stereo ? 4 : 2);
    info.rate = 48000;
    info.path = folder() + (stereo ? "/s.tds" : "/s.tdm");
    if (std::FILE* f = std::fopen(displayDataPath(info).c_str(), "wb")) {
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    DisplayData display;
    if (!loadDisplayData(display, info, recording))
        return 0;
    if (display.framesPerValue <= 0 || display.valueCount < 0 || display.frameCount != sampleFrames)
        std::abort();
    for (int c = 0; c < (stereo ? 2 : 1); ++c)
        if (display.channel[c].size() < static_cast<std::size_t>(display.valueCount))
            std::abort();
    if (info.maxval < 1)
        std::abort();
    deleteRegion(cutter, 100, 5000);
    findPeak(cutter, display);
    return 0;
}
