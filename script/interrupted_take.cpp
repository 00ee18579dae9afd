/*
 * Lets a recording that stopped halfway be kept or undone the next time its sample is opened.
 * While a take runs, TakeJournal keeps a small text file beside the cutter file, rewritten at each
 * change of state, and a second file with the bytes the take overwrites. offerInterruptedTake
 * reads that journal back, works out from the state and the data file's size how many frames
 * survived, and asks the user. The answer leads either to giveDataBack, which restores the old
 * data, or to growByTake and writeCutterFile, which lengthen the sample. Both ways remove the
 * journal last, so a stop in between leaves it for another try.
 */
#include "script/interrupted_take.h"

#include "platform/commit_journal.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "platform/instance.h"
#include "script/binary_file.h"
#include "script/message_boxes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kelvane {
namespace {

constexpr const char* takeHeader = "kelvane take";
constexpr std::int32_t blockFrames = 8192;
// Two bytes a frame, so 16384 bytes.
constexpr std::int64_t blockBytes = 2 * blockFrames; // one channel's block

// The journal holds one field per line, so a line end inside the sample's name would shift the
// fields after it.
std::string escapeLine(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Undoes escapeLine; a lone backslash at the end of the text stays as it is.
std::string unescapeLine(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            out += text[i + 1] == 'n' ? '\n' : text[i + 1];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string savedPathOf(const std::string& journal) { return journal + ".saved"; }

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// -1 for a file that cannot be examined, which framesOnDisk then treats as holding nothing of the
// take.
std::int64_t sizeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// Reads the lines in the order TakeJournal::write puts them. False for a wrong header, a missing
// field or negative positions; `take` may then be partly filled.
bool readTakeJournal(const std::string& path, TakeStart& take, std::string& state, std::int64_t& recorded)
{
    std::ifstream in(path);
    std::string header, name, numbers, saved;
    if (!std::getline(in, header) || header != takeHeader || !std::getline(in, state) ||
        !std::getline(in, take.cutterPath) || !std::getline(in, take.dataPath) || !std::getline(in, name) ||
        !std::getline(in, numbers) || !std::getline(in, saved))
        return false;
    take.name = unescapeLine(name);
    std::istringstream n(numbers);
    int stereo = 0, created = 0;
    long long keepFrom = 0, size = 0;
    if (!(n >> stereo >> take.rate >> take.frames >> keepFrom >> size >> created))
        return false;
    // The count is the one optional line; without it the take counts as 0 frames.
    recorded = std::getline(in, numbers) ? std::atoll(numbers.c_str()) : 0;
    take.stereo = stereo != 0;
    take.created = created != 0;
    take.keepFrom = keepFrom;
    take.originalSize = size;
    if (!saved.empty()) {
        std::ifstream s(saved, std::ios::binary);
        take.saved.assign(std::istreambuf_iterator<char>(s), std::istreambuf_iterator<char>());
        // The saved bytes must cover exactly the stretch from keepFrom to the old end, or the old
        // data could not be restored whole.
        if (static_cast<std::int64_t>(take.saved.size()) != size - keepFrom)
            return false;
    }
    return !take.dataPath.empty() && take.keepFrom >= 0 && take.frames >= 0;
}

// The data file as it was before the take.
void giveDataBack(const TakeStart& take)
{
    if (take.created) {
        ::unlink(take.dataPath.c_str());
        return;
    }
    // Cutting first drops whatever the take wrote; the saved bytes then go back from keepFrom on.
    if (::truncate(take.dataPath.c_str(), static_cast<off_t>(take.keepFrom)) != 0)
        return;
    if (take.saved.empty())
        return;
    int fd = ::open(take.dataPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    std::size_t done = 0;
    // pwrite may store less than asked, so each round goes on from what was written.
    while (done < take.saved.size()) {
        ssize_t n = ::pwrite(fd, take.saved.data() + done, take.saved.size() - done,
                             static_cast<off_t>(take.keepFrom + static_cast<std::int64_t>(done)));
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
}

// The display data the take's recorder wrote beside the data no longer fit
// either way; they are made again when the sample is shown.
void removeDisplayData(const TakeStart& take)
{
    std::string display;
    if (replaceExtension(take.dataPath.c_str(), take.stereo ? ".dss" : ".dsm", display))
        ::unlink(resolvePath(display).c_str());
}

// The saved bytes go first: a journal left naming a file that is gone fails the size check in
// readTakeJournal and is not acted on.
void removeJournal(const std::string& journal)
{
    ::unlink(savedPathOf(journal).c_str());
    ::unlink(journal.c_str());
}

// The size of the data file that holds the sample and `frames` frames of the take.
std::int64_t sizeFor(const TakeStart& take, std::int64_t frames)
{
    // Rounded up to whole blocks: 10000 frames are 20000 bytes and take two blocks, 32768 bytes.
    if (!take.stereo)
        return take.keepFrom + (frames * 2 + blockBytes - 1) / blockBytes * blockBytes;
    // The first run pair also holds the sample's last partial block. With 10000 frames before the
    // take, 1808 of them lie there, so 7000 new frames make 8808 and need two pairs, 65536 bytes.
    const std::int64_t inPairs = take.frames % blockFrames + frames;
    return take.keepFrom + (inPairs + blockFrames - 1) / blockFrames * 2 * blockBytes;
}

// The frames of the take that reached the disk in whole blocks, and the size
// of the data file that holds exactly them.
std::int64_t framesOnDisk(const TakeStart& take, std::int64_t& keptSize)
{
    keptSize = take.keepFrom;
    const std::int64_t size = sizeOf(take.dataPath);
    if (size <= take.keepFrom)
        return 0;
    if (!take.stereo) {
        // The division drops a last block that was only partly written.
        const std::int64_t blocks = (size - take.keepFrom) / blockBytes;
        keptSize = take.keepFrom + blocks * blockBytes;
        return blocks * blockFrames;
    }
    // A stereo take goes on in whole run pairs; the first holds the sample's
    // last frames before the take's.
    const std::int64_t pairs = (size - take.keepFrom) / (2 * blockBytes);
    if (pairs == 0)
        return 0;
    keptSize = take.keepFrom + pairs * 2 * blockBytes;
    // The sample's own frames in the first pair are not the take's: three pairs after a sample of
    // 10000 frames give 24576 - 1808 = 22768.
    return pairs * blockFrames - take.frames % blockFrames;
}

// Set while a take is being offered, so that opening its sample from the
// offer does not offer it again.
struct TakeOffer {
    bool offering = false;
};

} // namespace

// A hidden file in the cutter file's folder, its name lowered so that spellings differing only in
// case share one journal: "/a/Song.cut" gives "/a/.song.cut.take".
std::string takeJournalOf(const std::string& cutterPath)
{
    const std::string resolved = absolutePath(resolvePath(cutterPath));
    const auto slash = resolved.rfind('/');
    return joinPath(folderOf(resolved), "." + lowerCopy(resolved.substr(slash + 1)) + ".take");
}

// Writes the whole journal anew from the members. The order of the lines must match
// readTakeJournal.
bool TakeJournal::write()
{
    const std::string text = std::string(takeHeader) + "\n" + state_ + "\n" + take_.cutterPath + "\n" + take_.dataPath +
        "\n" + escapeLine(take_.name) + "\n" + (take_.stereo ? "1 " : "0 ") + std::to_string(take_.rate) + " " +
        std::to_string(take_.frames) + " " + std::to_string(take_.keepFrom) + " " + std::to_string(take_.originalSize) +
        (take_.created ? " 1" : " 0") + "\n" + (take_.saved.empty() ? std::string() : savedPathOf(path_)) + "\n" +
        std::to_string(recorded_) + "\n";
    return writeJournalFile(path_, text);
}

// Must succeed before the other calls have any effect: on failure path_ stays or becomes empty
// once a write fails, and they return at once.
bool TakeJournal::start(const TakeStart& take)
{
    take_ = take;
    take_.cutterPath = absolutePath(take.cutterPath);
    take_.dataPath = absolutePath(resolvePath(take.dataPath));
    // Paths are written unescaped, so one with a line end could not be read back.
    if (take_.cutterPath.find('\n') != std::string::npos || take_.dataPath.find('\n') != std::string::npos)
        return false;
    path_ = takeJournalOf(take_.cutterPath);
    // Until the data file is cut to the take's start, what lies past it may
    // be the sample's old end (its padding), not the take.
    state_ = take_.created ? "recording" : "starting";
    recorded_ = 0;
    // Written before the journal that names it, so that a journal on disk can count on its saved
    // bytes.
    if (!take_.saved.empty() &&
        !writeJournalFile(savedPathOf(path_),
                          std::string(reinterpret_cast<const char*>(take_.saved.data()), take_.saved.size()))) {
        path_.clear();
        return false;
    }
    if (!write()) {
        ::unlink(savedPathOf(path_).c_str());
        path_.clear();
        return false;
    }
    return true;
}

// To be called once the data file has been cut to keepFrom; from then on, whole blocks past that
// point count as the take's.
bool TakeJournal::recording()
{
    if (path_.empty())
        return false;
    state_ = "recording";
    return write();
}

// The count matters to the offer only in the "keeping" state; while recording, the data file's
// size decides.
bool TakeJournal::update(std::int32_t frames)
{
    if (path_.empty())
        return false;
    recorded_ = frames;
    return write();
}

// From here on `frames` is the upper limit of what the offer keeps, since the last block may be
// padded.
bool TakeJournal::keeping(std::int32_t frames)
{
    if (path_.empty())
        return false;
    state_ = "keeping";
    recorded_ = frames;
    return write();
}

// From here on an interrupted run ends with the old data restored, without a question.
bool TakeJournal::giveBack()
{
    if (path_.empty())
        return false;
    state_ = "giving back";
    return write();
}

void TakeJournal::finish()
{
    if (path_.empty())
        return;
    removeJournal(path_);
    path_.clear();
}

// Lengthens the sample at its end by moving the tail. Its ifloc and time advance by the same
// amount, so the node before it plays on into the new frames and the list's time rule still holds.
void growByTake(CutterFile& sample, std::int64_t frames, std::int32_t rate)
{
    SampleInfo& info = sample.sampleInfo;
    const std::int64_t bytes = frames * 2; // per channel
    info.length = static_cast<std::int32_t>(info.length + bytes * (info.stereo ? 2 : 1));
    CutNode* tail = sample.tail();
    tail->time = saturateTime(tail->time + frames);
    tail->ifloc = saturateTime(tail->ifloc + frames);
    tail->setloc = saturateTime(tail->setloc + frames);
    info.fadeoutloc = saturateTime(info.fadeoutloc + frames);
    // Reads the tail's time, so it has to follow the move above.
    info.playedLength = sample.playedLength();
    info.rate = rate;
    info.maxval = 0;
}

// Returns 1 when the take was kept, 0 when the old data was given back, and -1 when there was
// nothing to offer or keeping it did not succeed.
int offerInterruptedTake(const std::string& cutterPath)
{
    bool& offering = instance<TakeOffer>().offering;
    if (offering || cutterPath.empty())
        return -1;
    const std::string journal = takeJournalOf(cutterPath);
    if (!exists(journal) || WriteLock::heldHere(cutterPath))
        return -1;
    // A recorder that still runs holds the sample.
    WriteLock lock(cutterPath, true, 0);
    if (!lock.held())
        return -1;
    TakeStart take;
    std::string state;
    std::int64_t recorded = 0;
    if (!readTakeJournal(journal, take, state, recorded)) {
        removeJournal(journal);
        return -1;
    }
    offering = true;
    // Clears the flag on each way out, early returns included.
    struct Done {
        bool& offering;
        ~Done() { offering = false; }
    } done{offering};

    const std::string cutter = resolvePath(take.cutterPath);
    SampleInfo described;
    if (exists(cutter) && readCutterHeader(cutter, described) && frameCount(described) != take.frames) {
        // The take's completion was written before the program stopped.
        removeJournal(journal);
        return -1;
    }
    std::int64_t keptSize = 0;
    std::int64_t frames = state == "giving back" || state == "starting" ? 0 : framesOnDisk(take, keptSize);
    // A take being kept knows its frames; its last run, written padded, may be there.
    if (state == "keeping" && frames > recorded) {
        // With 10000 frames recorded in mono, two blocks on disk count as 16384; the result is
        // 10000 frames, with both blocks kept in the file.
        frames = recorded;
        keptSize = sizeFor(take, frames);
    }
    if (frames <= 0) {
        giveDataBack(take);
        removeDisplayData(take);
        removeJournal(journal);
        return 0;
    }
    char text[160];
    std::snprintf(text, sizeof text, "a recording was interrupted: keep the %.1f seconds recorded ?",
                  static_cast<double>(frames) / (take.rate > 0 ? take.rate : 48000));
    removeDisplayData(take);
    if (!askQuestion(text)) {
        giveDataBack(take);
        removeJournal(journal);
        return 0;
    }

    std::unique_ptr<CutterFile> sample;
    if (exists(cutter))
        sample = readCutterFile(cutter);
    // Set up with the length before the take, because growByTake adds the new frames below.
    if (!sample) {
        // A new sample (or one whose description is gone): the take plays from its start.
        sample = std::make_unique<CutterFile>(take.frames);
        SampleInfo& info = sample->sampleInfo;
        info.name = take.name;
        info.path = take.dataPath;
        info.stereo = take.stereo ? 1 : 0;
        info.rate = take.rate;
        info.length = take.frames * (take.stereo ? 4 : 2);
        info.fadeoutloc = take.frames;
    }
    // The description is written only after the cut succeeds. If the program stops once it is
    // written, its frame count differs from take.frames, and the next offer just removes the
    // journal instead of adding the take twice.
    if (::truncate(take.dataPath.c_str(), static_cast<off_t>(keptSize)) != 0 ||
        (growByTake(*sample, frames, take.rate), writeCutterFile(*sample, cutter) != 0)) {
        // Kept for the next try.
        return -1;
    }
    removeJournal(journal);
    return 1;
}

} // namespace kelvane
