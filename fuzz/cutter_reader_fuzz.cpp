// The cutter file reader on arbitrary input: it must end, never crash, and
// keep every position within the data.

#include "platform/scripted_ui.h"
#include "script/cut_edit.h"
#include "script/cutter_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace kelvane;

namespace {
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
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ScriptedUserInterface ui;
    ui.affirmativeWhenUnscripted = size > 0 && (data[0] & 1);
    ScopedUserInterface installed(ui);
    const std::string path = inputPath();
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    auto cutter = readCutterFile(path);
    if (cutter) {
        const std::int32_t frames = cutter->frames();
        for (CutNode* n = cutter->head(); n; n = n->next) {
            if (n->ifloc > frames || n->setloc > frames)
                std::abort();
            if (n->next && n->next->time < n->time)
                std::abort();
        }
        // What was read can be written and edited.
        std::string text = cutterFileText(*cutter);
        (void)text;
        deleteRegion(*cutter, 10, 20);
        cutter->volumes.volumeAt(5, cutter->playedLength());
    }
    return 0;
}
