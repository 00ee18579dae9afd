#pragma once
// Pieces shared by the operations that write sample data: the run layout,
// an output file that never leaves a half-written sample behind, and the
// progress text of long work.
//
// Layout of a sample data file: 16-bit little-endian samples; a mono file
// (.tdm) holds them in order, a stereo file (.tds) in runs of 8192 frames,
// the left channel's run followed by the right channel's.

#include "platform/file_lock.h"
#include "script/cutter_file.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace kelvane {

constexpr std::int32_t runFrames = 8192;
constexpr std::int32_t runBytes = runFrames * 2;

// A sample data file being written: always to a hidden temporary file
// beside its place (file_lock.h), flushed to disk, and put in place only by
// commit() (or with its cutter file by commitSample), so that a failure or a
// kill leaves whatever had the name as it was. The writer holds the file's
// write lock from open() on.
class SampleDataOutput {
public:
    explicit SampleDataOutput(const std::string& path);
    ~SampleDataOutput(); // discards unless committed
    SampleDataOutput(const SampleDataOutput&) = delete;
    SampleDataOutput& operator=(const SampleDataOutput&) = delete;

    bool open();
    // Writes through the file helper's fault hook; false when the write came short.
    bool write(const void* data, std::size_t bytes);
    // Flushes and closes; false when anything written was lost.
    bool finish();
    // Puts the file in place; false when that failed.
    bool commit();
    // Removes what was written; an old file of the name stays.
    void discard();

    const std::string& path() const { return path_; }
    bool replaces() const { return replacing_; }
    // The finished file before it is in place.
    const std::string& writtenPath() const { return writing_; }
    void committedElsewhere();

private:
    std::string path_;
    std::string writing_; // the temporary file
    std::unique_ptr<TempFile> temp_;
    WriteLock lock_;
    std::FILE* file_ = nullptr;
    bool replacing_ = false;
    bool failed_ = false;
    bool finished_ = false;
    bool kept_ = false;
    std::uint64_t written_ = 0;    // bytes written so far
    std::uint64_t handedOver_ = 0; // bytes whose writing to the disk has been started
};

// Puts a finished data file and the cutter file that describes it in place
// together: the cutter file is written first beside its place, then both are
// renamed under a journal (commit_journal.h), so that neither a failure nor
// a kill leaves one old and one new; when it fails both old files stay
// (after the message). A display data file of the sample that was replaced
// is removed.
bool commitSample(SampleDataOutput& data, CutterFile& cutter, const std::string& cutterPath);

// The whole percentage of done / total, in 64 bits.
int percentOf(std::uint64_t done, std::uint64_t total);

// "<label> NN %" on the status line, each time the whole percentage changes.
class ProgressText {
public:
    explicit ProgressText(std::string label) : label_(std::move(label)) {}
    void show(std::uint64_t done, std::uint64_t total);

private:
    std::string label_;
    int last_ = -1;
};

// The wait cursor for the lifetime of a scope.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Cuts a file to `bytes` bytes; false when it cannot be done.
bool truncateFile(const std::string& path, std::uint64_t bytes);
// Removes a file if it exists (found as the file helper finds names).
void removeFile(const std::string& path);
bool pathExists(const std::string& path);
// The size of a file, or -1.
std::int64_t fileSize(const std::string& path);

} // namespace kelvane
