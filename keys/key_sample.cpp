#include "keys/key_sample.h"

#include "arrangement/engine_globals.h"
#include "arrangement/startup.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "platform/results.h"
#include "platform/user_interface.h"
#include "sampleproc/sample_files.h"
#include "script/binary_file.h"
#include "script/message_boxes.h"
#include "script/script_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

namespace kelvane {
namespace {

constexpr const char* prefix = "MIDI-Sampler internal error: ";

void sayError(const char* text) { showError(std::string(prefix) + text); }

KeySampleState& keySampleState() { return instance<KeySampleState>(); }

// The file-name part of a path.
std::string::size_type fileNameStart(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// The data file named in a key file: its extension, from the first "." of the
// file name on, becomes ".MKM"; a name without "." gets ".MKM" appended.
std::string withDataExtension(const std::string& path)
{
    auto dot = path.find('.', fileNameStart(path));
    return (dot == std::string::npos ? path : path.substr(0, dot)) + ".MKM";
}

bool isKeyFileName(const std::string& path) { return hasExtension(path.c_str(), ".key") == 1; }

std::int16_t upperCaseKey(std::int32_t value)
{
    if (value >= 'a' && value <= 'z')
        value -= 'a' - 'A';
    return static_cast<std::int16_t>(value);
}

// Index of the next slot in use after `slot` below count, or count.
int nextInUse(const KeySampleSet& set, int slot)
{
    int i = slot + 1;
    while (i < set.count && set.slots[i].free)
        ++i;
    return i;
}

int slotOf(const KeySampleSet& set, int keynum)
{
    for (int i = 0; i < set.count; ++i)
        if (!set.slots[i].free && set.slots[i].keynum == keynum)
            return i;
    return -1;
}

// Reads the ".key" entries. `token` holds the token after the section header
// on return from each step; reading ends at a section header or end of file.
class EntryReader {
public:
    EntryReader(std::FILE* file, KeySampleSet& set) : file_(file), set_(set) {}

    void readAll()
    {
        bool have = next();
        while (have) {
            if (token_[0] == '.')
                return; // the next section
            lowerToken(token_);
            if (std::strcmp(token_, "keynum") != 0) {
                have = next(); // passed over where an entry must begin
                continue;
            }
            int result = readEntry();
            if (result == stop)
                return;
            have = result == more;
        }
    }

private:
    static constexpr int stop = 0;  // reading ends here
    static constexpr int more = 1;  // token_ holds the next token
    static constexpr int atEnd = 2; // end of file after a complete entry

    bool next() { return readToken(file_, token_) != 0; }
    bool isKey(const char* key)
    {
        lowerToken(token_);
        return std::strcmp(token_, key) == 0;
    }
    // Reads a value into `value`; false at end of file.
    bool number(std::int32_t& value)
    {
        if (!next())
            return false;
        value = tokenNumber(token_);
        return true;
    }

    // Which keys an entry has given.
    struct Given {
        bool start = false, end = false, name = false, effect = false, special = false, effsrc = false;
    };

    int readEntry()
    {
        KeySample ks;
        ks.free = false;
        std::int32_t keynum = 0;
        if (!number(keynum) || !next())
            return stop;
        // The keys of an entry may stand in any order (the writer's order is
        // one of them); the entry ends at the next "keynum", a section header
        // or the end of the file. A token that is no key is passed over.
        std::int32_t volume = 127;
        Given given;
        bool have = true;
        while (have && token_[0] != '.') {
            lowerToken(token_);
            const std::string key = token_;
            if (key == "keynum")
                break;
            have = readKey(key, ks, volume, given);
        }
        if (!complete(given))
            return stop;
        accept(ks, keynum, volume);
        return have ? more : atEnd;
    }

    // Reads what follows `key` into the entry; false at end of file, else
    // token_ holds the next token.
    bool readKey(const std::string& key, KeySample& ks, std::int32_t& volume, Given& given)
    {
        if (key == "keyname") {
            if (!next())
                return false;
            ks.keyname = std::string(token_);
            given.name = true;
            return next();
        }
        static const char* const numberKeys[] = {"key",    "midikey", "chan",   "volume", "startloc", "endloc",
                                                 "effect", "special", "effsrc", "ignore", "startstop"};
        if (std::find(std::begin(numberKeys), std::end(numberKeys), key) == std::end(numberKeys))
            return next();
        std::int32_t value = 0;
        if (!number(value))
            return false;
        setNumber(key, value, ks, volume, given);
        return next();
    }

    // Puts the value of a number key into the entry.
    static void setNumber(const std::string& key, std::int32_t value, KeySample& ks, std::int32_t& volume, Given& given)
    {
        if (key == "key") {
            ks.key = upperCaseKey(value);
        } else if (key == "midikey") {
            ks.midikey = static_cast<std::int16_t>(value);
        } else if (key == "chan") {
            ks.chan = static_cast<std::int16_t>(value);
        } else if (key == "volume") {
            volume = value;
        } else if (key == "startloc") {
            ks.startloc = value;
            given.start = true;
        } else if (key == "endloc") {
            ks.endloc = value;
            given.end = true;
        } else if (key == "effect") {
            ks.effect = static_cast<std::int16_t>(value);
            given.effect = true;
        } else if (key == "special") {
            ks.special = static_cast<std::int16_t>(value);
            given.special = true;
        } else if (key == "effsrc") {
            ks.effsrc = static_cast<std::int16_t>(value);
            given.effsrc = true;
        } else if (key == "ignore") {
            ks.ignore = true;
        } else if (key == "startstop") {
            if (value != 1) {
                sayError("have reassigned value for \"STARTSTOP\"");
                value = 0;
            }
            ks.startstop = value == 1;
        }
    }

    // The boxes for keys an entry lacks; false when it lacks a location, which
    // ends the reading.
    static bool complete(const Given& given)
    {
        if (!given.start) {
            sayError("\"STARTLOC\" missing in keyfile !");
            return false;
        }
        if (!given.end) {
            sayError("\"ENDLOC\" missing in keyfile !");
            return false;
        }
        if (!given.name)
            sayError("Keysample has no name !");
        // An effect is three values.
        if (given.effect && !given.special)
            sayError("SPECIAL\" must follow \"EFFECT\" !");
        else if (given.effect && !given.effsrc)
            sayError("\"EFFSRC\" must follow \"SPECIAL\" !");
        return true;
    }

    // Adds the entry when its values fit the set; refuses it with a box otherwise.
    void accept(KeySample& ks, std::int32_t keynum, std::int32_t volume)
    {
        char text[160];
        if (keynum < 1 || keynum > keySampleSlots) {
            std::snprintf(text, sizeof text, "\"KEYNUM\" %ld out of range (1 to 128), keysample left out !",
                          static_cast<long>(keynum));
            sayError(text);
            return;
        }
        if (slotOf(set_, keynum) >= 0) {
            std::snprintf(text, sizeof text, "\"KEYNUM\" %ld is used twice, keysample left out !",
                          static_cast<long>(keynum));
            sayError(text);
            return;
        }
        ks.keynum = static_cast<std::int16_t>(keynum);
        if (ks.startloc < 0 || ks.startloc > set_.frames) {
            sayError("\"STARTLOC\" value out of range !");
            return;
        }
        if (ks.endloc < ks.startloc || ks.endloc > set_.frames) {
            sayError("\"ENDLOC\" value out of range !");
            return;
        }
        if (ks.startloc < lastStart_) {
            sayError("\"STARTLOC\" lies before the data of the keysample before it, keysample left out !");
            return;
        }
        if (volume < 0 || volume > 127) {
            std::snprintf(text, sizeof text, "\"VOLUME\" %ld out of range (0 to 127), 127 taken !",
                          static_cast<long>(volume));
            sayError(text);
            volume = 127;
        }
        ks.volume = static_cast<std::int16_t>(volume);
        if (addKeySample(set_, ks))
            lastStart_ = ks.startloc;
    }

    std::FILE* file_;
    KeySampleSet& set_;
    TokenBuffer token_ = {};
    std::int32_t lastStart_ = 0;
};

void appendLine(std::string& out, const char* format, long value)
{
    char line[64];
    std::snprintf(line, sizeof line, format, value);
    out += line;
}

} // namespace

std::int32_t ownedEnd(const KeySampleSet& set, int slot)
{
    int next = nextInUse(set, slot);
    return next < set.count ? set.slots[next].startloc : set.frames;
}

KeySampleSet::~KeySampleSet()
{
    if (keySampleState().loadedSet == this)
        keySampleState().loadedSet = nullptr;
}

KeySample* KeySampleSet::find(int keynum)
{
    int slot = slotOf(*this, keynum);
    return slot < 0 ? nullptr : &slots[slot];
}

const KeySample* KeySampleSet::find(int keynum) const
{
    int slot = slotOf(*this, keynum);
    return slot < 0 ? nullptr : &slots[slot];
}

KeySampleSetPtr new_keysam()
{
    KeySampleSetPtr set(new (std::nothrow) KeySampleSet);
    if (!set)
        sayError("No memory for keysample struct !\n");
    return set;
}

std::string keyExportJournalOf(const std::string& keyPath)
{
    const std::string resolved = absolutePath(resolvePath(keyPath));
    return joinPath(folderOf(resolved), "." + lowerCopy(resolved.substr(resolved.rfind('/') + 1)) + ".append");
}

void settleKeyExport(const std::string& keyPath)
{
    const std::string journal = keyExportJournalOf(keyPath);
    std::FILE* f = std::fopen(journal.c_str(), "r");
    if (!f)
        return;
    char line[4096] = {};
    long long sizeBefore = -1;
    std::string dataPath;
    if (std::fgets(line, sizeof line, f)) {
        dataPath = line;
        if (!dataPath.empty() && dataPath.back() == '\n')
            dataPath.pop_back();
        if (std::fscanf(f, "%lld", &sizeBefore) != 1)
            dataPath.clear();
    }
    std::fclose(f);
    if (!dataPath.empty()) {
        // What the key file describes is what the data file keeps.
        std::int64_t described = -1;
        struct stat st;
        if (::stat(resolvePath(keyPath).c_str(), &st) == 0) {
            if (KeySampleSetPtr set = load_keysam(keyPath))
                described = set->filelength;
        }
        const std::int64_t size = fileSize(dataPath);
        if (described >= 0 && size > described)
            ::truncate(resolvePath(dataPath).c_str(), static_cast<off_t>(described));
        else if (described < 0 && sizeBefore < 0)
            ::unlink(resolvePath(dataPath).c_str());
        else if (described < 0 && size > sizeBefore)
            ::truncate(resolvePath(dataPath).c_str(), static_cast<off_t>(sizeBefore));
    }
    ::unlink(journal.c_str());
}

void finishInterruptedKeyExport(const std::string& keyPath)
{
    if (keyPath.empty() || WriteLock::heldHere(keyPath) || ::access(keyExportJournalOf(keyPath).c_str(), F_OK) != 0)
        return;
    WriteLock lock(keyPath, true, 0);
    if (lock.held())
        settleKeyExport(keyPath);
}

KeySampleSetPtr load_keysam(const std::string& path)
{
    if (!isKeyFileName(path)) {
        sayError("Keyfile must have extension \".KEY\" !");
        return nullptr;
    }
    // An export killed half-way is taken back first.
    finishInterruptedKeyExport(path);
    std::FILE* file = openFile(path, "r");
    if (!file) {
        sayError("Keysamplefile not found !");
        return nullptr;
    }
    KeySampleSetPtr set(new (std::nothrow) KeySampleSet);
    if (!set) {
        sayError("Could not get mem for new_keysam !");
        std::fclose(file);
        return nullptr;
    }
    set->keyPath = path;
    TokenBuffer token = {};
    resetScriptReader();
    SampleInfo& info = set->sampleinfo;
    SectionHeader header = readDataSection(file, info, token);
    info.path = keySampleDataPath(*set);
    set->frames = info.length / set->bytesPerFrame();
    set->filelength = info.length;
    if (header == SectionHeader::key)
        EntryReader(file, *set).readAll();
    set->leftData = nullptr;
    set->rightData = nullptr;
    std::fclose(file);
    return set;
}

bool addKeySample(KeySampleSet& set, const KeySample& sample)
{
    int slot = 0;
    while (slot < set.count && !set.slots[slot].free)
        ++slot;
    if (slot >= keySampleSlots) {
        sayError("Too many keys in keysample !");
        return false;
    }
    KeySample& target = set.slots[slot];
    target = sample;
    target.free = false;
    // As long as a name the key file can read back between quotes.
    const std::size_t longestName = longestLine - 2;
    if (target.keyname && target.keyname->size() > longestName)
        target.keyname->resize(longestName);
    if (slot == set.count)
        ++set.count;
    return true;
}

namespace {

// The first text of the set that would not read back between quotes.
const std::string* unwritableText(const KeySampleSet& set)
{
    if (!readsBackQuoted(set.sampleinfo.path))
        return &set.sampleinfo.path;
    if (!readsBackQuoted(set.sampleinfo.name))
        return &set.sampleinfo.name;
    for (int i = 0; i < set.count; ++i)
        if (!set.slots[i].free && set.slots[i].keyname && !readsBackQuoted(*set.slots[i].keyname))
            return &*set.slots[i].keyname;
    return nullptr;
}

} // namespace

std::string keySampleFileText(const KeySampleSet& set)
{
    const SampleInfo& info = set.sampleinfo;
    std::string out = ".data\n";
    appendQuotedLine(out, "  file   = ", info.path);
    appendLine(out, "  length = %ld\n", set.filelength);
    appendLine(out, "  stereo = %ld\n", info.stereo);
    appendLine(out, "  rate   = %ld\n", info.rate);
    appendLine(out, "  maxval = %ld\n", info.maxval);
    appendQuotedLine(out, "  name   = ", info.name);
    out += ".key\n";
    for (int i = 0; i < set.count; ++i) {
        const KeySample& ks = set.slots[i];
        if (ks.free)
            continue;
        appendLine(out, "   keynum %ld\n", ks.keynum);
        if (ks.key != 0)
            appendLine(out, "     key       = %ld\n", ks.key);
        if (ks.midikey != 0)
            appendLine(out, "     midikey   = %ld\n", ks.midikey);
        if (ks.volume >= 0)
            appendLine(out, "     volume    = %ld\n", ks.volume);
        appendLine(out, "     startloc  = %ld\n", ks.startloc);
        appendLine(out, "     endloc    = %ld\n", ks.endloc);
        if (ks.keyname)
            appendQuotedLine(out, "     keyname   = ", *ks.keyname);
        if (ks.effect != 0) {
            appendLine(out, "     effect    = %ld\n", ks.effect);
            if (ks.special != 0)
                appendLine(out, "     special   = %ld\n", ks.special);
            else
                sayError("\"EFFECT\" def'd without \"SPECIAL\" def'd !");
            if (ks.effsrc != 0)
                appendLine(out, "     effsrc    = %ld\n", ks.effsrc);
            else
                sayError("\"EFFECT\" def'd without \"EFFSRC\" def'd !");
        }
        if (ks.ignore)
            appendLine(out, "     ignore    = %ld\n", 1);
        if (ks.startstop)
            appendLine(out, "     startstop = %ld\n", 1);
    }
    out += ".end\n";
    return out;
}

int writeKeySampleFile(const std::string& path, const KeySampleSet& set)
{
    if (!isKeyFileName(path)) {
        sayError("Keyfile must have extension \".KEY\" !");
        return resultRefused;
    }
    if (set.count == 0) {
        ::unlink(resolvePath(path).c_str());
        return resultOk;
    }
    if (const std::string* text = unwritableText(set)) {
        sayError(("Can't write keysample file: \"" + *text +
                  "\" holds a double quote or a line end, or is too long to be read back !")
                     .c_str());
        return resultRefused;
    }
    if (!writeFileAtomically(path, keySampleFileText(set))) {
        sayError("Can't write keysample file !");
        return resultRefused;
    }
    return resultOk;
}

void freeKeySampleSet(KeySampleSetPtr& set) { set.reset(); }

std::int32_t keySampleBytes(const KeySampleSet& set, int keynum)
{
    int slot = slotOf(set, keynum);
    if (slot < 0)
        return 0;
    return (ownedEnd(set, slot) - set.slots[slot].startloc) * set.bytesPerFrame();
}

std::int32_t keySampleSpan(const KeySampleSet& set, int keynum)
{
    const KeySample* ks = set.find(keynum);
    if (!ks)
        return 0;
    return (ks->endloc - ks->startloc) * set.bytesPerFrame();
}

std::string keySampleDataPath(const KeySampleSet& set)
{
    if (set.keyPath.empty())
        return withDataExtension(set.sampleinfo.path);
    // Stored in the key file, so absolute.
    std::string key = set.keyPath;
    if (key[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd))
            key = joinPath(cwd, key);
    }
    auto dot = key.rfind('.');
    std::string stem = dot == std::string::npos || dot < fileNameStart(key) ? key : key.substr(0, dot);
    return resolvePath(stem + ".mkm");
}

void requestKeySampleReload() { keySampleState().reloadRequested = true; }
bool keySampleReloadRequested() { return keySampleState().reloadRequested; }

namespace {

// The bytes the enabled key samples take in RAM: the data file less what the
// disabled ones own.
std::int64_t enabledBytes(const KeySampleSet& set)
{
    std::int64_t disabled = 0;
    for (int i = 0; i < set.count; ++i)
        if (!set.slots[i].free && set.slots[i].ignore)
            disabled += keySampleBytes(set, set.slots[i].keynum);
    return static_cast<std::int64_t>(set.filelength) - disabled;
}

// Where the copy of each channel lies in the RAM block, and how far it is
// written, in samples of one channel.
struct RamCopy {
    std::int16_t* left = nullptr;
    std::int16_t* right = nullptr;
    std::int64_t written = 0;
    std::int64_t capacity = 0;
};

// Passes over the data of a disabled key sample (they end at `end`, in bytes);
// it takes no room in RAM. False after a box when the file cannot seek.
bool passOverDisabled(std::FILE* file, KeySample& ks, std::int64_t end, const RamCopy& copy)
{
    if (seekFile(file, end) != 0) {
        sayError("fseek has failed !");
        return false;
    }
    if (std::int64_t at = ftello(file); at != end) {
        char text[128];
        std::snprintf(text, sizeof text, "fseek did not succeed ! got position %ld instead of %ld !",
                      static_cast<long>(at), static_cast<long>(end));
        sayError(text);
    }
    ks.ramStart = ks.ramEnd = static_cast<std::int32_t>(copy.written);
    return true;
}

// Copies the whole runs of an enabled key sample (its data end at `end`, in
// bytes) behind what is written; what does not fill a run is left out. False
// after a box when the file cannot seek.
bool copyEnabled(std::FILE* file, const KeySampleSet& set, KeySample& ks, std::int64_t end, RamCopy& copy)
{
    const int bpf = set.bytesPerFrame();
    const std::int64_t runSamples = keySampleRunBytes / 2;
    const std::int64_t start = static_cast<std::int64_t>(ks.startloc) * bpf;
    std::int64_t runs = (end - start) / bpf / keySampleRunFrames;
    runs = std::min(runs, (copy.capacity - copy.written) / runSamples);
    ks.ramStart = static_cast<std::int32_t>(copy.written);
    if (seekFile(file, start) != 0) {
        sayError("fseek has failed !");
        return false;
    }
    std::int64_t copied = 0;
    for (std::int64_t r = 0; r < runs; ++r) {
        // A file shorter than its key file says leaves the rest silent
        // (the length box before told the user).
        if (readLarge(file, keySampleRunBytes, copy.left + copy.written + copied) != 0)
            break;
        if (set.sampleinfo.stereo && readLarge(file, keySampleRunBytes, copy.right + copy.written + copied) != 0)
            break;
        copied += runSamples;
    }
    copy.written += runs * runSamples;
    const std::int64_t plays = std::min<std::int64_t>(ks.endloc - ks.startloc, runs * runSamples);
    ks.ramEnd = static_cast<std::int32_t>(ks.ramStart + plays);
    return true;
}

// Copies every key sample in use from the data file; false after a box.
bool copyKeySamples(std::FILE* file, KeySampleSet& set, RamCopy& copy)
{
    const int bpf = set.bytesPerFrame();
    for (int i = 0; i < set.count; ++i) {
        KeySample& ks = set.slots[i];
        if (ks.free)
            continue;
        const std::int64_t end = static_cast<std::int64_t>(ownedEnd(set, i)) * bpf;
        if (!(ks.ignore ? passOverDisabled(file, ks, end, copy) : copyEnabled(file, set, ks, end, copy)))
            return false;
    }
    return true;
}

} // namespace

int load_keysam_data(KeySampleSet& set)
{
    KeySampleState& state = keySampleState();
    if (engineState().ramContentsState == ramContentsKeySamples && state.loadedSet == &set && !state.reloadRequested)
        return 1;

    const std::int64_t needed = enabledBytes(set);
    if (needed < 0) {
        sayError("length is negative !");
        return 0;
    }
    TransferArea ram = transferBuffer(ramPlaybackArea);
    if (needed > ram.sizeBytes || (!ram.address && needed > 0)) {
        sayError("Mem too small for sampledata !");
        return 0;
    }

    // Each channel's copy lies in its own part of the block; nothing is
    // written past the part it belongs to.
    const std::int64_t channelBytes = set.sampleinfo.stereo ? needed / 2 : needed;
    RamCopy copy;
    copy.left = static_cast<std::int16_t*>(ram.address);
    copy.right = set.sampleinfo.stereo && copy.left ? copy.left + channelBytes / 2 : copy.left;
    copy.capacity = channelBytes / 2;
    if (ram.address)
        std::memset(ram.address, 0, static_cast<std::size_t>(ram.sizeBytes));
    // From here on the block holds neither the arrangement's mix nor a set.
    engineState().ramContentsState = ramContentsStale;
    engineState().remixNeeded = true;
    state.loadedSet = nullptr;

    const std::string dataPath = keySampleDataPath(set);
    std::FILE* file = openBinaryRead(dataPath);
    if (!file) {
        sayError("Sample data not found !");
        return 0;
    }
    if (fileSize(dataPath) != set.filelength)
        sayError("ks->filelength is wrong !");

    userInterface().setWaitCursor(true);
    const bool ok = copyKeySamples(file, set, copy);
    closeFile(file);
    userInterface().setWaitCursor(false);
    if (!ok)
        return 0;

    set.leftData = copy.left;
    set.rightData = copy.right;
    set.ramFrames = static_cast<std::int32_t>(copy.written);
    set.ramBytes = static_cast<std::int32_t>(needed);
    engineState().ramContentsState = ramContentsKeySamples;
    state.loadedSet = &set;
    state.reloadRequested = false;
    return 1;
}

} // namespace kelvane
