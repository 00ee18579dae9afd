// The mixing core: primitives, pan law, overflows, the stereo reader and the
// render of placed samples, frame by frame against the rules.

#include "engine/mixing_core.h"

#include "engine/sample_renderer.h"
#include "script/cut_edit.h"
#include "tests/sample_fixture.h"

#include <cmath>
#include <deque>
#include <random>

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Forwards to the scripted interface and answers the overflow dialog from
// its own script.
class OverflowUi final : public UserInterface {
public:
    explicit OverflowUi(ScriptedUserInterface& inner) : inner_(inner) {}
    BoxAnswer showBox(const BoxRequest& box) override { return inner_.showBox(box); }
    void showStatus(const std::string& text) override { inner_.showStatus(text); }
    bool dispatchOneMessage() override { return inner_.dispatchOneMessage(); }
    void releaseCursorClip() override { inner_.releaseCursorClip(); }
    void setWaitCursor(bool on) override { inner_.setWaitCursor(on); }
    // Each question is recorded before it is answered, so a test can count them afterwards. With
    // no scripted answer left it says overflowIgnoreAll, so a question nobody expected shows up in
    // the count and does not end the mix.
    int askOverflow(const OverflowQuestion& q) override
    {
        questions.push_back(q);
        int a = answers.empty() ? overflowIgnoreAll : answers.front();
        if (!answers.empty())
            answers.pop_front();
        return a;
    }
    std::deque<int> answers;
    std::vector<OverflowQuestion> questions;

private:
    // Held by reference, so the scripted interface has to outlive this object.
    ScriptedUserInterface& inner_;
};

// A stereo area of `frames` frames per channel.
struct Area {
    // Both channels share one block, the left one first: frame f is data[f] on the left and
    // data[frames + f] on the right.
    explicit Area(std::int32_t frames) : frames(frames), data(static_cast<std::size_t>(frames) * 2, 0) {}
    std::int32_t frames;
    Samples data;
    // Moves both channel pointers by `at`: with 5000 frames, target(1000) points to data[1000] and
    // data[6000]. The pointers lead into `data`, so they hold only while the area lives, and `at`
    // plus the rendered length must stay within `frames`.
    StereoTarget target(std::int32_t at = 0) { return {data.data() + at, data.data() + frames + at}; }
    Samples left() const { return Samples(data.begin(), data.begin() + frames); }
    Samples right() const { return Samples(data.begin() + frames, data.end()); }
};

// Gain 8192 leaves a value unchanged, since the shift by 13 divides by 8192. The shift rounds
// towards minus infinity: scaled(3, 4096) is 1, but scaled(-3, 4096) is -2.
std::int16_t scaled(int s, int g) { return static_cast<std::int16_t>((s * g) >> 13); }

class MixingTest : public ScriptedTest {
protected:
    // This body runs before `a` and the base fixture are destroyed, so the samples leave the
    // arrangement while both still exist.
    ~MixingTest() override { clearArrangement(a); }
    Arrangement a;

    // `from` is a position on the time line and `at` an index into the area; the two are
    // independent. A negative `frames` stands for the rest of the area after `at`, so render(*s,
    // 0, area) fills all of it.
    int render(PlacedSample& s, std::int32_t from, Area& area, RenderMode mode = RenderMode::add, bool smooth = true,
               bool cross = true, std::int32_t at = 0, std::int32_t frames = -1)
    {
        return renderPlacedSample(s, from, frames < 0 ? area.frames - at : frames, mode, area.target(at),
                                  {.smoothCuts = smooth, .crossfade = cross});
    }
};

} // namespace

