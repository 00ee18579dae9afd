// The arrangement reader on arbitrary input: it must end, never crash, and
// leave only placements the tracks can hold, in order, each holding its
// cutter file once; what it read can be written, read again and rendered.
//
// The entries may name the two cutter files made at start-up in
// /tmp/kelvane-fuzz-arg (the seeds do), or any other path.

#include "arrangement/arrangement.h"
#include "engine/mixing_core.h"
#include "platform/scripted_ui.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace kelvane;

namespace {

const char* const sampleDirectory = "/tmp/kelvane-fuzz-arg";

void writeText(const std::string& path, const std::string& text)
{
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

std::string inputPath()
{
    static std::string path = [] {
        char name[] = "/tmp/kelvane-fuzz-XXXXXX";
        int fd = ::mkstemp(name);
        if (fd >= 0)
            ::close(fd);
        return std::string(name);
    }();
    return path;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ::mkdir(sampleDirectory, 0700);
    const std::string dir = sampleDirectory;
    std::string data(4000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 37);
    writeText(dir + "/mono.tdm", data);
    writeText(dir + "/stereo.tds", std::string(32768, '\x11'));
    writeText(dir + "/mono.cut",
              ".data\n file = \"" + dir +
                  "/mono\"\n length = 4000\n stereo = 0\n rate = 48000\n"
                  " name = \"mono\"\n.def\n.seq\n ifloc 500 setloc 1500\n.vol\n at 0 vol 4000 type 1\n"
                  " at end vol 8192 type 0\n.end\n");
    writeText(dir + "/stereo.cut",
              ".data\n file = \"" + dir +
                  "/stereo\"\n length = 32768\n stereo = 1\n"
                  " rate = 44100\n name = \"stereo\"\n.def\n.seq\n[M]   ifloc 100 setloc 100\n"
                  " ifloc 200 setloc 200\n.end\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ScriptedUserInterface ui;
    ui.affirmativeWhenUnscripted = size > 0 && (data[0] & 1);
    ScopedUserInterface installed(ui);
    const std::string path = inputPath();
    writeText(path, std::string(reinterpret_cast<const char*>(data), size));

    Arrangement a;
    readArrangement(a, path);
    const std::int32_t rate = a.globals.mtfreq;
    check(rate == 32000 || rate == 44100 || rate == 48000);
    for (PlacedSample* s = a.samples; s; s = s->next) {
        check(s->tracknr >= 0 && s->tracknr < trackCount);
        check(s->pan >= 0 && s->pan <= 32767);
        check(s->cutter && s->cutter->sampleInfo.useCount == placementCount(a, s->cutter));
    }
    int onTracks = 0;
    for (const Track& t : a.tracks) {
        for (const PlacedSample* s = t.first; s; s = s->trackNext) {
            ++onTracks;
            check(!s->trackNext || s->trackNext->startloc >= s->startloc);
            check(s->trackNext ? s->trackNext->trackPrev == s : t.last == s);
        }
    }
    check(onTracks == a.sampleCount());

    // Written and read again, the same placements come back.
    const std::string again = path + ".again";
    if (writeArrangement(a, again) == 0) {
        Arrangement b;
        readArrangement(b, again);
        check(b.sampleCount() == a.sampleCount());
        std::remove(again.c_str());
    }

    // Whatever volume, pan and start came in, a render stays in its area.
    std::vector<std::int16_t> area(2 * 1024, 0);
    overflowState().mode = overflowClipAll;
    for (PlacedSample* s = a.samples; s; s = s->next) {
        const std::int32_t from = s->startloc > INT32_MIN + 300 ? s->startloc - 300 : s->startloc;
        renderPlacedSample(*s, from, 1024, RenderMode::add, {area.data(), area.data() + 1024},
                           {.smoothCuts = true, .checkOverflows = true, .crossfade = true});
    }
    overflowState() = OverflowState{};
    return 0;
}
