#include "arranger/sample_moves.h"

#include <algorithm>
#include <cstdlib>

namespace kelvane {
namespace {

bool overlaps(std::int32_t a, std::int32_t b, std::int32_t s, std::int32_t e)
{
    return (s <= a && a <= e) || (s <= b && b <= e) || (a <= s && e <= b);
}

int wrapTrack(int track) { return track < 0 ? trackCount - 1 : track >= trackCount ? 0 : track; }

} // namespace

bool fitsOnTrack(const Arrangement& arrangement, const PlacedSample& sample, bool tolerance)
{
    if (sample.tracknr < 0 || sample.tracknr >= trackCount)
        return false;
    std::int32_t a = sample.startloc;
    std::int32_t b = sample.startloc + sample.playedLength;
    if (tolerance) {
        a += overlapFrames;
        b -= overlapFrames;
    }
    for (const PlacedSample* o = arrangement.tracks[sample.tracknr].first; o; o = o->trackNext) {
        if (o == &sample)
            continue;
        if (a < 0 || overlaps(a, b, o->startloc, o->startloc + o->playedLength))
            return false;
    }
    return true;
}

PlacedSample* overlappingSample(const Arrangement& arrangement, const PlacedSample& sample)
{
    if (sample.tracknr < 0 || sample.tracknr >= trackCount)
        return nullptr;
    const std::int32_t a = sample.startloc;
    const std::int32_t b = sample.startloc + sample.playedLength;
    const Track& track = arrangement.tracks[sample.tracknr];
    for (PlacedSample* o = arrangement.samples; o; o = o->next) {
        const bool onTheTrack = o->tracknr == sample.tracknr && (o->trackPrev || track.first == o);
        if (o != &sample && onTheTrack && overlaps(a, b, o->startloc, o->startloc + o->playedLength))
            return o;
    }
    return nullptr;
}

SelectionMove moveSelectedSamples(Arrangement& arrangement, std::int32_t deltaFrames, int deltaTracks,
                                  const MoveRules& rules, std::int32_t maxLength)
{
    SelectionMove m;
    for (PlacedSample* p = arrangement.samples; p; p = p->next) {
        if (!p->selected)
            continue;
        unplaceSample(arrangement, *p);
        m.taken.push_back(p);
        if (p->freeze) {
            m.frozen = p;
            break;
        }
    }
    if (m.taken.empty())
        return m;
    if (m.frozen) {
        for (PlacedSample* p : m.taken)
            insertOnTrack(arrangement, *p, p->startloc, p->tracknr);
        m.result = SelectionMove::Result::frozen;
        return m;
    }

    struct Place {
        std::int32_t start;
        std::int16_t track;
    };
    std::vector<Place> before;
    for (PlacedSample* p : m.taken)
        before.push_back({p->startloc, p->tracknr});
    const bool grid = rules.grid.quantsPerBeat > 0;
    const bool single = m.taken.size() == 1;
    // A search for room ends after this many steps: every other sample once, and then some.
    int samples = 0;
    for (const PlacedSample* p = arrangement.samples; p; p = p->next)
        ++samples;
    bool ok = true;
    m.earliest = maxLength;
    m.latest = 0;
    for (PlacedSample* p : m.taken) {
        std::int32_t start = p->startloc + deltaFrames;
        int track = p->tracknr + deltaTracks;
        if (grid && deltaFrames != 0)
            start = snapToGrid(rules.grid, start + p->quantloc) - p->quantloc;
        p->startloc = start;
        if (!single) {
            if (start < 0 || track >= trackCount || track < 0)
                ok = false;
            p->tracknr = static_cast<std::int16_t>(std::clamp(track, 0, trackCount - 1));
            if (ok)
                ok = fitsOnTrack(arrangement, *p, rules.tolerance);
        } else if (rules.snapToSample) {
            if (start < 0)
                ok = false;
            p->tracknr = static_cast<std::int16_t>(wrapTrack(track));
            for (int step = 0; ok && !fitsOnTrack(arrangement, *p, rules.tolerance); ++step) {
                const PlacedSample* o = overlappingSample(arrangement, *p);
                if (!o || step > samples) {
                    ok = false; // no edge to go to: refused
                    break;
                }
                std::int32_t s = o->startloc;
                std::int32_t e = s + o->playedLength;
                if (rules.tolerance) {
                    s += overlapFrames;
                    e -= overlapFrames;
                }
                if (std::abs(static_cast<std::int64_t>(s) - p->startloc) >
                    std::abs(static_cast<std::int64_t>(e) - p->startloc))
                    p->startloc = e + 1;
                else if (s - p->playedLength - 1 > 0)
                    p->startloc = s - p->playedLength - 1;
                else {
                    ok = fitsOnTrack(arrangement, *p, rules.tolerance);
                    break; // it stays where it is
                }
            }
        } else if (deltaFrames != 0) {
            p->startloc = std::max(0, start);
            p->tracknr = static_cast<std::int16_t>(wrapTrack(track));
            ok = fitsOnTrack(arrangement, *p, rules.tolerance);
        } else {
            // Only the track changes: on to the next track with room, in the
            // direction of the move, each track tried once.
            p->tracknr = static_cast<std::int16_t>(wrapTrack(track));
            for (int tried = 0; !fitsOnTrack(arrangement, *p, rules.tolerance) && tried < trackCount; ++tried)
                p->tracknr = static_cast<std::int16_t>(wrapTrack(p->tracknr + (deltaTracks < 0 ? -1 : 1)));
            ok = fitsOnTrack(arrangement, *p, rules.tolerance);
        }
        if (ok) {
            m.earliest = std::min(m.earliest, p->startloc);
            m.latest = std::max(m.latest, p->startloc + p->playedLength);
        }
    }
    for (std::size_t i = 0; i < m.taken.size(); ++i) {
        PlacedSample* p = m.taken[i];
        if (ok)
            insertOnTrack(arrangement, *p, p->startloc, p->tracknr);
        else
            insertOnTrack(arrangement, *p, before[i].start, before[i].track);
    }
    m.result = ok ? SelectionMove::Result::moved : SelectionMove::Result::refused;
    return m;
}

} // namespace kelvane