TEST(MixPrimitives, ScaleRoundsDownAndWraps)
{
    Samples dst = {0, 0, 32000, -32000, 5};
    const Samples src = {3, -3, 10000, -10000, 1};
    // The first argument counts bytes, so 10 covers the five samples. Gain 4096 halves: 3 becomes
    // 1.5 and adds 1, -3 becomes -1.5 and adds -2, and the last sample adds 0. 32000 + 5000 =
    // 37000 does not fit 16 bits and wraps to -28536.
    mixScaled(10, dst.data(), src.data(), 4096);
    EXPECT_EQ(dst,
              (Samples{1, -2, static_cast<std::int16_t>(32000 + 5000 - 65536),
                       static_cast<std::int16_t>(-32000 - 5000 + 65536), 5}));

    Samples d2 = {30000, -30000, 100, 32767};
    const Samples s2 = {10000, -10000, 100, 1};
    // The call below gets no list size, so the caller has to provide room for the worst case of
    // one record per sample: four here.
    OverflowRecord list[4];
    // Three of the four sums leave the 16-bit range: 40000, -40000 and 32768. Each record holds
    // the byte offset of its sample, so the second and fourth samples appear as 2 and 6, and the
    // sign is 0 above the range and 1 below it.
    EXPECT_EQ(mixScaledChecked(list, 8, d2.data(), s2.data(), 8192), 3);
    EXPECT_EQ(list[0].offset, 0);
    EXPECT_EQ(list[0].sign, 0);
    EXPECT_EQ(list[1].offset, 2);
    EXPECT_EQ(list[1].sign, 1);
    EXPECT_EQ(list[2].offset, 6);
    EXPECT_EQ(d2[2], 200);

    Samples w = {1, 2, 3, 4, 5, 6};
    // The ranges overlap. A plain forward copy would read words it had already overwritten and
    // give 1 2 1 2 1 2; the expected 3 and 4 at the end show that the source is read intact.
    copyWords(w.data() + 2, w.data(), 4); // dst above src
    EXPECT_EQ(w, (Samples{1, 2, 1, 2, 3, 4}));
    // The opposite overlap, with the target one word below the source. Copying from the end
    // backwards would spread the last 4 over everything.
    copyWords(w.data(), w.data() + 1, 5);
    EXPECT_EQ(w, (Samples{2, 1, 2, 3, 4, 4}));
    // The count is in words, not bytes: w[2] is the last of the three words filled.
    fillWords(w.data(), 3, 7);
    EXPECT_EQ(w[2], 7);

    Samples sh = {100, 100};
    const Samples add = {-8, 9};
    // Each addend is shifted right by 2 before it is added: -8 gives -2 and 9 gives 2, the
    // remainder being dropped.
    addShifted(sh.data(), add.data(), 2, 2);
    EXPECT_EQ(sh, (Samples{98, 102}));

    const Samples e = {3, -5, 9, -5, 9};
    // The pair comes in order of appearance, not as minimum and maximum: here -5 stands before 9,
    // while in the next array 9 stands before -2.
    EXPECT_EQ(findExtremes(e.data(), 5), (std::pair<std::int16_t, std::int16_t>{-5, 9}));
    const Samples f = {9, 1, -2};
    EXPECT_EQ(findExtremes(f.data(), 3), (std::pair<std::int16_t, std::int16_t>{9, -2}));
}

TEST(MixPrimitives, PanLaw)
{
    // The first gain is the left channel's, the second the right one's. The centre gives both
    // 8192, so nothing is lost there; towards an end one side falls linearly to 0. Pan 0 silences
    // the left side and 32767 the right.
    EXPECT_EQ(panGains(16383), (std::pair<std::int32_t, std::int32_t>{8192, 8192}));
    EXPECT_EQ(panGains(0), (std::pair<std::int32_t, std::int32_t>{0, 8192}));
    EXPECT_EQ(panGains(32767), (std::pair<std::int32_t, std::int32_t>{8192, 0}));
    // Integer division rounds down: 8000 * 8192 / 16383 is 4000.
    EXPECT_EQ(panGains(8000).first, 8000 * 8192 / 16383);
}

