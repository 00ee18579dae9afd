#pragma once
// Files as the program sees them.
//
// Opening: the program was written for a file system that ignores case and
// builds names such as "take1.TDS" or "song.cut" in a fixed case. Every open
// goes through resolvePath, which uses the exact name when it exists and
// otherwise a case-insensitive match of the last component in its directory.
// The names of a folder searched that way are remembered (one folder read per
// folder, read again when the folder changes), so opening many files of a
// large folder by names in the wrong case stays cheap. Safe from any thread.
//
// Rewriting: files the program rewrites (cutter files, arrangements, settings,
// key files, dbhash.tab) are written to a temporary file in the same
// directory, flushed to disk and renamed over the old one, so a crash or a
// full disk never leaves a half-written file.
//
// Faults: tests make the Nth write fail or come short, or a rename fail,
// through setFileFaults; every write of the program goes through writeBytes.
// The faults set and the writes and renames counted since are a record of
// the program's instance state (FileFaultState): a test that makes a fresh
// one (FreshInstance<FileFaultState>) runs without faults and leaves none.

#include "platform/file_lock.h"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace kelvane {

// The path to open for `path`: itself when it exists, else the entry of its
// directory whose name matches the last component ignoring case, else `path`.
std::string resolvePath(const std::string& path);

// fopen through resolvePath.
std::FILE* openFile(const std::string& path, const char* mode);

// Writes through the fault hook; returns the number of bytes written.
std::size_t writeBytes(std::FILE* file, const void* data, std::size_t size);

struct FileFaults {
    int failWriteAt = 0;  // the Nth write from now fails (nothing written); 0 = never
    int shortWriteAt = 0; // the Nth write from now writes only half
    bool failRename = false;
    bool failCreate = false;
    int failRenameAt = 0;      // the Nth rename from now fails
    int interruptCommitAt = 0; // a pair's commit stops at its Nth step as if the program were killed
};
struct FileFaultState {
    FileFaults faults;
    int writesSinceFaults = 0;
    int renamesSinceFaults = 0;
};
void setFileFaults(const FileFaults& faults);
void clearFileFaults();
// Applies the environment's KELVANE_FILE_FAULTS when it is set, so that tests
// reach the writers of a program they run: comma-separated items
// write=N (failWriteAt), short=N (shortWriteAt), rename=N (failRenameAt),
// interrupt=N (interruptCommitAt) and create (failCreate). False, with the
// reason in `error`, when the text is not understood.
bool fileFaultsFromEnvironment(std::string* error);
int interruptCommitAt();

// rename() through the fault hook.
bool renameFile(const std::string& from, const std::string& to);
// Makes the entries of a folder (renames, removals) durable.
void syncFolder(const std::string& directory);

// Starts writing `target` anew: clears its folder of what killed writers left,
// makes the temporary file beside it with the mode of the file it replaces
// (the usual one for a new file) and opens a stream over it. Nothing, and
// `temp` empty, when the temporary file cannot be made.
std::FILE* openReplacement(const std::string& target, std::unique_ptr<TempFile>& temp);
// Flushes the stream of a replacement to the disk and closes it; false when
// it had `failed` already or the flush, the sync or the close fails.
bool closeReplacement(std::FILE* file, bool failed);

// A file written beside `path` and renamed over it by commit(). Destroying it
// without a successful commit removes the temporary file and leaves `path` as
// it was. It holds the write lock of `path` (file_lock.h) from open() until it
// goes (open() fails when another program holds it), and open() first clears
// the folder of what killed writers left there.
class AtomicFile {
public:
    explicit AtomicFile(const std::string& path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file; false when it cannot be created.
    bool open();
    bool write(const void* data, std::size_t size);
    bool write(std::string_view text) { return write(text.data(), text.size()); }
    // Flushes, closes and renames; false when any write, the close or the rename failed.
    bool commit();
    // Flushes and closes without renaming, for a commit of two files
    // (commit_journal.h); tempPath() is then the finished file, and
    // committedElsewhere() says it has been put in place.
    bool finish();
    const std::string& tempPath() const;
    void committedElsewhere();
    std::FILE* stream() const { return file_; }
    const std::string& targetPath() const { return target_; }

private:
    std::string target_;
    std::unique_ptr<TempFile> temp_;
    WriteLock lock_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

// Writes `bytes` as the whole new content of `path`, through AtomicFile.
bool writeFileAtomically(const std::string& path, std::string_view bytes);

// Lower-case copy (ASCII letters only), for comparing names.
std::string lowerCopy(std::string_view text);

// Joins a directory and a name with "/".
std::string joinPath(std::string_view directory, std::string_view name);

// `path` without the extension of its last name ("a/b.cut" gives "a/b");
// a path whose last name has no dot stays as it is.
std::string pathWithoutExtension(const std::string& path);

// Paths the program stores are absolute: `path` against the current folder
// ("./" steps dropped); an empty or absolute path stays as it is.
std::string absolutePath(const std::string& path);
// A path read from a file: a relative one is taken against `folder`, the
// folder of the file it was found in.
std::string pathAgainst(const std::string& folder, const std::string& path);

} // namespace kelvane
