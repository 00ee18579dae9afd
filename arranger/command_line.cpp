/*
 * Turns the argument list into one CommandLine in a single pass and holds the text of the usage
 * message. Options and an arrangement are recognised wherever they stand; what is left keeps its
 * order and is read afterwards as the memory size and NOSWAP. Errors are only noted in the result,
 * so parsing goes on and a later error replaces an earlier one.
 */
#include "arranger/command_line.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace kelvane {

CommandLine parseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine c;
    std::vector<std::string> words;
    for (const std::string& a : arguments) {
        // The known options are tested before the general -- case, and that before the ending, so
        // --x.arg is an unknown option, not an arrangement.
        if (a == "--help" || a == "-h")
            c.help = true;
        else if (a.rfind("--home=", 0) == 0)
            c.home = a.substr(7);
        else if (a.rfind("--card=", 0) == 0)
            c.card = a.substr(7);
        else if (a.rfind("--", 0) == 0)
            c.error = "unknown option " + a;
        else if (a.size() > 4 && a.compare(a.size() - 4, 4, ".arg") == 0) {
            if (!c.arrangement.empty())
                c.error = "more than one arrangement given: " + c.arrangement + " and " + a;
            c.arrangement = a;
        } else
            words.push_back(a);
    }
    if (!words.empty()) {
        // The first word is the memory; NOSWAP counts only as the whole rest.
        const long long value = std::strtoll(words[0].c_str(), nullptr, 10);
        // Text that is no number reads as 0. Clamping before the narrowing cast keeps a huge value
        // from wrapping, and subtracting the remainder rounds towards zero: 100000 becomes 98304,
        // -40000 becomes -32768.
        const long long clamped = std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, value));
        c.requestedMemory = static_cast<std::int32_t>(clamped - clamped % 32768);
        c.noSwap = words.size() == 2 && words[1] == "NOSWAP";
    }
    return c;
}

const char* commandLineHelp()
{
    return "usage: kelvane [MEMORY [NOSWAP]] [ARRANGEMENT.arg] [--home=DIR] [--card=BACKEND] [--help]\n"
           "  MEMORY          bytes of playback memory to ask for (a multiple of 32768); more than\n"
           "                  16711680 (87 s of 48 kHz stereo) makes a longer RAM area possible,\n"
           "                  up to a quarter of the available memory and at most 1073741824\n"
           "  ARRANGEMENT.arg the arrangement to open instead of the last one\n"
           "  NOSWAP          accepted for old command lines; there is no swap file check\n"
           "  --home=DIR      one folder for the program's files (default.kvx, dbhash.tab, the demo);\n"
           "                  without it (or KELVANE_HOME) the settings are in $XDG_CONFIG_HOME/kelvane,\n"
           "                  the demo and other audio in $XDG_DATA_HOME/kelvane, dbhash.tab in\n"
           "                  $XDG_CACHE_HOME/kelvane\n"
           "  --card=BACKEND  the software card: device[:NAME] (default), null, file:DIR[,clock=step]\n"
           "  --help          this text\n";
}

} // namespace kelvane
