#pragma once
// The arrangement: samples placed on ten tracks at start times, each with its
// own volume, pan and MIDI keys, plus the arrangement's global settings, and
// its file (.arg).
//
// Tracks: 0 is the HD track (streamed from disk), 1 the result track, 2 to 9
// the sample tracks that are mixed. Every placement is in two lists: the list
// of all placed samples (newest first) and the list of its track, ordered by
// `startloc`.
//
// Sharing: all placements of one cutter file share one CutterFile. Its
// `useCount` counts the holders, one for each placement and one for an open
// Cutter that shows it; each holder lets go exactly once, through
// releaseCutterFile, and the last one frees it.
//
// Everything here runs on the user thread.

#include "script/cutter_file.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvane {

constexpr int trackCount = 10;
constexpr std::int16_t hdTrack = 0;
constexpr std::int16_t resultTrack = 1;
constexpr std::int16_t firstSampleTrack = 2;
constexpr std::int16_t centrePan = 0x3FFF;
constexpr std::int16_t noMidiKey = -1;

// The ".globals" record; the keys are the field names.
struct ArrangementGlobals {
    std::string mtname;             // the project name (the arrangement's path), up to 254 characters
    std::int32_t mtfreq = 48000;    // 32000, 44100 or 48000
    std::int16_t mtbar[2] = {4, 4}; // beats per bar, beat unit
    std::int32_t mtendloc = 28800000;
    std::int16_t mtbpm = 120;
    std::int16_t quantsperbeat = 0;
    std::int32_t snaptosample = 0;
    std::int32_t followlocator = 0;
    std::int32_t argfollowlocator = 0;
    std::int32_t snaptogrid = 0;
    std::int32_t snaptomarker = 0;
    std::int32_t dotjoin = 1;
    std::int32_t autoremote = 0;
    std::int32_t realmixmode = 0;
    std::int32_t grid = 4;
    std::int32_t gridon = 0;
    std::int32_t leftmargin = 0;
    std::int32_t rightmargin = 28800000;
    std::int32_t maxram = 28800000;
    std::int32_t istriole = 0;
    std::int32_t fastredraw = 0;
};

// The defaults a file's ".globals" starts from (the name is kept).
void setGlobalDefaults(ArrangementGlobals& globals);

// One placement of a cutter file. It begins with its own copy of the
// CutterFile's SampleInfo (name, path, rate, length, stereo, maxval,
// cutterPath, quantloc, fadeinloc, fadeoutloc, logvol, playedLength).
struct PlacedSample : SampleInfo {
    PlacedSample* next = nullptr; // list of all placed samples, newest first
    PlacedSample* prev = nullptr;
    PlacedSample* trackNext = nullptr; // the samples of one track, by startloc
    PlacedSample* trackPrev = nullptr;
    CutterFile* cutter = nullptr; // shared, counted by its useCount

    std::int16_t sampleId = 0;
    std::int16_t tracknr = -1;
    std::int32_t startloc = 0;
    std::int32_t vol = 8192;      // 8192 = unity
    std::int16_t pan = centrePan; // 0..32767, 16383 = centre
    std::int16_t freeze = 0;
    std::int16_t startmidi = noMidiKey; // the MIDI key that starts this sample
    std::int16_t loadmidi = noMidiKey;  // the MIDI key that preloads it

    // View fields, owned by the Arranger: zero when placed. `cutterWindow`
    // is the open Cutter that shows this sample, for its locator.
    bool selected = false;
    void* infoDialog = nullptr;
    void* cutterWindow = nullptr;
    bool drawn = false;

    // What the RAM area holds of this sample (the RAM player keeps these;
    // the render routine writes the fade flags in add mode).
    bool mixedIn = false;
    std::int32_t mixedStart = 0;
    std::int32_t mixedVol = 0;
    std::int16_t mixedPan = 0;
    std::int16_t mixedFadeIn = 0;
    std::int16_t mixedFadeOut = 0;
};

struct Track {
    PlacedSample* first = nullptr;
    PlacedSample* last = nullptr;
    std::int16_t flags = 0; // owned by the Arranger view
};

// A ".sample" entry whose cutter file could not be read: kept as it stood in
// the file, so that writing the arrangement back loses nothing. It is on no
// track and plays nowhere.
struct MissingPlacement {
    std::string cutterPath; // as written in the file
    std::int16_t sampleId = 0;
    std::int32_t startloc = 0;
    std::int16_t tracknr = -1;
    std::int16_t freeze = 0;
    std::int32_t vol = 8192;
    std::int16_t pan = centrePan;
    std::int16_t loadmidi = noMidiKey;
    std::int16_t startmidi = noMidiKey;
};

class Arrangement {
public:
    Arrangement() = default;
    ~Arrangement();
    Arrangement(const Arrangement&) = delete;
    Arrangement& operator=(const Arrangement&) = delete;

    ArrangementGlobals globals;
    PlacedSample* samples = nullptr; // newest first
    Track tracks[trackCount];
    std::int16_t nextSampleId = 1;
    // The MIDI song the file names in ".globals" (the last one when it names
    // several), as read; loadArrangement loads it.
    std::optional<std::string> songNamed;
    // Entries of the file read last whose cutter file is missing, in file order.
    std::vector<MissingPlacement> missing;
    // Problems the last read showed ("Corrupted Arranger File !!", "Wrong
    // token in arrangerfile !"): what came before them was kept.
    int readProblems = 0;

