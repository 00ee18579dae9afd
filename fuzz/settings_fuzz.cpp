// The settings file (default.kvx) on arbitrary input: it must end, never
// crash, and what it read must be written and read again to the same
// switches (the file keeps each as 0 or 1).

#include "arrangement/settings.h"
#include "platform/instance.h"
#include "platform/scripted_ui.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace kelvane;

namespace {

const std::string& folder()
{
    static std::string path = [] {
        char name[] = "/tmp/kelvane-fuzz-kvx-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        return std::string(name);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ScriptedUserInterface ui;
    ScopedUserInterface installed(ui);
    const std::string path = settingsFilePath(folder());
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    FreshInstance<Settings> fresh;
    if (readSettings(folder()) != 1)
        std::abort();
    const Settings read = settings();
    if (writeSettings(folder()) == 1) {
        settings() = Settings{};
        if (readSettings(folder()) != 1)
            std::abort();
        // Every switch reads back as it was written.
        if (!(settings() == read))
            std::abort();
    }
    return 0;
}