TEST_F(MixingTest, OverflowAnswersDecideWhatTheValuesBecome)
{
    OverflowUi dialog(ui);
    // Declared after `dialog`, so it is destroyed first and the installed interface never outlives
    // the object it refers to.
    ScopedUserInterface installed(dialog);
    OverflowState& ov = overflowState();
    setOverflowRate(48000);
    OverflowRecord list[4];

    // "clip" writes 32767 and asks again next time.
    ov = OverflowState{};
    dialog.answers = {overflowClip};
    Samples d = {30000, 0};
    const Samples s = {10000, 0};
    // The mix comes first and the decision afterwards: d[0] already holds the wrapped -25536 when
    // applyOverflows goes through the recorded offsets and rewrites it. Four bytes are two
    // samples, of which only the first overflows.
    int n = mixScaledChecked(list, 4, d.data(), s.data(), 8192);
    EXPECT_EQ(applyOverflows("bass", list, n, 2883000, d.data(), 0), 0);
    EXPECT_EQ(d[0], 32767);
    ASSERT_EQ(dialog.questions.size(), 1u);
    EXPECT_EQ(dialog.questions[0].sampleName, "bass");
    EXPECT_EQ(dialog.questions[0].position, 2883000);
    // One overflow is noted for three separate observers; each of them at 1 gives the sum of 3.
    EXPECT_EQ(ov.seenByPlayback + ov.seenByGroupVolume + ov.seenByStatus, 3);

    // "clip all" writes -32767 and asks no more.
    dialog.answers = {overflowClipAll};
    Samples d2 = {-30000, -30000, -30000};
    const Samples s2 = {-10000, -10000, -10000};
    // Three records, but only one question: after "clip all" the rest of the same list is settled
    // without asking. The lower limit is -32767, so clipped values are symmetrical around zero.
    n = mixScaledChecked(list, 6, d2.data(), s2.data(), 8192);
    EXPECT_EQ(applyOverflows("bass", list, n, 0, d2.data(), 1), 0);
    EXPECT_EQ(d2, (Samples{-32767, -32767, -32767}));
    EXPECT_EQ(dialog.questions.size(), 2u);

    // "ignore" keeps the wrapped value and asks at the next overflow.
    ov.mode = overflowAsk;
    // The mode was left at "clip all" by the previous step and had to be set back to asking. Both
    // samples overflow, so one list takes two answers, which brings the count of questions from 2
    // to 4.
    dialog.answers = {overflowIgnore, overflowIgnore};
    const Samples s3 = {10000, 10000};
    Samples d3 = {30000, 30000};
    n = mixScaledChecked(list, 4, d3.data(), s3.data(), 8192);
    EXPECT_EQ(applyOverflows("bass", list, n, 0, d3.data(), 0), 0);
    EXPECT_EQ(d3, (Samples{static_cast<std::int16_t>(40000 - 65536), static_cast<std::int16_t>(40000 - 65536)}));
    EXPECT_EQ(dialog.questions.size(), 4u);

    // "cancel action" ends the mix.
    ov.mode = overflowAsk;
    dialog.answers = {overflowCancel};
    d3 = {30000, 0};
    // Only the first sample overflows, as the second sum is 0 + 10000. The single answer turns
    // into the result -12, the code the renderer also returns when it is stopped.
    n = mixScaledChecked(list, 4, d3.data(), s3.data(), 8192);
    EXPECT_EQ(applyOverflows("bass", list, n, 0, d3.data(), 0), -12);
    ov = OverflowState{};
}

TEST_F(MixingTest, TheOverflowQuestionWithoutADialogIsABox)
{
    // 2883000 frames at 48000 per second are 60.0625 seconds. The box shows this as minutes,
    // seconds and whole milliseconds, 1:0:62, with the half millisecond dropped.
    OverflowQuestion q{"lead", 2883000, 48000, 1};
    EXPECT_EQ(ui.askOverflow(q), overflowIgnoreAll);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].request.caption, "Warning: Overflow found !");
    EXPECT_EQ(ui.boxes[0].request.text, "sample: lead\ntime: 1:0:62\ndata word: 2883000\nchannel: right");
    EXPECT_EQ(ui.cursorReleases, 1);
    // Without a scripted answer the box came out as "ignore all"; a cancelled box has to become
    // "cancel action".
    ui.answer(BoxAnswer::cancel);
    EXPECT_EQ(ui.askOverflow(q), overflowCancel);
}

