/*
 * Reads, writes and edits the sample placements of an arrangement. A read passes the tokens first
 * through readGlobals, then through readSamples, which gathers one Entry at a time and hands it to
 * placeSample or to the `missing` list. Placing, moving and removing keep the list of all samples,
 * the track lists, the holder counts and the cutter index in step. Around playing or editing,
 * preparePlacement pushes a placement's values into its shared CutterFile and refreshPlacement
 * pulls the results back. restoreArrangement takes text made by arrangementText and rebuilds the
 * placements while the CutterFiles in use stay alive.
 */
#include "arrangement/arrangement.h"

#include "arrangement/engine_globals.h"
#include "arrangement/startup.h"
#include "midi/song_settings.h"
#include "platform/file_io.h"
#include "platform/instance.h"
#include "platform/results.h"
#include "script/message_boxes.h"
#include "script/script_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kelvane {
namespace {

// The arrangement the main window shows, and the start each CutterFile
// recorded for its placement (preparePlacement), which a Cutter may move;
// a start is forgotten when its CutterFile is freed. The starts come first,
// so that they outlive the arrangement, which frees its CutterFiles when it
// goes.
struct ArrangementState {
    std::map<const CutterFile*, std::int32_t> recordedStarts;
    Arrangement current;
};

std::map<const CutterFile*, std::int32_t>& recordedStarts() { return instance<ArrangementState>().recordedStarts; }

// The recorded start is keyed by address, so it goes before the object does: a later CutterFile
// could be allocated at the same address and would inherit the start.
void freeCutterFile(CutterFile* cutter)
{
    recordedStarts().erase(cutter);
    cutter->sampleInfo.useCount = 0;
    destroyCutterFile(cutter);
}

bool isHeader(const char* token) { return token[0] == '.'; }

// Folds only `token`, and only A to Z, so `word` must be given in lower case. Both must end
// together: ".global" does not match ".globals". The token itself stays as written.
bool equalsLower(const char* token, const char* word)
{
    for (; *token && *word; ++token, ++word) {
        char c = *token;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != *word)
            return false;
    }
    return *token == '\0' && *word == '\0';
}

// The ".globals" keys with 32-bit values, in the order the writer puts them.
struct GlobalKey {
    const char* key;
    std::int32_t ArrangementGlobals::*field;
};
// readGlobals compares these with a key it has already lowered, so every key here must be in lower
// case to be found.
constexpr GlobalKey optionKeys[] = {
    {"snaptosample", &ArrangementGlobals::snaptosample},
    {"followlocator", &ArrangementGlobals::followlocator},
    {"argfollowlocator", &ArrangementGlobals::argfollowlocator},
    {"snaptogrid", &ArrangementGlobals::snaptogrid},
    {"snaptomarker", &ArrangementGlobals::snaptomarker},
    {"dotjoin", &ArrangementGlobals::dotjoin},
    {"autoremote", &ArrangementGlobals::autoremote},
    {"realmixmode", &ArrangementGlobals::realmixmode},
    {"grid", &ArrangementGlobals::grid},
    {"gridon", &ArrangementGlobals::gridon},
    {"leftmargin", &ArrangementGlobals::leftmargin},
    {"rightmargin", &ArrangementGlobals::rightmargin},
    {"maxram", &ArrangementGlobals::maxram},
    {"istriole", &ArrangementGlobals::istriole},
    {"fastredraw", &ArrangementGlobals::fastredraw},
};

// The song keys with small values.
struct SongKey {
    const char* key;
    // The setter narrows the number to the field's width without a range check: for a std::uint8_t
    // field such as mainvol, 300 is stored as 44.
    void (*set)(SongSettings&, std::int32_t);
};
constexpr SongKey songKeys[] = {
    {"playsong", [](SongSettings& s, std::int32_t v) { s.playsong = static_cast<std::int16_t>(v); }},
    {"playmetro", [](SongSettings& s, std::int32_t v) { s.playmetro = static_cast<std::int16_t>(v); }},
    {"metrochan", [](SongSettings& s, std::int32_t v) { s.metrochan = static_cast<std::uint8_t>(v); }},
    {"maininstr", [](SongSettings& s, std::int32_t v) { s.maininstr = static_cast<std::uint8_t>(v); }},
    {"mainnote", [](SongSettings& s, std::int32_t v) { s.mainnote = static_cast<std::uint8_t>(v); }},
    {"mainvol", [](SongSettings& s, std::int32_t v) { s.mainvol = static_cast<std::uint8_t>(v); }},
    {"subinstr", [](SongSettings& s, std::int32_t v) { s.subinstr = static_cast<std::uint8_t>(v); }},
    {"subnote", [](SongSettings& s, std::int32_t v) { s.subnote = static_cast<std::uint8_t>(v); }},
    {"subvol", [](SongSettings& s, std::int32_t v) { s.subvol = static_cast<std::uint8_t>(v); }},
    {"playhots", [](SongSettings& s, std::int32_t v) { s.playhots = static_cast<std::int16_t>(v); }},
    {"hotchan", [](SongSettings& s, std::int32_t v) { s.hotchan = static_cast<std::int16_t>(v); }},
};

