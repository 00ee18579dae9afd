#pragma once
// The volume envelope of a sample and the decibel conversions.
//
// A VolumeList is a chain of points in time units (the played order of the cut
// list) from a first point at time 0 to an end point at 0x7FFFFFFF. Between two
// points the gain changes linearly in gain (type 0) or linearly in level
// (type 1, a decibel ramp). Each point stores `vol` relative to unity (8192);
// `gain` is derived from it with the placement's volume (applyVolScale).
//
// Levels are thousandths of a decibel: level = 20000 × log10(gain / 8192).

#include <cstdint>
#include <cstdio>
#include <string>

#include "script/script_reader.h"

namespace kelvane {

constexpr std::int32_t unityGain = 8192;
constexpr std::int32_t volumeEndTime = 0x7FFFFFFF;
constexpr std::int32_t minimumLevel = -78267; // the level of gain 1, and of gain 0 or below
constexpr std::int32_t levelNotComputed = -78268;
constexpr std::int32_t maximumTableLevel = 12041; // last entry of the decibel table
constexpr int decibelTableEntries = 90309;        // levels -78267 .. 12041
constexpr int decibelFileEntries = 90308;         // dbhash.tab holds levels -78267 .. 12040
constexpr long decibelFileSize = decibelFileEntries * 2L;
// Every so many entries of dbhash.tab are checked against the computed gain
// when it is read.
constexpr int decibelCheckStride = 1024;

struct VolumePoint {
    VolumePoint* next = nullptr;
    VolumePoint* prev = nullptr;
    std::int32_t time = 0;
    std::int32_t gain = unityGain;
    std::int32_t vol = unityGain;
    std::int32_t level = levelNotComputed;
    std::int16_t type = 0;
};

class VolumeList {
public:
    VolumeList();
    ~VolumeList();
    VolumeList(const VolumeList&) = delete;
    VolumeList& operator=(const VolumeList&) = delete;

    VolumePoint* first() const { return first_; }
    VolumePoint* endPoint() const { return end_; }
    int pointCount() const; // first and end point included

    // Searching back from the end point: the last point whose time ≤ t (the first point when none).
    VolumePoint* pointAt(std::int32_t t) const;
    // The point at t: the existing one, or a new one after pointAt(t) with the
    // level not computed (the caller sets gain, vol and type).
    VolumePoint* insertPoint(std::int32_t t);
    // Refused (false) for the first and the end point.
    bool removePoint(VolumePoint* p);

    // After an edit at time t that changed the played length by d; `quantloc`
    // moves with it when it lies after t and is kept within [0, playedLength].
    void shiftVolumes(std::int32_t t, std::int32_t d, std::int32_t& quantloc, std::int32_t playedLength);
    // Makes this list a copy of `from` (copyVolumes).
    void copyFrom(const VolumeList& from);

    // The gain at time t; with `step`, also the number of frames for which the
    // caller may keep it (uses and updates the lookup cache).
    std::int16_t volumeAt(std::int32_t t, std::int32_t playedLength, std::int32_t* step = nullptr);

    std::int32_t scaleLimit() const;
    // Derives every point's gain from placement volume v; returns the limit.
    std::int32_t applyVolScale(std::int32_t v);
    // The point's gain was set by the caller: derives vol from it with the
    // sample's volScale v; returns the new level.
    std::int32_t setPointGain(VolumePoint* p, std::int32_t v);

    void clearCache()
    {
        cachePoint_ = nullptr;
        cacheTime_ = 0;
    }

    // The ".vol" section as the writer puts it, header line included. Points
    // at or beyond `playedLength` are left out, as readSection drops them.
    void appendSection(std::string& out, std::int32_t playedLength = volumeEndTime) const;
    // Reads the points after a ".vol" header until the next section header or
    // end of file (the header token is left in `token`; returns readToken's
    // result for it, 0 at end of file). Errors go to showParserError with
    // `fileName` and end the section; they are not counted as parse errors.
    int readSection(std::FILE* file, TokenBuffer& token, std::int32_t playedLength, const std::string& fileName);

private:
    VolumePoint* first_;
    VolumePoint* end_;
    VolumePoint* cachePoint_ = nullptr;
    std::int32_t cacheTime_ = 0;
};

std::int32_t toLevel(std::int32_t gain);
std::int32_t fromLevel(std::int32_t level);
std::int32_t fromLevelCached(std::int32_t level);

// At start-up: the table's block of decibelTableEntries 16-bit entries (locked
// memory owned by the caller) or nullptr when it could not be allocated; reads
// or creates dbhash.tab in `directory`.
void loadDecibelTable(const std::string& directory, std::int16_t* block);
// Forgets the table; the caller releases its block.
void freeDecibelTable();

// Tests: the Nth read of dbhash.tab from now comes short (0 = never), the one
// failure of a read that a file of the right size cannot be made to give.
void setDecibelReadFault(int shortReadAt);

// The table in use (nullptr: none, gains are computed) and the read fault
// with the reads counted since it was set; a test that makes a fresh record
// (FreshInstance<DecibelTableState>) starts without a table or a fault.
struct DecibelTableState {
    std::int16_t* table = nullptr;
    int shortReadAt = 0;
    int readsSinceFault = 0;
};

} // namespace kelvane
