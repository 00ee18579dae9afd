#pragma once
// Rendering a time range of one sample through the RAM area, window by
// window (the mixdown of engine/mixdown.h), for the export, the append and
// the WAVE export.
//
// The sample is rendered from a private copy of its cutter file placed at 0
// with unity volume and centre pan, so time t of the sample is frame t of
// the render; the sample itself is never touched. The window holds
// W = min(RAM area / 4, (to - from) + 8192) frames per channel and is
// cleared before each render.

#include "engine/mixdown.h"
#include "script/cutter_file.h"

#include <cstdint>

namespace kelvane {

// Takes one rendered window: its first time, the frames rendered, and the
// two channels; 0 goes on, anything else ends the render with that result.
using WindowWriter = MixdownSink;

// 0, -1 without a RAM area (after its message), the render's -2 or -12, or
// the writer's result.
int renderSampleRange(const CutterFile& sample, std::int32_t from, std::int32_t to, bool ignoreEnvelope,
                      const WindowWriter& write);

} // namespace kelvane