TEST_F(MixingTest, StereoReaderKeepsTwoBlockPairs)
{
    const Samples left = signal(40000, 4);
    const Samples right = signal(40000, 5);
    writeStereoData(dir.file("s.tds"), left, right);
    std::FILE* f = std::fopen(dir.file("s.tds").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The reader works on a file opened by the test, and the test closes it at the end; the reader
    // is not used after that.
    StereoReader r;
    r.attach(f);
    Samples l(8192), rr(8192);
    // The reader holds two neighbouring block pairs. The counts below follow from that: pairs 0
    // and 1 are loaded here, and the read that runs on from pair 0 into pair 1 brings in pair 2,
    // which makes three.
    r.seek(8000);
    r.read(400, l.data(), rr.data()); // crosses into the second pair: the third is read behind
    EXPECT_EQ(Samples(l.begin(), l.begin() + 400), Samples(left.begin() + 8000, left.begin() + 8400));
    EXPECT_EQ(Samples(rr.begin(), rr.begin() + 400), Samples(right.begin() + 8000, right.begin() + 8400));
    EXPECT_EQ(r.pairsRead(), 3);
    r.seek(20000); // inside the kept pairs 1 and 2
    EXPECT_EQ(r.pairsRead(), 3);
    r.seek(100); // the pair just before: the overlapping one is reused
    EXPECT_EQ(r.pairsRead(), 4);
    r.read(10, l.data(), rr.data());
    EXPECT_EQ(l[0], left[100]);
    r.seek(39000); // far away: both pairs anew
    EXPECT_EQ(r.pairsRead(), 6);
    // The data ends at frame 40000, so from 39000 on 1000 frames are real and the other 1000 must
    // be zeros, not leftovers from the earlier reads into the same buffers.
    r.read(2000, l.data(), rr.data()); // past the end of the file: silence
    EXPECT_EQ(l[999], left[39999]);
    EXPECT_EQ(l[1000], 0);
    EXPECT_EQ(rr[1999], 0);
    std::fclose(f);
}

TEST_F(MixingTest, PlainSegmentsCopyWithVolumeAndPan)
{
    const Samples mono = signal(3000, 1);
    // Starts at time 1000 on track 2. A fresh placement has full volume and centred pan, so both
    // gains are 8192 and the mono data must arrive bit for bit in both channels.
    PlacedSample* m = place(a, monoSample(dir, "m", mono), 1000, 2);
    ASSERT_NE(m, nullptr);
    Area area(5000);
    ASSERT_EQ(render(*m, 0, area), 0);
    Samples expected(5000, 0);
    std::copy(mono.begin(), mono.end(), expected.begin() + 1000);
    EXPECT_EQ(area.left(), expected);
    EXPECT_EQ(area.right(), expected);

    // From inside the sample, with half the volume and pan hard right.
    Area part(1000);
    m->vol = 4096;
    m->pan = 32767;
    // Time 2500 is frame 1500 of the sample, as it starts at 1000. Pan 32767 gives the gains 8192
    // and 0, so everything sounds on the left and the volume of 4096 halves it.
    ASSERT_EQ(render(*m, 2500, part), 0);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(part.left()[i], scaled(mono[1500 + i], 4096)) << i;
        EXPECT_EQ(part.right()[i], 0) << i;
    }

    const Samples l = signal(9000, 2);
    const Samples r = signal(9000, 3);
    // Lies on another track than the first sample, so the two are not neighbours and get no
    // crossfade. With pan 0 the left data is dropped, not moved over: the right channel must equal
    // `r` alone.
    PlacedSample* st = place(a, stereoSample(dir, "st", l, r), 0, 3);
    st->pan = 0;
    Area s(9000);
    ASSERT_EQ(render(*st, 0, s), 0);
    EXPECT_EQ(s.left(), Samples(9000, 0));
    EXPECT_EQ(s.right(), r);
}

TEST_F(MixingTest, ACutFadesTheOldMaterialOutAndTheNewIn)
{
    const Samples src = signal(5000, 6);
    PlacedSample* s = place(a, monoSample(dir, "cut", src, "\t ifloc 1000 setloc 3000\n"), 0, 2);
    // When frame 1000 of the data is reached, reading goes on at 3000. That skips 2000 of the 5000
    // frames and leaves 3000 to play.
    ASSERT_EQ(s->playedLength, 3000);
    Area area(3000);
    ASSERT_EQ(render(*s, 0, area), 0);
    std::vector<int> expected(3000);
    for (int t = 0; t < 3000; ++t)
        expected[t] = t < 1000 ? src[t] : src[t + 2000];
    // The old material runs on for 200 frames under the new one: full gain at frame 1000, 4096 at
    // 1100 and almost nothing at 1199. It is shifted on its own and then added, since rounding the
    // sum once would give other values.
    for (int j = 0; j < 200; ++j) // the old material after the cut point
        expected[1000 + j] += (src[1000 + j] * static_cast<int>(8192 * (200 - j) / 200.0)) >> 13;
    // The mirror image: the 200 frames in front of the jump target rise under the old material,
    // from 0 at frame 800 to 4096 at 900. The main material keeps full gain throughout, so the
    // sums here must fit 16 bits, because `expected` does not wrap.
    for (int k = 0; k < 200; ++k) // the new material before it
        expected[800 + k] += (src[2800 + k] * static_cast<int>(8192 * k / 200.0)) >> 13;
    for (int t = 0; t < 3000; ++t)
        ASSERT_EQ(area.left()[t], expected[t]) << t;

    // Without smoothing it is the plain cut.
    Area plain(3000);
    ASSERT_EQ(render(*s, 0, plain, RenderMode::add, false), 0);
    for (int t = 0; t < 3000; ++t)
        ASSERT_EQ(plain.left()[t], t < 1000 ? src[t] : src[t + 2000]) << t;
}

