/*
 * Replaces a data file and its text description as a pair, so that a stop between the two renames
 * can be settled later. commitPair keeps old data under a backup name, writes a journal, renames
 * the data, then the text, and removes the journal last. A journal left on disk therefore marks a
 * commit to settle: finishInterruptedCommit reads it, takes the description's write lock and lets
 * settle go forward or back. The direction depends on the device and inode numbers of the new
 * data, which a rename keeps.
 */
#include "platform/commit_journal.h"

#include "platform/file_io.h"
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

namespace kelvane {
namespace {

constexpr const char* journalHeader = "kelvane commit";

struct Journal {
    CommitFiles files;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string backup;
};

bool sameFile(const std::string& path, dev_t dev, ino_t ino)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool writeJournal(const std::string& path, const Journal& j)
{
    // One entry per line, in the order readJournal expects. Without a backup the last line is
    // empty, but its newline must still be there or the final getline fails.
    std::string text = std::string(journalHeader) + "\n" + j.files.dataTemp + "\n" + j.files.dataTarget + "\n" +
        std::to_string(j.dev) + " " + std::to_string(j.ino) + "\n" + j.files.textTemp + "\n" + j.files.textTarget +
        "\n" + j.backup + "\n";
    return writeJournalFile(path, text);
}

} // namespace

bool writeJournalFile(const std::string& path, const std::string& text)
{
    TempFile temp(path);
    if (temp.fd() < 0)
        return false;
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(temp.fd(), text.data() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    // The text is flushed before the rename, so the final name does not lead to half-written
    // content; syncing the folder afterwards makes the name itself last.
    if (::fsync(temp.fd()) != 0 || !renameFile(temp.path(), path))
        return false;
    temp.keep();
    syncFolder(folderOf(path));
    return true;
}

namespace {

bool readJournal(const std::string& path, Journal& j)
{
    std::ifstream in(path);
    std::string header, ids;
    if (!std::getline(in, header) || header != journalHeader)
        return false;
    if (!std::getline(in, j.files.dataTemp) || !std::getline(in, j.files.dataTarget) || !std::getline(in, ids) ||
        !std::getline(in, j.files.textTemp) || !std::getline(in, j.files.textTarget) || !std::getline(in, j.backup))
        return false;
    unsigned long long dev = 0, ino = 0;
    if (std::sscanf(ids.c_str(), "%llu %llu", &dev, &ino) != 2)
        return false;
    j.dev = static_cast<dev_t>(dev);
    j.ino = static_cast<ino_t>(ino);
    return !j.files.textTemp.empty() && !j.files.textTarget.empty() && !j.files.dataTarget.empty();
}

// The journal's commit brought to an end: forward when the new data is in
// place or still whole beside it, else back (the new data is gone).
void settle(const Journal& j)
{
    const CommitFiles& f = j.files;
    // A missing text temp is taken to mean that the second rename is done, which leaves just the
    // leftovers to remove.
    if (exists(f.textTemp)) {
        if (!sameFile(f.dataTarget, j.dev, j.ino) && sameFile(f.dataTemp, j.dev, j.ino))
            ::rename(f.dataTemp.c_str(), f.dataTarget.c_str());
        // Asked again instead of relying on the rename: if the new data did not reach the target,
        // the new description is deleted, so that it cannot end up beside the old data.
        if (sameFile(f.dataTarget, j.dev, j.ino))
            ::rename(f.textTemp.c_str(), f.textTarget.c_str());
        else
            ::unlink(f.textTemp.c_str());
    }
    if (!j.backup.empty())
        ::unlink(j.backup.c_str());
    if (!f.dataTemp.empty() && exists(f.dataTemp))
        ::unlink(f.dataTemp.c_str());
    syncFolder(folderOf(f.dataTarget));
    syncFolder(folderOf(f.textTarget));
}

} // namespace

std::string commitJournalOf(const std::string& textTarget)
{
    const std::string resolved = absolutePath(resolvePath(textTarget));
    auto slash = resolved.rfind('/');
    // A target resolved to /a/Song.txt gives /a/.song.txt.commit; the folder part keeps its case.
    return joinPath(folderOf(resolved), "." + lowerCopy(resolved.substr(slash + 1)) + ".commit");
}

bool commitPair(const CommitFiles& files)
{
    // The journal holds one path per line, so a line break inside a path would shift the fields
    // after it.
    for (const std::string* p : {&files.dataTemp, &files.dataTarget, &files.textTemp, &files.textTarget})
        if (p->find('\n') != std::string::npos)
            return false;
    Journal j;
    j.files = {absolutePath(files.dataTemp), absolutePath(files.dataTarget), absolutePath(files.textTemp),
               absolutePath(files.textTarget)};
    struct stat st;
    if (::stat(j.files.dataTemp.c_str(), &st) != 0)
        return false;
    j.dev = st.st_dev;
    j.ino = st.st_ino;

    // The old data stay reachable until the description has followed them,
    // so that a failing last step can still give the old pair back.
    int backupFd = -1;
    const bool replacing = exists(j.files.dataTarget);
    if (replacing) {
        // TempFile supplies the name, but link refuses one that exists, so the placeholder is
        // removed first. The link is a second name for the old data, which keeps them reachable
        // after the rename over the target.
        TempFile name(j.files.dataTarget, ".old");
        if (name.fd() < 0)
            return false;
        ::unlink(name.path().c_str());
        if (::link(j.files.dataTarget.c_str(), name.path().c_str()) != 0)
            return false;
        j.backup = name.path();
        name.keep();
        backupFd = ::open(j.backup.c_str(), O_RDONLY | O_CLOEXEC);
        if (backupFd >= 0)
            ::flock(backupFd, LOCK_EX | LOCK_NB);
    }
    auto closeBackup = [&] {
        if (backupFd >= 0)
            ::close(backupFd);
        backupFd = -1;
    };
    const std::string journal = commitJournalOf(j.files.textTarget);
    // The journal has to be in place before the first rename. No target has changed yet, so if
    // writing it fails, dropping the backup link is enough.
    if (interruptCommitAt() == 1 || !writeJournal(journal, j)) {
        if (interruptCommitAt() != 1 && !j.backup.empty())
            ::unlink(j.backup.c_str());
        closeBackup();
        return false;
    }
    if (interruptCommitAt() == 2) {
        closeBackup();
        return false;
    }
    if (!renameFile(j.files.dataTemp, j.files.dataTarget)) {
        ::unlink(journal.c_str());
        if (!j.backup.empty())
            ::unlink(j.backup.c_str());
        closeBackup();
        return false;
    }
    if (interruptCommitAt() == 3) {
        closeBackup();
        return false;
    }
    if (!renameFile(j.files.textTemp, j.files.textTarget)) {
        // The old data come back; the journal, if we are stopped here, then
        // finds the new data gone and undoes the rest.
        if (replacing)
            ::rename(j.backup.c_str(), j.files.dataTarget.c_str());
        else
            ::unlink(j.files.dataTarget.c_str());
        ::unlink(journal.c_str());
        closeBackup();
        return false;
    }
    if (interruptCommitAt() == 4) {
        closeBackup();
        return false;
    }
    if (!j.backup.empty())
        ::unlink(j.backup.c_str());
    closeBackup();
    // Both folders are synced before the journal goes; a stop in between leaves a journal that
    // settle answers by cleaning up.
    syncFolder(folderOf(j.files.dataTarget));
    syncFolder(folderOf(j.files.textTarget));
    ::unlink(journal.c_str());
    return true;
}

void finishInterruptedCommit(const std::string& journalPath)
{
    Journal j;
    if (!readJournal(journalPath, j)) {
        // Not one of ours, or cut short before it was renamed into place (it never is).
        return;
    }
    // A journal counts only at the place its own text target leads to, so one copied to another
    // folder is ignored.
    if (lowerCopy(commitJournalOf(j.files.textTarget)) != lowerCopy(absolutePath(journalPath)))
        return;
    // A live writer of the description is still at work.
    if (WriteLock::heldHere(j.files.textTarget))
        return;
    WriteLock lock(j.files.textTarget, true, 0);
    if (!lock.held())
        return;
    // settle recognises renames already made by the file's identity, so after a stop before the
    // journal is removed a later call can run it again.
    settle(j);
    ::unlink(journalPath.c_str());
}

} // namespace kelvane
