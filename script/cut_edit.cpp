#include "script/cut_edit.h"

#include "script/message_boxes.h"

#include <algorithm>
#include <climits>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kelvane {
namespace {

void shiftTimesAfter(CutNode* node, CutNode* tail, std::int64_t d)
{
    if (d == 0)
        return;
    for (CutNode* n = node->next; n; n = n->next) {
        n->time = saturateTime(n->time + d);
        if (n == tail)
            break;
    }
}

void shiftEnvelope(CutterFile& cutter, std::int32_t t, std::int32_t d)
{
    cutter.volumes.shiftVolumes(t, d, cutter.sampleInfo.quantloc, cutter.playedLength());
}

// Removes every node of type doomed in one pass, with the same effect on the
// times as removing them one by one, and drops links that pointed at them.
void removeDoomedNodes(CutterFile& cutter)
{
    std::unordered_set<const CutNode*> removed;
    std::int64_t shift = 0;
    CutNode* n = cutter.head()->next;
    while (n) {
        CutNode* next = n->next;
        if (n->nodeType == nodeDoomed && n != cutter.tail()) {
            shift += static_cast<std::int64_t>(n->setloc) - n->ifloc;
            cutter.unlink(n);
            removed.insert(n);
        } else {
            n->time = saturateTime(n->time + shift);
        }
        n = next;
    }
    if (removed.empty())
        return;
    for (CutNode* m = cutter.head(); m; m = m->next) {
        if (m->partner && removed.count(m->partner))
            m->partner = nullptr;
        if (m->groupLink && removed.count(m->groupLink))
            m->groupLink = nullptr;
    }
    for (const CutNode* r : removed)
        delete r;
}

// The last node whose time is below t (the head when none): a node linked
// after it stands before every other node at time t.
CutNode* lastNodeBefore(const CutterFile& cutter, std::int32_t t)
{
    CutNode* n = cutter.tail()->prev;
    while (n != cutter.head() && n->time >= t)
        n = n->prev;
    return n;
}

struct CopyNodes {
    CutNode* open = nullptr;
    CutNode* close = nullptr;
};

CopyNodes copyRegionNodes(CutterFile& cutter, std::int32_t a, std::int32_t b, std::int32_t c, bool loop);

} // namespace