TEST_F(MixingTest, AJumpOfAHundredFramesIsContiguous)
{
    const Samples src = signal(5000, 7);
    // Both values jump, but only 101 is far enough to be smoothed. A jump of 100 frames is the
    // largest that is played as a plain cut.
    for (int distance : {100, 101}) {
        SCOPED_TRACE(distance);
        clearArrangement(a);
        PlacedSample* s = place(a,
                                monoSample(dir, "j" + std::to_string(distance), src,
                                           "\t ifloc 1000 setloc " + std::to_string(1000 + distance) + "\n"),
                                0, 2);
        Area smooth(2000), plain(2000);
        render(*s, 0, smooth);
        render(*s, 0, plain, RenderMode::add, false);
        // One comparison checks both sides of the limit: the renders must be equal at 100 and must
        // differ at 101.
        EXPECT_EQ(smooth.left() == plain.left(), distance == 100);
    }
}

TEST_F(MixingTest, MutedSegmentsTakeTimeAndAddNothing)
{
    const Samples src = signal(4000, 8);
    // A jump from 1000 to 1000 moves nothing; it only starts a new segment, which [M] mutes until
    // the next line takes over at 2000. As these jumps cover no distance, smoothing adds no ramps
    // at the edges, and the frames on either side stay exact.
    PlacedSample* s =
        place(a, monoSample(dir, "mute", src, "\t[M]   ifloc 1000 setloc 1000\n\t ifloc 2000 setloc 2000\n"), 0, 2);
    Area area(4000);
    ASSERT_EQ(render(*s, 0, area), 0);
    for (int t = 0; t < 4000; ++t)
        ASSERT_EQ(area.left()[t], t >= 1000 && t < 2000 ? 0 : src[t]) << t;
}

TEST_F(MixingTest, OverlappingNeighboursCrossfade)
{
    const Samples x = signal(1000, 9);
    const Samples y = signal(1000, 10);
    PlacedSample* first = place(a, monoSample(dir, "x", x), 0, 2);
    PlacedSample* second = place(a, monoSample(dir, "y", y), 900, 2);
    Area area(1900);
    // Both renders add into the same area. Each one looks at its neighbour on the track and
    // records in mixedFadeIn and mixedFadeOut which fades it applied.
    ASSERT_EQ(render(*first, 0, area), 0);
    ASSERT_EQ(render(*second, 0, area), 0);
    EXPECT_EQ(first->mixedFadeOut, 1);
    EXPECT_EQ(first->mixedFadeIn, 0);
    EXPECT_EQ(second->mixedFadeIn, 1);
    EXPECT_EQ(second->mixedFadeOut, 0);
    // A fade is 200 frames long even though the overlap is only 100: `x` falls over 800 to 999 and
    // `y` rises over 900 to 1099. At frame 900 `x` is at 100 * 40.96 = 4096, half volume, while
    // `y` is still at 0.
    const double slope = 8192 / 200.0;
    for (int f = 0; f < 1900; ++f) {
        int v = 0;
        if (f < 1000)
            v += f < 800 ? x[f] : (x[f] * static_cast<int>((1000 - f) * slope)) >> 13;
        if (f >= 900) {
            const int t = f - 900;
            v += t < 200 ? (y[t] * static_cast<int>(t * slope)) >> 13 : y[t];
        }
        ASSERT_EQ(area.left()[f], v) << f;
    }

    // A successor that starts after the end gets no fade.
    moveSample(a, *second, 1001, 2);
    // `x` ends at 1000 and `y` now starts at 1001, so the area needs 2001 frames to reach the end
    // of both.
    Area apart(2001);
    render(*first, 0, apart);
    EXPECT_EQ(first->mixedFadeOut, 0);
    EXPECT_EQ(Samples(apart.data.begin(), apart.data.begin() + 1000), x);
}

TEST_F(MixingTest, ASmoothingTailNeverReadsPastTheData)
{
    // The file holds more than its length says: the tail must not use it.
    Samples data = signal(1200, 11);
    writeMonoData(dir.file("end.tdm"), data);
    writeCutter(dir, "end", 1000, false, "\t ifloc 950 setloc 100\n");
    PlacedSample* s = place(a, dir.file("end.cut"), 0, 2);
    // 950 frames up to the jump, then 900 from frame 100 to the stated length of 1000.
    ASSERT_EQ(s->playedLength, 950 + 900);
    Area area(1200);
    ASSERT_EQ(render(*s, 0, area), 0);
    for (int j = 0; j < 200; ++j) {
        int v = data[100 + j];
        // A full tail would read frames 950 to 1149, but the sample ends at 1000. So the old
        // material contributes for 50 frames only and then stops, although the file has data
        // there.
        if (950 + j < 1000)
            v += (data[950 + j] * static_cast<int>(8192 * (200 - j) / 200.0)) >> 13;
        ASSERT_EQ(area.left()[950 + j], v) << j;
    }
}

