/*
 * Maps a number to its text through one constant array sorted by number. The text lookup and the
 * presence test both go through find(), a binary search, so they agree on which numbers exist. The
 * order this search needs is checked while compiling, so an entry in the wrong place stops the
 * build. Nothing here changes at run time, so the functions can be called in any order. The texts
 * are string literals, and the views handed out stay valid for the whole run.
 */
#include "resources/string_table.h"

#include <algorithm>
#include <array>

namespace kelvane {
namespace {

// The texts stand exactly as the program shows them, spelling included.
constexpr std::array entries{
    StringTableEntry{1, "moving slider"},
    StringTableEntry{2, "changing slider width"},
    StringTableEntry{3, "moving locator"},
    StringTableEntry{4, "moving RAM area"},
    StringTableEntry{5, "displayed time area (syntax: min:sec)"},
    StringTableEntry{6, "changing the displayed time area"},
    StringTableEntry{7, "locator"},
    StringTableEntry{8, "left ram margin"},
    StringTableEntry{9, "right ram margin"},
    StringTableEntry{11, "zoom in"},
    StringTableEntry{12, "zoom out"},
    StringTableEntry{13, "playing active samples"},
    StringTableEntry{14, "stop playing"},
    StringTableEntry{15, "left: fast forward, skip to next sample"},
    StringTableEntry{16, "left: fast backward, right: skip to previous sample"},
    StringTableEntry{22, "sample player"},
    StringTableEntry{23, "midi functions"},
    StringTableEntry{25, "combine selected samples to a new one"},
    StringTableEntry{26, "archive functions"},
    StringTableEntry{27, "press button to open the selection box"},
    StringTableEntry{28, "normal cursor"},
    StringTableEntry{29, "add sample from harddisk"},
    StringTableEntry{30, "remove sample(s)"},
    StringTableEntry{31, "available disk space"},
    StringTableEntry{32, "moving tracklocator"},
    StringTableEntry{33, "track locator"},
    StringTableEntry{34, "minutes"},
    StringTableEntry{35, "seconds"},
    StringTableEntry{36, "thausendth seconds"},
    StringTableEntry{38, "beats"},
    StringTableEntry{39, "status"},
    StringTableEntry{42, "bars"},
    StringTableEntry{49, "select samples in HD track"},
    StringTableEntry{50, "remoter for the DAT player"},
    StringTableEntry{55, "optical"},
    StringTableEntry{56, "coaxial 1"},
    StringTableEntry{57, "coaxial 2"},
    StringTableEntry{58, "no grid"},
    StringTableEntry{59, "error loading Arrangement"},
    StringTableEntry{61, "too many grids to display"},
    StringTableEntry{63, "can not change left ram size"},
    StringTableEntry{64, "change left ram size"},
    StringTableEntry{65, "can not change right ram size"},
    StringTableEntry{66, "change right ram size"},
    StringTableEntry{67, "display sample information"},
    StringTableEntry{68, "adjust group volume"},
    StringTableEntry{69, "open cutter ..."},
    StringTableEntry{71, "saving arranger ..."},
    StringTableEntry{72, "save arrangement as ..."},
    StringTableEntry{73, "import 16-BIT wave file"},
    StringTableEntry{74, "open key set"},
    StringTableEntry{75, "action aborted"},
    StringTableEntry{76, "no sample specified"},
    StringTableEntry{77, "save old arranger"},
    StringTableEntry{78, "arrangement is not modified"},
    StringTableEntry{79, "no arrangement specified"},
    StringTableEntry{80, "enter name of MIX-sample"},
    StringTableEntry{81, "loading sampledata ..."},
    StringTableEntry{82, "arrangement has been modified\nsave it now"},
    StringTableEntry{83, "can not loading menu"},
    StringTableEntry{84, "can not open wave file"},
    StringTableEntry{85, "invalide filename specified"},
    StringTableEntry{86, "please select only ONE sample"},
    StringTableEntry{87, "export sample"},
    StringTableEntry{88, "invalide position"},
    StringTableEntry{90, "actual frequency"},
    StringTableEntry{95, "nr of samples"},
    StringTableEntry{100, "can not end application\nplease close all cutters"},
    StringTableEntry{101, "loading sampledata"},
    StringTableEntry{102, "autoremote is on"},
    StringTableEntry{103, "autoremote is off"},
    StringTableEntry{104, "fastredraw is on"},
    StringTableEntry{105, "fastredraw is off"},
    StringTableEntry{106, "followlocator is on"},
    StringTableEntry{107, "followlocator is off"},
    StringTableEntry{108, "hide grid"},
    StringTableEntry{109, "show grid"},
    StringTableEntry{110, "sample is frozen"},
    StringTableEntry{111, "realmodeplay is on"},
    StringTableEntry{112, "realmodeplay is off"},
    StringTableEntry{200, "Loading display data"},
    StringTableEntry{201, "Generating display data"},
    StringTableEntry{203, "Positioning markers"},
    StringTableEntry{208, "Resize block"},
    StringTableEntry{210, "Undelete Block"},
    StringTableEntry{211, "Block is unresizeable!"},
    StringTableEntry{212, "Select block"},
    StringTableEntry{213, "Error reading display data!"},
    StringTableEntry{214, "Error writing display data!"},
    StringTableEntry{215, "Error creating display data file!"},
    StringTableEntry{216, "Error"},
    StringTableEntry{217, "Out of memory! Increasing virtual memory may fix the problem!"},
    StringTableEntry{218, "You must give a name!"},
    StringTableEntry{219, "You must give a unique name!"},
    StringTableEntry{220, "Error getting display data!"},
    StringTableEntry{221, "Marker name not found!"},
    StringTableEntry{222, "Disk full"},
};

// Compares each number with the one before it, which is why the loop starts at 1. Equal numbers
// fail too: the search would stop at the first of them and the second text could never be found.
// Gaps are allowed, so 9 followed by 11 passes.
constexpr bool inAscendingOrder()
{
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (entries[i - 1].number >= entries[i].number)
            return false;
    }
    return true;
}
// With 12 placed before 11, for example, the build fails here, where otherwise some lookups would
// miss their entry at run time.
static_assert(inAscendingOrder(), "the string table is looked up by binary search");

// Returns a pointer into the array, which the caller does not own, or null when the number has no
// entry.
const StringTableEntry* find(int number)
{
    // Gives the first entry whose number is not below the wanted one: 11 finds itself, 10 also
    // lands on entry 11, and 223 runs to the end.
    auto it = std::lower_bound(entries.begin(), entries.end(), number,
                               [](const StringTableEntry& e, int n) { return e.number < n; });
    // The end must be tested first, because it cannot be dereferenced. The second test then turns
    // away a near hit, such as entry 11 found for 10.
    return it != entries.end() && it->number == number ? &*it : nullptr;
}

} // namespace

// The span looks at the array itself and copies nothing. A position in it is not a text number:
// the numbers skip 10, so index 9 holds text 11.
std::span<const StringTableEntry> stringTable() { return entries; }

// An empty result alone does not say whether an entry exists; hasStringTableText answers that.
std::string_view stringTableText(int number)
{
    const StringTableEntry* entry = find(number);
    // The empty view has a null data pointer, while a found text is a literal with a zero byte
    // behind it. Code that passes data() on to a C function must handle the null.
    return entry ? entry->text : std::string_view{};
}

bool hasStringTableText(int number) { return find(number) != nullptr; }

} // namespace kelvane
