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

// The selected samples taken off their tracks, in list order; the taking
// stops at a frozen one.
SelectionMove takeSelected(Arrangement& arrangement)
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
    return m;
}

// What the steps of one move share.
struct MoveContext {
    Arrangement& arrangement;
    const MoveRules& rules;
    std::int32_t deltaFrames;
    int deltaTracks;
    int samples; // a search for room ends after this many steps: every other sample once, and then some
};

// One sample of a group moved together: the group keeps its shape, and the
// move stays allowed (`ok`) while every sample so far has room.
bool placeInGroup(const MoveContext& c, PlacedSample& p, std::int32_t start, int track, bool ok)
{
    if (start < 0 || track >= trackCount || track < 0)
        ok = false;
    p.tracknr = static_cast<std::int16_t>(std::clamp(track, 0, trackCount - 1));
    if (ok)
        ok = fitsOnTrack(c.arrangement, p, c.rules.tolerance);
    return ok;
}

// Snap to sample: a sample that lands on another goes to that one's nearer
// edge, and on from there, until it has room.
bool placeAtNeighbour(const MoveContext& c, PlacedSample& p, std::int32_t start, int track)
{
    bool ok = start >= 0;
    p.tracknr = static_cast<std::int16_t>(wrapTrack(track));
    for (int step = 0; ok && !fitsOnTrack(c.arrangement, p, c.rules.tolerance); ++step) {
        const PlacedSample* o = overlappingSample(c.arrangement, p);
        if (!o || step > c.samples)
            return false; // no edge to go to: refused
        std::int32_t s = o->startloc;
        std::int32_t e = s + o->playedLength;
        if (c.rules.tolerance) {
            s += overlapFrames;
            e -= overlapFrames;
        }
        if (std::abs(static_cast<std::int64_t>(s) - p.startloc) > std::abs(static_cast<std::int64_t>(e) - p.startloc))
            p.startloc = e + 1;
        else if (s - p.playedLength - 1 > 0)
            p.startloc = s - p.playedLength - 1;
        else
            return fitsOnTrack(c.arrangement, p, c.rules.tolerance); // it stays where it is
    }
    return ok;
}

// Only the track changes: on to the next track with room, in the direction
// of the move, each track tried once.
bool placeOnTrackWithRoom(const MoveContext& c, PlacedSample& p, int track)
{
    p.tracknr = static_cast<std::int16_t>(wrapTrack(track));
    for (int tried = 0; !fitsOnTrack(c.arrangement, p, c.rules.tolerance) && tried < trackCount; ++tried)
        p.tracknr = static_cast<std::int16_t>(wrapTrack(p.tracknr + (c.deltaTracks < 0 ? -1 : 1)));
    return fitsOnTrack(c.arrangement, p, c.rules.tolerance);
}

// A sample moved on its own.
bool placeAlone(const MoveContext& c, PlacedSample& p, std::int32_t start, int track)
{
    if (c.rules.snapToSample)
        return placeAtNeighbour(c, p, start, track);
    if (c.deltaFrames == 0)
        return placeOnTrackWithRoom(c, p, track);
    p.startloc = std::max(0, start);
    p.tracknr = static_cast<std::int16_t>(wrapTrack(track));
    return fitsOnTrack(c.arrangement, p, c.rules.tolerance);
}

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
    SelectionMove m = takeSelected(arrangement);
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
    const MoveContext c{arrangement, rules, deltaFrames, deltaTracks, arrangement.sampleCount()};
    bool ok = true;
    m.earliest = maxLength;
    m.latest = 0;
    for (PlacedSample* p : m.taken) {
        std::int32_t start = p->startloc + deltaFrames;
        const int track = p->tracknr + deltaTracks;
        if (grid && deltaFrames != 0)
            start = snapToGrid(rules.grid, start + p->quantloc) - p->quantloc;
        p->startloc = start;
        ok = single ? placeAlone(c, *p, start, track) : placeInGroup(c, *p, start, track, ok);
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