CutNode* insertJump(CutterFile& cutter, std::int32_t t, std::int32_t s)
{
    if (t < 0)
        t = 0;
    if (s < 0)
        s = 0;
    CutNode* p = cutter.nodeAt(t);
    CutNode* node;
    try {
        node = new CutNode;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    node->time = t;
    node->ifloc = saturateTime(static_cast<std::int64_t>(t) - p->time + p->setloc);
    node->setloc = s;
    node->nodeType = nodeJump;
    cutter.linkAfter(p, node);
    shiftTimesAfter(node, cutter.tail(), static_cast<std::int64_t>(node->ifloc) - node->setloc);
    return node;
}

void removeNode(CutterFile& cutter, CutNode* node)
{
    if (!node || node->nodeType == nodeHead || node->nodeType == nodeTail || node == cutter.head() ||
        node == cutter.tail())
        return;
    node->nodeType = nodeDoomed;
    removeDoomedNodes(cutter);
}

void recomputeTimesFrom(CutterFile& cutter, CutNode* from)
{
    if (!from)
        from = cutter.head();
    std::int64_t t = from->time;
    for (CutNode* n = from;; n = n->next) {
        n->time = saturateTime(t);
        if (n == cutter.tail() || !n->next)
            break;
        CutNode* next = n->next;
        if (next->ifloc < n->setloc)
            n->setloc = next->ifloc;
        t = saturateTime(t + static_cast<std::int64_t>(next->ifloc) - n->setloc);
    }
}

void recomputeTimes(CutterFile& cutter) { recomputeTimesFrom(cutter, cutter.head()); }

void matchBrackets(CutterFile& cutter)
{
    for (CutNode* n = cutter.head(); n; n = n->next)
        n->partner = nullptr;

    // Each closing bracket pairs with the last unpaired opening bracket before it.
    std::vector<CutNode*> open;
    for (CutNode* n = cutter.head(); n; n = n->next) {
        if (n->close) {
            if (open.empty()) {
                showWarning("To few open brackets !");
                return;
            }
            CutNode* o = open.back();
            open.pop_back();
            o->partner = n;
            n->partner = o;
            if (o->labelKind == labelLoop) {
                n->labelKind = labelLoop;
                n->count = o->count;
            }
        } else if (n->open) {
            open.push_back(n);
        }
    }
    if (!open.empty()) {
        showWarning("To few closing brackets !");
        return;
    }

    // Two blocks over the same times are one.
    bool doomed = false;
    for (CutNode* n = cutter.head(); n; n = n->next) {
        if (!n->open || !n->partner || n->nodeType == nodeDoomed)
            continue;
        CutNode* m = n->next;
        if (m && m->open && m->partner && m->nodeType != nodeDoomed && m->time == n->time &&
            m->partner->time == n->partner->time) {
            m->nodeType = nodeDoomed;
            m->partner->nodeType = nodeDoomed;
            n->setloc = m->setloc;
            // What the inner block's close skipped stays skipped: the node
            // after it (the outer close, or a node between the two) starts
            // where that close jumped from.
            if (CutNode* after = m->partner->next)
                after->ifloc = m->partner->ifloc;
            doomed = true;
        }
    }
    if (doomed)
        removeDoomedNodes(cutter);
    recomputeTimes(cutter);
}

void removeMarkers(CutterFile& cutter)
{
    bool any = false;
    for (CutNode* n = cutter.head(); n; n = n->next) {
        if (n->nodeType == nodeMarker) {
            n->nodeType = nodeDoomed;
            any = true;
        }
    }
    if (any)
        removeDoomedNodes(cutter);
}

void refreshMarkers(CutterFile& cutter)
{
    removeMarkers(cutter);
    CutNode* tail = cutter.tail();
    std::int32_t frames = cutter.frames();
    if (tail->setloc > frames)
        tail->setloc = frames;

    // Every segment gets one marker for each named position it plays, in the
    // order of their times (equal positions in list order). The segments are
    // those of the list as it stands; the tail's successor is never followed.
    const auto& positions = cutter.positions.list();
    std::vector<std::size_t> order(positions.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return positions[x].position < positions[y].position; });
    std::vector<CutNode*> segments;
    for (CutNode* n = cutter.head(); n && n != tail; n = n->next)
        segments.push_back(n);

    for (CutNode* n : segments) {
        CutNode* next = n->next;
        while (next && next->nodeType == nodeMarker)
            next = next->next;
        if (!next)
            break;
        auto first = std::upper_bound(order.begin(), order.end(), n->setloc,
                                      [&](std::int32_t value, std::size_t i) { return value < positions[i].position; });
        CutNode* place = n;
        for (auto it = first; it != order.end() && positions[*it].position <= next->ifloc; ++it) {
            const NamedPosition& v = positions[*it];
            std::int32_t t = saturateTime(static_cast<std::int64_t>(n->time) + v.position - n->setloc);
            // After the last node whose time is at most t, as a jump inserted at t would stand.
            while (place->next && place->next != tail && place->next->time <= t)
                place = place->next;
            CutNode* marker;
            try {
                marker = new CutNode;
            } catch (const std::bad_alloc&) {
                break;
            }
            marker->time = t;
            marker->ifloc = marker->setloc = saturateTime(static_cast<std::int64_t>(t) - place->time + place->setloc);
            marker->nodeType = nodeMarker;
            marker->labelKind = labelMarker;
            marker->name = v.name;
            cutter.linkAfter(place, marker);
            place = marker;
        }
    }
    for (CutNode* n = cutter.head(); n; n = n->next) {
        if (n->ifloc > tail->setloc)
            n->ifloc = tail->setloc;
        if (n->setloc > tail->setloc)
            n->setloc = tail->setloc;
    }
    recomputeTimes(cutter);
}