// The ".globals" section after its header: until the next section header,
// whose token is left in `token`. Returns false at end of file. A relative
// song path is read against `folder`, the arrangement file's own.
bool readGlobals(std::FILE* file, TokenBuffer& token, ArrangementGlobals& g, std::optional<std::string>& songNamed,
                 const std::string& folder)
{
    SongSettings& song = songSettings();
    // Reads the value that follows a key. It overwrites `token`, and gives 0 when the file ends
    // instead of a value.
    auto value = [&]() -> std::int32_t {
        if (readToken(file, token) == 0)
            return 0;
        return tokenNumber(token);
    };
    // A header is looked for only where a key is expected. Values are taken inside the branches,
    // so a path that begins with a dot does not end the section.
    while (readToken(file, token) != 0) {
        if (isHeader(token))
            return true;
        // The key needs its own buffer, because reading its value reuses `token`; lowering the
        // copy also leaves the token as written.
        char key[tokenBufferSize];
        std::strcpy(key, token);
        lowerToken(key);
        if (std::strcmp(key, "mtname") == 0) {
            if (readToken(file, token) != 0)
                g.mtname = token;
        } else if (std::strcmp(key, "midisong") == 0) {
            // The song is only noted here, not loaded; a second "midisong" replaces the first.
            if (readToken(file, token) != 0)
                songNamed = pathAgainst(folder, token);
        } else if (std::strcmp(key, "mtfreq") == 0) {
            g.mtfreq = playableRate(value());
        } else if (std::strcmp(key, "mtbar") == 0) {
            // Two statements, so that the tokens are taken in file order: 3 then 4 gives mtbar[0]
            // = 3 and mtbar[1] = 4.
            g.mtbar[0] = static_cast<std::int16_t>(value());
            g.mtbar[1] = static_cast<std::int16_t>(value());
        } else if (std::strcmp(key, "mtendloc") == 0) {
            g.mtendloc = value();
        } else if (std::strcmp(key, "mtbpm") == 0) {
            g.mtbpm = static_cast<std::int16_t>(value());
        } else if (std::strcmp(key, "quantsperbeat") == 0) {
            g.quantsperbeat = static_cast<std::int16_t>(value());
        } else {
            bool known = false;
            for (const auto& k : optionKeys) {
                if (std::strcmp(key, k.key) == 0) {
                    g.*k.field = value();
                    known = true;
                    break;
                }
            }
            // Reached with `known` set when an option key matched; the first pass then leaves at
            // once, so no second value is read for the same key.
            for (const auto& k : songKeys) {
                if (known)
                    break;
                if (std::strcmp(key, k.key) == 0) {
                    k.set(song, value());
                    known = true;
                }
            }
            // Any other token is passed over.
        }
    }
    return false;
}

// One ".sample" entry while it is read.
struct Entry {
    bool started = false;
    CutterFile* cutter = nullptr;
    std::optional<std::string> cutterPath; // as written, when "cutterfile" was read
    std::unique_ptr<CutterFile> owned;     // read for this entry and not placed yet
    std::int32_t startloc = 0;
    std::int32_t vol = 0;
    bool hasVol = false;
    std::int16_t pan = -1;
    bool pending = false; // "pan" was read
    std::int32_t tracknr = -1;
    std::int16_t freeze = 0;
    std::int16_t loadmidi = noMidiKey;
    std::int16_t startmidi = noMidiKey;
    std::int16_t sampleId = 0;

    bool complete() const { return cutter && hasVol && pending && tracknr != -1; }
    // Complete but for a cutter file that could not be read.
    bool missing() const { return !cutter && cutterPath && hasVol && pending && tracknr != -1; }
    // A track number the ten tracks do not have marks a corrupted entry.
    bool badTrack() const { return tracknr != -1 && (tracknr < 0 || tracknr >= trackCount); }
};

// Expects an entry that is complete and whose track is in 0..9, which closeEntry checks first; the
// narrowing of `tracknr` relies on that.
void placeEntry(Arrangement& arrangement, Entry& e)
{
    PlacedSample* s = placeSample(arrangement, *e.cutter, e.startloc, static_cast<std::int16_t>(e.tracknr));
    // Given up only after placeSample has counted the placement as a holder; from then on
    // releaseCutterFile decides when the CutterFile goes. For a CutterFile found in the
    // arrangement `owned` is empty and this does nothing.
    e.owned.release(); // now held by the placement
    s->vol = e.vol;
    s->pan = e.pan;
    s->loadmidi = e.loadmidi;
    s->startmidi = e.startmidi;
    s->freeze = e.freeze;
    // The volumes belong to the shared CutterFile, so with several placements of it the entry
    // placed last sets the scale last.
    e.cutter->volumes.applyVolScale(e.vol);
}

