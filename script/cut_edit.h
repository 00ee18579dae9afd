#pragma once
// Editing a sample without touching its data: every edit is an operation on
// the cut list of its CutterFile. After each edit times are recomputed from
// the source positions, brackets matched again, and the envelope (which lives
// in time units) shifted by the change of the played length.

#include "script/cutter_file.h"

#include <cstdint>
#include <string>

namespace kelvane {

// A zero-length... or any jump at time t landing at source frame s; nullptr
// when memory runs out.
CutNode* insertJump(CutterFile& cutter, std::int32_t t, std::int32_t s);
// The head and the tail are never removed.
void removeNode(CutterFile& cutter, CutNode* node);
void recomputeTimes(CutterFile& cutter);
// The same walk from `from` on: the nodes before it must be consistent.
void recomputeTimesFrom(CutterFile& cutter, CutNode* from);
void matchBrackets(CutterFile& cutter);
void removeMarkers(CutterFile& cutter);
void refreshMarkers(CutterFile& cutter);
CutNode* deleteRegion(CutterFile& cutter, std::int32_t a, std::int32_t b);
// The range is brought within the played sample and c within [0, played
// length]; nullptr when the range ends before it starts or the copy would
// make the played length exceed 2^31 - 1.
CutNode* copyRegion(CutterFile& cutter, std::int32_t a, std::int32_t b, std::int32_t c, bool loop);
void removeBlock(CutterFile& cutter, CutNode* bracket);
// The most plays a loop has: its count is a 16-bit number in the file.
constexpr int maximumLoopPlays = 32767;
// nullptr when refused (fewer than 2 or more than maximumLoopPlays plays, a
// range that is empty or not within the played sample, or a played length
// beyond 2^31 - 1).
CutNode* makeLoop(CutterFile& cutter, std::int32_t a, std::int32_t b, int n);
void removeLoop(CutterFile& cutter, CutNode* bracket);
CutNode* loopAt(const CutterFile& cutter, std::int32_t t);
void linkGroups(CutterFile& cutter);
// A block: a pair of zero-length brackets at a and b with the block's name;
// nullptr when the range is not within the played sample or the name cannot
// be written (isValidBlockName).
CutNode* makeBlock(CutterFile& cutter, std::int32_t a, std::int32_t b, const std::string& name);
// Writes the times a to b as a new cutter file (base path + ".cut") that
// shares the sample data; 1.
int exportRegion(const CutterFile& cutter, std::int32_t a, std::int32_t b, const std::string& basePath,
                 const std::string& name);

} // namespace kelvane
