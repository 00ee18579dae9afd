/*
 * Loads and saves the on/off audio options as key lines in a small text file, and lets other code
 * set an option by its key. One table ties each key to its field; reading, writing and lookup all
 * walk it, so an option added there is covered by all of them. The first line of the file belongs
 * to someone else: reading skips it and writing copies it back. Both work on the shared record
 * returned by settings().
 */
#include "arrangement/settings.h"

#include "platform/file_io.h"
#include "platform/instance.h"
#include "script/message_boxes.h"
#include "script/script_reader.h"

#include <cstdio>
#include <cstring>

namespace kelvane {
namespace {

// The member pointer lets one loop reach any switch; the key text includes its "=".
struct SettingsKey {
    const char* key;
    bool Settings::*field;
};

// The order in which the lines are written.
constexpr SettingsKey settingsKeys[] = {
    {"ARRANGER HD CROSS SAMPLES=", &Settings::hdCrossSamples},
    {"ARRANGER HD SMOOTH CUTS=", &Settings::hdSmoothCuts},
    {"ARRANGER HD CLIP OVERS=", &Settings::hdClipOvers},
    {"ARRANGER HD IGNORE VOL=", &Settings::hdIgnoreVol},
    {"ARRANGER MIX CROSS SAMPLES=", &Settings::mixCrossSamples},
    {"ARRANGER MIX CLIP OVERS=", &Settings::mixClipOvers},
    {"ARRANGER MIX WARN OVERS=", &Settings::mixWarnOvers},
    {"ARRANGER MIX SMOOTH CUTS=", &Settings::mixSmoothCuts},
    {"CUTTER STANDARD SMOOTH CUTS=", &Settings::cutSmoothCuts},
    {"CUTTER STANDARD DISPLAY=", &Settings::cutDisplay},
    {"CUTTER STANDARD IGNORE VOL=", &Settings::cutIgnoreVol},
    {"CUTTER STANDARD CLIP OVERS=", &Settings::cutClipOvers},
    {"CUTTER LOOP SMOOTH CUTS=", &Settings::loopSmoothCuts},
    {"CUTTER LOOP WARN OVERS=", &Settings::loopWarnOvers},
    {"CUTTER LOOP CLIP OVERS=", &Settings::loopClipOvers},
    {"ARRANGER HD SYNC=", &Settings::hdSync},
    {"ARRANGER MIX SYNC=", &Settings::mixSync},
};

// Lines are read in pieces of at most 254 characters, as they always were.
constexpr int settingsLineLimit = 255;

} // namespace

Settings& settings() { return instance<Settings>(); }

std::string settingsFilePath(const std::string& directory) { return joinPath(directory, "default.kvx"); }

int readSettings(const std::string& directory)
{
    std::FILE* file = openFile(settingsFilePath(directory), "r");
    if (!file)
        return 0;
    char line[settingsLineLimit];
    bool first = true;
    while (std::fgets(line, sizeof line, file)) {
        if (first) {
            first = false;
            continue;
        }
        char* equals = std::strchr(line, '=');
        if (!equals)
            continue;
        // Read as a 16-bit word, as the file always was: any word but 0 is on.
        const bool on = static_cast<std::int16_t>(tokenNumber(equals + 1)) != 0;
        // Cuts the value off so that the rest can be compared with the keys: "ARRANGER HD SYNC=1"
        // becomes "ARRANGER HD SYNC=". This overwrites the first character of the value, so the
        // number has to be read before it.
        equals[1] = '\0';
        for (const auto& k : settingsKeys) {
            // A key found nowhere in the table is passed over without an error.
            if (std::strcmp(line, k.key) == 0) {
                settings().*k.field = on;
                break;
            }
        }
    }
    std::fclose(file);
    return 1;
}

int writeSettings(const std::string& directory)
{
    const std::string path = resolvePath(settingsFilePath(directory));
    std::FILE* old = std::fopen(path.c_str(), "r");
    if (!old)
        return 0;
    // The whole first line, without its line end: the settings lines bring
    // their own line ends in front of them.
    std::string firstLine;
    for (int c; (c = std::fgetc(old)) != EOF && c != '\n';)
        firstLine.push_back(static_cast<char>(c));
    // The error flag has to be taken before fclose, which ends the stream.
    bool readFailed = std::ferror(old) != 0;
    std::fclose(old);

    std::string text = firstLine;
    for (const auto& k : settingsKeys) {
        text += '\n';
        text += k.key;
        text += settings().*k.field ? '1' : '0';
    }
    // After a failed read firstLine may be cut short, so the file is left alone rather than
    // rewritten with a damaged path.
    if (readFailed || !writeFileAtomically(path, text)) {
        showError("Can't write the settings file " + path);
        return 0;
    }
    return 1;
}

bool isSettingKey(const std::string& key)
{
    for (const SettingsKey& k : settingsKeys)
        if (key == k.key)
            return true;
    return false;
}

bool setSettingByKey(const std::string& key, bool on)
{
    for (const SettingsKey& k : settingsKeys) {
        if (key == k.key) {
            settings().*k.field = on;
            return true;
        }
    }
    return false;
}

} // namespace kelvane
