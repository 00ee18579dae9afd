#pragma once
// The Arranger's time axis and its grid, without any drawing: how frames map
// to the 578 pixel columns of the track area (x 52 to 630), where the tracks
// lie, the box of a placed sample, the grid of bars and subdivisions, the
// snap to the grid and the fields of the time counter.
//
// Every scale here is at least one frame per pixel and every grid step at
// least one frame: a view shorter than 578 frames is drawn as if it were 578
// frames long, and a tempo, bar or grid of 0 or below is taken as the nearest
// value that plays, so no loop runs without end and nothing divides by 0.

#include <cstdint>
#include <vector>

namespace kelvane {

constexpr int trackAreaLeft = 52;
constexpr int trackAreaRight = 630;
constexpr int trackAreaColumns = 578;
constexpr int trackAreaTop = 133;
constexpr int trackAreaBottom = 384;
constexpr int minimumTempo = 1;
constexpr int maximumTempo = 250;

struct ViewRange {
    std::int32_t viewStart = 0;
    std::int32_t viewEnd = 48000 * 60;
    float samplesPerPixel = 4982.0f;
};

// (end - start) / 578 as an integer division, at least 1.
float samplesPerPixelFor(std::int32_t viewStart, std::int32_t viewEnd);

int timeToX(const ViewRange& view, std::int32_t position);
// -1 outside the track area's columns.
std::int32_t xToTime(const ViewRange& view, int x);
// The track under y; `currentTrack` for any other y.
int yToTrack(int y, bool strict, int currentTrack);
int trackTop(int track);
int trackBottom(int track);

struct SampleBox {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool clippedLeft = false;
    bool clippedRight = false;
};
// False when no part of the sample is in the view.
bool sampleBox(const ViewRange& view, std::int32_t start, std::int32_t length, int track, SampleBox& box);

// The arrangement's time base as the grid and the counter read it.
struct GridBase {
    std::int32_t rate = 48000;
    int tempo = 120;
    int numerator = 4;
    int denominator = 4;
    int quantsPerBeat = -1; // -1 no grid
    bool triole = false;
};

// The tempo a box or a file may give, kept within 1..250.
int clampTempo(int tempo);
// Frames of one bar, at least 1.
std::int32_t barFrames(const GridBase& base);
// The grid step in whole frames (the triole factor is not applied), at least 1.
std::int32_t gridStepFrames(const GridBase& base);
// The grid line at or before `position`, counted from the start of its bar.
std::int32_t snapToGrid(const GridBase& base, std::int32_t position);

struct GridLine {
    int x;
    bool barStart; // black; the subdivisions are dark grey
};
// The grid lines across the view. False (and no lines) when 100 or more
// grid steps would cross it.
bool gridLines(const GridBase& base, const ViewRange& view, std::vector<GridLine>& lines);

struct CounterFields {
    int minutes = 0, seconds = 0, thousandths = 0, bars = 0, beats = 0;
};
CounterFields counterFields(const GridBase& base, std::int32_t position);

} // namespace kelvane
