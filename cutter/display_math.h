#pragma once
// The arithmetic of the Cutter's sample display, without any drawing: how
// times map to pixels at a scale, how the waveform's columns step through
// the display values, the grid of the arrangement over a sample, the record
// meters' LED counts and the time texts of the block and marker dialogs.
//
// Nothing here divides by zero: an empty view has the scale 0, a whole
// number of values per column never recomputes its x, and every rate,
// tempo and bar below what plays is taken as the smallest that does.

#include <QString>
#include <cstdint>

namespace kelvane {

// The displayed range and how it is drawn: `unit` frames per drawn value
// (32 from the display data, 1 from the loop memory), `scale` pixels per
// drawn value.
struct DisplayView {
    std::int32_t first = 0;
    std::int32_t last = 0;
    int unit = 32;
    double scale = 0.0;

    // width x unit / (last - first); 0 for an empty view.
    static double scaleFor(int width, int unit, std::int32_t first, std::int32_t last);
    // (position - first) x scale / unit, truncated, at least -10000 and at most 32767.
    int toX(std::int64_t position) const;
    // x x unit / scale + first, truncated; first for a negative x, 0 for a scale of 0.
    std::int32_t toPosition(int x) const;
    // Frames within `pixels` pixels (the catch distance): pixels x unit / scale.
    std::int32_t framesIn(int pixels) const;
};

// How the columns of a lane take the values when there are several per
// pixel (scale < 1): `perColumn` = floor(1 / scale) values each, and every
// `recompute` columns the x is taken from the position again instead of
// being counted on; 0 when 1 / scale is whole, as counting never drifts then.
struct ColumnStep {
    std::int32_t perColumn = 1;
    std::int32_t recompute = 0;
    // Whether the x of column `column` is measured again rather than counted on.
    bool measureAt(std::int64_t column) const { return recompute > 0 && column % recompute == 0; }
};
ColumnStep columnStep(double scale);

// The arrangement's grid as a Cutter draws it over its sample.
struct CutterGrid {
    std::int64_t beat = 0; // frames per beat
    std::int64_t bar = 0;  // frames per bar
    std::int64_t step = 0; // frames per grid step
    bool on() const { return step > 0; }
};
// Off (all 0) without a grid (quantsPerBeat <= 0).
CutterGrid cutterGrid(std::int32_t rate, int tempo, int numerator, int denominator, int quantsPerBeat);
// The grid position near p: down to the step within its bar (the bar phase
// starts at -offset), and up by one step when p lay more than half a step past it.
std::int32_t gridPosition(const CutterGrid& grid, std::int32_t p, std::int32_t offset);

// The lit LEDs of a record meter for a level: the thresholds below it.
int meterCount(int level);
constexpr int meterLeds = 16;

// The dialogs' time texts: 0 Bars, 1 Minutes (also any other mode), 2 Data words.
enum TimecodeMode { timecodeBars = 0, timecodeMinutes = 1, timecodeDataWords = 2 };
QString timecodeText(std::int32_t position, int mode, std::int32_t rate, int tempo, int numerator, int denominator);
// The arrow step's unit: rate / 1000 frames (at least 1) in Bars and Minutes, 1 in Data words.
std::int32_t arrowUnit(int mode, std::int32_t rate);

} // namespace kelvane
