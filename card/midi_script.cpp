// The file card's MIDI input script (see midi_script.h and card/README.md).

#include "card/midi_script.h"

#include "midi/midi_file.h"
#include "midi/song_settings.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kelvane {

bool parseMidiScript(const std::string& text, const std::string& name, std::vector<MidiScriptEvent>& events,
                     std::string* error)
{
    events.clear();
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    // number is the line being read, counted from 1 with blank and comment lines included.
    // Clearing events means that a failure leaves no half script behind.
    auto fail = [&](const std::string& why) {
        if (error)
            *error = name + ":" + std::to_string(number) + ": " + why;
        events.clear();
        return false;
    };
    // Accepts a word only when strtol uses all of it, so "60x" fails. A number too large for a
    // long comes back as the limit of the type, which the range tests below refuse.
    auto integer = [](const std::string& word, int base, long& value) {
        char* end = nullptr;
        value = std::strtol(word.c_str(), &end, base);
        return !word.empty() && *end == 0;
    };
    while (std::getline(lines, line)) {
        ++number;
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        // Splitting at white space also drops the carriage return of a file with CR LF line ends.
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty())
            continue;
        char* end = nullptr;
        unsigned long long frame = std::strtoull(w[0].c_str(), &end, 10);
        // strtoull accepts a minus sign and wraps the value, so "-1" would become an enormous
        // frame; the first character gives it away.
        if (*end || w[0][0] == '-')
            return fail("\"" + w[0] + "\" is not a frame number");
        if (w.size() < 2)
            return fail("a frame without a message");
        MidiScriptEvent event;
        event.frame = frame;
        if (w[1] == "note") {
            long key = 0, velocity = 0, channel = 1;
            if (w.size() < 4 || w.size() > 5 || !integer(w[2], 10, key) || !integer(w[3], 10, velocity) ||
                (w.size() == 5 && !integer(w[4], 10, channel)))
                return fail("write: FRAME note KEY VELOCITY [CHANNEL]");
            if (key < 0 || key > 127 || velocity < 0 || velocity > 127 || channel < 1 || channel > 16)
                return fail("key and velocity run from 0 to 127, the channel from 1 to 16");
            // "480 note 60 100 2" becomes 91 3c 64. A velocity of 0 is allowed: in MIDI such a
            // note on acts as a note off.
            event.bytes = {static_cast<std::uint8_t>(0x90 + channel - 1), static_cast<std::uint8_t>(key),
                           static_cast<std::uint8_t>(velocity)};
        } else {
            for (std::size_t k = 1; k < w.size(); ++k) {
                long byte = 0;
                // At most two characters keep the value within ff, and the sign test stops "-1".
                // Whether the bytes form a whole message is not checked.
                if (w[k].size() > 2 || !integer(w[k], 16, byte) || byte < 0)
                    return fail("\"" + w[k] + "\" is not a byte in hex (00 to ff)");
                event.bytes.push_back(static_cast<std::uint8_t>(byte));
            }
        }
        events.push_back(std::move(event));
    }
    // The file card plays events from front to back, so they must be in frame order. An unstable
    // sort could swap the end of a note with its next start on the same frame.
    std::stable_sort(events.begin(), events.end(),
                     [](const MidiScriptEvent& a, const MidiScriptEvent& b) { return a.frame < b.frame; });
    return true;
}

bool readMidiFileInput(const std::string& path, int rate, std::vector<MidiScriptEvent>& events, std::string* error)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    MidiSong song;
    SongSettings facts;
    if (!file.good() && !file.eof()) {
        if (error)
            *error = "Cannot read " + path;
        return false;
    }
    if (parseMidiFile(bytes.data(), bytes.size(), song, facts) != midiSongLoaded) {
        if (error)
            *error = path + " is no standard MIDI file";
        return false;
    }
    // Tempo 120 gives 500000 microseconds a quarter, also used when facts.tempo is not above 0. If
    // a tick then lasts 1000 microseconds, it makes 44.1 frames at 44100 Hz, and tick 3 falls on
    // frame 132, the fraction cut off.
    const double quarter = 60000000.0 / (facts.tempo > 0 ? facts.tempo : 120);
    const double framesPerTick = song.microsecondsPerTick(quarter) * rate / 1e6;
    events.clear();
    for (const SongEvent& e : song.events) {
        if (e.status < 0x80 || e.status >= 0xF0)
            continue; // system and meta events do not arrive on a keyboard's port
        MidiScriptEvent m;
        m.frame = static_cast<std::uint64_t>(e.tick * framesPerTick);
        m.bytes.push_back(e.status);
        for (std::uint8_t b : song.dataOf(e))
            m.bytes.push_back(b);
        events.push_back(std::move(m));
    }
    return true;
}

} // namespace kelvane
