/*
 * Removes the disabled key samples of a set for good, from the data file, the key file and the set
 * in memory. The slots are counted first and the user is asked; if every slot in use is disabled,
 * both files are deleted. Otherwise a compacted data file and a matching key file are written
 * beside the old ones, then put in place one after the other, with a second name for the old data
 * to go back to. The copying and the renumbering both take a sample's extent from the same
 * function, so file contents and slot positions agree. The caller's set changes only once the
 * files have.
 */
#include "midi/key_maintenance.h"

#include "platform/file_io.h"
#include "platform/user_interface.h"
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

// Any answer other than `yes` counts as a refusal.
bool askSerious(const std::string& text, BoxButtons buttons, BoxAnswer yes)
{
    BoxRequest box{"Serious question", text, BoxIcon::question, buttons, true};
    return userInterface().showBox(box) == yes;
}

// `pattern` must hold exactly two %ld conversions; text beyond 199 characters is cut off.
std::string format2(const char* pattern, long a, long b)
{
    char text[200];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// A file that is already gone counts as removed, so only a real failure to delete gives false.
bool removeFile(const std::string& path)
{
    return ::unlink(resolvePath(path).c_str()) == 0 || errno == ENOENT;
}

// A second name for the data file while its replacement goes into place.
std::string backupNameFor(const std::string& path)
{
    // The name stays in the directory of `path`, because a hard link cannot cross file systems.
    // With process id 42, "/a/b.dat" gives "/a/.b.dat.old.42"; a path without a slash gives a name
    // without a directory.
    auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + "." + leaf + ".old." + std::to_string(::getpid());
}

// Copies `bytes` bytes from `in` (at its position) into `out`.
bool copyBytes(std::FILE* in, AtomicFile& out, std::int64_t bytes, std::vector<char>& buffer)
{
    while (bytes > 0) {
        // The last run is cut to what remains, so nothing past the requested range is read.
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
    // Disabled slots still end the one before them; only free ones are passed over. Frames in a
    // gap between two samples thus belong to the earlier one. This relies on the slots in use
    // being in ascending order of `startloc`.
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
    // Needs `in` at the start of the file, as it is when freshly opened.
    if (first < set.count && !copyBytes(in, out, static_cast<std::int64_t>(set.slots[first].startloc) * bpf, buffer))
        return false;
    for (int i = first; i < set.count; ++i) {
        const KeySample& ks = set.slots[i];
        if (ks.free)
            continue;
        const std::int64_t start = static_cast<std::int64_t>(ks.startloc) * bpf;
        const std::int64_t end = static_cast<std::int64_t>(ownedEnd(set, i)) * bpf;
        // Seeking for each slot keeps a copy independent of where the previous one stopped.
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
        // Measured on the unchanged `set`, so earlier shifts don't distort it. With starts 0, 100
        // and 250 in 400 frames and the second disabled, m is 150: the third start becomes 100 and
        // the frames 250.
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
        // `kept` never exceeds `i`, so no slot is overwritten before it has been read.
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

} // namespace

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
    // 1 also stands for nothing to do and, below, for a cancelled question; 0 is returned only
    // after an error message.
    if (disabled == 0 || disabledBytes == 0 || set.count == 0)
        return 1;
    if (!askSerious("You are about to delete ALL disabled keysamples\nProceed ?", BoxButtons::okCancel, BoxAnswer::ok))
        return 1;
    if (set.keyPath.empty()) {
        sayError("The keysample set has no keyfile !");
        return 0;
    }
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

    // Without this check `needed` could go negative and turn into a huge unsigned number in the
    // comparison below.
    if (set.filelength < disabledBytes) {
        sayError("Internal error (illegal minus_value) !");
        return 0;
    }
    // Room for the whole new file is required, since the old one stays on disk until the
    // replacement.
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

    // The new key file is written completely before either old file is touched, so a write error
    // here leaves the old pair in use.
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
    // The link costs no copying of data. It fails if the name already exists, hence the unlink
    // before it.
    if (::link(target.c_str(), backup.c_str()) != 0) {
        sayError("Could not create tempfile !");
        return 0;
    }
    if (!newData.commit()) {
        ::unlink(backup.c_str());
        sayError("Could not replace the keysample data file !");
        return 0;
    }
    // If this fails, the new data are already in place but the old key file still describes the
    // old layout; renaming the backup over them makes the two match again.
    if (!newKeys.commit()) {
        ::rename(backup.c_str(), target.c_str());
        sayError("Can't write keysample file !");
        return 0;
    }
    ::unlink(backup.c_str());

    compacted.keyPath = set.keyPath;
    // Assigned last, so that each failure above leaves the caller's set as it was.
    set = compacted;
    requestKeySampleReload();
    return 1;
}

} // namespace kelvane