CutNode* deleteRegion(CutterFile& cutter, std::int32_t a, std::int32_t b)
{
    const std::int32_t l0 = cutter.playedLength();
    if (b >= l0)
        b = l0 - 1;
    if (a <= 0)
        a = 1;
    if (a > b)
        return nullptr;

    CutNode* p = cutter.nodeAt(a);
    while (p != cutter.head() && p->time == a)
        p = p->prev;
    CutNode* q = cutter.nodeAt(b);
    const std::int32_t e = saturateTime(static_cast<std::int64_t>(b) - q->time + q->setloc);

    std::vector<CutNode*> kept;
    for (CutNode* n = p->next; n != cutter.tail() && n->time <= b; n = n->next) {
        if (n->nodeType == nodeDoomed)
            continue;
        if (!n->partner) {
            n->nodeType = nodeDoomed;
        } else if ((n->open && n->partner->time > b) || (n->close && n->partner->time < a)) {
            kept.push_back(n);
        } else {
            n->nodeType = nodeDoomed;
            n->partner->nodeType = nodeDoomed;
        }
        if (n->next->time > b)
            n->setloc = e;
    }
    // Brackets whose partner lies outside keep the pairs valid: they chain
    // from the source at a through one another to the source at b.
    if (!kept.empty()) {
        std::int32_t carry = saturateTime(static_cast<std::int64_t>(a) - p->time + p->setloc);
        for (CutNode* k : kept) {
            k->ifloc = carry;
            carry = k->setloc;
        }
        kept.back()->setloc = e;
    }
    removeDoomedNodes(cutter);
    recomputeTimes(cutter);

    CutNode* result = nullptr;
    if (kept.empty()) {
        result = insertJump(cutter, a, e);
        if (result) {
            result->nodeType = nodeJump;
            result->labelKind = labelDeletion;
            if (result->ifloc == result->setloc) {
                removeNode(cutter, result);
                result = nullptr;
            }
        }
    }
    shiftEnvelope(cutter, a, cutter.playedLength() - l0);
    matchBrackets(cutter);
    return result;
}

namespace {

// What a copy of the times a to b is made from: the nodes after p up to q
// and the source frame at a.
struct CopySource {
    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int64_t len = 0;
    CutNode* p = nullptr;
    CutNode* q = nullptr;
    std::int32_t srcA = 0;
};

CopySource copySource(const CutterFile& cutter, std::int32_t a, std::int32_t b)
{
    CopySource source;
    source.a = a < 0 ? 0 : a;
    source.b = b;
    source.len = static_cast<std::int64_t>(b) - source.a;
    CutNode* p = cutter.nodeAt(source.a);
    while (p != cutter.head() && p->time == source.a)
        p = p->prev;
    source.p = p;
    source.q = cutter.nodeAt(b);
    source.srcA = saturateTime(static_cast<std::int64_t>(p->setloc) + source.a - p->time);
    return source;
}

// Builds the copy apart and links it in after the node at c, where it is
// entered from the source frame played at c; times are recomputed from
// there on (the nodes before it are left consistent). Brackets, groups,
// markers and the envelope are the caller's.
CopyNodes insertCopy(CutterFile& cutter, const CopySource& source, std::int32_t c)
{
    // Over a source long enough that nothing is clamped.
    CutterFile scratch(715827882);
    scratch.sampleInfo.length = 715827882 * 2;
    scratch.sampleInfo.stereo = 0;

    CutNode* const p = source.p;
    CutNode* const q = source.q;
    CutNode* r = cutter.nodeAt(c);
    const std::int32_t srcC = saturateTime(static_cast<std::int64_t>(r->setloc) + c - r->time);

    CopyNodes made;
    made.open = insertJump(scratch, c, source.srcA);
    if (!made.open)
        return {};
    made.open->labelKind = labelCopy;
    made.open->open = 1;

    std::int64_t cc = c;
    if (p == q) {
        cc += source.len;
    } else {
        std::int64_t at = source.a;
        for (CutNode* n = p->next;; n = n->next) {
            cc += n->time - at;
            at = n->time;
            CutNode* x = insertJump(scratch, saturateTime(cc), n->setloc);
            if (!x)
                break;
            x->nodeType = n->nodeType;
            x->name = n->name;
            x->labelKind = labelPlain;
            x->count = 0;
            if (n->partner && n->partner->time >= source.a && n->partner->time <= source.b) {
                x->open = n->open;
                x->close = n->close;
            }
            if (n == q || n->next == cutter.tail())
                break;
        }
        cc += static_cast<std::int64_t>(source.b) - q->time;
    }
    made.close = insertJump(scratch, saturateTime(cc), srcC);
    if (!made.close)
        return {};
    made.close->labelKind = labelCopy;
    made.close->close = 1;

    // nodeAt never gives the tail: the copy goes before it.
    CutNode* after = r;
    for (CutNode* n = scratch.head()->next; n != scratch.tail();) {
        CutNode* next = n->next;
        scratch.unlink(n);
        cutter.linkAfter(after, n);
        after = n;
        n = next;
    }
    made.open->ifloc = srcC;
    recomputeTimesFrom(cutter, r);
    return made;
}

CopyNodes copyRegionNodes(CutterFile& cutter, std::int32_t a, std::int32_t b, std::int32_t c, bool loop)
{
    const std::int32_t l0 = cutter.playedLength();
    const CopySource source = copySource(cutter, a, b);
    // The copy must leave a played length that times can hold.
    if (source.len < 0 || l0 + source.len > INT32_MAX)
        return {};
    CopyNodes made = insertCopy(cutter, source, c);
    if (!made.open || !made.close)
        return {};

    if (!loop)
        linkGroups(cutter);
    shiftEnvelope(cutter, c, cutter.playedLength() - l0);
    recomputeTimes(cutter);
    matchBrackets(cutter);
    refreshMarkers(cutter);
    // Merging doubled brackets may have removed one of the copy's own.
    bool openKept = false, closeKept = false;
    for (CutNode* n = cutter.head(); n; n = n->next) {
        openKept = openKept || n == made.open;
        closeKept = closeKept || n == made.close;
    }
    if (!openKept)
        made.open = nullptr;
    if (!closeKept)
        made.close = nullptr;
    return made;
}

} // namespace

