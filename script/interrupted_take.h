#pragma once
// A take kept recoverable while it is recorded.
//
// When a take starts, a journal ".NAME.cut.take" is written beside the cutter
// file the take will describe, with what the sample was before it (its data
// file, frames and channels, and the bytes after its last frame, which the
// take overwrites, in ".NAME.cut.take.saved"). The recorder brings it up to
// date every few seconds from the user thread and removes it once the take
// is kept or given back. A program killed (or a machine losing power) in
// between leaves the journal: the next time the sample is opened, the user is
// asked "a recording was interrupted: keep the N seconds recorded ?"; Yes
// makes the whole blocks that reached the disk a normal take, No gives the
// data file back as it was before the take.

#include "script/cutter_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane {

// The journal of the take that would be described by `cutterPath`.
std::string takeJournalOf(const std::string& cutterPath);

// What a take's journal records at its start.
struct TakeStart {
    std::string cutterPath;
    std::string dataPath;
    std::string name; // for a new sample
    bool stereo = false;
    std::int32_t rate = 48000;
    std::int32_t frames = 0;   // the sample's frames before the take
    std::int64_t keepFrom = 0; // the first byte of the data file the take may change
    std::int64_t originalSize = 0;
    bool created = false;             // the take created the data file
    std::vector<unsigned char> saved; // the file's bytes from keepFrom on
};

class TakeJournal {
public:
    TakeJournal() = default;
    ~TakeJournal() = default;
    TakeJournal(const TakeJournal&) = delete;
    TakeJournal& operator=(const TakeJournal&) = delete;

    // Writes the journal (and the saved bytes); false when it cannot be written.
    // A take onto an existing data file is given back from this journal until
    // recording() says the file was cut to the take's start.
    bool start(const TakeStart& take);
    // The data file holds nothing past the take's start: what is found there
    // from here on is the take.
    bool recording();
    // The take has `frames` frames on the disk so far.
    bool update(std::int32_t frames);
    // The take is being given back: a journal found from here on gives it back too.
    bool giveBack();
    // The take is being kept with exactly `frames` frames (its last run is
    // about to be written padded): a journal found from here on keeps those.
    bool keeping(std::int32_t frames);
    // The take is kept or given back: the journal goes.
    void finish();
    bool active() const { return !path_.empty(); }

private:
    bool write();
    TakeStart take_;
    std::string path_;
    std::string state_ = "recording";
    std::int32_t recorded_ = 0;
};

// Looks for a take of the sample `cutterPath` that a killed program left and
// offers it back (the question follows the user interface's answer). Returns
// 1 when a take was kept, 0 when one was given back, -1 when there was none
// (or a live recorder still writes it).
int offerInterruptedTake(const std::string& cutterPath);

// A take of `frames` frames recorded at `rate` onto the end of `sample`: its
// length, the tail of its cut list, its fade-out and its rate grow or change
// as the recorder's completion makes them.
void growByTake(CutterFile& sample, std::int64_t frames, std::int32_t rate);

} // namespace kelvane
