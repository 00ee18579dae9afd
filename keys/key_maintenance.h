#pragma once
// Making and removing key samples.
//
// A key sample is made from a block of a sample as it plays: the block is
// rendered through the sample's cut list (and envelope, unless told
// otherwise), appended in whole runs of 8192 frames to the set's data file,
// and described by a new entry of the key file; a key file that does not
// exist yet is created with a new data file beside it.
//
// Removing the disabled key samples of a set compacts its data file. The new
// data file and the new key file are written completely beside the old ones
// before either replaces its original, and the old data file is kept under a
// second name until both are in place: a failure at any step leaves the
// original files (and the set in memory) as they were.
//
// Both work on the user thread and show their messages with showError; the
// question boxes are system modal, caption "Serious question".

#include "keys/key_sample.h"
#include "script/cutter_file.h"

#include <cstdint>
#include <string>

namespace kelvane {

// Exports times `from` to `to` of `sample` as a key sample named `keyName`
// into the key file at `keyPath` (".key" appended when the path has no "."),
// creating the key file and its data file when missing. 1 when the key
// sample was added and both files are written, 0 otherwise (after a box; the
// files are then as they were).
int exportKeySample(CutterFile& sample, const std::string& keyPath, std::int32_t from, std::int32_t to,
                    const std::string& keyName);

// Deletes every disabled key sample of `set` after asking, compacting the
// data file and rewriting the key file at the path the set was read from;
// the key samples left are numbered 1, 2, 3 ... 1 when done, when there was
// nothing to do or the user cancelled; 0 on failure (after a box; files and
// set unchanged).
int deleteDisabledKeySamples(KeySampleSet& set);

} // namespace kelvane