CutNode* copyRegion(CutterFile& cutter, std::int32_t a, std::int32_t b, std::int32_t c, bool loop)
{
    // The range and the place lie within the played sample.
    const std::int32_t l0 = cutter.playedLength();
    return copyRegionNodes(cutter, a, std::min(b, l0), std::clamp(c, 0, l0), loop).close;
}

void removeBlock(CutterFile& cutter, CutNode* bracket)
{
    if (!bracket || !bracket->partner)
        return;
    CutNode* open = bracket->close ? bracket->partner : bracket;
    CutNode* close = open->partner;
    const std::int32_t l0 = cutter.playedLength();
    const std::int32_t start = open->time;
    for (CutNode* n = open;; n = n->next) {
        n->nodeType = nodeDoomed;
        if (n == close || n->next == cutter.tail())
            break;
    }
    removeDoomedNodes(cutter);
    recomputeTimes(cutter);
    shiftEnvelope(cutter, start, cutter.playedLength() - l0);
}

CutNode* makeLoop(CutterFile& cutter, std::int32_t a, std::int32_t b, int n)
{
    if (n < 2 || n > maximumLoopPlays || a < 0 || b <= a || b > cutter.playedLength())
        return nullptr;
    const std::int64_t span = static_cast<std::int64_t>(b) - a + 1;
    const std::int64_t newLength = cutter.playedLength() + static_cast<std::int64_t>(n - 1) * (b - a);
    const std::int64_t closeAt = b + static_cast<std::int64_t>(n - 1) * span + 2;
    if (newLength > INT32_MAX || closeAt > INT32_MAX)
        return nullptr;

    removeMarkers(cutter);
    const std::string text = std::to_string(a);
    // The n - 1 copies, each made as copyRegion makes one, in work that grows
    // with the copies rather than with their square: every copy lies after
    // b, so the copied nodes, their partners and the list before each copy
    // stay as they are, and the brackets are matched once at the end (each
    // copy is balanced, so it changes no other pairing).
    const CopySource source = copySource(cutter, a, b);
    for (int i = 0; i <= n - 2; ++i) {
        const std::int32_t l0 = cutter.playedLength();
        const std::int32_t c = saturateTime(b + static_cast<std::int64_t>(i) * span + 1);
        CopyNodes copy = insertCopy(cutter, source, c);
        if (!copy.open)
            return nullptr;
        shiftEnvelope(cutter, c, cutter.playedLength() - l0);
        copy.open->labelText = text;
        copy.open->labelKind = labelLoopCopy;
        copy.open->count = 0;
        copy.open->groupLink = nullptr;
    }
    matchBrackets(cutter);
    linkGroups(cutter);

    // The opening bracket: a zero-length jump at a, before every other node at a.
    CutNode* p = a <= 0 ? cutter.head() : lastNodeBefore(cutter, a);
    CutNode* opening = new CutNode;
    opening->time = a;
    opening->ifloc = opening->setloc = saturateTime(static_cast<std::int64_t>(p->setloc) + a - p->time);
    opening->nodeType = nodeJump;
    opening->labelKind = labelLoop;
    opening->open = 1;
    opening->count = static_cast<std::int16_t>(n);
    cutter.linkAfter(p, opening);
    recomputeTimes(cutter);

    const std::int32_t e = saturateTime(closeAt);
    CutNode* closing = insertJump(cutter, e, cutter.sourceAt(e));
    if (closing) {
        closing->nodeType = nodeJump;
        closing->labelKind = labelLoop;
        closing->close = 1;
        closing->count = opening->count;
    }
    matchBrackets(cutter);
    recomputeTimes(cutter);
    refreshMarkers(cutter);
    return opening;
}

