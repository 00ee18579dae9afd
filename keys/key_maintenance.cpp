#include "keys/key_maintenance.h"

#include "platform/commit_journal.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "platform/results.h"
#include "platform/user_interface.h"
#include "sampleproc/export.h"
#include "sampleproc/sample_files.h"
#include "script/binary_file.h"
#include "script/message_boxes.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace kelvane {
namespace {

constexpr const char* prefix = "MIDI-Sampler internal error: ";

void sayError(const std::string& text) { showError(prefix + text); }

bool askSerious(const std::string& text, BoxButtons buttons, BoxAnswer yes)
{
    BoxRequest box{"Serious question", text, BoxIcon::question, buttons, true};
    return userInterface().showBox(box) == yes;
}

std::string format2(const char* pattern, long a, long b)
{
    char text[200];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

bool removeIfPresent(const std::string& path) { return ::unlink(resolvePath(path).c_str()) == 0 || errno == ENOENT; }

// A second name for the data file while its replacement goes into place.
std::string backupNameFor(const std::string& path)
{
    auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + "." + leaf + ".old." + std::to_string(::getpid());
}

// Copies `bytes` bytes from `in` (at its position) into `out`.
bool copyBytes(std::FILE* in, AtomicFile& out, std::int64_t bytes, std::vector<char>& buffer)
{
    while (bytes > 0) {
        auto n = static_cast<std::int64_t>(buffer.size()) < bytes ? static_cast<std::int64_t>(buffer.size()) : bytes;
        if (readLarge(in, n, buffer.data()) != 0) {
            sayError("Could not read the keysample data !");
            return false;
        }
        if (!out.write(buffer.data(), static_cast<std::size_t>(n))) {
            sayError("Could not write tempfile !");
            return false;
        }
        bytes -= n;
    }
    return true;
}

// Writes the compacted data of `set` into `out`: what lies before the first
// key sample, then each enabled key sample's data, leaving out the disabled
// ones.
bool writeCompactedData(const KeySampleSet& set, std::FILE* in, AtomicFile& out)
{
    const int bpf = set.bytesPerFrame();
    std::vector<char> buffer(2 * keySampleRunBytes);
    int first = 0;
    while (first < set.count && set.slots[first].free)
        ++first;
    if (first < set.count && !copyBytes(in, out, static_cast<std::int64_t>(set.slots[first].startloc) * bpf, buffer))
        return false;
    for (int i = first; i < set.count; ++i) {
        const KeySample& ks = set.slots[i];
        if (ks.free)
            continue;
        const std::int64_t start = static_cast<std::int64_t>(ks.startloc) * bpf;
        const std::int64_t end = static_cast<std::int64_t>(ownedEnd(set, i)) * bpf;
        if (seekFile(in, ks.ignore ? end : start) != 0) {
            sayError("fseek did not succeed !");
            showError(format2("wanted position %ld, got %ld", static_cast<long>(ks.ignore ? end : start),
                              static_cast<long>(ftello(in))));
            return false;
        }
        if (!ks.ignore && !copyBytes(in, out, end - start, buffer))
            return false;
    }
    return true;
}

// The set after the compaction: disabled key samples gone, later ones moved
// down by the frames they owned, the rest numbered again from 1.
KeySampleSet compactedSet(const KeySampleSet& set)
{
    KeySampleSet out = set;
    const int bpf = set.bytesPerFrame();
    for (int i = 0; i < set.count; ++i) {
        const KeySample& ks = set.slots[i];
        if (ks.free || !ks.ignore)
            continue;
        const std::int32_t m = ownedEnd(set, i) - ks.startloc;
        for (int j = i + 1; j < set.count; ++j) {
            out.slots[j].startloc -= m;
            out.slots[j].endloc -= m;
        }
        out.frames -= m;
        out.filelength -= m * bpf;
    }
    out.sampleinfo.length = out.filelength;
    int kept = 0;
    for (int i = 0; i < set.count; ++i) {
        const KeySample& ks = out.slots[i];
        if (ks.free || ks.ignore)
            continue;
        out.slots[kept] = ks;
        out.slots[kept].keynum = static_cast<std::int16_t>(kept + 1);
        ++kept;
    }
    for (int i = kept; i < keySampleSlots; ++i)
        out.slots[i] = KeySample{};
    out.count = kept;
    // Not in RAM any more in this form.
    out.leftData = out.rightData = nullptr;
    out.ramFrames = out.ramBytes = 0;
    return out;
}

// Takes back what an export appended: the data file as it was before (or
// no data file, when there was none).
void cutBack(const std::string& dataPath, std::int64_t sizeBefore)
{
    if (sizeBefore < 0)
        removeIfPresent(dataPath);
    else if (::truncate(resolvePath(dataPath).c_str(), static_cast<off_t>(sizeBefore)) != 0)
        sayError("Could not take back the appended data !");
}

// Bytes that L frames take in the data file: whole runs of 8192 frames.
std::int64_t appendedBytes(std::int64_t frames, bool stereo)
{
    const std::int64_t unit = stereo ? 2 * keySampleRunBytes : keySampleRunBytes;
    const std::int64_t bytes = frames * (stereo ? 4 : 2);
    return (bytes + unit - 1) / unit * unit;
}

// A keynum no key sample of the set has: count + 1 when free, else the lowest free one.
std::int16_t freeKeynum(const KeySampleSet& set)
{
    auto used = [&](int n) { return set.find(n) != nullptr; };
    int n = set.count + 1;
    if (n > keySampleSlots || used(n)) {
        n = 1;
        while (n <= keySampleSlots && used(n))
            ++n;
    }
    return static_cast<std::int16_t>(n);
}

int keySamplesInUse(const KeySampleSet& set)
{
    int n = 0;
    for (int i = 0; i < set.count; ++i)
        n += !set.slots[i].free;
    return n;
}

// The key file's path as the set keeps it: absolute, ".key" added when it
// has no "."; empty after a box for another extension or no name.
std::string exportedKeyPath(const std::string& given, const std::string& keyName)
{
    std::string keyPath = given;
    // The set's name keeps this path, so it is stored absolute.
    if (!keyPath.empty() && keyPath[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd))
            keyPath = joinPath(cwd, keyPath);
    }
    if (keyPath.find('.') == std::string::npos)
        keyPath += ".key";
    else if (!hasExtension(keyPath.c_str(), ".key")) {
        sayError("file has wrong extension !");
        return {};
    }
    if (keyName.empty()) {
        sayError("samplename is undefined !");
        return {};
    }
    return keyPath;
}

// Until the key file describes what is appended, a kill is taken back when
// the set is next loaded; every way out of an export settles it.
class ExportJournal {
public:
    explicit ExportJournal(std::string keyPath) : keyPath_(std::move(keyPath)) {}
    ExportJournal(const ExportJournal&) = delete;
    ExportJournal& operator=(const ExportJournal&) = delete;
    ~ExportJournal()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }

