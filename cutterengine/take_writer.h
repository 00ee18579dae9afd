#pragma once
// Writing a recorded take onto the end of a sample's data file.
//
// The take continues the sample at its frame F, not at the end of the file:
// the last run of a sample is padded to 8192 frames, and new frames written
// after the padding would play the padding. A mono file is continued at byte
// 2F; in a stereo file the run pair that holds frame F is written again with
// the new frames after the old ones, and the take goes on from there in
// whole run pairs.
//
// Nothing of the old sample is lost: the bytes from the first one the take
// may overwrite to the end of the file are kept in memory, so that refusing
// the take (or a take that could not be written at all) gives back the file
// byte for byte. A failed write ends the take at the last whole run (pair);
// frames() counts only what is in the file.
//
// While the take runs it is kept recoverable (interrupted_take.h): a journal
// beside its cutter file says what the sample was, the bytes the take may
// overwrite are saved with it, and checkpoint() brings it up to date, so that
// a program killed mid-take leaves a take that is offered back.
//
// Everything here runs on the user thread.

#include "script/cutter_file.h"
#include "script/interrupted_take.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kelvane {

class TakeWriter {
public:
    TakeWriter() = default;
    ~TakeWriter();
    TakeWriter(const TakeWriter&) = delete;
    TakeWriter& operator=(const TakeWriter&) = delete;

    enum class OpenResult { ok, cannotOpen, damaged };
    // Opens (or creates) the data file of `info` for the take.
    OpenResult open(const SampleInfo& info);

    // One block of 8192 frames (a mono take passes its one channel as `left`).
    // False when the file could not take it; the take then ends.
    bool writeBlock(const std::int16_t* left, const std::int16_t* right);

    // Frames of the take in the file.
    std::int32_t frames() const { return frames_; }
    bool failed() const { return failed_; }

    // Makes the take recoverable as a take of the sample `cutterPath` (named
    // `name`, recorded at `rate`); false when the journal cannot be written
    // (the take then runs as before, without it).
    bool startJournal(const std::string& cutterPath, const std::string& name, std::int32_t rate);
    // What is written so far reaches the disk, and the journal says so.
    void checkpoint();
    // The take is complete and described: the journal goes.
    void finishJournal() { journal_.finish(); }

    // Keeps the take: the last partial run pair is written padded. Returns
    // the frames kept (fewer when that write failed).
    std::int32_t keep();
    // Gives the file back as it was (a new file is removed), and the journal goes.
    void restore();

private:
    bool createFile();
    bool writeAt(std::int64_t offset, const void* data, std::size_t bytes);
    bool writePending();
    void cutBack();

    std::FILE* file_ = nullptr;
    std::string path_;
    bool stereo_ = false;
    bool created_ = false;
    bool failed_ = false;
    std::int64_t originalSize_ = 0;
    std::int64_t keepFrom_ = 0;         // the first byte the take may change
    std::vector<unsigned char> saved_;  // the original bytes from keepFrom_ on
    std::int64_t committed_ = 0;        // the file is final up to here
    std::vector<std::int16_t> pending_; // stereo: the run pair being filled (left run, right run)
    std::int32_t pendingFrames_ = 0;
    std::int32_t pendingOld_ = 0; // frames of the old sample in the pending pair
    std::int32_t frames_ = 0;
    std::int32_t oldFrames_ = 0; // the sample's frames before the take
    TakeJournal journal_;
};

} // namespace kelvane
