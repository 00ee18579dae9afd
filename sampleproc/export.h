#pragma once
// Turning a sample as it plays into new sample data: a time range rendered
// through its cut list (and, unless told otherwise, its envelope) with the
// arrangement's mixing routine, window by window through the RAM area.
//
// Results: 0 done; -11 a file could not be created or written (after its
// message); -1 there is no RAM area to render in; -2 the sample's data file
// is missing and -12 the user cancelled at an overflow (the render's own
// messages); -12 also for an empty range, which writes nothing. After any failure no new file is left behind, an
// existing file of the name keeps its old contents, and the sample keeps its cut list.

#include "sampleproc/audio_output.h"
#include "script/cutter_file.h"

#include <cstdint>
#include <string>

namespace kelvane {

// Renders times [from, to) into base + ".tds" (stereo sample) or ".tdm" and
// writes base + ".cut", a cutter file that plays the new data plainly.
int exportRange(CutterFile& sample, std::int32_t from, std::int32_t to, const std::string& basePath,
                const std::string& name, bool ignoreEnvelope);

// Renders times [from, to) and appends them to `dataPath` as ceil((to - from)
// / 8192) whole runs, the right channel's runs only with `stereoOut`. A
// failed write cuts the file back to its size before.
int appendRenderedRange(CutterFile& sample, std::int32_t from, std::int32_t to, const std::string& dataPath,
                        bool stereoOut, bool ignoreEnvelope);

// Renders the whole played sample, with its envelope, into a 16-bit PCM
// WAVE file of exactly 44 + frames x 2 x channels bytes.
int exportWave(CutterFile& sample, const std::string& wavePath);

// The WAVE export in the form `kind` asks for (audio_output.h), to a file or,
// for "-", to standard output; a 16-bit WAVE file is exactly exportWave's.
int exportAudio(CutterFile& sample, const std::string& path, AudioFileKind kind);

} // namespace kelvane