// A sample with cuts, a loop, a muted stretch, a linear and a decibel ramp,
// stereo data across several blocks and neighbours on both sides.
class RichSampleTest : public MixingTest {
protected:
    RichSampleTest()
    {
        // The jumps are taken in the order listed, so the second pass through frame 5000 goes
        // straight on. The segments are 5000, 2000, 1000 muted, 5000, 50, 5850 and 200 frames
        // long, 19100 in all before the loop is added. The jump from 2050 to 2150 is the
        // contiguous case.
        const std::string seq = "\t ifloc 5000 setloc 12000\n\t[M]   ifloc 14000 setloc 14000\n"
                                "\t ifloc 15000 setloc 15000\n\t ifloc 20000 setloc 2000\n"
                                "\t ifloc 2050 setloc 2150\n\t ifloc 8000 setloc 29800\n";
        const std::string vol = "\t at 0 vol 8192 type 0\n\t at 3000 vol 2000 type 0\n\t at 6000 vol 9000 type 1\n"
                                "\t at 12000 vol 9000 type 0\n\t at end vol 4000 type 0\n";
        rich = place(a, stereoSample(dir, "rich", signal(30000, 12), signal(30000, 13), seq, vol), 3000, 4);
        makeLoop(*rich->cutter, 200, 1200, 3);
        // The loop was put into the cutter after the sample had been placed, so the placement's
        // own length is out of date. It has to be refreshed before `after` and `span` are worked
        // out from it.
        rich->playedLength = rich->cutter->playedLength();
        // Ends at 3100, 100 frames into `rich`; `after` starts 100 frames before the end of
        // `rich`. That gives `rich` a fade at both ends.
        before = place(a, monoSample(dir, "before", signal(3100, 14)), 0, 4);
        after = place(a, monoSample(dir, "after", signal(2000, 15)), 3000 + rich->playedLength - 100, 4);
        rich->vol = 7000;
        rich->pan = 20000;
        span = 3000 + rich->playedLength + 2000;
    }
    PlacedSample* rich = nullptr;
    PlacedSample* before = nullptr;
    PlacedSample* after = nullptr;
    std::int32_t span = 0;
};

TEST_F(RichSampleTest, WindowsOfAnySizeGiveTheFramesOfOneRender)
{
    Area whole(span);
    // Only `rich` is rendered. The neighbours are there for the fades they cause and are not part
    // of the sum.
    ASSERT_EQ(render(*rich, 0, whole), 0);
    EXPECT_EQ(rich->mixedFadeIn, 1);
    EXPECT_EQ(rich->mixedFadeOut, 1);

    // Random windows, and windows small enough to start inside every fade
    // and every smoothing ramp.
    const unsigned seed = 20240611;
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int pass = 0; pass < 2; ++pass) {
        Area pieces(span);
        for (std::int32_t from = 0; from < span;) {
            // The first pass draws window sizes up to 3000 frames; the second uses 37, far shorter
            // than a 200-frame ramp, so each ramp is split over several calls. The state of a ramp
            // must therefore follow from the position alone and not from earlier calls.
            std::int32_t n = pass == 1 ? 37 : std::uniform_int_distribution<std::int32_t>(1, 3000)(random);
            n = std::min(n, span - from);
            ASSERT_EQ(renderPlacedSample(*rich, from, n, RenderMode::add, pieces.target(from),
                                         {.smoothCuts = true, .crossfade = true}),
                      0);
            from += n;
        }
        EXPECT_EQ(firstDifference(pieces.left(), whole.left()), -1) << pass;
        EXPECT_EQ(firstDifference(pieces.right(), whole.right()), -1) << pass;
    }

    // Also when the render starts inside the fade-in zone.
    Area fade(100);
    // Starts 50 frames into the fade-in, where the gain is already 2048. A fade that began anew
    // with each render would start from 0.
    ASSERT_EQ(render(*rich, 3050, fade), 0);
    EXPECT_EQ(fade.left(), Samples(whole.data.begin() + 3050, whole.data.begin() + 3150));
}

