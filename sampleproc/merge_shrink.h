#pragma once
// Two operations that write new sample data from existing samples.
//
// Merge: mixes the selected placed samples of the arrangement into one new
// sample with the arrangement's own mixing routine, one RAM-area window at a
// time, so the new sample sounds as the arrangement plays them.
//
// Shrink: rewrites a sample's data file so that it keeps only the source
// frames its cut list still plays, with margins of 200 frames around every
// cut-out stretch (the smoothing of cuts reads that far), and moves every
// source position of its cutter file so that it plays exactly as before.
//
// Neither holds a whole sample in memory. Both leave the old files as they
// were when they fail.

#include "script/cutter_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane {

class Arrangement;

// Writes base + ".tds" (when any merged sample is stereo) or ".tdm" and
// base + ".cut": 0; -11 a file could not be created or written; -12 nothing
// is selected or the user cancelled at an overflow; -2 a sample's data file
// is missing (after the render's message).
int mergeSamples(Arrangement& arrangement, const std::string& basePath, const std::string& name);

// Shrinks `sample`; an empty path means "none" (then the data file is
// replaced in place and the cutter file rewritten where it is). 0 done (the
// CutterFile describes the new files); -10 refused at the region warning;
// -12 nothing to do; -6 a file error; -1 no buffer. On failure the
// CutterFile and both files are unchanged.
int shrinkSample(CutterFile& sample, const std::string& newCutterPath, const std::string& newDataPath);

// The frames a shrink keeps, in order: ranges of source frames [first, end).
struct KeptRange {
    std::int32_t first = 0;
    std::int32_t end = 0;
};
// The used ranges of the cut list after the margins, the part of a shrink
// that decides what stays (exposed for tests and the tool).
std::vector<KeptRange> shrinkPlan(const CutterFile& sample);

} // namespace kelvane