// ".sample" or ".end" closes the entry read so far. Returns false when
// reading must stop.
bool closeEntry(Arrangement& arrangement, Entry& e, bool atEnd)
{
    bool go = true;
    // The first ".sample" of a file closes an entry that never started; nothing is placed or
    // reported for it.
    if (e.started) {
        if (e.badTrack()) {
            showWarning("Corrupted Arranger File !!");
            ++arrangement.readProblems;
            go = !atEnd;
        } else if (e.complete()) {
            placeEntry(arrangement, e);
        } else if (e.missing()) {
            // The path is kept as pathAgainst gave it, together with the number from the file, so
            // that arrangementText can write the entry out again.
            arrangement.missing.push_back({*e.cutterPath, e.sampleId, e.startloc, static_cast<std::int16_t>(e.tracknr),
                                           e.freeze, e.vol, e.pan, e.loadmidi, e.startmidi});
        } else if (atEnd) {
            showWarning("Corrupted Arranger File !!");
            ++arrangement.readProblems;
            go = false;
        }
    }
    // Besides clearing the fields for the next entry, this frees a CutterFile that was read but
    // not placed, since `owned` still holds it.
    e = Entry{};
    return go;
}

// Relative cutter paths (older or hand-written files) are read against
// `folder`, the arrangement file's own.
void readSamples(std::FILE* file, TokenBuffer& token, Arrangement& arrangement, const std::string& folder)
{
    Entry e;
    for (;;) {
        // The section must be closed by ".end". When the file stops earlier, the entry being
        // gathered is dropped with `e`, while those closed before it stay placed.
        if (readToken(file, token) == 0) {
            showError("Wrong token in arrangerfile !");
            ++arrangement.readProblems;
            return;
        }
        lowerToken(token);
        if (std::strcmp(token, ".end") == 0) {
            closeEntry(arrangement, e, true);
            return;
        }
        if (std::strcmp(token, ".sample") == 0) {
            closeEntry(arrangement, e, false);
            // Set after closeEntry, which resets the whole entry.
            e.started = true;
            readToken(file, token); // the entry's number
            // This number reaches the arrangement only through a missing entry; a placed one gets
            // a new id from placeSample, and restoreArrangement puts the text's ids back
            // afterwards.
            e.sampleId = static_cast<std::int16_t>(tokenNumber(token));
            continue;
        }
        // Keys that come before any ".sample" also start an entry, so it is judged like the others
        // when it is closed.
        e.started = true;
        char key[tokenBufferSize];
        std::strcpy(key, token);
        // The value as written: cutter paths are compared lowered but opened
        // as they stand, on a file system that keeps case.
        if (readToken(file, token) == 0) {
            showError("Wrong token in arrangerfile !");
            ++arrangement.readProblems;
            return;
        }
        std::int32_t number = tokenNumber(token);
        if (std::strcmp(key, "cutterfile") == 0) {
            // A second "cutterfile" in one entry replaces the first; a CutterFile read for the
            // first is freed here, and `e.cutter` is set anew below before it is used again.
            e.owned.reset();
            const std::string cutterPath = pathAgainst(folder, token);
            e.cutterPath = cutterPath;
            std::string lowered = lowerCopy(cutterPath);
            // Looked up first, so that entries naming the same cutter file share one CutterFile
            // and the file is read once for all of them.
            e.cutter = findCutterFile(arrangement, lowered);
            if (!e.cutter) {
                e.owned = readCutterFile(cutterPath);
                e.cutter = e.owned.get();
                // The box appears only while the script reader has counted no parse errors. Either
                // way `cutterPath` is set and `cutter` is null, which lets the entry end up among
                // the missing ones.
                if (!e.cutter && scriptReader().parseErrors == 0)
                    showWarning("Cutterfile " + lowered + " not found !");
            }
        } else if (std::strcmp(key, "startloc") == 0) {
            e.startloc = number;
        } else if (std::strcmp(key, "tracknr") == 0) {
            e.tracknr = number;
        } else if (std::strcmp(key, "freeze") == 0) {
            e.freeze = static_cast<std::int16_t>(number);
        } else if (std::strcmp(key, "vol") == 0) {
            e.vol = number;
            e.hasVol = true;
        } else if (std::strcmp(key, "loadmidi") == 0) {
            e.loadmidi = static_cast<std::int16_t>(number);
        } else if (std::strcmp(key, "startmidi") == 0) {
            e.startmidi = static_cast<std::int16_t>(number);
        } else if (std::strcmp(key, "pan") == 0) {
            // Clamped before it is narrowed: 40000 becomes 32767, where a plain cast to 16 bits
            // would give -25536.
            e.pan = static_cast<std::int16_t>(std::clamp<std::int32_t>(number, 0, 32767));
            e.pending = true;
        } else {
            // Stricter than ".globals", which passes over unknown tokens: here an unknown key ends
            // the reading, and the entry it stands in is dropped.
            showError("Wrong token in arrangerfile !");
            ++arrangement.readProblems;
            return;
        }
    }
}

// The CutterFile's own path comes first, because it changes when the cutter file is written under
// another name and the placement's copy may still hold the old one.
const std::string& placedCutterPath(const PlacedSample& s)
{
    return s.cutter ? s.cutter->sampleInfo.cutterPath : s.cutterPath;
}

// `format` must hold exactly one %ld, as the value is always passed as a long. A line longer than
// 95 characters is cut off, so texts of free length go through appendQuotedLine instead.
void appendf(std::string& out, const char* format, long value)
{
    char line[96];
    std::snprintf(line, sizeof line, format, value);
    out += line;
}

