#pragma once
// Writers of one file take turns.
//
// A writer of a sample, an arrangement or a key set holds an advisory lock
// (flock) on a small hidden file beside the file it writes, ".NAME.lock" with
// NAME the file's name in lower case, so that a second program writing the
// same file at the same time waits a moment for the first and is then
// refused with a message, instead of mixing its work with the first one's.
// Locks are taken again freely by the program that holds them (an operation
// that locks its sample may call writers that lock it too) and the lock file
// is removed by the last holder that lets go.
//
// Temporary files: every file the program writes before renaming it into
// place is created here, beside its target, as ".NAME.XXXXXX" (six random
// letters or digits), and locked by its writer for as long as it exists.
// One that no live writer holds was left by a program that was killed: it
// is removed when its folder is next written (cleanStaleFiles).

#include <string>

namespace kelvane {

// The lock of `path` (created beside it). A default-constructed or moved-from
// lock holds nothing.
class WriteLock {
public:
    WriteLock() = default;
    // Tries for up to `waitFor` ms (waitMilliseconds() when negative); held() tells whether it was taken.
    // Refusal shows "%s is being written by another program !\nPlease try
    // again later." as an error box unless `quiet`.
    explicit WriteLock(const std::string& path, bool quiet = false, int waitFor = -1);
    ~WriteLock();
    WriteLock(WriteLock&& other) noexcept;
    WriteLock& operator=(WriteLock&& other) noexcept;
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

    bool held() const { return !key_.empty(); }
    void release();

    // True when this program holds the lock of `path`.
    static bool heldHere(const std::string& path);

    // How long a writer waits for another one (default 3000 ms); tests shorten
    // it, or make a fresh WriteLockWait for their run.
    static int waitMilliseconds();
    static void setWaitMilliseconds(int ms);

private:
    std::string key_; // the lock file's path
};

// How long a writer waits for another one's lock before it is refused.
struct WriteLockWait {
    int milliseconds = 3000;
};

// The path of the lock file of `path`.
std::string lockPathOf(const std::string& path);

// A hidden temporary file beside `target`, created and locked; fd() < 0 when
// it could not be created. The file is removed when the object goes unless
// keep() was called (after it was renamed into place).
class TempFile {
public:
    explicit TempFile(const std::string& target, const char* infix = "");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // The file was renamed (or is otherwise no longer ours to remove); the
    // lock is held until the object goes.
    void keep() { kept_ = true; }
    // Closes the descriptor that writes (the lock stays until destruction).
    void closeWriter();
    // Takes over the descriptor (e.g. for fdopen); the lock stays held through a duplicate.
    int releaseWriter();

private:
    std::string path_;
    int fd_ = -1;
    int lockFd_ = -1;
    bool kept_ = false;
};

// Removes, in the folder `directory`, the stale files of the program's own
// naming that a killed program left: temporary files no live writer holds,
// lock files no one holds; and completes the interrupted commits of pairs
// of files whose journal lies there (commit_journal.h). Never touches a name
// the program does not make, nor an interrupted recording (that one is
// offered back when its sample is opened).
void cleanStaleFiles(const std::string& directory);

// The folder of `path` ("." when it has none).
std::string folderOf(const std::string& path);

} // namespace kelvane
