#pragma once
// RIFF WAVE files of 16-bit PCM, the program's exchange format with other
// audio software.
//
// Writing: the canonical 44-byte header ("RIFF", "WAVE", a 16-byte "fmt "
// chunk, "data") followed by interleaved frames, left sample first.
//
// Reading: the chunks are walked from the start of the file; chunks other
// than "fmt " and "data" (LIST, fact, cue ...) are skipped by their size,
// rounded up to an even number as RIFF pads them. Every size is an unsigned
// 32-bit field, and no size is believed beyond the end of the file: a "data"
// chunk that claims more than the file holds gives what the file holds.
//
// Everything here runs on the user thread.

#include "script/cutter_file.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace kelvane {

constexpr int waveHeaderBytes = 44;

// The canonical header of a PCM file (16 bits, or `bits`) with `dataBytes`
// bytes of frames.
void makeWaveHeader(unsigned char (&header)[waveHeaderBytes], int channels, std::int32_t rate, std::uint32_t dataBytes,
                    int bits = 16);

struct WaveFormat {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t byteRate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint64_t dataOffset = 0;    // where the frames begin
    std::uint32_t declaredBytes = 0; // the "data" chunk's own size field
    // The bytes of whole frames that the file really holds from dataOffset:
    // the declared size, cut at the end of the file and down to whole frames.
    std::uint64_t dataBytes = 0;
};

// The highest rate a WAVE file may give (the highest rate sound is sampled at).
constexpr std::uint32_t maximumWaveRate = 768000;

enum class WaveHeaderStatus {
    ok,
    noRiff,    // "No RIFF found !"
    noWave,    // "This is no WAVE file !"
    badFormat, // "Bad wave format !": no "fmt " chunk, one below 16 bytes, not 1 or 2 channels, or a
               // rate of 0 or above maximumWaveRate
    not16Bit,  // "Sorry, this is no 16 bit sample !"
    noData,    // the file ends before a "data" chunk
};

// The import's message for a status; empty for ok.
const char* waveHeaderMessage(WaveHeaderStatus status);

// Reads the header of a WAVE file from the start of `file`, whose size is
// `fileSize` bytes; on ok, `format` describes the frames and the stream is
// positioned at the first of them.
WaveHeaderStatus readWaveHeader(std::FILE* file, std::uint64_t fileSize, WaveFormat& format);

// Converts a 16-bit PCM WAVE file into a sample data file beside
// `cutterPath` (its name with ".tdm" or ".tds" instead of its last four
// characters) and writes the cutter file; the new CutterFile, or none after
// a message. Existing sample files are replaced only when the user agrees,
// and only once the new data is complete.
std::unique_ptr<CutterFile> importWave(const std::string& wavePath, const std::string& cutterPath,
                                       const std::string& name);

// The data file of an imported sample: the cutter file's path without its
// last four characters, plus ".tds" (stereo) or ".tdm".
std::string importedDataPath(const std::string& cutterPath, bool stereo);

// Asks before an import replaces an existing sample of the same files; false
// when the user declines.
bool mayReplaceImported(const std::string& dataPath, const std::string& cutterPath);

class SampleDataOutput;

// Completes an import's data file once its frames are written (`written`
// false when that failed); false, after "Error: Disk may be full !", when the
// data cannot be kept.
bool finishImportedData(SampleDataOutput& out, bool written);

// The sample rate a WAVE file's rate is taken as: 32000, 44100 or 48000.
std::int32_t mappedWaveRate(std::uint32_t rate);

} // namespace kelvane
