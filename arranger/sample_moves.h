#pragma once
// Moving placed samples in time and between tracks, without any drawing: the
// collision rules and the move of the selection that the mouse and the arrow
// keys use. Every search here is bounded: a move that finds no place is
// refused, and every taken sample goes back where it was.

#include "arrangement/arrangement.h"
#include "arranger/view_geometry.h"

#include <cstdint>
#include <vector>

namespace kelvane {

// Two samples of one track may overlap by this many frames at each end
// while the overlap tolerance is on.
constexpr std::int32_t overlapFrames = 200;

// Whether `sample`, at its startloc on its tracknr, overlaps no other sample
// of that track; with `tolerance` each end may reach 200 frames into another.
bool fitsOnTrack(const Arrangement& arrangement, const PlacedSample& sample, bool tolerance);
// The first other sample of its track, in list order, that it overlaps (no tolerance).
PlacedSample* overlappingSample(const Arrangement& arrangement, const PlacedSample& sample);

struct MoveRules {
    GridBase grid; // quantsPerBeat > 0: starts snap to the grid
    bool snapToSample = false;
    bool tolerance = false; // the overlap tolerance
};

struct SelectionMove {
    enum class Result { moved, frozen, refused, nothing };
    Result result = Result::nothing;
    std::vector<PlacedSample*> taken; // the selected samples, in list order
    const PlacedSample* frozen = nullptr;
    std::int32_t earliest = 0; // the moved samples' span
    std::int32_t latest = 0;
};

// Moves the selected samples by `deltaFrames` and `deltaTracks`. Moved: every
// one is at its new place. Frozen or refused: every one is back where it
// was. `maxLength` bounds the span's start value only.
SelectionMove moveSelectedSamples(Arrangement& arrangement, std::int32_t deltaFrames, int deltaTracks,
                                  const MoveRules& rules, std::int32_t maxLength);

} // namespace kelvane