// One ".sample" entry: a placed sample, or one whose cutter file is missing.
template <class Entry>
void appendSampleEntry(std::string& out, const Entry& e, const std::string& cutterPath)
{
    // restoreArrangement searches the text for exactly this line start, a tab, ".sample" and one
    // space, to collect the ids; a change here must be made there too. PlacedSample and
    // MissingPlacement both fit because they use the same field names.
    appendf(out, "\t.sample %ld\n", e.sampleId);
    // Written as an absolute path, so that reading it back does not depend on the folder the
    // arrangement file lies in.
    appendQuotedLine(out, "\t\tcutterfile =", absolutePath(cutterPath));
    appendf(out, "\t\tstartloc   =%ld\n", e.startloc);
    appendf(out, "\t\ttracknr    =%ld\n", e.tracknr);
    appendf(out, "\t\tfreeze     =%ld\n", e.freeze);
    appendf(out, "\t\tvol\t\t  =%ld\n", e.vol);
    appendf(out, "\t\tpan\t\t  =%ld\n", e.pan);
    appendf(out, "\t\tloadmidi\t  =%ld\n", e.loadmidi);
    appendf(out, "\t\tstartmidi  =%ld\n", e.startmidi);
}

// Links `s` into its track (its tracknr and startloc are set).
void linkOnTrack(Arrangement& arrangement, PlacedSample& s)
{
    // Used as an index without a check, so `tracknr` must be in 0..9; insertOnTrack clamps it
    // before calling.
    Track& track = arrangement.tracks[s.tracknr];
    s.trackNext = s.trackPrev = nullptr;
    if (!track.first) {
        track.first = track.last = &s;
        return;
    }
    if (s.startloc < track.first->startloc) {
        s.trackNext = track.first;
        track.first->trackPrev = &s;
        track.first = &s;
        return;
    }
    PlacedSample* at = track.first;
    // Stops at the last sample that starts before `s`. With starts 0, 100 and 200, a new 150 stops
    // at 100 and goes between 100 and 200. A start equal to a later sample's goes in front of that
    // sample, but one equal to the first sample's goes behind it.
    while (at->trackNext && at->trackNext->startloc < s.startloc)
        at = at->trackNext;
    s.trackPrev = at;
    s.trackNext = at->trackNext;
    if (at->trackNext)
        at->trackNext->trackPrev = &s;
    else
        track.last = &s;
    at->trackNext = &s;
}

void unlinkFromList(Arrangement& arrangement, PlacedSample& s)
{
    if (s.prev)
        s.prev->next = s.next;
    else
        arrangement.samples = s.next;
    if (s.next)
        s.next->prev = s.prev;
    // The index holds plain CutterFile pointers, and this placement may have been the last holder
    // of one; marking it invalid makes findCutterFile rebuild it before looking at any of them.
    arrangement.cutterIndex.valid = false;
    s.next = s.prev = nullptr;
}

// `tracknr` alone does not tell, since unplaceSample leaves it set. A sample that is alone on its
// track has no neighbours either, so the track's first pointer is compared as well.
bool onTrack(const Arrangement& arrangement, const PlacedSample& s)
{
    if (s.tracknr < 0 || s.tracknr >= trackCount)
        return false;
    return s.trackPrev || s.trackNext || arrangement.tracks[s.tracknr].first == &s;
}

} // namespace

Arrangement::~Arrangement() { clearArrangement(*this); }

// Counts by walking the list, so the cost grows with its length; entries in `missing` are not
// included.
int Arrangement::sampleCount() const
{
    int n = 0;
    for (const PlacedSample* s = samples; s; s = s->next)
        ++n;
    return n;
}

Arrangement& currentArrangement() { return instance<ArrangementState>().current; }

void setGlobalDefaults(ArrangementGlobals& globals)
{
    // Saved around the assignment, which would otherwise clear the name along with the other
    // fields.
    std::string name = std::move(globals.mtname);
    globals = ArrangementGlobals{};
    globals.mtname = std::move(name);
}

std::int32_t playableRate(std::int32_t rate) { return rate == 32000 || rate == 44100 || rate == 48000 ? rate : 48000; }

namespace {

// Reads the arrangement in `file` (closed here), whose name is `path`.
int readArrangementStream(Arrangement& arrangement, std::FILE* file, const std::string& path)
{
    // The script reader is shared state, so whatever an earlier read left in it is cleared before
    // the first token is taken.
    resetScriptReader();
    arrangement.cutterIndex.valid = false;
    arrangement.readProblems = 0;
    TokenBuffer token = {};
    arrangement.songNamed.reset();
    // ".globals" has to be the very first token. The defaults are set only after that, so a file
    // of another kind leaves the present globals alone, and keys the file omits get defaults
    // instead of the previous arrangement's values.
    if (readToken(file, token) != 0 && equalsLower(token, ".globals")) {
        setGlobalDefaults(arrangement.globals);
        // Made absolute first, so that a bare file name also yields a folder for the relative
        // paths inside.
        const std::string folder = folderOf(absolutePath(path));
        // readGlobals leaves the header that stopped it in `token`, which is why ".samples" is
        // compared without reading another token.
        if (readGlobals(file, token, arrangement.globals, arrangement.songNamed, folder) &&
            equalsLower(token, ".samples"))
            readSamples(file, token, arrangement, folder);
    }
    std::fclose(file);
    return 0;
}

} // namespace

