/*
 * Keeps a volume curve as a doubly linked list of points in time order between two permanent ends,
 * and edits, scales, evaluates, reads and writes it. In each point vol is the value that is
 * written to file, gain is what volumeAt plays, and level is derived from gain. Whoever changes a
 * gain must recompute the level or mark it levelNotComputed. volumeAt remembers the last point it
 * used when asked for a step, so changes to the list clear that cache before the pointer can go
 * stale.
 */
#include "script/volume_list.h"

#include "script/message_boxes.h"

#include <algorithm>
#include <cstring>

namespace kelvane {
namespace {

constexpr std::int32_t longestStep = 16384;
constexpr std::int32_t shortestStep = 400;
// span × 8192 must stay within 32 bits.
constexpr std::int32_t longestSpan = 262143;
// Divided by the highest vol this gives the largest scale allowed. 267608064 >> 13 is 32667, so a
// scaled gain still fits the 16 bits volumeAt returns.
constexpr std::int32_t scaleCeiling = 267608064;

void appendf(std::string& out, const char* format, auto... values)
{
    char line[96];
    int n = std::snprintf(line, sizeof line, format, values...);
    // snprintf returns the length the full text would have had, so it is capped at the 95
    // characters the buffer can hold.
    if (n > 0)
        out.append(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
}

bool isHeader(const char* token) { return token[0] == '.'; }

bool isKeyword(const char* token, const char* keyword)
{
    // Works on a copy because the caller may still need the token as it was written. `keyword`
    // must be in lower case.
    char lowered[tokenBufferSize];
    std::strcpy(lowered, token);
    lowerToken(lowered);
    return std::strcmp(lowered, keyword) == 0;
}

void computeLevel(VolumePoint* p)
{
    if (p->level == levelNotComputed)
        p->level = toLevel(p->gain);
}

} // namespace

// Both ends exist for the whole life of the list, so a point between them has a neighbour on each
// side and linking needs no null checks.
VolumeList::VolumeList() : first_(new VolumePoint), end_(new VolumePoint)
{
    first_->time = 0;
    end_->time = volumeEndTime;
    first_->next = end_;
    end_->prev = first_;
}

VolumeList::~VolumeList()
{
    VolumePoint* p = first_;
    while (p) {
        VolumePoint* next = p->next;
        delete p;
        p = next;
    }
}

int VolumeList::pointCount() const
{
    int n = 0;
    for (const VolumePoint* p = first_; p; p = p->next)
        ++n;
    return n;
}

VolumePoint* VolumeList::pointAt(std::int32_t t) const
{
    // Searches backwards for the last point at or before t: with points at 0 and 100, t = 99 gives
    // the one at 0. Times from volumeEndTime on give the end point.
    for (VolumePoint* p = end_; p; p = p->prev)
        if (p->time <= t)
            return p;
    return first_;
}

VolumePoint* VolumeList::insertPoint(std::int32_t t)
{
    // Nothing stands before the first point: a time below 0 counts as 0.
    VolumePoint* after = pointAt(t < 0 ? 0 : t);
    // A time that already has a point returns that point, so no two points share a time. A new
    // point gets only its time and links here; the caller sets its values.
    if (after->time == t || t < 0)
        return after;
    auto* p = new VolumePoint;
    p->time = t;
    p->level = levelNotComputed;
    p->prev = after;
    p->next = after->next;
    after->next->prev = p;
    after->next = p;
    clearCache();
    return p;
}

bool VolumeList::removePoint(VolumePoint* p)
{
    if (!p || p == first_ || p == end_)
        return false;
    p->prev->next = p->next;
    p->next->prev = p->prev;
    delete p;
    clearCache();
    return true;
}

void VolumeList::shiftVolumes(std::int32_t t, std::int32_t d, std::int32_t& quantloc, std::int32_t playedLength)
{
    clearCache();
    std::int64_t q = quantloc;
    // The location moves only when it lies after the edit, and is then kept within the played
    // length.
    if (t < quantloc)
        q += d;
    quantloc = static_cast<std::int32_t>(std::clamp<std::int64_t>(q, 0, std::max(playedLength, 0)));

    // Nothing follows the end point (an edit at its time moves no point).
    VolumePoint* from = pointAt(t);
    if (from == end_)
        return;
    // Only points after t move, by a 64-bit sum that cannot overflow before it is clamped.
    for (VolumePoint* p = from->next; p != end_; p = p->next)
        p->time = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(static_cast<std::int64_t>(p->time) + d, 0, volumeEndTime));
    // Removes points that ran into their predecessor or past the played length. With points at 0,
    // 100, 200 and 300, t = 150 and d = -120, the last two move to 80 and 180; 80 is now before
    // 100 and goes, 180 stays.
    VolumePoint* p = from->next;
    while (p != end_) {
        VolumePoint* next = p->next;
        if (p->prev->time >= p->time || p->time >= playedLength)
            removePoint(p);
        p = next;
    }
}

void VolumeList::copyFrom(const VolumeList& from)
{
    // Copying a list onto itself would delete its own points before they were read.
    if (&from == this)
        return;
    while (first_->next != end_)
        removePoint(first_->next);
    auto copyValues = [](VolumePoint* to, const VolumePoint* source) {
        to->gain = source->gain;
        to->vol = source->vol;
        to->type = source->type;
        to->level = source->level;
    };
    copyValues(first_, from.first_);
    copyValues(end_, from.end_);
    for (const VolumePoint* s = from.first_->next; s && s != from.end_; s = s->next)
        copyValues(insertPoint(s->time), s);
    clearCache();
}

std::int16_t VolumeList::volumeAt(std::int32_t t, std::int32_t playedLength, std::int32_t* step)
{
    VolumePoint* p;
    // Only calls that ask for a step use and update the cache, so a single query does not disturb
    // a running series. Going back before the cached point falls back to a full search.
    if (step) {
        if (cachePoint_ && cachePoint_->time <= t) {
            p = cachePoint_;
            while (p->next && p->next->time <= t)
                p = p->next;
        } else {
            p = pointAt(t);
        }
        cachePoint_ = p;
        cacheTime_ = t;
        *step = longestStep;
    } else {
        p = pointAt(t);
    }

    if (!p || p == end_)
        return static_cast<std::int16_t>(unityGain);
    VolumePoint* next = p->next;
    computeLevel(p);
    computeLevel(next);

    const std::int64_t start = p->time;
    // The last ramp ends at the played length, not at the far-off time of the end point.
    const std::int64_t end = next == end_ ? playedLength : next->time;
    const std::int64_t span = std::min<std::int64_t>(end > start ? end - start : start - end, longestSpan);

    // The position within the ramp; beyond the played length the ramp's last
    // value holds, so the result never leaves the range of the two points.
    const std::int64_t length = std::min<std::int64_t>(next->time, playedLength) - start;
    std::int32_t gain = p->gain;
    if (length > 0) {
        const double fraction = static_cast<double>(std::clamp<std::int64_t>(t - start, 0, length)) / length;
        // Type 1 ramps are straight in level, the others in gain: from 1000 to 3000 over 400, t =
        // 100 gives 1500.
        if (p->type == 1)
            gain = fromLevelCached(static_cast<std::int32_t>(p->level + fraction * (next->level - p->level)));
        else
            gain = static_cast<std::int32_t>(p->gain + fraction * (next->gain - p->gain));
    }

    if (step) {
        const std::int64_t difference = std::abs(static_cast<std::int64_t>(p->gain) - next->gain);
        // The step is the time in which the gain changes by about 1024: a span of 48000 and a
        // difference of 4096 give 12000. Quiet gains and type 1 ramps halve it further, so at gain
        // 400 in a type 1 ramp it is 1500.
        std::int64_t s = difference != 0 ? (span * 8192 / difference) / 8 : longestStep;
        s = std::min<std::int64_t>(s, longestStep);
        if (gain < 2048)
            s /= 2;
        if (gain < 512)
            s /= 2;
        if (p->type == 1)
            s /= 2;
        s = std::max<std::int64_t>(s, shortestStep);
        // Applied after the lower bound, so a step may be shorter than shortestStep in order to
        // stop exactly at the next point.
        const std::int64_t toNext = static_cast<std::int64_t>(next->time) - t;
        if (toNext != 0 && toNext < s)
            s = toNext;
        *step = static_cast<std::int32_t>(s);
    }
    return static_cast<std::int16_t>(gain);
}

std::int32_t VolumeList::scaleLimit() const
{
    std::int32_t highest = first_->vol;
    for (const VolumePoint* p = first_; p; p = p->next)
        highest = std::max(highest, p->vol);
    return highest == 0 ? scaleCeiling : scaleCeiling / highest;
}

std::int32_t VolumeList::applyVolScale(std::int32_t v)
{
    const std::int32_t limit = scaleLimit();
    const std::int64_t scale = std::min(v, limit);
    for (VolumePoint* p = first_; p; p = p->next) {
        // Computed from vol, not from the previous gain, so repeated scaling adds up no rounding
        // errors. A scale of 8192 gives gain = vol, and 4096 gives half.
        p->gain = static_cast<std::int32_t>((scale * p->vol) >> 13);
        p->level = toLevel(p->gain);
    }
    clearCache();
    return limit;
}

std::int32_t VolumeList::setPointGain(VolumePoint* p, std::int32_t v)
{
    // A v of 10 or less silences the point and keeps its vol, which also keeps zero out of the
    // division. Above that the gain stays and vol is derived from it: half of unityGain gives a
    // vol of twice the gain.
    if (v <= 10)
        p->gain = 0;
    else
        p->vol = static_cast<std::int32_t>(static_cast<std::int64_t>(p->gain) * unityGain / v);
    p->level = toLevel(p->gain);
    return p->level;
}

void VolumeList::appendSection(std::string& out, std::int32_t playedLength) const
{
    out += ".vol\n";
    for (const VolumePoint* p = first_; p; p = p->next) {
        // Inner points beyond the played length are left out, as readSection would drop them. Both
        // ends are always written.
        if (p != first_ && p != end_ && p->time >= playedLength)
            continue;
        if (p == end_)
            appendf(out, "\t at end vol %ld type %d\n", static_cast<long>(p->vol), static_cast<int>(p->type));
        else
            appendf(out, "\t at %ld vol %ld type %d\n", static_cast<long>(p->time), static_cast<long>(p->vol),
                    static_cast<int>(p->type));
    }
}

int VolumeList::readSection(std::FILE* file, TokenBuffer& token, std::int32_t playedLength, const std::string& fileName)
{
    // Reads the next token; false at end of file or at a section header,
    // which is left in `token` with its result in `r`.
    int r = 0;
    auto next = [&] {
        r = readToken(file, token);
        return r != 0 && !isHeader(token);
    };
    // An error ends the section: report it, then pass over the rest of it.
    auto fail = [&](const char* message) {
        // Reported before skipping, while lineNumber still belongs to the error. If the token is
        // already a header it must stay, because the caller goes on from it; points read before
        // the error remain in the list.
        showParserError(message, fileName, scriptReader().lineNumber);
        if (r != 0 && !isHeader(token))
            while (next()) {}
        return r;
    };

    for (;;) {
        if (!next())
            return r;
        if (!isKeyword(token, "at"))
            continue;
        if (!next())
            return fail("scan_vollist: vol expected!");
        lowerToken(token);
        const bool atEnd = std::strcmp(token, "end") == 0;
        const std::int32_t time = atEnd ? volumeEndTime : tokenNumber(token);
        if (!next() || !isKeyword(token, "vol"))
            return fail("scan_vollist: vol expected!");
        if (!next())
            return fail("scan_vollist: type expected!");
        const std::int32_t vol = tokenNumber(token);
        if (!next() || !isKeyword(token, "type"))
            return fail("scan_vollist: type expected!");
        if (!next())
            return fail("scan_vollist: type expected!");
        const auto type = static_cast<std::int16_t>(tokenNumber(token));

        // Points before the start or at or beyond the played length have no
        // place in the list and are dropped; the one at 0 is the first point,
        // which even a sample that plays nothing has.
        if (!atEnd && (time < 0 || (time > 0 && time >= playedLength)))
            continue;
        // A second entry for the same time gets the existing point and overwrites its values.
        VolumePoint* p = atEnd ? end_ : insertPoint(time);
        p->vol = vol;
        // The gain equals vol until applyVolScale is called.
        p->gain = vol;
        p->type = type;
        p->level = levelNotComputed;
    }
}

} // namespace kelvane