TEST_F(RichSampleTest, RemoveAfterAddLeavesAtMostRoundingAndReplaceEqualsRemoveThenAdd)
{
    for (bool smooth : {false, true}) {
        SCOPED_TRACE(smooth);
        Area area(span);
        ASSERT_EQ(render(*rich, 0, area, RenderMode::add, smooth), 0);
        // The mixed values describe the contribution that is in the area now. Replace depends on
        // them: by then `vol` and `pan` hold the new settings, and the old contribution can only
        // be taken out with the recorded ones.
        rich->mixedStart = rich->startloc;
        rich->mixedVol = rich->vol;
        rich->mixedPan = rich->pan;
        ASSERT_EQ(render(*rich, 0, area, RenderMode::remove, smooth), 0);
        // One unit for each contribution a frame got: one, or two at a cut.
        for (std::int16_t v : area.data)
            ASSERT_TRUE(v == 0 || v == -1 || (smooth && v == -2)) << v;
        if (!smooth)
            continue;

        Area replaced(span);
        render(*rich, 0, replaced, RenderMode::add, smooth);
        // The copy is taken after the add, so both areas start from identical contents and differ
        // only in how they get from the old settings to the new ones.
        Area expected = replaced;
        const std::int32_t oldVol = rich->vol;
        const std::int16_t oldPan = rich->pan;
        rich->vol = 12000;
        rich->pan = 3000;
        render(*rich, 0, replaced, RenderMode::replace, smooth);
        // The separate remove runs with the old settings in place and the add that follows with
        // the new ones, so both are set back and forth around the two calls.
        rich->vol = oldVol;
        rich->pan = oldPan;
        render(*rich, 0, expected, RenderMode::remove, smooth);
        rich->vol = 12000;
        rich->pan = 3000;
        render(*rich, 0, expected, RenderMode::add, smooth);
        EXPECT_EQ(firstDifference(replaced.data, expected.data), -1);
        rich->vol = oldVol;
        rich->pan = oldPan;
    }
}

TEST_F(RichSampleTest, TheEnvelopeIsSampledWhereItsStepsFall)
{
    // Pan centre, no neighbours, no smoothing: frame t is src x gain(t),
    // where the gain holds from each sampling time for the step the
    // envelope gives there.
    clearArrangement(a);
    // The fixture's samples have just left the arrangement, so `rich`, `before` and `after` are of
    // no use from here on.
    const Samples src = signal(20000, 16);
    PlacedSample* s = place(a,
                            monoSample(dir, "ramp", src, "",
                                       "\t at 0 vol 8192 type 0\n\t at 9000 vol 1000 type 1\n"
                                       "\t at 15000 vol 1000 type 0\n\t at end vol 8192 type 0\n"),
                            0, 2);
    Area area(20000);
    ASSERT_EQ(render(*s, 0, area, RenderMode::add, false, false), 0);
    VolumeList& env = s->cutter->volumes;
    std::int32_t t = 0;
    while (t < 20000) {
        std::int32_t step = 0;
        // Returns the gain at `t` and stores in `step` how many frames it holds. The loop moves on
        // by that amount, so it relies on the step being positive.
        const int g = env.volumeAt(t, 20000, &step);
        const VolumePoint* p = env.pointAt(t);
        const bool flat = p->gain == p->next->gain;
        // Between two points of equal gain the value holds for the whole stretch, whatever the
        // step. If the next point is the end point, the length of the sample is used in place of
        // its time.
        const std::int32_t until = flat ? (p->next == env.endPoint() ? 20000 : p->next->time) : t + step;
        for (std::int32_t f = t; f < std::min(until, 20000); ++f)
            ASSERT_EQ(area.left()[f], scaled(src[f], g)) << f;
        t = until;
    }
}