void removeLoop(CutterFile& cutter, CutNode* bracket)
{
    removeMarkers(cutter);
    if (!bracket || bracket->labelKind != labelLoop || !bracket->partner) {
        refreshMarkers(cutter);
        return;
    }
    CutNode* open = bracket->open ? bracket : bracket->partner;
    CutNode* close = open->partner;
    const int copies = open->count - 1;
    const std::int32_t openedAt = open->time;
    removeNode(cutter, open);
    // The copies are the [L] blocks before the closing bracket, the last one
    // just before it. Nodes of the sample between them (a jump the copies
    // grew past) stay, and only a block that lies wholly before the bracket
    // is taken: removing any other would take the bracket with it. They are
    // removed as removeBlock removes a block, last first, with the walks over
    // the whole list (dropping links to the removed nodes) done once at the
    // end, so the work grows with the copies rather than with their square.
    std::unordered_set<const CutNode*> removed;
    std::vector<CutNode*> released;
    CutNode* last = close->prev;
    for (int i = 0; i < copies && last && last != cutter.head() && last->time >= openedAt;) {
        if (!last->close || !last->partner || removed.count(last->partner) || last->partner->time > last->time ||
            last->partner->labelKind != labelLoopCopy) {
            last = last->prev;
            continue;
        }
        ++i;
        const std::int32_t l0 = cutter.playedLength();
        CutNode* first = last->partner;
        const std::int32_t start = first->time;
        CutNode* before = first->prev;
        for (CutNode* n = first;;) {
            CutNode* next = n->next;
            cutter.unlink(n);
            removed.insert(n);
            released.push_back(n);
            if (n == last || next == cutter.tail())
                break;
            n = next;
        }
        recomputeTimesFrom(cutter, before);
        shiftEnvelope(cutter, start, cutter.playedLength() - l0);
        last = before;
    }
    if (!removed.empty()) {
        for (CutNode* m = cutter.head(); m; m = m->next) {
            if (m->partner && removed.count(m->partner))
                m->partner = nullptr;
            if (m->groupLink && removed.count(m->groupLink))
                m->groupLink = nullptr;
        }
        for (CutNode* r : released)
            delete r;
    }
    const std::int32_t l0 = cutter.playedLength();
    const std::int32_t at = close->time;
    removeNode(cutter, close);
    shiftEnvelope(cutter, at, cutter.playedLength() - l0);
    recomputeTimes(cutter);
    refreshMarkers(cutter);
}

CutNode* loopAt(const CutterFile& cutter, std::int32_t t)
{
    for (CutNode* n = cutter.head(); n; n = n->next)
        if (n->labelKind == labelLoop && n->open && n->time <= t && n->partner && n->partner->time >= t)
            return n;
    return nullptr;
}

