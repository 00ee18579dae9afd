#pragma once
// Display data: the reduced copy of a sample that the Cutter draws its
// waveform from. For every 32 frames one 16-bit value; the values of a channel
// come in pairs holding the highest and the lowest sample of each run of 64
// frames, in the order they occur. Kept beside the sample in a .dss (stereo)
// or .dsm (mono) file: a 16-bit header (frames per value, 32) and the values,
// stereo in alternating runs of up to 8192 values per channel.

#include "script/cutter_file.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelvane {

struct DisplayData {
    std::int16_t framesPerValue = 32;
    std::int32_t valueCount = 0;
    std::int32_t frameCount = 0;
    // valueCount + 1 values each (one spare); the second only for stereo.
    std::vector<std::int16_t> channel[2];
};

// The display data file of a sample: its data file's path cut after the last
// "." with "dss" or "dsm" appended.
std::string displayDataPath(const SampleInfo& info);

// Reads the display data file when it fits the sample (or, at the end of a
// recording, whatever its size), otherwise builds it again from the sample
// data. Sets info.maxval (at least 1). Every failure has been reported.
bool loadDisplayData(DisplayData& data, SampleInfo& info, bool recording);

// Computes the arrays from the sample data file; info.maxval only grows.
bool generateDisplayData(DisplayData& data, SampleInfo& info);

// The highest and the lowest of `count` samples (count >= 1), the one that
// comes first first; each at its first occurrence, the highest first when
// both first occur at the same sample.
std::pair<std::int16_t, std::int16_t> findExtremes(const std::int16_t* samples, std::int32_t count);

// The extremes of each of `groups` groups of `group` samples, in one pass:
// out[2k], out[2k + 1] are findExtremes of group k. Returns the largest
// magnitude among them (that of -32768 taken as 32767), 0 for no groups.
std::int16_t findRunExtremes(const std::int16_t* samples, std::int32_t groups, std::int32_t group, std::int16_t* out);

// The loudest point of the cut list with the envelope at unity, from the
// display data: (peak, time). The sample's own volScale is applied again after.
std::pair<std::int32_t, std::int32_t> findPeak(CutterFile& cutter, const DisplayData& data);

} // namespace kelvane