int readArrangement(Arrangement& arrangement, const std::string& path)
{
    std::FILE* file = openFile(path, "r");
    if (!file)
        return resultCannotOpen;
    return readArrangementStream(arrangement, file, path);
}

int readArrangementText(Arrangement& arrangement, const std::string& text, const std::string& path)
{
    // The stream reads straight from the string's memory; mode "r" never writes to it, which makes
    // the const_cast acceptable. `text` must outlive the stream, and it does, as
    // readArrangementStream closes the stream before returning.
    std::FILE* file = text.empty() ? nullptr : ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (!file)
        return resultCannotOpen;
    return readArrangementStream(arrangement, file, path);
}

int restoreArrangement(Arrangement& arrangement, const std::string& text, const std::string& path,
                       const std::vector<CutterFile*>& open)
{
    // Checked before anything is cleared, so an empty text leaves the arrangement as it was.
    if (text.empty())
        return resultCannotOpen;
    // The samples in use stay the same objects (a Cutter may have one open):
    // they are held while the arrangement is read anew, then put back in.
    std::map<std::string, CutterFile*> kept;
    // One CutterFile is kept for each path, and the extra holder is added only when emplace really
    // inserted it, to match the single release further down. `open` goes first, so for a given
    // path the object open in a Cutter wins.
    for (CutterFile* cutter : open)
        if (cutter && kept.emplace(cutter->sampleInfo.cutterPath, cutter).second)
            ++cutter->sampleInfo.useCount;
    for (PlacedSample* s = arrangement.samples; s; s = s->next)
        if (s->cutter && kept.emplace(s->cutter->sampleInfo.cutterPath, s->cutter).second)
            ++s->cutter->sampleInfo.useCount;
    clearArrangement(arrangement);
    // The list is empty at this point, so cutter files are read from disk into new objects, even
    // those in `kept`; the loop below swaps the kept ones back in.
    const int result = readArrangementText(arrangement, text, path);
    for (PlacedSample* s = arrangement.samples; s; s = s->next) {
        auto it = s->cutter ? kept.find(s->cutter->sampleInfo.cutterPath) : kept.end();
        if (it == kept.end() || it->second == s->cutter)
            continue;
        CutterFile* same = it->second;
        // The kept object gains its holder for this placement before the new one loses its own;
        // the new one is freed when the last placement that used it has been switched over.
        ++same->sampleInfo.useCount;
        releaseCutterFile(s->cutter);
        s->cutter = same;
        // Copies only the SampleInfo part: links, start, volume and pan stay as read. The kept
        // object may hold edits that are not on disk, so its details replace those just read.
        static_cast<SampleInfo&>(*s) = same->sampleInfo;
        s->useCount = 0;
        s->playedLength = same->playedLength();
    }
    // Takes back the holders added above. A CutterFile that no placement and no Cutter uses any
    // more is freed here.
    for (auto& [path, cutter] : kept)
        releaseCutterFile(cutter);
    arrangement.cutterIndex.valid = false;
    if (result != 0)
        return result;
    // Reading places each entry in front of the ones before it and numbers
    // them anew; the state is the text's: its order and its ids.
    std::vector<long> ids;
    // The 10 characters skipped are the line end, the tab, ".sample" and the space, so strtol
    // starts at the number.
    for (std::size_t at = text.find("\n\t.sample "); at != std::string::npos; at = text.find("\n\t.sample ", at + 1))
        ids.push_back(std::strtol(text.c_str() + at + 10, nullptr, 10));
    std::vector<PlacedSample*> read;
    for (PlacedSample* s = arrangement.samples; s; s = s->next)
        read.push_back(s);
    if (read.size() != ids.size())
        return 0; // an entry did not read: the arrangement stays as read
    PlacedSample* previous = nullptr;
    long highest = 0;
    for (std::size_t i = 0; i < read.size(); ++i) {
        // `read` is newest first and so runs opposite to the text. If the text has ids 7, 3, 5,
        // the list after reading holds them as 5, 3, 7; taking it from the back gives 7, 3, 5
        // again. Only `next` and `prev` are relinked, as the track lists go by start.
        PlacedSample* s = read[read.size() - 1 - i];
        s->sampleId = static_cast<decltype(s->sampleId)>(ids[i]);
        highest = std::max(highest, ids[i]);
        s->prev = previous;
        s->next = nullptr;
        if (previous)
            previous->next = s;
        else
            arrangement.samples = s;
        previous = s;
    }
    // One above the highest restored id, so that the next placement does not repeat one: after 7,
    // 3, 5 it gets 8.
    arrangement.nextSampleId = static_cast<decltype(arrangement.nextSampleId)>(highest + 1);
    arrangement.cutterIndex.valid = false;
    return 0;
}