    bool start(const std::string& data, std::int64_t before)
    {
        const std::string candidate = keyExportJournalOf(keyPath_);
        if (data.find('\n') != std::string::npos ||
            !writeJournalFile(candidate, absolutePath(data) + "\n" + std::to_string(before) + "\n")) {
            sayError("Cant create the export's journal !");
            return false;
        }
        path_ = candidate;
        return true;
    }

private:
    std::string keyPath_;
    std::string path_;
};

// One export into a key set, as its steps fill it in.
struct KeyExport {
    KeyExport(CutterFile& s, const std::string& path, std::int32_t a, std::int32_t b)
        : sample(s), keyPath(path), from(a), to(b), frames(static_cast<std::int64_t>(b) - a), journal(path)
    {}

    CutterFile& sample;
    std::string keyPath;
    std::int32_t from;
    std::int32_t to;
    std::int64_t frames;
    ExportJournal journal;
    KeySampleSetPtr set;
    std::int32_t start = 0;       // the new key sample's first frame in the data
    std::int64_t sizeBefore = -1; // of the data file; -1 when there was none
    std::string dataPath;
};

// Appends the range to the data of the key file that exists; false after a
// box (nothing appended then, or the journal takes it back).
bool appendToExistingSet(KeyExport& e)
{
    e.set = load_keysam(e.keyPath);
    if (!e.set) {
        sayError("load_keysam() failed ");
        return false;
    }
    KeySampleSet& set = *e.set;
    e.dataPath = keySampleDataPath(set);
    if (set.frames % keySampleRunFrames != 0)
        sayError("keysam->endloc has no valid block value !");
    // Refused before anything is appended: a full set, or data that do not
    // match the key file (the new key sample would point elsewhere).
    if (keySamplesInUse(set) >= keySampleSlots) {
        sayError("Too many keys in keysample !");
        return false;
    }
    e.sizeBefore = fileSize(e.dataPath);
    if (e.sizeBefore < 0) {
        sayError("Where is the associated .MKM File ????");
        return false;
    }
    if (e.sizeBefore != set.filelength) {
        sayError("physical filelength != calculated filelength !");
        return false;
    }
    if (set.sampleinfo.rate != e.sample.sampleInfo.rate &&
        !askSerious("The keysample to export has another frequency \n as defined in the keyfile !",
                    BoxButtons::okCancel, BoxAnswer::ok))
        return false;
    const bool ignoreEnvelope = askSerious("Ignore volume settings ? ", BoxButtons::yesNo, BoxAnswer::yes);
    const bool setStereo = set.sampleinfo.stereo != 0;
    if (!e.journal.start(e.dataPath, e.sizeBefore))
        return false;
    if (appendRenderedRange(e.sample, e.from, e.to, e.dataPath, setStereo, ignoreEnvelope) != 0) {
        sayError("append_as_unfolded failed !");
        return false;
    }
    set.sampleinfo.path = e.dataPath;
    e.start = set.frames;
    const std::int64_t grown = appendedBytes(e.frames, setStereo);
    set.sampleinfo.length = static_cast<std::int32_t>(set.sampleinfo.length + grown);
    set.filelength = static_cast<std::int32_t>(set.filelength + grown);
    set.frames = set.sampleinfo.length / set.bytesPerFrame();
    return true;
}

