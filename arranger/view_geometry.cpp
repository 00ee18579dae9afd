/*
 * Converts between frames and pixels and derives bars, grid steps and counter fields from the
 * values passed in, keeping no state between calls. samplesPerPixelFor gives the scale a ViewRange
 * carries; timeToX, xToTime, sampleBox and gridLines apply it with the view's start at x 52. The
 * musical functions read rate, tempo and meter through safe, and barFrames and wholeFrames supply
 * the lengths that snapping and line placement work with. Results are cut toward zero, not
 * rounded.
 */
#include "arranger/view_geometry.h"

#include <algorithm>
#include <cmath>

namespace kelvane {
namespace {

struct SafeBase {
    double rate, tempo, numerator, denominator;
};

// Callers divide by these fields, so each is made positive here: a rate of 0 becomes 48000, a
// denominator of 0 becomes 1. Doubles let denominator / 4.0 keep its fraction, 0.5 for a
// denominator of 2.
SafeBase safe(const GridBase& b)
{
    return {static_cast<double>(b.rate > 0 ? b.rate : 48000), static_cast<double>(clampTempo(b.tempo)),
            static_cast<double>(std::max(1, b.numerator)), static_cast<double>(std::max(1, b.denominator))};
}

} // namespace

float samplesPerPixelFor(std::int32_t viewStart, std::int32_t viewEnd)
{
    // The 64-bit subtraction cannot overflow for any pair of ends. The default view gives 2880000
    // / 578 = 4982.
    const std::int64_t width = static_cast<std::int64_t>(viewEnd) - viewStart;
    return static_cast<float>(std::max<std::int64_t>(1, width / trackAreaColumns));
}

int timeToX(const ViewRange& view, std::int32_t position)
{
    return static_cast<int>((static_cast<double>(position) - view.viewStart) / view.samplesPerPixel + 52.0);
}

std::int32_t xToTime(const ViewRange& view, int x)
{
    if (x < trackAreaLeft || x > trackAreaRight)
        return -1;
    // The truncated scale shows at the right edge: in the default view x 630 gives 578 * 4982 =
    // 2879596, 404 frames short of viewEnd.
    return static_cast<std::int32_t>((x - 52) * static_cast<double>(view.samplesPerPixel) + view.viewStart);
}

int yToTrack(int y, bool strict, int currentTrack)
{
    if (y >= 224 && y <= 384)
        return std::min((y - 224) / 20 + 2, 9); // y 384 is the frame's last row: track 9
    // Strict leaves the gaps at y 175 to 181 and 215 to 223 to currentTrack; otherwise each gap
    // belongs to the track above it.
    if (strict) {
        if (y >= 133 && y <= 174)
            return 0;
        if (y >= 182 && y <= 214)
            return 1;
    } else {
        if (y >= 133 && y <= 181)
            return 0;
        if (y >= 182 && y <= 223)
            return 1;
    }
    return currentTrack;
}

// From track 2 on the rows repeat every 20 pixels: track 2 spans 226 to 243, within the 224 to 243
// that yToTrack assigns to it.
int trackTop(int track) { return track == 0 ? 137 : track == 1 ? 186 : 20 * track + 186; }
int trackBottom(int track) { return track == 0 ? 170 : track == 1 ? 210 : 20 * track + 203; }

// The box is filled in stages, so it is valid only when the result is true: a sample ending before
// the view returns false with left already set.
bool sampleBox(const ViewRange& view, std::int32_t start, std::int32_t length, int track, SampleBox& box)
{
    box = {};
    const double spp = view.samplesPerPixel;
    const double width = static_cast<double>(view.viewEnd) - view.viewStart;
    const double left = static_cast<double>(start) - view.viewStart;
    if (left < 0) {
        box.left = trackAreaLeft;
        box.clippedLeft = true;
    } else if (left <= width) {
        box.left = static_cast<int>(left / spp + 52.0);
    } else {
        return false;
    }
    double end = static_cast<double>(start) + length - view.viewStart;
    // A sample of length 0 is treated as one pixel's worth of frames, so it still gets a box.
    if (length == 0)
        end = std::trunc(static_cast<double>(start) + spp - view.viewStart);
    if (end <= 1)
        return false;
    if (end > width) {
        box.right = trackAreaRight;
        box.clippedRight = true;
    } else {
        box.right = static_cast<int>(end / spp + 52.0);
    }
    // Widen first, then limit: a left of 629 asks for a right of 631, which the next check pulls
    // back to 630.
    box.right = std::max(box.right, box.left + 2);
    if (box.right > 629)
        box.right = trackAreaRight;
    box.top = trackTop(track);
    box.bottom = trackBottom(track);
    return true;
}

int clampTempo(int tempo) { return std::clamp(tempo, minimumTempo, maximumTempo); }

// The tempo counts quarter notes. At 48 kHz and tempo 120 a quarter is 24000 frames, so 4/4 gives
// 96000 and 6/8 gives 6 * 24000 / 2 = 72000.
std::int32_t barFrames(const GridBase& base)
{
    const SafeBase b = safe(base);
    const double framesPerBeat = b.rate / (b.tempo / 60.0);
    return std::max<std::int32_t>(1, static_cast<std::int32_t>(b.numerator * framesPerBeat / (b.denominator / 4.0)));
}

// Four notes of the denominator's value, whatever the numerator: 3/4 at tempo 120 and 48 kHz gives
// 96000, though its bar is 72000. quantsPerBeat divides this length, not a single beat.
static double wholeFrames(const SafeBase& b) { return (4.0 / (b.denominator / 4.0)) * (b.rate / (b.tempo / 60.0)); }

std::int32_t gridStepFrames(const GridBase& base)
{
    const int q = std::max(1, base.quantsPerBeat);
    return std::max<std::int32_t>(1, static_cast<std::int32_t>(wholeFrames(safe(base))) / q);
}

std::int32_t snapToGrid(const GridBase& base, std::int32_t position)
{
    if (base.quantsPerBeat < 1)
        return position;
    const std::int32_t bar = barFrames(base);
    const std::int32_t step =
        std::max<std::int32_t>(1, static_cast<std::int32_t>(wholeFrames(safe(base))) / base.quantsPerBeat);
    // Steps restart at each bar, so one that does not divide the bar evenly cannot drift. With a
    // bar of 96000 and a step of 6000, position 110000 gives 96000 + (14000 / 6000) * 6000 =
    // 108000.
    const std::int32_t barStart = position - position % bar;
    return barStart + ((position - barStart) / step) * step;
}

bool gridLines(const GridBase& base, const ViewRange& view, std::vector<GridLine>& lines)
{
    lines.clear();
    if (base.quantsPerBeat <= 0)
        return true;
    const SafeBase b = safe(base);
    const std::int32_t bar = barFrames(base);
    const double divisions = base.triole ? base.quantsPerBeat * 1.5 : base.quantsPerBeat;
    const float gridStep = static_cast<float>(wholeFrames(b) / divisions);
    const double width = static_cast<double>(view.viewEnd) - view.viewStart;
    if (!(gridStep > 0.0f) || width / gridStep >= 100.0)
        return false;
    // Start at the bar line before the view: viewStart 100000 with a bar of 96000 gives an offset
    // of -4000.
    double offset = -static_cast<double>(view.viewStart % bar);
    int n = 0;
    bool barStart = true;
    while (offset < width) {
        // Multiplying n by the fractional step avoids adding up rounding errors. Since bar is at
        // least 1, n = 0 always passes and every bar begins with its own line.
        if (n * static_cast<double>(gridStep) < bar) {
            const double p = offset + n * static_cast<double>(gridStep);
            // A line exactly on the view's left edge is left out.
            if (p > 0 && p <= width)
                lines.push_back({static_cast<int>(p / view.samplesPerPixel + 52.0), barStart});
            ++n;
            barStart = false;
        } else {
            n = 0;
            offset += bar;
            barStart = true;
        }
    }
    return true;
}

CounterFields counterFields(const GridBase& base, std::int32_t position)
{
    const SafeBase b = safe(base);
    const std::int32_t rate = static_cast<std::int32_t>(b.rate);
    CounterFields f;
    const std::int32_t beatLength = std::max<std::int32_t>(1, static_cast<std::int32_t>(b.rate * 60.0 / b.tempo));
    const std::int32_t beatIndex = position / beatLength;
    // beatIndex counts quarters from 0; denominator / 4 turns them into the meter's notes before
    // the division into bars. In 4/4 at tempo 120 and 48 kHz, position 120000 is beatIndex 5,
    // shown as bar 2, beat 2, at 2.500 seconds.
    f.bars = static_cast<int>(beatIndex * (b.denominator / 4.0) / b.numerator + 1);
    f.beats = static_cast<int>(beatIndex % static_cast<std::int32_t>(b.numerator)) + 1;
    f.minutes = static_cast<int>(position / (b.rate * 60.0));
    const std::int32_t rest = position % (rate * 60);
    f.seconds = rest / rate;
    f.thousandths = static_cast<int>(static_cast<std::int64_t>(rest % rate) * 1000 / rate);
    return f;
}

} // namespace kelvane