// Leaves the song settings and the current arrangement alone. Fields of `out` whose key is absent
// keep the values the caller put in. It resets the shared script reader, so it must not run in the
// middle of another read.
bool readArrangementHeader(const std::string& path, ArrangementGlobals& out)
{
    std::FILE* file = openFile(path, "r");
    if (!file)
        return false;
    resetScriptReader();
    TokenBuffer token = {};
    bool isArrangement = readToken(file, token) != 0 && equalsLower(token, ".globals");
    while (isArrangement && readToken(file, token) != 0 && !isHeader(token)) {
        if (equalsLower(token, "mtname")) {
            if (readToken(file, token) != 0)
                out.mtname = token;
        } else if (equalsLower(token, "mtfreq")) {
            if (readToken(file, token) != 0)
                out.mtfreq = playableRate(tokenNumber(token));
        }
    }
    std::fclose(file);
    return isArrangement;
}

// Placed samples are written in list order, newest first, and the missing ones after them. A plain
// read puts each entry in front of the previous one and so reverses that order, which
// restoreArrangement undoes.
std::string arrangementText(const Arrangement& arrangement)
{
    const ArrangementGlobals& g = arrangement.globals;
    const SongSettings& song = songSettings();
    std::string out = ".globals\n";
    appendQuotedLine(out, "\t mtname   = ", g.mtname);
    appendf(out, "\t mtfreq   = %ld\n", g.mtfreq);
    char line[96];
    std::snprintf(line, sizeof line, "\t mtbar    = %d %d\n", g.mtbar[0], g.mtbar[1]);
    out += line;
    appendf(out, "\t mtendloc = %ld\n", g.mtendloc);
    appendf(out, "\t mtbpm    = %ld\n", g.mtbpm);
    appendf(out, "\t quantsperbeat = %ld\n", g.quantsperbeat);
    appendf(out, "\t snaptosample     = %ld \n", g.snaptosample);
    appendf(out, "\t followlocator    = %ld \n", g.followlocator);
    appendf(out, "\t argfollowlocator = %ld \n", g.argfollowlocator);
    appendf(out, "\t snaptogrid       = %ld \n", g.snaptogrid);
    appendf(out, "\t snaptomarker     = %ld \n", g.snaptomarker);
    appendf(out, "\t dotjoin          = %ld \n", g.dotjoin);
    appendf(out, "\t autoremote       = %ld \n", g.autoremote);
    appendf(out, "\t realmixmode\t   = %ld \n", g.realmixmode);
    appendf(out, "\t grid             = %ld \n", g.grid);
    appendf(out, "\t gridon           = %ld \n", g.gridon);
    appendf(out, "\t leftmargin       = %ld \n", g.leftmargin);
    appendf(out, "\t rightmargin      = %ld \n", g.rightmargin);
    appendf(out, "\t maxram           = %ld \n", g.maxram);
    appendf(out, "\t istriole         = %ld \n", g.istriole);
    appendf(out, "\t fastredraw       = %ld \n", g.fastredraw);
    // Left out when no song is set, so that reading the text back leaves `songNamed` empty.
    if (!song.midisong.empty())
        appendQuotedLine(out, "\t midisong = ", absolutePath(song.midisong));
    appendf(out, "\t playsong = %ld\n", song.playsong);
    appendf(out, "\t playmetro= %ld\n", song.playmetro);
    appendf(out, "\t metrochan= %ld\n", song.metrochan);
    appendf(out, "\t maininstr= %ld\n", song.maininstr);
    appendf(out, "\t mainnote = %ld\n", song.mainnote);
    appendf(out, "\t mainvol  = %ld\n", song.mainvol);
    appendf(out, "\t subinstr = %ld\n", song.subinstr);
    appendf(out, "\t subnote  = %ld\n", song.subnote);
    appendf(out, "\t subvol   = %ld\n", song.subvol);
    appendf(out, "\t playhots = %ld\n", song.playhots);
    appendf(out, "\t hotchan  = %ld\n", song.hotchan);
    out += ".samples\n";
    for (const PlacedSample* s = arrangement.samples; s; s = s->next)
        appendSampleEntry(out, *s, placedCutterPath(*s));
    for (const MissingPlacement& m : arrangement.missing)
        appendSampleEntry(out, m, m.cutterPath);
    out += ".end";
    return out;
}

// Tests the same strings that arrangementText quotes, with paths in the same absolute form. Any
// further quoted text written there needs its check here as well.
std::optional<std::string> unwritableArrangementText(const Arrangement& arrangement)
{
    if (!readsBackQuoted(arrangement.globals.mtname))
        return "the arrangement name " + arrangement.globals.mtname;
    if (!songSettings().midisong.empty() && !readsBackQuoted(absolutePath(songSettings().midisong)))
        return "the MIDI song " + songSettings().midisong;
    for (const PlacedSample* s = arrangement.samples; s; s = s->next)
        if (!readsBackQuoted(absolutePath(placedCutterPath(*s))))
            return "the cutter file " + placedCutterPath(*s);
    for (const MissingPlacement& m : arrangement.missing)
        if (!readsBackQuoted(absolutePath(m.cutterPath)))
            return "the cutter file " + m.cutterPath;
    return std::nullopt;
}

int writeArrangement(Arrangement& arrangement, const std::string& path)
{
    if (auto text = unwritableArrangementText(arrangement)) {
        showError("The arrangement cannot be written: " + *text +
                  " holds a double quote or a line end, or is too long to be read back.");
        return resultWriteFailed;
    }
    const std::string text = arrangementText(arrangement);
    AtomicFile file(resolvePath(path));
    // Each step runs only when the one before it succeeded, so a failed write never reaches commit
    // and the old file is not replaced.
    bool written = file.open() && file.write(text) && file.commit();
    return written ? 0 : resultWriteFailed;
}

