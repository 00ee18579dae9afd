/*
 * Converts times to pixels and back, snaps times to a tempo grid, and formats levels and times for
 * display. Nothing is kept between calls: DisplayView's methods read its fields, so scale must be
 * filled from scaleFor before positions are converted, and gridPosition works on the grid that
 * cutterGrid returns.
 */
#include "cutter/display_math.h"

#include "controls/time_format.h"

#include <algorithm>
#include <cmath>

namespace kelvane {

double DisplayView::scaleFor(int width, int unit, std::int32_t first, std::int32_t last)
{
    if (last <= first || width <= 0)
        return 0.0;
    // The subtraction is done in double, so ends that lie far apart can't overflow 32 bits. 800
    // pixels, unit 32 and a range of 51200 frames give 0.5.
    return static_cast<double>(width) * unit / (static_cast<double>(last) - first);
}

int DisplayView::toX(std::int64_t position) const
{
    const double x = static_cast<double>(position - first) * scale / unit;
    if (x < -10000.0)
        return -10000;
    if (x > 32767.0)
        return 32767;
    return static_cast<int>(x);
}

std::int32_t DisplayView::toPosition(int x) const
{
    if (scale <= 0.0)
        return 0;
    if (x < 0)
        return first;
    const double p = static_cast<double>(x) * unit / scale + first;
    return static_cast<std::int32_t>(std::min(p, 2147483647.0));
}

std::int32_t DisplayView::framesIn(int pixels) const
{
    if (scale <= 0.0)
        return 0;
    return static_cast<std::int32_t>(std::min(pixels * unit / scale, 2147483647.0));
}

ColumnStep columnStep(double scale)
{
    ColumnStep c;
    if (!(scale > 0.0) || scale >= 1.0)
        return c;
    const double perPixel = 1.0 / scale;
    c.perColumn = static_cast<std::int32_t>(std::min(std::floor(perPixel), 2147483647.0));
    // Counting x on by one per column drifts by this fraction. At scale 0.4 perPixel is 2.5 and a
    // column takes 2 values; recompute is 2, since two columns cover 4 values, or 1.6 pixels,
    // while the count has moved by 2.
    const double fraction = perPixel - c.perColumn;
    // A whole number of values per column never drifts: nothing to recompute.
    if (fraction > 0.0)
        c.recompute = static_cast<std::int32_t>(std::min(std::floor(1.0 / fraction + 0.5), 2147483647.0));
    return c;
}

CutterGrid cutterGrid(std::int32_t rate, int tempo, int numerator, int denominator, int quantsPerBeat)
{
    CutterGrid g;
    if (quantsPerBeat <= 0)
        return g;
    const std::int64_t r = std::max(1, rate);
    const std::int64_t bpm = std::max(1, tempo);
    const std::int64_t num = std::max(1, numerator);
    const std::int64_t den = std::max(1, denominator);
    g.beat = std::max<std::int64_t>(1, r * 60 / bpm);
    g.bar = std::max<std::int64_t>(1, g.beat * num * 4 / den);
    // At rate 44100, tempo 120 and 4/4 the beat is 22050 and the bar 88200; 16 for quantsPerBeat
    // makes the step 88200 / 16 = 5512, truncated.
    g.step = std::max<std::int64_t>(1, (g.beat * 16 / den) / quantsPerBeat);
    return g;
}

std::int32_t gridPosition(const CutterGrid& grid, std::int32_t p, std::int32_t offset)
{
    if (!grid.on())
        return p;
    const std::int64_t shifted = static_cast<std::int64_t>(p) + offset;
    std::int64_t phase = shifted % grid.bar;
    // The remainder keeps the sign of a negative shifted, so it is brought back into 0 .. bar - 1.
    if (phase < 0)
        phase += grid.bar;
    const std::int64_t barStart = static_cast<std::int64_t>(p) - phase;
    std::int64_t q = barStart + (phase / grid.step) * grid.step;
    // With bar 88200, step 5512 and offset 0, p = 9000 first gives q = 5512; the 3488 frames left
    // over exceed half a step, so q becomes 11024.
    if (p - q > grid.step / 2)
        q += grid.step;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(q, 0, 2147483647));
}

int meterCount(int level)
{
    static const int thresholds[meterLeds] = {1,     2000,  8000,  12000, 16000, 18000, 20000, 22000,
                                              25000, 26000, 28000, 28000, 29000, 30000, 31000, 32000};
    const int v = std::abs(level);
    int n = 0;
    for (int t : thresholds)
        if (t < v)
            ++n;
    return n;
}

QString timecodeText(std::int32_t position, int mode, std::int32_t rate, int tempo, int numerator, int denominator)
{
    switch (mode) {
    case timecodeDataWords: return QString::number(position);
    case timecodeBars: {
        const long b = std::max<long>(1, static_cast<long>(std::max(1, rate)) * 60 / std::max(1, tempo));
        const long bar =
            std::max<long>(1, static_cast<long>(b * std::max(1, numerator) / (std::max(1, denominator) / 4.0)));
        const long p = position;
        // Bars and beats count from 0 and the last field is in thousands of frames: position
        // 100000 with a bar of 88200 and a beat of 22050 reads 01:00:0011.
        return QString::asprintf("%02li:%02li:%04li", p / bar, (p % bar) / b, ((p % bar) % b) / 1000);
    }
    default: return formatTime(position, rate);
    }
}

std::int32_t arrowUnit(int mode, std::int32_t rate)
{
    if (mode == timecodeDataWords)
        return 1;
    return std::max<std::int32_t>(1, rate / 1000);
}

} // namespace kelvane
