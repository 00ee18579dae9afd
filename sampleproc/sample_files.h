#pragma once
// Pieces shared by the operations that write sample data: the run layout,
// an output file that never leaves a half-written sample behind, and the
// progress text of long work.
//
// Layout of a sample data file: 16-bit little-endian samples; a mono file
// (.tdm) holds them in order, a stereo file (.tds) in runs of 8192 frames,
// the left channel's run followed by the right channel's.

#include "script/cutter_file.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace kelvane {

constexpr std::int32_t runFrames = 8192;
constexpr std::int32_t runBytes = runFrames * 2;

// A sample data file being written. A new file is written where it belongs
// and removed again when the work fails; an existing file is replaced only
// by commit(), through a temporary file beside it that is flushed to disk
// first, so a failure leaves the old one as it was. After commit() the old
// file is kept aside until the object goes, so that rollback() can still
// put it back when what has to change with it (the cutter file) fails.
class SampleDataOutput {
public:
    explicit SampleDataOutput(const std::string& path);
    ~SampleDataOutput(); // discards unless committed; drops the kept old file
    SampleDataOutput(const SampleDataOutput&) = delete;
    SampleDataOutput& operator=(const SampleDataOutput&) = delete;

    bool open();
    // Writes through the file helper's fault hook; false when the write came short.
    bool write(const void* data, std::size_t bytes);
    // Flushes and closes; false when anything written was lost.
    bool finish();
    // Puts the file in place (a no-op for a new file); false when that failed.
    bool commit();
    // After commit: the old file (or none) comes back.
    void rollback();
    // Removes what was written; an old file of the name stays.
    void discard();

    const std::string& path() const { return path_; }
    bool replaces() const { return replacing_; }

private:
    std::string path_;
    std::string writing_; // the file being written: path_ or the temporary file
    std::string backup_;  // the replaced file, kept aside after commit
    std::FILE* file_ = nullptr;
    bool replacing_ = false;
    bool failed_ = false;
    bool finished_ = false;
    bool kept_ = false;
};

// A cutter file written beside its place but not yet in it: writeCutterFile
// in two steps, so that a sample's data and its description change together.
// prepare() shows "Cant create cutterfile !" when the file cannot be written.
class PendingCutterFile {
public:
    explicit PendingCutterFile(const std::string& path);
    ~PendingCutterFile();
    PendingCutterFile(const PendingCutterFile&) = delete;
    PendingCutterFile& operator=(const PendingCutterFile&) = delete;

    // Writes the text of `cutter` (whose cutterPath becomes the path, lowered).
    bool prepare(CutterFile& cutter);
    // Renames it into place; shows the message and returns false when that fails.
    bool commit();

private:
    struct Impl;
    Impl* impl_;
};

// Puts a finished data file and the cutter file that describes it in place
// together: the cutter file is written first beside its place, then both are
// renamed; when either fails both old files stay (after the message). A
// display data file of the sample that was replaced is removed.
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
