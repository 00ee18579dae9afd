#pragma once
// The program's home: settings (default.kvx), dbhash.tab and other per-user
// files. `--home=DIR`, else $KELVANE_HOME, else $XDG_CONFIG_HOME/kelvane, else
// ~/.config/kelvane.

#include <string>

namespace kelvane {

std::string defaultProgramDirectory();
// Creates the directory and its parents when missing; false when it cannot.
bool ensureDirectory(const std::string& path);

} // namespace kelvane