TEST_F(MixingTest, FailuresAndProgress)
{
    const Samples src = signal(40000, 17);
    PlacedSample* s = place(a, monoSample(dir, "prog", src), 0, 2);
    Area area(40000);
    int polls = 0;
    // The poll is asked repeatedly during the render, and its third answer is true; that stops the
    // work with -12 and no further poll.
    ASSERT_EQ(renderPlacedSample(*s, 0, 40000, RenderMode::add, area.target(),
                                 {.showProgress = true, .poll = [&] { return ++polls == 3; }}),
              -12);
    EXPECT_EQ(polls, 3);
    ASSERT_GE(ui.statusTexts.size(), 3u);
    // "Mixing: NAME", k dots, a blank and 10 - k dots; k moves on by one.
    auto dots = [](const std::string& text) {
        // What follows the name is ten dots with one blank among them, 11 characters, so the
        // position of the blank is k. It runs from 0 to 10 and then starts again, hence the modulo
        // 11.
        std::string rest = text.substr(std::string("Mixing: prog").size());
        return static_cast<int>(rest.find(' '));
    };
    EXPECT_EQ(ui.statusTexts[0].rfind("Mixing: prog", 0), 0u);
    EXPECT_EQ(ui.statusTexts[0].size(), std::string("Mixing: prog").size() + 11);
    EXPECT_EQ(dots(ui.statusTexts[1]), (dots(ui.statusTexts[0]) + 1) % 11);

    // The sample stays placed while its data disappears, so the loss is noticed only at the
    // render. It shows a box and returns -2, as opposed to -12 for a stop.
    std::remove(dir.file("prog.tdm").c_str());
    ui.boxes.clear();
    EXPECT_EQ(render(*s, 0, area), -2);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].request.text, s->path + " not found, cannot mix down !!");
    EXPECT_GE(ui.cursorReleases, 1);
}

TEST_F(MixingTest, ARenderLeavesTheSharedEnvelopeAsItWas)
{
    const std::string vol = "\t at 0 vol 8192 type 0\n\t at 1000 vol 4000 type 0\n";
    PlacedSample* p = place(a, monoSample(dir, "shared", Samples(3000, 1000), "", vol), 0, 2);
    CutterFile& cutter = *p->cutter;
    // Placed from the same cutter object, so both placements use one envelope. A render that
    // scaled the points in place and left them so would change the other placement too.
    PlacedSample* twin = placeSample(a, cutter, 5000, 3);
    twin->vol = 4096;
    twin->pan = 16383;
    std::vector<std::int32_t> gains;
    for (const VolumePoint* v = cutter.volumes.first(); v; v = v->next)
        gains.push_back(v->gain);
    const std::int32_t scale = cutter.sampleInfo.volScale;

    Area one(3000), two(3000);
    // The twin goes first, so a scale left behind by its half volume would also spoil the render
    // of `p` after it.
    ASSERT_EQ(render(*twin, 5000, one), 0);
    ASSERT_EQ(render(*p, 0, two, RenderMode::add), 0);
    std::vector<std::int32_t> after;
    for (const VolumePoint* v = cutter.volumes.first(); v; v = v->next)
        after.push_back(v->gain);
    EXPECT_EQ(after, gains);
    EXPECT_EQ(cutter.sampleInfo.volScale, scale);
    // Each placement still sounds with its own volume: half of it for the twin.
    EXPECT_EQ(one.left()[10], scaled(two.left()[10], 4096));
}

TEST_F(MixingTest, OverflowTestedMixesClipOrCancel)
{
    OverflowUi dialog(ui);
    ScopedUserInterface installed(dialog);
    Samples loud(2000, 30000);
    PlacedSample* p = place(a, monoSample(dir, "loud1", loud), 0, 2);
    PlacedSample* q = place(a, monoSample(dir, "loud2", loud), 0, 3);
    Area area(2000);
    overflowState() = OverflowState{};
    overflowState().mode = overflowClipAll;
    // The first sample alone gives 30000 and fits. The second brings each frame to 60000, which
    // becomes 32767 in both channels without a question, though the first overflow position is
    // still recorded.
    ASSERT_EQ(renderPlacedSample(*p, 0, 2000, RenderMode::add, area.target(), {.checkOverflows = true}), 0);
    ASSERT_EQ(renderPlacedSample(*q, 0, 2000, RenderMode::add, area.target(), {.checkOverflows = true}), 0);
    EXPECT_EQ(area.data, Samples(4000, 32767));
    EXPECT_TRUE(dialog.questions.empty());
    EXPECT_TRUE(overflowState().hasFirst);
    EXPECT_EQ(overflowState().firstPosition, 0);

    overflowState().mode = overflowAsk;
    dialog.answers = {overflowCancel};
    // The area is at its limit already, so adding 30000 overflows at once. The first question is
    // cancelled and no second one is asked.
    EXPECT_EQ(renderPlacedSample(*q, 0, 2000, RenderMode::add, area.target(), {.checkOverflows = true}), -12);
    ASSERT_EQ(dialog.questions.size(), 1u);
    EXPECT_EQ(dialog.questions[0].sampleName, "loud2");
    overflowState() = OverflowState{};
}
