#pragma once
// Importing audio files the program's own WAVE import refuses: any file
// libsndfile reads (WAVE of any bit depth and float, WAVE_FORMAT_EXTENSIBLE,
// AIFF, FLAC, Ogg Vorbis, Opus where the library has it), at any rate and
// with any number of channels.
//
// The conversion streams block by block: the frames are read as doubles,
// more than two channels are mixed down to stereo (left and right at unity,
// centre and surround channels at -3 dB, LFE left out), the rate is changed
// to the arrangement's with libsoxr's high quality, and the result is reduced
// to 16 bits with TPDF dither (two uniform values, ±1 LSB). A 16-bit (or
// shorter) integer file with one or two channels at the arrangement's rate
// needs no reduction and keeps its values exactly.
//
// The result is a sample exactly as the WAVE import makes one: a data file
// of whole runs beside the cutter file (".tdm" or ".tds"), the same fields,
// the same questions and messages, and the same progress text.

#include "script/cutter_file.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kelvane {

struct ConversionOptions {
    bool dither = true;
    std::uint32_t ditherSeed = 0x4B454C56; // the same file gives the same sample every time
};

// Converts `audioPath` into a sample at the arrangement's rate; the new
// CutterFile, or none after a message.
std::unique_ptr<CutterFile> importConverted(const std::string& audioPath, const std::string& cutterPath,
                                            const std::string& name, const ConversionOptions& options = {});

// True when the program's own import refuses the file for its format or its
// rate while a conversion can read it.
bool conversionWouldHelp(const std::string& audioPath);

// The import the windows offer: the program's own, and when that refuses the
// file for its format or rate, after its message, the question whether to
// convert it (importConverted on Yes).
std::unique_ptr<CutterFile> importWaveOrConvert(const std::string& audioPath, const std::string& cutterPath,
                                                const std::string& name);

// The question asked before a conversion.
std::string conversionQuestion(const std::string& audioPath);

} // namespace kelvane