// Starts a new set whose data are the range; false after a box.
bool startNewSet(KeyExport& e)
{
    e.set = new_keysam();
    if (!e.set) {
        sayError("no mem for internal structure !");
        return false;
    }
    KeySampleSet& set = *e.set;
    const bool sampleStereo = e.sample.sampleInfo.stereo != 0;
    set.keyPath = e.keyPath;
    e.dataPath = keySampleDataPath(set);
    removeIfPresent(e.dataPath);
    set.sampleinfo.stereo = sampleStereo ? 1 : 0;
    const bool ignoreEnvelope = askSerious("Ignore volume settings ?", BoxButtons::okCancel, BoxAnswer::ok);
    if (!e.journal.start(e.dataPath, -1))
        return false;
    if (appendRenderedRange(e.sample, e.from, e.to, e.dataPath, sampleStereo, ignoreEnvelope) != 0) {
        sayError("append_as_unfolded failed !");
        return false;
    }
    const std::int64_t bytes = appendedBytes(e.frames, sampleStereo);
    set.sampleinfo.length = set.filelength = static_cast<std::int32_t>(bytes);
    set.frames = set.sampleinfo.length / set.bytesPerFrame();
    set.sampleinfo.path = e.dataPath;
    set.sampleinfo.rate = e.sample.sampleInfo.rate;
    set.sampleinfo.maxval = e.sample.sampleInfo.maxval;
    set.sampleinfo.name = e.keyPath;
    e.start = 0;
    return true;
}

// Describes the appended data in a new entry and writes the key file; false
// after a box, with the data file cut back to what it was.
bool describeAppendedData(KeyExport& e, const std::string& keyName)
{
    const std::int64_t sizeAfter = fileSize(e.dataPath);
    if (sizeAfter < 0) {
        sayError("Where is the associated .MKM File ????");
        return false;
    }
    if (sizeAfter != e.set->filelength) {
        sayError("physical filelength != calculated filelength !");
        cutBack(e.dataPath, e.sizeBefore);
        return false;
    }
    KeySample ks;
    ks.startloc = e.start;
    ks.endloc = static_cast<std::int32_t>(e.start + e.frames);
    ks.volume = 127;
    ks.keynum = freeKeynum(*e.set);
    ks.keyname = keyName;
    if (!addKeySample(*e.set, ks) || writeKeySampleFile(e.keyPath, *e.set) != resultOk) {
        cutBack(e.dataPath, e.sizeBefore);
        return false;
    }
    return true;
}

// The disabled key samples of a set, and the bytes of the data file they own.
struct DisabledKeySamples {
    int count = 0;
    std::int64_t bytes = 0;
};

DisabledKeySamples disabledKeySamples(const KeySampleSet& set)
{
    DisabledKeySamples disabled;
    for (int i = 0; i < set.count; ++i) {
        const KeySample& ks = set.slots[i];
        if (!ks.free && ks.ignore) {
            ++disabled.count;
            disabled.bytes += keySampleBytes(set, ks.keynum);
        }
    }
    return disabled;
}

// With every key sample disabled nothing is left: both files go, the key
// file first, so that a failure leaves the set complete. False after a box.
bool removeWholeSet(KeySampleSet& set, const std::string& dataPath)
{
    if (!removeIfPresent(set.keyPath)) {
        sayError("Could not delete the keyfile !");
        return false;
    }
    removeIfPresent(dataPath);
    for (auto& ks : set.slots)
        ks = KeySample{};
    set.count = 0;
    set.sampleinfo.length = 0;
    set.filelength = 0;
    set.frames = 0;
    set.leftData = set.rightData = nullptr;
    set.ramFrames = set.ramBytes = 0;
    requestKeySampleReload();
    return true;
}

