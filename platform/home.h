#pragma once
// The program's home: settings (default.kvx) and other per-user files.
// `--home=DIR`, else $KELVANE_HOME, else $XDG_CONFIG_HOME/kelvane, else
// ~/.config/kelvane.
//
// With the default home the per-user files follow the XDG folders: the
// settings in the home ($XDG_CONFIG_HOME/kelvane), the demo and other audio
// the program makes in $XDG_DATA_HOME/kelvane (~/.local/share/kelvane),
// dbhash.tab in $XDG_CACHE_HOME/kelvane (~/.cache/kelvane). A home given
// with --home or KELVANE_HOME holds all of them in one folder.

#include <string>

namespace kelvane {

std::string defaultProgramDirectory();
// Where the audio the program makes for `home` goes (the demo, new samples
// with no folder of their own).
std::string dataDirectory(const std::string& home);
// Where the files the program can make again for `home` go (dbhash.tab).
std::string cacheDirectory(const std::string& home);
// Creates the directory and its parents when missing; false when it cannot.
bool ensureDirectory(const std::string& path);

} // namespace kelvane
