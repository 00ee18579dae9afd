#include "arranger/command_line.h"

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <climits>

namespace kelvane {

CommandLine parseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine c;
    std::vector<std::string> words;
    for (const std::string& a : arguments) {
        if (a == "--help" || a == "-h")
            c.help = true;
        else if (a.rfind("--home=", 0) == 0)
            c.home = a.substr(7);
        else if (a.rfind("--card=", 0) == 0)
            c.card = a.substr(7);
        else if (a.rfind("--", 0) == 0)
            c.error = "unknown option " + a;
        else
            words.push_back(a);
    }
    if (!words.empty()) {
        // The first word is the memory; NOSWAP counts only as the whole rest.
        const long long value = std::strtoll(words[0].c_str(), nullptr, 10);
        const long long clamped = std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, value));
        c.requestedMemory = static_cast<std::int32_t>(clamped - clamped % 32768);
        c.noSwap = words.size() == 2 && words[1] == "NOSWAP";
    }
    return c;
}

const char* commandLineHelp()
{
    return "usage: kelvane [MEMORY [NOSWAP]] [--home=DIR] [--card=BACKEND] [--help]\n"
           "  MEMORY          bytes of playback memory to ask for (a multiple of 32768)\n"
           "  NOSWAP          accepted for old command lines; there is no swap file check\n"
           "  --home=DIR      the program's home (default.kvx, dbhash.tab, the demo)\n"
           "  --card=BACKEND  the software card: device[:NAME] (default), null, file:DIR[,clock=step]\n"
           "  --help          this text\n";
}

} // namespace kelvane