// Whether the disk holds the compacted data beside the old; false after a box.
bool roomForCompaction(const KeySampleSet& set, const std::string& dataPath, std::int64_t disabledBytes)
{
    if (set.filelength < disabledBytes) {
        sayError("Internal error (illegal minus_value) !");
        return false;
    }
    const std::int64_t needed = set.filelength - disabledBytes;
    const std::uint64_t freeBytes = freeDiskSpaceAt(dataPath);
    if (freeBytes < static_cast<std::uint64_t>(needed)) {
        showError(format2("You have only %ld bytes on your disk free\n but You need at least %ld bytes to proceed !",
                          static_cast<long>(clampToInt32(freeBytes)),
                          static_cast<long>(set.sampleinfo.length - disabledBytes)));
        return false;
    }
    return true;
}

// Writes the compacted data into `newData` (not yet in place); false after a box.
bool writeCompactedFile(const KeySampleSet& set, const std::string& dataPath, AtomicFile& newData)
{
    std::FILE* in = openBinaryRead(dataPath);
    if (!in) {
        sayError("Could not open ks->sampleinfo.path !");
        return false;
    }
    if (!newData.open()) {
        sayError("Could not create tempfile !");
        closeFile(in);
        return false;
    }
    userInterface().setWaitCursor(true);
    const bool ok = writeCompactedData(set, in, newData);
    closeFile(in);
    userInterface().setWaitCursor(false);
    return ok;
}

// Puts the new data file and the new key file in place. The old data stay
// reachable under a second name until the new key file is in place too, and
// go back when it cannot be. False after a box.
bool replaceSetFiles(AtomicFile& newData, AtomicFile& newKeys, const std::string& dataPath)
{
    const std::string target = resolvePath(dataPath);
    const std::string backup = backupNameFor(target);
    ::unlink(backup.c_str());
    if (::link(target.c_str(), backup.c_str()) != 0) {
        sayError("Could not create tempfile !");
        return false;
    }
    if (!newData.commit()) {
        ::unlink(backup.c_str());
        sayError("Could not replace the keysample data file !");
        return false;
    }
    if (!newKeys.commit()) {
        ::rename(backup.c_str(), target.c_str());
        sayError("Can't write keysample file !");
        return false;
    }
    ::unlink(backup.c_str());
    return true;
}

} // namespace

int exportKeySample(CutterFile& sample, const std::string& keyPathGiven, std::int32_t from, std::int32_t to,
                    const std::string& keyName)
{
    const std::string keyPath = exportedKeyPath(keyPathGiven, keyName);
    if (keyPath.empty())
        return 0;
    // One writer of a key set at a time, from reading it to writing it back.
    WriteLock lock(keyPath);
    if (!lock.held())
        return 0;
    settleKeyExport(keyPath);
    const std::int64_t frames = static_cast<std::int64_t>(to) - from;
    const bool sampleStereo = sample.sampleInfo.stereo != 0;
    auto slash = keyPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : keyPath.substr(0, slash));
    if (static_cast<std::int64_t>(freeDiskSpaceAt(folder)) - 40000 < appendedBytes(frames, sampleStereo)) {
        sayError("Not enough free disk space !");
        return 0;
    }

    KeyExport e(sample, keyPath, from, to);
    bool appended = false;
    if (std::FILE* existing = openFile(keyPath, "r")) {
        std::fclose(existing);
        appended = appendToExistingSet(e);
    } else {
        appended = startNewSet(e);
    }
    if (!appended)
        return 0;
    // The render went through the RAM playback block.
    requestKeySampleReload();
    return describeAppendedData(e, keyName) ? 1 : 0;
}

int deleteDisabledKeySamples(KeySampleSet& set)
{
    const DisabledKeySamples disabled = disabledKeySamples(set);
    if (disabled.count == 0 || disabled.bytes == 0 || set.count == 0)
        return 1;
    if (!askSerious("You are about to delete ALL disabled keysamples\nProceed ?", BoxButtons::okCancel, BoxAnswer::ok))
        return 1;
    if (set.keyPath.empty()) {
        sayError("The keysample set has no keyfile !");
        return 0;
    }
    WriteLock lock(set.keyPath);
    if (!lock.held())
        return 0;
    const std::string dataPath = keySampleDataPath(set);
    if (disabled.count == keySamplesInUse(set))
        return removeWholeSet(set, dataPath) ? 1 : 0;
    if (!roomForCompaction(set, dataPath, disabled.bytes))
        return 0;

    AtomicFile newData(dataPath);
    if (!writeCompactedFile(set, dataPath, newData))
        return 0;
    KeySampleSet compacted = compactedSet(set);
    AtomicFile newKeys(set.keyPath);
    if (!newKeys.open() || !newKeys.write(keySampleFileText(compacted))) {
        sayError("Can't write keysample file !");
        return 0;
    }
    if (!replaceSetFiles(newData, newKeys, dataPath))
        return 0;

    compacted.keyPath = set.keyPath;
    set = compacted;
    requestKeySampleReload();
    return 1;
}

} // namespace kelvane
