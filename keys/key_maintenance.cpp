#include "keys/key_maintenance.h"

#include "platform/commit_journal.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "platform/user_interface.h"
#include "sampleproc/export.h"
#include "script/binary_file.h"
#include "script/message_boxes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

bool removeFile(const std::string& path) { return ::unlink(resolvePath(path).c_str()) == 0 || errno == ENOENT; }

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

// The frame where the data of `slot` end (the next slot in use starts, or the data end).
std::int32_t ownedEnd(const KeySampleSet& set, int slot)
{
    for (int i = slot + 1; i < set.count; ++i)
        if (!set.slots[i].free)
            return set.slots[i].startloc;
    return set.frames;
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

std::int64_t fileSize(const std::string& path)
{
    struct stat st;
    if (::stat(resolvePath(path).c_str(), &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

// Takes back what an export appended: the data file as it was before (or
// no data file, when there was none).
void cutBack(const std::string& dataPath, std::int64_t sizeBefore)
{
    if (sizeBefore < 0)
        removeFile(dataPath);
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

} // namespace

int exportKeySample(CutterFile& sample, const std::string& keyPathGiven, std::int32_t from, std::int32_t to,
                    const std::string& keyName)
{
    std::string keyPath = keyPathGiven;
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
        return 0;
    }
    if (keyName.empty()) {
        sayError("samplename is undefined !");
        return 0;
    }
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

    // Until the key file describes what is appended, a kill is taken back
    // when the set is next loaded; every way out of here settles it.
    struct ExportJournal {
        std::string path;
        bool start(const std::string& data, std::int64_t before)
        {
            const std::string candidate = keyExportJournalOf(keyPathOf);
            if (data.find('\n') != std::string::npos ||
                !writeJournalFile(candidate, absolutePath(data) + "\n" + std::to_string(before) + "\n")) {
                sayError("Cant create the export's journal !");
                return false;
            }
            path = candidate;
            return true;
        }
        ~ExportJournal()
        {
            if (!path.empty())
                ::unlink(path.c_str());
        }
        std::string keyPathOf;
    } journal;
    journal.keyPathOf = keyPath;

    KeySampleSetPtr set;
    std::int32_t start = 0;
    std::int64_t sizeBefore = -1;
    std::string dataPath;
    bool ignoreEnvelope = false;
    if (std::FILE* existing = openFile(keyPath, "r")) {
        std::fclose(existing);
        set = load_keysam(keyPath);
        if (!set) {
            sayError("load_keysam() failed ");
            return 0;
        }
        dataPath = keySampleDataPath(*set);
        if (set->frames % keySampleRunFrames != 0)
            sayError("keysam->endloc has no valid block value !");
        // Refused before anything is appended: a full set, or data that do
        // not match the key file (the new key sample would point elsewhere).
        if (keySamplesInUse(*set) >= keySampleSlots) {
            sayError("Too many keys in keysample !");
            return 0;
        }
        sizeBefore = fileSize(dataPath);
        if (sizeBefore < 0) {
            sayError("Where is the associated .MKM File ????");
            return 0;
        }
        if (sizeBefore != set->filelength) {
            sayError("physical filelength != calculated filelength !");
            return 0;
        }
        if (set->sampleinfo.rate != sample.sampleInfo.rate &&
            !askSerious("The keysample to export has another frequency \n as defined in the keyfile !",
                        BoxButtons::okCancel, BoxAnswer::ok))
            return 0;
        ignoreEnvelope = askSerious("Ignore volume settings ? ", BoxButtons::yesNo, BoxAnswer::yes);
        const bool setStereo = set->sampleinfo.stereo != 0;
        if (!journal.start(dataPath, sizeBefore))
            return 0;
        if (appendRenderedRange(sample, from, to, dataPath, setStereo, ignoreEnvelope) != 0) {
            sayError("append_as_unfolded failed !");
            return 0;
        }
        set->sampleinfo.path = dataPath;
        start = set->frames;
        const std::int64_t grown = appendedBytes(frames, setStereo);
        set->sampleinfo.length = static_cast<std::int32_t>(set->sampleinfo.length + grown);
        set->filelength = static_cast<std::int32_t>(set->filelength + grown);
        set->frames = set->sampleinfo.length / set->bytesPerFrame();
    } else {
        set = new_keysam();
        if (!set) {
            sayError("no mem for internal structure !");
            return 0;
        }
        set->keyPath = keyPath;
        dataPath = keySampleDataPath(*set);
        removeFile(dataPath);
        set->sampleinfo.stereo = sampleStereo ? 1 : 0;
        ignoreEnvelope = askSerious("Ignore volume settings ?", BoxButtons::okCancel, BoxAnswer::ok);
        if (!journal.start(dataPath, -1))
            return 0;
        if (appendRenderedRange(sample, from, to, dataPath, sampleStereo, ignoreEnvelope) != 0) {
            sayError("append_as_unfolded failed !");
            return 0;
        }
        const std::int64_t bytes = appendedBytes(frames, sampleStereo);
        set->sampleinfo.length = set->filelength = static_cast<std::int32_t>(bytes);
        set->frames = set->sampleinfo.length / set->bytesPerFrame();
        set->sampleinfo.path = dataPath;
        set->sampleinfo.rate = sample.sampleInfo.rate;
        set->sampleinfo.maxval = sample.sampleInfo.maxval;
        set->sampleinfo.name = keyPath;
        start = 0;
    }
    // The render went through the RAM playback block.
    requestKeySampleReload();

    const std::int64_t sizeAfter = fileSize(dataPath);
    if (sizeAfter < 0) {
        sayError("Where is the associated .MKM File ????");
        return 0;
    }
    if (sizeAfter != set->filelength) {
        sayError("physical filelength != calculated filelength !");
        cutBack(dataPath, sizeBefore);
        return 0;
    }

    KeySample ks;
    ks.startloc = start;
    ks.endloc = static_cast<std::int32_t>(start + frames);
    ks.volume = 127;
    ks.keynum = freeKeynum(*set);
    ks.keyname = keyName;
    if (!addKeySample(*set, ks) || writeKeySampleFile(keyPath, *set) != 0) {
        cutBack(dataPath, sizeBefore);
        return 0;
    }
    return 1;
}

int deleteDisabledKeySamples(KeySampleSet& set)
{
    int disabled = 0;
    std::int64_t disabledBytes = 0;
    for (int i = 0; i < set.count; ++i) {
        const KeySample& ks = set.slots[i];
        if (!ks.free && ks.ignore) {
            ++disabled;
            disabledBytes += keySampleBytes(set, ks.keynum);
        }
    }
    if (disabled == 0 || disabledBytes == 0 || set.count == 0)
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

    int inUse = 0;
    for (int i = 0; i < set.count; ++i)
        inUse += !set.slots[i].free;
    if (disabled == inUse) {
        // Nothing is left: both files go. The key file first, so that a
        // failure leaves the set complete.
        if (!removeFile(set.keyPath)) {
            sayError("Could not delete the keyfile !");
            return 0;
        }
        removeFile(dataPath);
        for (auto& ks : set.slots)
            ks = KeySample{};
        set.count = 0;
        set.sampleinfo.length = 0;
        set.filelength = 0;
        set.frames = 0;
        set.leftData = set.rightData = nullptr;
        set.ramFrames = set.ramBytes = 0;
        requestKeySampleReload();
        return 1;
    }

    if (set.filelength < disabledBytes) {
        sayError("Internal error (illegal minus_value) !");
        return 0;
    }
    const std::int64_t needed = set.filelength - disabledBytes;
    const std::uint64_t freeBytes = freeDiskSpaceAt(dataPath);
    if (freeBytes < static_cast<std::uint64_t>(needed)) {
        showError(format2("You have only %ld bytes on your disk free\n but You need at least %ld bytes to proceed !",
                          static_cast<long>(clampToInt32(freeBytes)),
                          static_cast<long>(set.sampleinfo.length - disabledBytes)));
        return 0;
    }

    std::FILE* in = openBinaryRead(dataPath);
    if (!in) {
        sayError("Could not open ks->sampleinfo.path !");
        return 0;
    }
    AtomicFile newData(dataPath);
    if (!newData.open()) {
        sayError("Could not create tempfile !");
        closeFile(in);
        return 0;
    }
    userInterface().setWaitCursor(true);
    bool ok = writeCompactedData(set, in, newData);
    closeFile(in);
    userInterface().setWaitCursor(false);
    if (!ok)
        return 0;

    KeySampleSet compacted = compactedSet(set);
    AtomicFile newKeys(set.keyPath);
    if (!newKeys.open() || !newKeys.write(keySampleFileText(compacted))) {
        sayError("Can't write keysample file !");
        return 0;
    }
    // The old data stay reachable under a second name until the new key
    // file is in place too.
    const std::string target = resolvePath(dataPath);
    const std::string backup = backupNameFor(target);
    ::unlink(backup.c_str());
    if (::link(target.c_str(), backup.c_str()) != 0) {
        sayError("Could not create tempfile !");
        return 0;
    }
    if (!newData.commit()) {
        ::unlink(backup.c_str());
        sayError("Could not replace the keysample data file !");
        return 0;
    }
    if (!newKeys.commit()) {
        ::rename(backup.c_str(), target.c_str());
        sayError("Can't write keysample file !");
        return 0;
    }
    ::unlink(backup.c_str());

    compacted.keyPath = set.keyPath;
    set = compacted;
    requestKeySampleReload();
    return 1;
}

} // namespace kelvane