    int sampleCount() const;

    // findCutterFile's index: the lowered cutter path of each CutterFile in
    // the list, for the last placement in list order. Kept up to date by
    // placeSample; rebuilt from the list after placements went away.
    struct CutterIndex {
        std::unordered_map<std::string, CutterFile*> byPath;
        bool valid = false;
    };
    mutable CutterIndex cutterIndex;
};

// The program's one arrangement, the contents of the main window.
Arrangement& currentArrangement();

// The rate an arrangement plays at: 32000, 44100 and 48000 stay, every
// other value plays as 48000 (as the card is set up for it).
std::int32_t playableRate(std::int32_t rate);

// Reads an arrangement file into `arrangement` (the caller clears it first):
// 0, or -2 when the file cannot be opened. Problems inside the file are shown
// and counted in readProblems, and what was read before them stays; entries
// whose cutter file is missing are kept in `missing`. Only reads: the song
// settings of ".globals" go into songSettings(), the song it names into
// `songNamed`.
int readArrangement(Arrangement& arrangement, const std::string& path);
// Reads an arrangement's text as readArrangement reads the file `path` (its
// relative paths against the file's folder).
int readArrangementText(Arrangement& arrangement, const std::string& text, const std::string& path);
// The Arranger's undo and redo: the arrangement becomes what `text` (an
// arrangement's text, read as the file `path`) describes, in the text's order
// and with its ids; 0, or -2. The samples it places that are already in use
// (by a placement, or in `open`, the samples open in Cutters) stay the same
// objects.
int restoreArrangement(Arrangement& arrangement, const std::string& text, const std::string& path,
                       const std::vector<CutterFile*>& open = {});
// Writes the arrangement through a temporary file renamed over `path`: 0, or
// -11 when the file cannot be created or a write fails (the old file then
// stays as it was). Only writes.
int writeArrangement(Arrangement& arrangement, const std::string& path);
// Opening an arrangement to play it: readArrangement, then the MIDI song it
// names is loaded (a box when it cannot be; the song before it then stays)
// and the card is set up for its rate.
int loadArrangement(Arrangement& arrangement, const std::string& path);
// Saving the arrangement that plays: writeArrangement, then the card is set
// up for its rate.
int saveArrangement(Arrangement& arrangement, const std::string& path);
// The first text of the arrangement that cannot be written so that it reads
// back (a double quote, a line end, too long), described for a message;
// writeArrangement refuses such an arrangement with a box and -11.
std::optional<std::string> unwritableArrangementText(const Arrangement& arrangement);
// The text writeArrangement writes.
std::string arrangementText(const Arrangement& arrangement);
// True when the file begins with ".globals"; reads only mtname and mtfreq.
bool readArrangementHeader(const std::string& path, ArrangementGlobals& out);

// A new placement of `cutter` at `startloc` on `track` (0..9), at the front
// of the list of all samples; the CutterFile gains one holder.
PlacedSample* placeSample(Arrangement& arrangement, CutterFile& cutter, std::int32_t startloc, std::int16_t track);
// Puts a placement that is on no track onto `track` at `startloc`.
void insertOnTrack(Arrangement& arrangement, PlacedSample& sample, std::int32_t startloc, std::int16_t track);
// Takes a placement off its track; it stays in the list of all samples.
void unplaceSample(Arrangement& arrangement, PlacedSample& sample);
// Moving a sample: unplaceSample, then insertOnTrack.
void moveSample(Arrangement& arrangement, PlacedSample& sample, std::int32_t startloc, std::int16_t track);
// Removes and releases a placement; its CutterFile loses this holder and is
// freed with the last one, so the caller does not release it again. A sample
// that is mixed into the RAM area marks the area for a remix.
void removePlacedSample(Arrangement& arrangement, PlacedSample* sample);
// Removes every placement; the tracks, the list and the missing entries
// become empty.
void clearArrangement(Arrangement& arrangement);

// Lets one holder of a CutterFile go: frees it when it was the last one.
void releaseCutterFile(CutterFile* cutter);

// The CutterFile of a placed sample whose cutterPath equals `lowerPath`
// exactly (the last one in list order), or nullptr. Found through a hash of
// the path; the index is rebuilt when the list lost a placement or a found
// CutterFile no longer has the path (written under another name). A CutterFile
// that is written under the name of another placed one is found once the
// arrangement is read again (readArrangement starts from a fresh index).
CutterFile* findCutterFile(const Arrangement& arrangement, const std::string& lowerPath);
// The number of placements of `cutter`.
int placementCount(const Arrangement& arrangement, const CutterFile* cutter);

// The start a Cutter gives the one placement of its sample: recorded by
// preparePlacement, moved by the Cutter, taken back by refreshPlacement.
std::int32_t recordedPlacementStart(const CutterFile* cutter);
void recordPlacementStart(const CutterFile* cutter, std::int32_t startloc);

// Before a sample is played, mixed or opened in a Cutter.
void preparePlacement(PlacedSample& sample);
// After its cutter file was edited or processed.
void refreshPlacement(Arrangement& arrangement, PlacedSample& sample);
// Keeps `logvol` between 4096 and 8192 by moving level between the
// placement volumes and the envelope; what is heard stays the same.
void normaliseLevel(Arrangement& arrangement, PlacedSample& sample);

} // namespace kelvane
