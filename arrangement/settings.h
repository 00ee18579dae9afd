#pragma once
// The audio options of the Arranger and the Cutter, and the settings file
// default.kvx in the program's home that keeps them across runs.
//
// default.kvx: line 1 is the path of the last arrangement opened (written by
// the main window); then the 17 settings lines, each a key followed by "1" or
// "0", with a line end before each and none after the last. peakSearch is not
// saved.

#include <cstdint>
#include <string>

namespace kelvane {

// The switches are on or off; in the file a switch is "1" or "0", and any
// number but 0 read from it counts as on.
struct Settings {
    bool hdCrossSamples = true;
    bool hdSmoothCuts = true;
    bool hdClipOvers = true;
    bool hdIgnoreVol = false;
    bool hdSync = false;
    bool mixCrossSamples = true;
    bool mixClipOvers = true;
    bool mixWarnOvers = false;
    bool mixSmoothCuts = true;
    bool mixSync = false;
    bool cutSmoothCuts = true;
    bool cutDisplay = true;
    bool cutIgnoreVol = false;
    bool cutClipOvers = true;
    bool loopSmoothCuts = true;
    bool loopWarnOvers = false;
    bool loopClipOvers = true;
    // Automatic peak search while playing (0), while closing the volume
    // window (1), never (2).
    std::int16_t peakSearch = 2;

    bool operator==(const Settings&) const = default;
};

// The program's one Settings record (instance<Settings>()), read and changed
// on the user thread.
Settings& settings();

// Sets the field of a settings key ("ARRANGER HD SYNC=" and the others, with
// their "="); false for a key that is not one of the 17.
bool setSettingByKey(const std::string& key, bool on);
// Whether `key` is one of the 17 (with its "=").
bool isSettingKey(const std::string& key);

// The settings file in `directory`.
std::string settingsFilePath(const std::string& directory);

// Reads the settings lines of default.kvx; 1 when the file was read, 0 when
// it does not exist (the fields keep their values).
int readSettings(const std::string& directory);

// Rewrites the settings lines of default.kvx after its first line, through a
// temporary file renamed into place; 1 when written, 0 when the file does not
// exist (it is never created here) or could not be rewritten (a box says so
// and the old file stays).
int writeSettings(const std::string& directory);

} // namespace kelvane
