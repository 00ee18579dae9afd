#pragma once
// The program's command line: the playback memory to ask for (bytes, a
// multiple of 32768 towards zero), NOSWAP after it (upper case, alone), an
// arrangement to open (a word ending in ".arg", anywhere on the line), and
// the options of this system: --home=DIR (the program's home), --card=BACKEND
// (the software card's backend) and --help.

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane {

struct CommandLine {
    std::int32_t requestedMemory = 0;
    bool noSwap = false;
    std::string arrangement; // empty: the one default.kvx names
    std::string home;        // empty: the default home
    std::string card;        // empty: KELVANE_CARD, else "device"
    bool help = false;
    std::string error; // not empty: a usage error to report
};

CommandLine parseCommandLine(const std::vector<std::string>& arguments);
const char* commandLineHelp();

} // namespace kelvane
