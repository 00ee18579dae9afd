/*
 * Checks a volume envelope: points in order of time between a fixed first point and an end point,
 * and the gain and step read off the ramps between them. Most tests fill a list with build, which
 * also derives the gains, then compare its points or ask volumeAt. Besides the gain, volumeAt can
 * hand back a step, the number of frames to go on before asking again, and one test walks a whole
 * envelope that way. The section tests send the list through its text form, reading from a file
 * and looking at the message boxes for errors.
 */
#include "script/volume_list.h"

#include "tests/test_support.h"

#include <climits>
#include <cstring>
#include <vector>

namespace kelvane {
namespace {

// The stored part of a point, used both to set lists up and to compare them. Gain and level are
// left out because they are derived, so tests that care about them look at the list's own points.
struct Point {
    std::int32_t time;
    std::int32_t vol;
    std::int16_t type;
    bool operator==(const Point&) const = default;
};

// GoogleTest prints points with this when a comparison fails. It must be in the namespace of Point
// to be found.
std::ostream& operator<<(std::ostream& os, const Point& p)
{
    return os << "{" << p.time << ", " << p.vol << ", " << p.type << "}";
}

// Follows the links from the first point and includes the end point, so even a new list gives two
// entries.
std::vector<Point> pointsOf(const VolumeList& list)
{
    std::vector<Point> out;
    for (const VolumePoint* p = list.first(); p; p = p->next)
        out.push_back({p->time, p->vol, p->type});
    return out;
}

std::vector<std::int32_t> timesOf(const VolumeList& list)
{
    std::vector<std::int32_t> out;
    for (const VolumePoint* p = list.first(); p; p = p->next)
        out.push_back(p->time);
    return out;
}

// Sets up points (time, vol, type); time 0 is the first point, volumeEndTime
// the end point. Gains are derived at unity placement volume.
void build(VolumeList& list, std::initializer_list<Point> points)
{
    for (const Point& p : points) {
        // insertPoint returns the point already at a time, so an entry for time 0 changes the
        // first point and adds none. The end point is there from the start and is fetched, not
        // inserted.
        VolumePoint* v = p.time == volumeEndTime ? list.endPoint() : list.insertPoint(p.time);
        v->vol = p.vol;
        v->type = p.type;
    }
    // The fields were written directly, which leaves the gains behind. Without this call volumeAt
    // would work from old gains.
    list.applyVolScale(unityGain);
}

TEST(VolumeList, NewListIsUnityEverywhere)
{
    VolumeList list;
    EXPECT_EQ(pointsOf(list), (std::vector<Point>{{0, 8192, 0}, {volumeEndTime, 8192, 0}}));
    // Levels are not worked out until a scale is applied, which is why the lookups come after
    // applyVolScale.
    EXPECT_EQ(list.first()->level, levelNotComputed);
    EXPECT_EQ(list.endPoint()->level, levelNotComputed);
    list.applyVolScale(unityGain);
    for (std::int32_t t : {0, 1, 47999, 28799999}) {
        std::int32_t step = 0;
        EXPECT_EQ(list.volumeAt(t, 28800000, &step), 8192);
        // The step of a flat stretch is 16384 even one frame before the played length, so a caller
        // must itself stop at the end of the sample.
        EXPECT_EQ(step, 16384);
        EXPECT_EQ(list.volumeAt(t, 28800000), 8192);
    }
}

TEST(VolumeList, PointsStayOrderedOnePerTime)
{
    VolumeList list;
    VolumePoint* p100 = list.insertPoint(100);
    list.insertPoint(50);
    list.insertPoint(200);
    // A second insert at a taken time gives back the same point, and a time before 0 gives the
    // first one. Neither adds a point, as the list of times below shows.
    EXPECT_EQ(list.insertPoint(100), p100);
    EXPECT_EQ(list.insertPoint(0), list.first());
    EXPECT_EQ(list.insertPoint(-10), list.first()) << "nothing stands before the first point";
    EXPECT_EQ(timesOf(list), (std::vector<std::int32_t>{0, 50, 100, 200, volumeEndTime}));
    EXPECT_EQ(p100->level, levelNotComputed);

    EXPECT_EQ(list.pointAt(-5), list.first());
    // pointAt gives the last point at or before the time: 150 lies between 100 and 200 and finds
    // 100. A time before 0 finds the first point.
    EXPECT_EQ(list.pointAt(150), p100);
    EXPECT_EQ(list.pointAt(100), p100);
    EXPECT_EQ(list.pointAt(volumeEndTime), list.endPoint());

    // The two ends cannot be removed, so a list keeps at least two points. p100 must not be used
    // once its removal has succeeded.
    EXPECT_FALSE(list.removePoint(list.first()));
    EXPECT_FALSE(list.removePoint(list.endPoint()));
    EXPECT_TRUE(list.removePoint(p100));
    EXPECT_EQ(timesOf(list), (std::vector<std::int32_t>{0, 50, 200, volumeEndTime}));
    EXPECT_EQ(list.pointCount(), 4);
}

TEST(VolumeList, GainAlongRamps)
{
    struct Case {
        const char* what;
        std::initializer_list<Point> points;
        std::int32_t playedLength;
        std::int32_t t;
        std::int16_t gain;
    };
    // The type of the point a ramp starts from decides its shape: 0 is linear, 1 is in decibels.
    // Halfway from 8192 to 4096 in decibels is the root of their product, 5792.6, cut to 5792.
    // From silence the result is what a start of 1 would give, the root of 8192, or 90. A played
    // length of 0 leaves no ramp, and the starting gain of 3000 is returned.
    const Case cases[] = {
        {"linear, halfway", {{0, 0, 0}, {1000, 8192, 0}}, 2000, 500, 4096},
        {"linear, a quarter", {{0, 0, 0}, {1000, 8192, 0}}, 2000, 250, 2048},
        {"at a point", {{0, 0, 0}, {1000, 8192, 0}}, 2000, 1000, 8192},
        {"towards the end point ends at the played length", {{0, 8192, 0}, {volumeEndTime, 0, 0}}, 1000, 500, 4096},
        {"decibel ramp halfway is the geometric mean", {{0, 8192, 1}, {1000, 4096, 0}}, 2000, 500, 5792},
        {"decibel ramp from silence", {{0, 0, 1}, {1000, 8192, 0}}, 2000, 500, 90},
        {"beyond the played length the last value holds", {{0, 8192, 0}, {volumeEndTime, 0, 0}}, 1000, 5000, 0},
        {"no length to ramp over: the point's gain", {{0, 3000, 0}, {volumeEndTime, 0, 0}}, 0, 0, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VolumeList list;
        build(list, c.points);
        // Asked without a step and then with one, as both ways of calling must agree on the gain.
        EXPECT_EQ(list.volumeAt(c.t, c.playedLength), c.gain);
        std::int32_t step = 0;
        EXPECT_EQ(list.volumeAt(c.t, c.playedLength, &step), c.gain);
    }
}

TEST(VolumeList, StepFollowsTheSlope)
{
    struct Case {
        const char* what;
        std::initializer_list<Point> points;
        std::int32_t playedLength;
        std::int32_t t;
        std::int32_t step;
    };
    // The ramp figures fit span x 1024 / change of gain, about the distance over which the gain
    // moves by 1024: 100000 x 1024 / 8192 = 12500. At frame 10000 the gain is 819, so it is halved
    // to 6250; at 1000 the gain is 81 and it is halved twice, to 3125. The steep ramp gives 125,
    // raised to 400, but at 800 only 200 frames are left before the next point. The long ramp
    // gives 262143 x 1024 / 32000 = 8388.
    const Case cases[] = {
        {"flat", {{0, 8192, 0}, {100000, 8192, 0}}, 200000, 0, 16384},
        {"flat, but the next point is close", {{0, 8192, 0}, {1000, 8192, 0}}, 2000, 900, 100},
        {"gentle ramp", {{0, 0, 0}, {100000, 8192, 0}}, 200000, 50000, 12500},
        {"gain below 2048 halves it", {{0, 0, 0}, {100000, 8192, 0}}, 200000, 10000, 6250},
        {"gain below 512 halves it again", {{0, 0, 0}, {100000, 8192, 0}}, 200000, 1000, 3125},
        {"decibel ramp halves it", {{0, 8192, 1}, {100000, 0, 0}}, 200000, 0, 6250},
        {"steep ramp: at least 400", {{0, 0, 0}, {1000, 8192, 0}}, 2000, 300, 400},
        {"steep ramp near its end: never past the next point", {{0, 0, 0}, {1000, 8192, 0}}, 2000, 800, 200},
        {"long ramp: the span counts up to 262143 frames", {{0, 32000, 0}, {1000000, 0, 0}}, 2000000, 500000, 8388},
        {"the last ramp ends at the played length", {{0, 0, 0}, {volumeEndTime, 8192, 0}}, 100000, 50000, 12500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VolumeList list;
        build(list, c.points);
        // No valid step is negative, so a call that left the step alone would show up.
        std::int32_t step = -1;
        list.volumeAt(c.t, c.playedLength, &step);
        EXPECT_EQ(step, c.step);
    }
}

// Walking with the returned step, as a player does: the cached lookup gives
// the same gains as a fresh search, and no step runs past a point.
TEST(VolumeList, WalkingWithTheCacheMatchesFreshLookups)
{
    VolumeList list;
    // Mixes both ramp types with stretches of very different length, among them one of a single
    // frame from 3000 to 3001, where a step too long would jump over a point.
    build(list,
          {{0, 0, 0},
           {3000, 8192, 1},
           {3001, 2000, 0},
           {20000, 300, 1},
           {90000, 16000, 0},
           {91000, 8192, 0},
           {volumeEndTime, 0, 0}});
    const std::int32_t length = 200000;
    int steps = 0;
    for (std::int32_t t = 0; t < length;) {
        std::int32_t step = 0;
        const std::int16_t gain = list.volumeAt(t, length, &step);
        ASSERT_EQ(gain, list.volumeAt(t, length)) << "t " << t;
        // A step of 0 would keep the loop at the same frame for ever.
        ASSERT_GT(step, 0);
        const VolumePoint* next = list.pointAt(t)->next;
        // The end point is left out because its time is volumeEndTime, not a frame of the sample;
        // the last ramp ends at the played length.
        if (next != list.endPoint()) {
            ASSERT_LE(t + step, next->time) << "t " << t;
        }
        t += step;
        ++steps;
    }
    EXPECT_GT(steps, 12);

    // Going back in time and removing the cached point are both safe.
    std::int32_t step = 0;
    EXPECT_EQ(list.volumeAt(90500, length, &step), list.volumeAt(90500, length));
    // The lookup before left the cache at the point at 90000, far beyond 10, so the search has to
    // start again from an earlier point.
    EXPECT_EQ(list.volumeAt(10, length, &step), list.volumeAt(10, length));
    list.volumeAt(95000, length, &step);
    // The point found for 95000 is the one at 91000, which the lookup just above used. After its
    // removal the ramp runs from 90000 to the end, and the cache must not lead back to the removed
    // point.
    ASSERT_TRUE(list.removePoint(list.pointAt(95000)));
    EXPECT_EQ(list.volumeAt(95000, length, &step), list.volumeAt(95000, length));
}

TEST(VolumeList, VolumeScaleIsLimitedByTheLoudestPoint)
{
    VolumeList list;
    // The limit is 32667 x 8192 / the loudest volume, cut to a whole number. With all points at
    // 8192 it is 32667; a point at 16384 brings it down to 16333.
    EXPECT_EQ(list.scaleLimit(), 32667);
    // A scale over the limit is reduced, not refused, and the one really applied is returned.
    EXPECT_EQ(list.applyVolScale(40000), 32667);
    EXPECT_EQ(list.first()->gain, 32667);
    EXPECT_EQ(list.first()->level, toLevel(32667));
    list.applyVolScale(32667);
    EXPECT_EQ(list.endPoint()->gain, 32667);

    build(list, {{500, 16384, 0}});
    EXPECT_EQ(list.scaleLimit(), 16333);
    list.applyVolScale(4096);
    // A gain is the volume x scale / 8192: 16384 at a scale of 4096 gives 8192, level 0. The first
    // point gets 4096, half of unity, and levels are in thousandths of a decibel: -6020.
    EXPECT_EQ(list.pointAt(500)->gain, 8192);
    EXPECT_EQ(list.pointAt(500)->level, 0);
    EXPECT_EQ(list.first()->gain, 4096);
    EXPECT_EQ(list.first()->level, -6020);

    VolumeList silent;
    build(silent, {{0, 0, 0}, {volumeEndTime, 0, 0}});
    // With silence throughout, the loudest volume counts as 1, which avoids a division by 0: 32667
    // x 8192 = 267608064.
    EXPECT_EQ(silent.scaleLimit(), 267608064);
}

TEST(VolumeList, SettingAPointsGainDerivesItsVolume)
{
    VolumeList list;
    VolumePoint* p = list.insertPoint(100);
    p->gain = 4096;
    // The gain is set on the point first; the call divides the placement volume out of it and
    // returns the gain's level. 4096 x 8192 / 8192 keeps 4096, and with a placement of 16384 the
    // volume is 2048.
    EXPECT_EQ(list.setPointGain(p, 8192), -6020);
    EXPECT_EQ(p->vol, 4096);
    p->gain = 4096;
    list.setPointGain(p, 16384);
    EXPECT_EQ(p->vol, 2048);
    p->gain = 4096;
    // So small a placement volume cannot be divided out sensibly: the gain becomes 0 and the
    // volume stays. The level returned is that of a gain of 1, 20 x log10(1 / 8192) = -78.267 dB.
    EXPECT_EQ(list.setPointGain(p, 10), -78267);
    EXPECT_EQ(p->gain, 0);
    EXPECT_EQ(p->vol, 2048) << "a placement volume of 10 or less keeps the stored volume";
}

TEST(VolumeList, ShiftAfterEdits)
{
    struct Case {
        const char* what;
        std::int32_t t, d, quantloc, playedLength;
        std::vector<std::int32_t> times;
        std::int32_t quantlocAfter;
    };
    // Points at 500, 1200, 2500 and 3500 before each edit.
    const Case cases[] = {
        {"a deletion removes the point pushed past its predecessor",
         1000,
         -999,
         3000,
         3001,
         {0, 500, 1501, 2501, volumeEndTime},
         2001},
        {"points at or beyond the played length go", 1000, -999, 200, 2000, {0, 500, 1501, volumeEndTime}, 200},
        {"an insertion moves what follows; the point at t stays",
         1200,
         100,
         1200,
         4100,
         {0, 500, 1200, 2600, 3600, volumeEndTime},
         1200},
        {"quantloc is kept within the sample", 100, -3000, 2000, 1000, {0, 500, volumeEndTime}, 0},
        {"quantloc is kept within the sample at the end",
         100,
         0,
         5000,
         4000,
         {0, 500, 1200, 2500, 3500, volumeEndTime},
         4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VolumeList list;
        build(list, {{500, 1, 0}, {1200, 2, 0}, {2500, 3, 0}, {3500, 4, 0}});
        // A copy, because shiftVolumes changes its argument in place and the cases are const.
        std::int32_t quantloc = c.quantloc;
        list.shiftVolumes(c.t, c.d, quantloc, c.playedLength);
        EXPECT_EQ(timesOf(list), c.times);
        EXPECT_EQ(quantloc, c.quantlocAfter);
    }
}

TEST(VolumeList, CopyIsDeepAndReplacesThePoints)
{
    VolumeList from;
    build(from, {{0, 100, 1}, {400, 200, 0}, {900, 300, 1}, {volumeEndTime, 400, 1}});
    VolumeList to;
    build(to, {{50, 7, 0}, {400, 8, 1}});
    // The target's own points are dropped, not merged: the one at 50 is gone afterwards. Gains and
    // levels come over as well, with no new applyVolScale.
    to.copyFrom(from);
    EXPECT_EQ(pointsOf(to), pointsOf(from));
    EXPECT_EQ(to.pointAt(400)->gain, from.pointAt(400)->gain);
    EXPECT_EQ(to.endPoint()->level, from.endPoint()->level);
    // Changing and removing points of the source afterwards must not reach the copy, which keeps
    // its 200 at 400 and all four points.
    from.pointAt(400)->vol = 1;
    from.removePoint(from.pointAt(900));
    EXPECT_EQ(to.pointAt(400)->vol, 200);
    EXPECT_EQ(to.pointCount(), 4);
}

// Feeds text to the section reader by way of a file. The token outlives read(), so a test can see
// which header ended the section.
class VolumeSection : public test::ScriptedTest {
protected:
    // Reads `text` as the rest of a cutter file after its ".vol" header.
    int read(VolumeList& list, const std::string& text, std::int32_t playedLength = 100000)
    {
        const std::string path = dir.file("take.cut");
        test::writeFile(path, text);
        resetScriptReader();
        std::FILE* f = std::fopen(path.c_str(), "r");
        token[0] = '\0';
        // The result is the length of the header that ended the section plus 1, so 5 for ".end",
        // or 0 at the end of the file. The header itself is left in token for the caller.
        int r = list.readSection(f, token, playedLength, "take.cut");
        std::fclose(f);
        return r;
    }
    TokenBuffer token;
};

TEST_F(VolumeSection, WrittenExactly)
{
    VolumeList list;
    build(list, {{0, 0, 1}, {48000, 8192, 0}, {volumeEndTime, 4096, 1}});
    std::string out = "before\n";
    list.appendSection(out);
    // The section is added after what the string already holds. The end point is written as "end",
    // not as its time.
    EXPECT_EQ(out, "before\n.vol\n\t at 0 vol 0 type 1\n\t at 48000 vol 8192 type 0\n\t at end vol 4096 type 1\n");
}

TEST_F(VolumeSection, WriteThenReadGivesTheSameList)
{
    VolumeList list;
    build(list, {{0, 0, 1}, {7, 9000, 0}, {48000, 16000, 1}, {99999, 1, 0}, {volumeEndTime, 4096, 1}});
    std::string text;
    list.appendSection(text);
    // read() starts after the header, so the ".vol" line is cut off, and a closing header is added
    // for the reader to stop at.
    text = text.substr(std::strlen(".vol\n")) + ".end\n";
    VolumeList back;
    EXPECT_EQ(read(back, text), 5);
    EXPECT_STREQ(token, ".end");
    EXPECT_EQ(pointsOf(back), pointsOf(list));
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(VolumeSection, ReadingKeepsOnlyPointsWithinTheSample)
{
    struct Case {
        const char* what;
        const char* text;
        std::vector<Point> points;
    };
    // Points that the text does not mention keep the 8192 and type 0 of a new list. The played
    // length is 100000, so 99999 is the last time kept.
    const Case cases[] = {
        {"other tokens are passed over; any order; the last line for a time wins",
         "foo 12\n at 500 vol 1 type 0\n bar at 100 vol 2 type 1\n at 500 vol 3 type 1\n",
         {{0, 8192, 0}, {100, 2, 1}, {500, 3, 1}, {volumeEndTime, 8192, 0}}},
        {"time 0 is the first point, \"end\" in any case the end point",
         "at 0 vol 5 type 1\n at END vol 6 type 1\n",
         {{0, 5, 1}, {volumeEndTime, 6, 1}}},
        {"negative times are dropped",
         "at -1 vol 5 type 1\n at -70000 vol 5 type 0\n",
         {{0, 8192, 0}, {volumeEndTime, 8192, 0}}},
        {"a point at or beyond the played length is dropped",
         "at 99999 vol 1 type 0\n at 100000 vol 2 type 0\n at 2000000 vol 3 type 0\n",
         {{0, 8192, 0}, {99999, 1, 0}, {volumeEndTime, 8192, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VolumeList list;
        // None of these texts ends in a header, so the result is 0 for the end of the file.
        EXPECT_EQ(read(list, c.text), 0);
        EXPECT_EQ(pointsOf(list), c.points);
    }
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(VolumeSection, ReadPointsGetTheirGainAtUnity)
{
    VolumeList list;
    read(list, "at 0 vol 0 type 0\n at 1000 vol 4096 type 0\n");
    // No applyVolScale here: the reader derives the gains itself. Halfway from 0 to 4096 is 2048.
    EXPECT_EQ(list.volumeAt(500, 2000), 2048);
}

TEST_F(VolumeSection, ErrorsEndTheSectionWithoutCountingAndLeaveTheNextHeader)
{
    struct Case {
        const char* what;
        const char* text;
        const char* message;
        int line;
        const char* header; // "" for end of file
    };
    const Case cases[] = {
        {"no vol", "at 100 vol 1 type 0\n at 200 volume 5 type 0\n at 300 vol 5 type 0\n.end\n",
         "scan_vollist: vol expected!", 2, ".end"},
        {"no type", "at 100 vol 1 type 0\n at 200 vol 5 typ 0\n\n at 300 vol 5 type 0\n.sample\n x 1\n",
         "scan_vollist: type expected!", 2, ".sample"},
        {"a header instead of the time", "at 100 vol 1 type 0\n at\n.end\n", "scan_vollist: vol expected!", 3, ".end"},
        {"a header instead of the volume", "at 100 vol 1 type 0\n at 200 vol\n.end\n", "scan_vollist: type expected!",
         3, ".end"},
        {"a header instead of the type", "at 100 vol 1 type 0\n at 200 vol 5 type\n.end\n",
         "scan_vollist: type expected!", 3, ".end"},
        {"end of file in a line", "at 100 vol 1 type 0\n at 200 vol 5", "scan_vollist: type expected!", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui.boxes.clear();
        VolumeList list;
        const int r = read(list, c.text);
        // An error does not change the result: it is still the header's length plus 1, 5 for
        // ".end" and 8 for ".sample", so the caller can go on with the next section.
        EXPECT_EQ(r, *c.header ? static_cast<int>(std::strlen(c.header)) + 1 : 0);
        if (*c.header) {
            EXPECT_STREQ(token, c.header);
        }
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].request.caption, "Parser Error !");
        EXPECT_EQ(ui.boxes[0].request.text,
                  std::string(c.message) + " \nFile : take.cut\n Line " + std::to_string(c.line));
        // The user is shown one box, but the reader's error count stays at 0.
        EXPECT_EQ(scriptReader().parseErrors, 0);
        // The faulty point at 200 is not kept, and neither is the well-formed one at 300 that
        // follows it in two of the cases.
        EXPECT_EQ(timesOf(list), (std::vector<std::int32_t>{0, 100, volumeEndTime})) << "points read so far stay";
    }
}

} // namespace
} // namespace kelvane
