// The settings file (default.kvx) on arbitrary input: it must end, never
// crash, and what it read must be written and read again to the same
// switches (the file keeps each as 0 or 1).

#include "arrangement/settings.h"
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
    settings() = Settings{};
    if (readSettings(folder()) != 1)
        std::abort();
    const Settings read = settings();
    if (writeSettings(folder()) == 1) {
        settings() = Settings{};
        if (readSettings(folder()) != 1)
            std::abort();
        // Every field is a 16-bit switch.
        static_assert(sizeof(Settings) % sizeof(std::int16_t) == 0);
        std::int16_t before[sizeof(Settings) / 2], after[sizeof(Settings) / 2];
        std::memcpy(before, &read, sizeof before);
        std::memcpy(after, &settings(), sizeof after);
        for (std::size_t i = 0; i < sizeof before / 2; ++i)
            if ((before[i] != 0) != (after[i] != 0))
                std::abort();
    }
    return 0;
}