PlacedSample* placeSample(Arrangement& arrangement, CutterFile& cutter, std::int32_t startloc, std::int16_t track)
{
    auto* s = new PlacedSample;
    static_cast<SampleInfo&>(*s) = cutter.sampleInfo;
    // The copied count means nothing in a placement; holders are counted in the CutterFile's own
    // SampleInfo.
    s->useCount = 0;
    // Numbering starts over at 1 once the list is empty; otherwise ids go on rising and those of
    // removed samples are not handed out again.
    if (!arrangement.samples)
        arrangement.nextSampleId = 1;
    s->sampleId = arrangement.nextSampleId++;
    s->next = arrangement.samples;
    if (arrangement.samples)
        arrangement.samples->prev = s;
    arrangement.samples = s;

    ++cutter.sampleInfo.useCount;
    s->cutter = &cutter;
    // The newest placement comes first, so an indexed path keeps its CutterFile.
    if (arrangement.cutterIndex.valid)
        arrangement.cutterIndex.byPath.try_emplace(cutter.sampleInfo.cutterPath, &cutter);
    s->playedLength = cutter.playedLength();
    insertOnTrack(arrangement, *s, startloc, track);
    return s;
}

void insertOnTrack(Arrangement& arrangement, PlacedSample& sample, std::int32_t startloc, std::int16_t track)
{
    // Out of range tracks are moved to the nearest one: 12 becomes 9 and -1 becomes 0. The sample
    // must be off its track already, because linkOnTrack overwrites its track links without
    // mending the old neighbours.
    sample.tracknr = std::clamp<std::int16_t>(track, 0, trackCount - 1);
    sample.startloc = startloc;
    linkOnTrack(arrangement, sample);
}

void unplaceSample(Arrangement& arrangement, PlacedSample& sample)
{
    // Makes a second call harmless, and keeps a sample with `tracknr` -1 from indexing the tracks.
    if (!onTrack(arrangement, sample))
        return;
    Track& track = arrangement.tracks[sample.tracknr];
    if (sample.trackPrev)
        sample.trackPrev->trackNext = sample.trackNext;
    else
        track.first = sample.trackNext;
    if (sample.trackNext)
        sample.trackNext->trackPrev = sample.trackPrev;
    else
        track.last = sample.trackPrev;
    sample.trackNext = sample.trackPrev = nullptr;
}

// Needed even when only the start changes: setting `startloc` in place would break the track's
// order, which linkOnTrack relies on to find the position.
void moveSample(Arrangement& arrangement, PlacedSample& sample, std::int32_t startloc, std::int16_t track)
{
    unplaceSample(arrangement, sample);
    insertOnTrack(arrangement, sample, startloc, track);
}

void releaseCutterFile(CutterFile* cutter)
{
    if (!cutter)
        return;
    // A count of 2 drops to 1 and the CutterFile stays; at 1 it is freed. A count of 0, a
    // CutterFile no one was counted for, is freed as well.
    if (cutter->sampleInfo.useCount > 1) {
        --cutter->sampleInfo.useCount;
        return;
    }
    freeCutterFile(cutter);
}

void removePlacedSample(Arrangement& arrangement, PlacedSample* sample)
{
    if (!sample)
        return;
    // Read before the placement is deleted, as the flag lives only in it.
    if (sample->mixedIn)
        engineState().remixNeeded = true;
    engineState().placementsChanged = 4;
    unplaceSample(arrangement, *sample);
    releaseCutterFile(sample->cutter);
    unlinkFromList(arrangement, *sample);
    delete sample;
}

// Frees the whole list without unlinking sample by sample, then resets the tracks, their flags
// included. The globals and `songNamed` stay, and unlike removePlacedSample it does not touch
// engineState().
void clearArrangement(Arrangement& arrangement)
{
    for (PlacedSample* s = arrangement.samples; s;) {
        // Fetched before `s` is deleted, since the link is part of it.
        PlacedSample* next = s->next;
        releaseCutterFile(s->cutter);
        delete s;
        s = next;
    }
    arrangement.samples = nullptr;
    arrangement.cutterIndex.valid = false;
    for (Track& t : arrangement.tracks)
        t = Track{};
    arrangement.missing.clear();
    arrangement.readProblems = 0;
}

namespace {

// Can work on a const arrangement because the index is a mutable member, a cache of what the list
// already says.
void rebuildCutterIndex(const Arrangement& arrangement)
{
    auto& index = arrangement.cutterIndex;
    index.byPath.clear();
    // Newest first: a later entry of the same path replaces an earlier one.
    for (const PlacedSample* s = arrangement.samples; s; s = s->next)
        if (s->cutter)
            index.byPath.insert_or_assign(s->cutter->sampleInfo.cutterPath, s->cutter);
    index.valid = true;
}

} // namespace

