// The file card's MIDI input script (midi-in.txt) on arbitrary input: it
// must end, never crash, and give either a message naming the line or the
// events in frame order, none of them empty.

#include "card/midi_script.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace kelvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<MidiScriptEvent> events;
    std::string error;
    if (!parseMidiScript(text, "midi-in.txt", events, &error)) {
        if (error.rfind("midi-in.txt:", 0) != 0 || !events.empty())
            std::abort();
        return 0;
    }
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].bytes.empty())
            std::abort();
        if (i > 0 && events[i].frame < events[i - 1].frame)
            std::abort();
    }
    return 0;
}
