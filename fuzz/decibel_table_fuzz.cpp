// The decibel table file (dbhash.tab) on arbitrary changes to a good one: a
// file the reader takes must give gains that rise with the level, stay
// within 0 to 32767, and match the computed ones where the reader checks
// them; anything else is rebuilt (or, declined, not used).

#include "platform/scripted_ui.h"
#include "script/volume_list.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kelvane;

namespace {

const std::string& folder()
{
    static std::string path = [] {
        char name[] = "/tmp/kelvane-fuzz-db-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        return std::string(name);
    }();
    return path;
}

// The bytes of a good table file.
const std::vector<std::uint8_t>& goodFile()
{
    static std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(static_cast<std::size_t>(decibelFileSize));
        for (int i = 0; i < decibelFileEntries; ++i) {
            auto v = static_cast<std::uint16_t>(fromLevel(i + minimumLevel));
            b[2 * static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 0xFF);
            b[2 * static_cast<std::size_t>(i) + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        return b;
    }();
    return bytes;
}

} // namespace

// The input: a first byte (bit 0: the answer to the questions; bit 1: the
// file is cut to the length the next two bytes give), then changes of four
// bytes each: a 24-bit offset into the file and the byte written there.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    ScriptedUserInterface ui;
    ui.affirmativeWhenUnscripted = data[0] & 1;
    ScopedUserInterface installed(ui);
    std::vector<std::uint8_t> file = goodFile();
    if (data[0] & 2)
        file.resize(std::min<std::size_t>(file.size(), static_cast<std::size_t>(data[1]) << 10 | data[2]));
    for (std::size_t at = 3; at + 4 <= size; at += 4) {
        const std::size_t offset = (static_cast<std::size_t>(data[at]) << 16 | data[at + 1] << 8 | data[at + 2]);
        if (offset < file.size())
            file[offset] = data[at + 3];
    }
    const std::string path = folder() + "/dbhash.tab";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
    std::vector<std::int16_t> block(decibelTableEntries);
    loadDecibelTable(folder(), block.data());
    std::int32_t previous = 0;
    for (std::int32_t level = minimumLevel + 1; level < maximumTableLevel; ++level) {
        const std::int32_t gain = fromLevelCached(level);
        if (gain < previous || gain > 32767)
            std::abort();
        previous = gain;
    }
    for (std::int32_t level = minimumLevel + 1; level < maximumTableLevel; level += decibelCheckStride)
        if (fromLevelCached(level) != fromLevel(level))
            std::abort();
    freeDecibelTable();
    return 0;
}