CutterFile* findCutterFile(const Arrangement& arrangement, const std::string& lowerPath)
{
    auto& index = arrangement.cutterIndex;
    if (!index.valid)
        rebuildCutterIndex(arrangement);
    auto it = index.byPath.find(lowerPath);
    // The key was stored when the index was built, and the CutterFile may have taken another path
    // since. Looking into it is valid because the index is marked invalid whenever a placement
    // goes away.
    if (it != index.byPath.end() && it->second->sampleInfo.cutterPath != lowerPath) {
        rebuildCutterIndex(arrangement);
        it = index.byPath.find(lowerPath);
    }
    return it == index.byPath.end() ? nullptr : it->second;
}

int placementCount(const Arrangement& arrangement, const CutterFile* cutter)
{
    int n = 0;
    for (const PlacedSample* s = arrangement.samples; s; s = s->next)
        n += s->cutter == cutter;
    return n;
}

// Gives 0 when nothing was recorded. It uses find, so that asking does not create an entry, which
// refreshPlacement would take for a recorded start.
std::int32_t recordedPlacementStart(const CutterFile* cutter)
{
    auto it = recordedStarts().find(cutter);
    return it == recordedStarts().end() ? 0 : it->second;
}

void recordPlacementStart(const CutterFile* cutter, std::int32_t startloc) { recordedStarts()[cutter] = startloc; }

// `sample.cutter` must be set. The CutterFile is shared, so the start, volume and pan written into
// it are those of the placement prepared last; prepare a placement again before using it after
// another one.
void preparePlacement(PlacedSample& sample)
{
    CutterFile& cutter = *sample.cutter;
    recordPlacementStart(&cutter, sample.startloc);
    cutter.sampleInfo.playedLength = sample.playedLength;
    sample.logvol = cutter.sampleInfo.logvol;
    // The limit changes the placement itself, not just the value passed on, so a volume above what
    // the envelope allows stays lowered.
    sample.vol = std::min(sample.vol, cutter.volumes.scaleLimit());
    cutter.sampleInfo.volScale = sample.vol;
    cutter.sampleInfo.panScale = sample.pan;
    cutter.volumes.applyVolScale(sample.vol);
}

void refreshPlacement(Arrangement& arrangement, PlacedSample& sample)
{
    CutterFile& cutter = *sample.cutter;
    sample.fadeinloc = cutter.sampleInfo.fadeinloc;
    sample.fadeoutloc = cutter.sampleInfo.fadeoutloc;
    sample.playedLength = cutter.playedLength();
    sample.length = cutter.sampleInfo.length;
    sample.quantloc = cutter.sampleInfo.quantloc;
    sample.logvol = cutter.sampleInfo.logvol;
    // A CutterFile has one recorded start for all its placements. With several of them it may
    // belong to another placement, so none is moved.
    if (placementCount(arrangement, &cutter) == 1) {
        auto it = recordedStarts().find(&cutter);
        // The track stays ordered by start: a moved placement is placed anew.
        if (it != recordedStarts().end() && it->second != sample.startloc)
            moveSample(arrangement, sample, it->second, sample.tracknr);
    }
    normaliseLevel(arrangement, sample);
}

// Works in steps of two: each doubling of `logvol` doubles the envelope and halves the placement
// volumes, and each halving does the reverse, so envelope times volume stays the same apart from
// integer rounding. `logvol` from 2 to 511, and exactly 8192, passes through unchanged.
void normaliseLevel(Arrangement& arrangement, PlacedSample& sample)
{
    CutterFile& cutter = *sample.cutter;
    auto apply = [&] {
        cutter.volumes.applyVolScale(sample.vol);
        cutter.sampleInfo.volScale = sample.vol;
        cutter.sampleInfo.logvol = sample.logvol;
    };
    auto scaleEnvelope = [&](bool up) {
        VolumePoint* p = cutter.volumes.first();
        for (; p; p = p->next) {
            p->vol = up ? p->vol * 2 : p->vol / 2;
            // The end point is scaled too, and points behind it are left alone.
            if (p == cutter.volumes.endPoint())
                break;
        }
    };
    // The envelope is shared, so every placement of this CutterFile has to be compensated, not
    // just `sample`. It is left out of the loop and scaled once afterwards. The others' `logvol`
    // is not written here; preparePlacement fetches it from the CutterFile.
    auto scalePlacements = [&](bool up) {
        for (PlacedSample* s = arrangement.samples; s; s = s->next)
            if (s->cutter == &cutter && s != &sample)
                s->vol = up ? s->vol * 2 : s->vol / 2;
        sample.vol = up ? sample.vol * 2 : sample.vol / 2;
    };
    if (sample.logvol <= 1)
        return;
    if (sample.logvol >= 512 && sample.logvol < 8192) {
        // With `logvol` 1000 and volume 8192 the steps give 2000 and 4096, 4000 and 2048, then
        // 8000 and 1024, where it stops; the envelope has grown eightfold.
        while (sample.logvol < 4096) {
            sample.logvol *= 2;
            scalePlacements(false);
            scaleEnvelope(true);
            apply();
        }
        return;
    }
    // With `logvol` 20000 and volume 4096 the steps give 10000 and 8192, then 5000 and 16384; the
    // envelope is down to a quarter.
    while (sample.logvol > 8192) {
        sample.logvol /= 2;
        scalePlacements(true);
        scaleEnvelope(false);
        apply();
    }
}

} // namespace kelvane
