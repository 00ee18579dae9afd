#pragma once
// The demo arrangement of the first run: a few short samples the program
// synthesizes itself (a drum loop, a bass line, a pad, a lead and the whole
// phrase mixed), written with their cutter files into the folder "demo" of
// the program's home, and an arrangement that places them: the pad on the HD
// track, the phrase on the first sample track at 0 and the parts one after
// the other on the next tracks. The phrase comes first in the file, so it heads
// the list of placed samples once read and is the one selected when the demo
// opens.

#include <string>

namespace kelvane {

constexpr const char* demoFolderName = "demo";
constexpr const char* demoArrangementName = "demo.arg";
constexpr int demoRate = 48000;
constexpr int demoTempo = 120;
constexpr int demoBars = 4;

// Where the demo arrangement of `home` lives.
std::string demoArrangementPath(const std::string& home);

// The demo arrangement's path in `home`, made (with its samples) unless it is
// there already; empty when the files cannot be written (a box says so).
std::string ensureDemoArrangement(const std::string& home);

} // namespace kelvane