void linkGroups(CutterFile& cutter)
{
    // Walking back from the end: a loop copy without a link becomes the current
    // group end; a labelled node not yet numbered counts the earlier nodes with
    // its label, links the unlinked loop copies among them to the current group
    // end, and links itself to the earliest of them (itself when alone). A
    // node is swept into a group once: later sweeps of its label change
    // nothing, so each label's earlier nodes are swept by its last node only.
    std::vector<CutNode*> labelled;
    for (CutNode* n = cutter.head()->next; n && n != cutter.tail(); n = n->next)
        if (n->labelText)
            labelled.push_back(n);
    std::unordered_map<std::string, std::vector<std::size_t>> byText;
    std::vector<std::size_t> ordinal(labelled.size());
    for (std::size_t i = 0; i < labelled.size(); ++i) {
        auto& group = byText[*labelled[i]->labelText];
        ordinal[i] = group.size();
        group.push_back(i);
    }
    std::unordered_map<std::string, std::size_t> swept; // how many earlier nodes of a label were swept
    CutNode* groupEnd = nullptr;
    for (std::size_t i = labelled.size(); i-- > 0;) {
        CutNode* n = labelled[i];
        if (!n->groupLink && n->labelKind == labelLoopCopy)
            groupEnd = n;
        if (n->count > 0)
            continue;
        const auto& group = byText[*n->labelText];
        std::size_t earlier = ordinal[i];
        std::size_t& done = swept[*n->labelText];
        for (std::size_t k = done; k < earlier; ++k) {
            CutNode* m = labelled[group[k]];
            if (!m->groupLink && m->labelKind == labelLoopCopy)
                m->groupLink = groupEnd;
        }
        if (earlier > done)
            done = earlier;
        n->count = static_cast<std::int16_t>(earlier + 1 > 32767 ? 32767 : earlier + 1);
        if (!n->groupLink)
            n->groupLink = earlier > 0 ? labelled[group[0]] : n;
    }
}

CutNode* makeBlock(CutterFile& cutter, std::int32_t a, std::int32_t b, const std::string& name)
{
    if (a < 0 || b < a || b > cutter.playedLength() || !isValidBlockName(name))
        return nullptr;
    CutNode* first = insertJump(cutter, a, cutter.sourceAt(a));
    if (!first)
        return nullptr;
    first->open = 1;
    first->name = name;
    CutNode* second = insertJump(cutter, b, cutter.sourceAt(b));
    if (!second) {
        removeNode(cutter, first);
        return nullptr;
    }
    second->close = 1;
    second->name = name;
    matchBrackets(cutter);
    return first;
}

int exportRegion(const CutterFile& cutter, std::int32_t a, std::int32_t b, const std::string& basePath,
                 const std::string& name)
{
    const std::string path = basePath + ".cut";
    std::unique_ptr<CutterFile> copy = cloneCutterFile(cutter, path);
    copy->sampleInfo.name = name;
    // Gains are derived at the sample's placement volume, unity when it has none.
    const std::int32_t scale = cutter.sampleInfo.volScale > 10 ? cutter.sampleInfo.volScale : unityGain;
    copy->sampleInfo.volScale = scale;
    copy->volumes.applyVolScale(scale);
    const std::int32_t atA = copy->volumes.volumeAt(a, copy->playedLength());
    const std::int32_t atB = copy->volumes.volumeAt(b, copy->playedLength());

    std::int32_t l = copy->playedLength();
    if (static_cast<std::int64_t>(b) + 1 < static_cast<std::int64_t>(l) - 2)
        deleteRegion(*copy, b + 1, l - 2);
    copy->volumes.first()->gain = atA;
    copy->volumes.setPointGain(copy->volumes.first(), scale);
    copy->volumes.endPoint()->gain = atB;
    copy->volumes.setPointGain(copy->volumes.endPoint(), scale);
    if (a > 1)
        deleteRegion(*copy, 0, a - 1);
    copy->sampleInfo.isregion = 1;
    return writeCutterFile(*copy, path) == 0 ? 1 : 0;
}

} // namespace kelvane
