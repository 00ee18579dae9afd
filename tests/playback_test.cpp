// The arrangement players on the file card's lock-step clock: what lands in
// out.wav is exactly what the mixing rules give, the RAM player's
// incremental remix equals a full one, and every failure path ends the way
// it should.

#include "engine/playback.h"

#include "arrangement/engine_globals.h"
#include "arrangement/locked_memory.h"
#include "arrangement/settings.h"
#include "arrangement/startup.h"
#include "card/card.h"
#include "engine/mixing_core.h"
#include "midi/song_settings.h"
#include "script/volume_list.h"
#include "tests/sample_fixture.h"

#include <algorithm>
#include <filesystem>
#include <functional>

using namespace kelvane;
using namespace kelvane::test;

namespace {

constexpr std::int64_t MB = 1048576;

// Keeps the positions in the order they arrive, so a test can check the first, the last and the
// spacing of the reports.
struct Reports : PlaybackReports {
    std::vector<std::int32_t> hd;
    std::vector<std::int32_t> track;
    std::vector<std::pair<PlacedSample*, std::int32_t>> cutter;
    void playLocatorMoved(std::int32_t p) override { hd.push_back(p); }
    void playTrackLocatorMoved(std::int32_t p) override { track.push_back(p); }
    void cutterLocatorMoved(PlacedSample& s, std::int32_t t) override { cutter.emplace_back(&s, t); }
};

class PlaybackTest : public ScriptedTest {
protected:
    FreshEngineState freshEngine_;     // this test's own engine state, dropped with it
    FreshLockedMemory lockedMemory_;   // its own locked memory, released with it
    FreshInstance<Settings> settings_; // the settings' defaults
    FreshInstance<SongSettings> song_; // and the song's
    // The card is chosen and the amount of lockable memory fixed before startUp runs. The messages
    // are cleared last, so a test sees only those it causes itself.
    PlaybackTest()
    {
        std::string error;
        EXPECT_TRUE(selectCard("file:" + card.path() + ",clock=step", &error)) << error;
        clearCardFaults();
        overrideLockableMemory(5 * MB);
        EXPECT_EQ(startUp(home.path()), 0);
        ui.boxes.clear();
        ui.statusTexts.clear();
    }
    // Runs while the members still exist, the temporary directories among them. Selecting the null
    // card at the end lets go of the file card, whose directory is about to go away.
    ~PlaybackTest() override
    {
        clearArrangement(a);
        shutDown();
        freeDecibelTable();
        clearCardFaults();
        VORTAN_MIDI_EXIT();
        selectCard("null", nullptr);
    }

    // Reads the file anew on each call, so it has to be called after the play whose output is
    // wanted.
    Wave played() { return readWave(card.file("out.wav")); }
    std::string log() { return readFile(card.file("log.txt")); }
    bool shown(const std::string& text) const
    {
        for (const auto& b : ui.boxes)
            if (b.request.text == text)
                return true;
        return false;
    }
    bool status(const std::string& text) const
    {
        return std::find(ui.statusTexts.begin(), ui.statusTexts.end(), text) != ui.statusTexts.end();
    }

    // The mix of every selected sample of tracks 2 to 9 over [from, from + frames),
    // as the mix settings render it.
    std::pair<Samples, Samples> fullMix(std::int32_t from, std::int32_t frames)
    {
        Samples data(static_cast<std::size_t>(frames) * 2, 0);
        // The renders below test for overflows, so the shared mode is set to clip them without a
        // question. It stays set after the call.
        overflowState().mode = overflowClipAll;
        for (PlacedSample* s = a.samples; s; s = s->next) {
            if (!s->selected || s->tracknr < 2)
                continue;
            renderPlacedSample(*s, from, frames, RenderMode::add, {data.data(), data.data() + frames},
                               {.smoothCuts = settings().mixSmoothCuts,
                                .checkOverflows = true,
                                .crossfade = settings().mixCrossSamples});
        }
        return {Samples(data.begin(), data.begin() + frames), Samples(data.begin() + frames, data.end())};
    }
    // The RAM area's two channels for a range of `frames` frames.
    std::pair<Samples, Samples> ramArea(std::int32_t frames)
    {
        // The right channel starts directly behind the `frames` left ones, so the layout depends
        // on the length of the range. The caller has to pass the same right - left as the last
        // play, or the right half is read from the wrong place.
        auto* p = static_cast<std::int16_t*>(transferBuffer(ramPlaybackArea).address);
        return {Samples(p, p + frames), Samples(p + frames, p + 2 * frames)};
    }
    static int largestDifference(const Samples& x, const Samples& y)
    {
        int d = 0;
        // Compares as int, so a difference beyond 16 bits cannot wrap. `y` must be at least as
        // long as `x`.
        for (std::size_t i = 0; i < x.size(); ++i)
            d = std::max(d, std::abs(x[i] - y[i]));
        return d;
    }

    TempDir card;
    TempDir home;
    Arrangement a;
    Reports reports;
};

Samples slice(const Samples& s, std::size_t from, std::size_t n)
{
    // Frames past the end of the source count as silence, so a range may be longer than the
    // recording.
    Samples out(n, 0);
    for (std::size_t i = 0; i < n && from + i < s.size(); ++i)
        out[i] = s[from + i];
    return out;
}

} // namespace

TEST_F(PlaybackTest, HdTrackLaysItsSamplesOneAfterTheOther)
{
    const Samples x = signal(1000, 1);
    const Samples y = signal(1000, 2);
    const std::string cx = monoSample(dir, "x", x);
    const std::string cy = monoSample(dir, "y", y);
    for (int gap : {1, 2}) {
        SCOPED_TRACE(gap);
        clearArrangement(a);
        std::filesystem::remove(card.file("out.wav"));
        // The old output is deleted and the card selected again, so that each round is recorded
        // into a file of its own.
        selectCard("file:" + card.path() + ",clock=step", nullptr);
        place(a, cx, 0, hdTrack);
        // `x` ends at 1000, so `y` starts one or two frames after it.
        place(a, cy, 1000 + gap, hdTrack);
        ASSERT_EQ(playHdTrack(a, 0, reports), 0);
        Wave w = played();
        ASSERT_TRUE(w.ok);
        // A gap of one frame is closed; a gap of two is played as silence.
        Samples expected = x;
        expected.insert(expected.end(), gap == 2 ? 2 : 0, 0);
        expected.insert(expected.end(), y.begin(), y.end());
        // The 40000 extra frames must be silent too: nothing may be repeated or left over after
        // the last sample.
        EXPECT_EQ(firstDifference(slice(w.left, 0, expected.size() + 40000), expected), -1);
        EXPECT_EQ(firstDifference(slice(w.right, 0, expected.size() + 40000), expected), -1);
        EXPECT_GE(w.left.size(), expected.size() + 32768);
    }
    EXPECT_TRUE(status("Preloading..."));
    EXPECT_TRUE(status("Playing...")); // the ring was full only with the silence after them
    EXPECT_FALSE(engineState().keepPlaying);
}

TEST_F(PlaybackTest, HdNeighboursCrossfadeOverTwoHundredFrames)
{
    const Samples x = signal(3000, 3);
    const Samples y = signal(3000, 4);
    PlacedSample* first = place(a, monoSample(dir, "x", x, "\t ifloc 1000 setloc 1500\n"), 0, hdTrack);
    // The first sample plays 1000 + 1500 = 2500 frames, so the second starts at 2400 on the time
    // line. In the output it begins at 2300, so that both 200-frame fades lie exactly over each
    // other.
    PlacedSample* second = place(a, stereoSample(dir, "y", y, x), first->playedLength - 100, hdTrack);
    second->pan = 9000;
    ASSERT_EQ(playHdTrack(a, 0, reports), 0);
    Wave w = played();
    // The second sample's stream starts 200 frames before the first one's
    // end, 100 frames earlier than on the time line.
    const std::int32_t n = first->playedLength + second->playedLength;
    Samples data(static_cast<std::size_t>(n) * 2, 0);
    StereoTarget t{data.data(), data.data() + n};
    renderPlacedSample(*first, 0, n, RenderMode::add, t,
                       {.smoothCuts = true, .checkOverflows = true, .crossfade = true});
    // Starting at time 100 shifts the second sample 100 frames forward in the buffer: its start at
    // 2400 lands on 2300, where the player puts it.
    renderPlacedSample(*second, 100, n, RenderMode::add, t,
                       {.smoothCuts = true, .checkOverflows = true, .crossfade = true});
    EXPECT_EQ(firstDifference(slice(w.left, 0, n), slice(data, 0, n)), -1);
    EXPECT_EQ(firstDifference(slice(w.right, 0, n), slice(data, n, n)), -1);
}

TEST_F(PlaybackTest, HdStartsInsideASampleAndReportsItsLocator)
{
    const Samples x = signal(100000, 5, 20000);
    PlacedSample* s = place(a, monoSample(dir, "long", x), 5000, hdTrack);
    s->cutterWindow = s; // an open Cutter
    s->vol = 16384;      // with clipping on, the loud parts are clipped
    // Position 25000 is frame 20000 of a sample that starts at 5000.
    ASSERT_EQ(playHdTrack(a, 25000, reports), 0);
    Wave w = played();
    for (int i = 0; i < 1000; ++i) {
        // Volume 16384 doubles the data. 17000 becomes 34000 and is clipped to 32767, -17000
        // becomes -34000 and is clipped to -32767; an exact -32768 still fits and stays.
        int v = x[20000 + i] * 2;
        v = v > 32767 ? 32767 : v < -32768 ? -32767 : v;
        ASSERT_EQ(w.left[i], v) << i;
    }
    ASSERT_FALSE(reports.hd.empty());
    EXPECT_EQ(reports.hd.front(), 25000);
    EXPECT_TRUE(std::is_sorted(reports.hd.begin(), reports.hd.end()));
    // Reports come in steps of 8192 frames counted from the start position, not from zero.
    EXPECT_EQ((reports.hd.back() - 25000) % 8192, 0);
    ASSERT_FALSE(reports.cutter.empty());
    // The Cutter's locator runs in the sample's own time: 25000 - 5000.
    EXPECT_EQ(reports.cutter.front().second, 20000);
    EXPECT_TRUE(status("Overflow detected in long !!"));
}

TEST_F(PlaybackTest, HdIgnoreVolumeCopiesTheDataUnchanged)
{
    settings().hdIgnoreVol = true;
    const Samples x = signal(3000, 6);
    // Each of these would change the sound: the muted segment, the envelope at 100, the volume and
    // the pan. With hdIgnoreVol set, all of them are passed over and both channels carry the raw
    // data.
    PlacedSample* s =
        place(a, monoSample(dir, "x", x, "\t[M]   ifloc 1000 setloc 1000\n", "\t at 0 vol 100 type 0\n"), 0, hdTrack);
    s->vol = 1000;
    s->pan = 0;
    ASSERT_EQ(playHdTrack(a, 0, reports), 0);
    Wave w = played();
    EXPECT_EQ(slice(w.left, 0, 3000), x);
    EXPECT_EQ(slice(w.right, 0, 3000), x);
}

TEST_F(PlaybackTest, RamPlayerPlaysTheMixOfItsRange)
{
    PlacedSample* p =
        place(a,
              stereoSample(dir, "p", signal(30000, 7), signal(30000, 8), "\t ifloc 9000 setloc 20000\n",
                           "\t at 0 vol 8192 type 0\n\t at 4000 vol 3000 type 1\n\t at end vol 8192 type 0\n"),
              2000, 2);
    // `p` plays 9000 + 10000 = 19000 frames and ends at 21000. This one starts at 20850 on the
    // same track, so the two crossfade, and it runs to 40850, past the right margin, so the range
    // also cuts through a sample.
    place(a, monoSample(dir, "q", signal(20000, 9)), 2000 + p->playedLength - 150, 2);
    place(a, monoSample(dir, "r", signal(9000, 10)), 4000, 5)->pan = 30000;
    place(a, monoSample(dir, "hd", signal(9000, 11)), 0, hdTrack); // not mixed
    PlacedSample* off = place(a, monoSample(dir, "off", signal(9000, 12)), 0, 3);
    off->selected = false;
    const std::int32_t left = 1000;
    const std::int32_t right = 40000;
    // The locator 0 lies outside the range, so play starts at the left margin and the output lines
    // up with the mix from 1000 on.
    ASSERT_EQ(playRamMix(a, left, right, reports, 0), 0);
    const std::int32_t n = right - left;
    auto [el, er] = fullMix(left, n);
    Wave w = played();
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(firstDifference(slice(w.left, 0, n), el), -1);
    EXPECT_EQ(firstDifference(slice(w.right, 0, n), er), -1);
    EXPECT_EQ(slice(w.left, n, w.left.size() - n), Samples(w.left.size() - n, 0));
    EXPECT_TRUE(status("Playing Ram..."));
    ASSERT_FALSE(reports.track.empty());
    EXPECT_EQ(reports.track.back(), right);
    // The finished mix stays in the RAM area and counts as current, so the next play can build on
    // it.
    EXPECT_TRUE(ramMixInfo().valid);
    EXPECT_FALSE(engineState().remixNeeded);
    EXPECT_EQ(engineState().ramContentsState, ramContentsArrangementMix);
}

TEST_F(PlaybackTest, RamPlayerStartsAtTheTrackLocatorInsideItsRange)
{
    const Samples x = signal(20000, 13);
    place(a, monoSample(dir, "x", x), 0, 2);
    // In turn inside the range, on its last frame, behind it and before it. The range is half
    // open: 10000 itself is no longer part of it.
    for (std::int32_t locator : {5000, 9999, 20000, 100}) {
        SCOPED_TRACE(locator);
        std::filesystem::remove(card.file("out.wav"));
        selectCard("file:" + card.path() + ",clock=step", nullptr);
        ASSERT_EQ(playRamMix(a, 1000, 10000, reports, locator), 0);
        // Outside the range, and on its last frame, play starts at the left margin.
        const std::int32_t start = locator >= 1000 && locator < 9999 ? locator : 1000;
        Wave w = played();
        EXPECT_EQ(slice(w.left, 0, 10000 - start), slice(x, start, 10000 - start));
    }
}

TEST_F(PlaybackTest, IncrementalRemixEqualsAFullRemixAfterEveryKindOfChange)
{
    const std::string cp =
        stereoSample(dir, "p", signal(30000, 14), signal(30000, 15), "\t ifloc 7000 setloc 15000\n",
                     "\t at 0 vol 8192 type 0\n\t at 5000 vol 2500 type 0\n\t at end vol 9000 type 1\n");
    PlacedSample* p = place(a, cp, 3000, 2);
    PlacedSample* q = place(a, monoSample(dir, "q", signal(12000, 16), "\t ifloc 3000 setloc 8000\n"), 30000, 2);
    PlacedSample* r = place(a, monoSample(dir, "r", signal(9000, 17)), 12000, 6);
    PlacedSample* extra = place(a, monoSample(dir, "extra", signal(5000, 18)), 26000, 7);
    extra->selected = false;
    std::int32_t left = 2000;
    std::int32_t right = 42000;

    struct Change {
        const char* name;
        std::function<void()> apply;
        int tolerance; // remove and replace leave their rounding
        int renders;   // -1: not checked
    };
    // The changes add up, as each starts from the state the previous one left. A replace counts as
    // one render and a move as two, out at the old place and in at the new one. Purely adding
    // leaves no rounding, hence tolerance 0; the sample with a cut may be off by 2, since two
    // contributions overlap there.
    const Change changes[] = {
        {"pan of one sample", [&] { r->pan = 2000; }, 1, 1},
        {"volume of one sample", [&] { p->vol = 5000; }, 2, 1},
        {"a sample moved", [&] { moveSample(a, *r, 15000, 6); }, 1, 2},
        {"a sample deselected", [&] { r->selected = false; }, 1, 1},
        {"a sample added", [&] { extra->selected = true; }, 0, 1},
        {"onto the result track", [&] { moveSample(a, *extra, extra->startloc, 1); }, 1, 1},
        {"a neighbour now overlaps", [&] { moveSample(a, *q, 3000 + p->playedLength - 300, 2); }, 2, -1},
        {"margins moved right", [&] { left += 3000, right += 3000; }, 0, -1},
        {"margins moved left", [&] { left -= 5000, right -= 5000; }, 0, -1},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        // From a full mix of the state before the change ...
        engineState().remixNeeded = true;
        // The forced full mix clears the rounding left by the previous change, so each tolerance
        // covers one change only.
        ASSERT_EQ(playRamMix(a, left, right, reports, left), 0);
        const int full = ramMixInfo().fullRemixes;
        c.apply();
        // ... the change alone is mixed in.
        ASSERT_EQ(playRamMix(a, left, right, reports, left), 0);
        // An unchanged counter proves that the second play did not simply mix everything again,
        // which would pass the comparison below as well.
        EXPECT_EQ(ramMixInfo().fullRemixes, full);
        if (c.renders >= 0) {
            EXPECT_EQ(ramMixInfo().renders, c.renders);
        }
        const std::int32_t n = right - left;
        auto [el, er] = fullMix(left, n);
        auto [al, ar] = ramArea(n);
        EXPECT_LE(largestDifference(al, el), c.tolerance);
        EXPECT_LE(largestDifference(ar, er), c.tolerance);
    }

    // Unchanged: nothing is mixed; a shift of half the area is a full remix.
    ASSERT_EQ(playRamMix(a, left, right, reports, left), 0);
    EXPECT_EQ(ramMixInfo().renders, 0);
    const int full = ramMixInfo().fullRemixes;
    // The margins are 40000 frames apart, so the shift is 20000. The smaller shifts above, 3000
    // and 5000, kept what still overlapped.
    const std::int32_t half = (right - left) / 2;
    ASSERT_EQ(playRamMix(a, left + half, right + half, reports, left + half), 0);
    EXPECT_EQ(ramMixInfo().fullRemixes, full + 1);
}

TEST_F(PlaybackTest, RealtimeMixerPlaysWhatTheRenderGives)
{
    PlacedSample* p =
        place(a, stereoSample(dir, "p", signal(30000, 19), signal(30000, 20), "\t ifloc 9000 setloc 20000\n"), 2000, 2);
    place(a, monoSample(dir, "q", signal(20000, 21)), 2000 + p->playedLength - 150, 2);
    place(a, monoSample(dir, "r", signal(9000, 22)), 300000, 5); // in the second block
    const std::int32_t start = 1000;
    ASSERT_EQ(playRealtimeMix(a, start, reports), 0);
    // The last sample ends at 300000 + 9000, so the comparison runs over the block boundary and up
    // to the end of the material.
    const std::int32_t n = 309000 - start;
    auto [el, er] = fullMix(start, n);
    Wave w = played();
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(firstDifference(slice(w.left, 0, n), el), -1);
    EXPECT_EQ(firstDifference(slice(w.right, 0, n), er), -1);
    EXPECT_TRUE(status("Playing ..."));
    ASSERT_FALSE(reports.track.empty());
    EXPECT_GE(reports.track.back(), 309000 - 8192);
    // After a realtime play the RAM area no longer counts as a usable mix, so the RAM player must
    // not build on it.
    EXPECT_EQ(engineState().ramContentsState, ramContentsStale);
}

TEST_F(PlaybackTest, RealtimeOverflowsAreClippedAndReportedOrLeftToWrap)
{
    Samples loud(20000, 30000);
    place(a, monoSample(dir, "a", loud), 0, 2);
    place(a, monoSample(dir, "b", loud), 10000, 3);
    for (int warn : {0, 1}) {
        SCOPED_TRACE(warn);
        settings().mixWarnOvers = warn != 0;
        ui.statusTexts.clear();
        std::filesystem::remove(card.file("out.wav"));
        selectCard("file:" + card.path() + ",clock=step", nullptr);
        ASSERT_EQ(playRealtimeMix(a, 0, reports), 0);
        Wave w = played();
        // Both samples cover frame 15000, giving 60000. With mixWarnOvers off it is clipped to
        // 32767 and a status text appears; with it on the value wraps to -5536 and nothing is
        // reported.
        EXPECT_EQ(w.left[15000], warn ? static_cast<std::int16_t>(60000 - 65536) : 32767);
        EXPECT_EQ(status("Overflow detected !!"), warn == 0);
    }
}

TEST_F(PlaybackTest, MidiKeysPreloadAndStartSamples)
{
    SongSettings& song = songSettings();
    song.playhots = 1;
    song.hotchan = 3;
    const Samples x = signal(150000, 23);
    PlacedSample* s = place(a, monoSample(dir, "hot", x), 7000, 4);
    // One key only preloads the sample, the other one starts it.
    s->loadmidi = 60;
    s->startmidi = 62;
    auto note = [](int key, int channel) {
        // The status byte of a note-on is 0x90 plus the channel counted from zero, so channel 3
        // sends 0x92.
        const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(0x90 + channel - 1), static_cast<std::uint8_t>(key),
                                       100};
        cardMidiInput(bytes, 3);
    };

    // Each idle turn takes one value/mark pair of the MIDI-in ring; a note is three.
    auto turns = [&] {
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(pollMidiTriggers(a, reports), 1);
    };
    turns();     // MIDI input runs on the hot-key channel from here on
    note(60, 2); // another channel: nothing
    turns();
    EXPECT_TRUE(ui.statusTexts.empty());
    note(60, 3);
    turns();
    EXPECT_EQ(engineState().preloadedSample, s->sampleId);
    EXPECT_EQ(ui.statusTexts, (std::vector<std::string>{"Preloading...", "Ready."}));
    // The preload already moves the locator to the start of the sample.
    EXPECT_EQ(reports.hd, (std::vector<std::int32_t>{7000}));

    ui.statusTexts.clear();
    note(62, 3);
    turns();
    // Started without a second preload.
    ASSERT_FALSE(ui.statusTexts.empty());
    EXPECT_EQ(ui.statusTexts.front(), "Playing HD track...");
    EXPECT_FALSE(status("Preloading..."));
    EXPECT_EQ(ui.statusTexts.back(), "Ready.");
    // The play has used up the preloaded sample; -1 means that none is held.
    EXPECT_EQ(engineState().preloadedSample, -1);
    Wave w = played();
    // The 10000 frames after the end of the sample are compared as silence.
    EXPECT_EQ(firstDifference(slice(w.left, 0, 160000), slice(x, 0, 160000)), -1);
    // The last report lies at most one 8192-frame step before the end, between 148808 and 157000.
    EXPECT_GE(reports.hd.back(), 7000 + 150000 - 8192);
    EXPECT_LE(reports.hd.back(), 7000 + 150000);

    // A start key that was not preloaded preloads first.
    ui.statusTexts.clear();
    turns(); // the play ended MIDI input: it starts again
    note(62, 3);
    turns();
    ASSERT_GE(ui.statusTexts.size(), 2u);
    EXPECT_EQ(ui.statusTexts[0], "Playing HD track...");
    EXPECT_EQ(ui.statusTexts[1], "Preloading...");

    // Without playhots the keys do nothing.
    song.playhots = 0;
    ui.statusTexts.clear();
    note(60, 3);
    turns();
    EXPECT_TRUE(ui.statusTexts.empty());
}

TEST_F(PlaybackTest, AKeyDuringATriggeredPlayStopsItAndWaitsForTheNextTurn)
{
    SongSettings& song = songSettings();
    song.playhots = 1;
    song.hotchan = 1;
    PlacedSample* s = place(a, monoSample(dir, "one", signal(200000, 24)), 0, 2);
    PlacedSample* t = place(a, monoSample(dir, "two", signal(1000, 25)), 0, 3);
    s->startmidi = 40;
    t->loadmidi = 41;
    struct Context {
        int dispatches = 0;
    } context;
    ui.dispatchContext = &context;
    ui.onDispatch = [](void* c) {
        // Sends the key once, at the 50th dispatch, when the play of the other sample is under
        // way. The context comes through the pointer because the callback captures nothing.
        if (++static_cast<Context*>(c)->dispatches == 50) {
            const std::uint8_t bytes[3] = {0x90, 41, 90};
            cardMidiInput(bytes, 3);
        }
    };
    // The key stops the play, so the result is -12 like for a stop by hand. The key is only stored
    // here; acting on it inside the running play would nest one play in another.
    EXPECT_EQ(startTriggeredSample(a, *s, reports), -12);
    EXPECT_TRUE(engineState().pendingTrigger.stored);
    EXPECT_EQ(engineState().pendingTrigger.key, 41);
    // The callback points to a local of this test, while the interface is used further on, so it
    // is taken out first.
    ui.onDispatch = nullptr;
    ui.statusTexts.clear();
    // One turn is enough here, since the stored key does not have to come through the MIDI ring
    // byte by byte.
    pollMidiTriggers(a, reports); // the stored trigger preloads the other sample
    EXPECT_EQ(engineState().preloadedSample, t->sampleId);
    EXPECT_FALSE(engineState().pendingTrigger.stored);
}

TEST_F(PlaybackTest, PlayersRefuseWithoutCardOrMaterialAndWhenTheCardIsTaken)
{
    place(a, monoSample(dir, "x", signal(1000, 26)), 0, 2);
    place(a, monoSample(dir, "h", signal(1000, 27)), 0, hdTrack);
    // A busy engine is no error: the players return 0 and do nothing, not even a status text. A
    // card that is not ready and a lack of material both give -8, without a box.
    engineState().engineBusy = true;
    EXPECT_EQ(playHdTrack(a, 0, reports), 0);
    EXPECT_EQ(playRamMix(a, 0, 1000, reports, 0), 0);
    EXPECT_EQ(playRealtimeMix(a, 0, reports), 0);
    EXPECT_TRUE(ui.statusTexts.empty());
    engineState().engineBusy = false;
    engineState().cardReady = false;
    EXPECT_EQ(playHdTrack(a, 0, reports), -8);
    EXPECT_EQ(playRamMix(a, 0, 1000, reports, 0), -8);
    EXPECT_EQ(playRealtimeMix(a, 0, reports), -8);
    engineState().cardReady = true;
    EXPECT_EQ(playHdTrack(a, 5000, reports), -8); // nothing left on the HD track
    EXPECT_EQ(playRealtimeMix(a, 5000, reports), -8);
    // Equal margins make an empty range.
    EXPECT_EQ(playRamMix(a, 1000, 1000, reports, 0), -8);
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(PlaybackTest, DriverRefusalsEndEveryPlayerWithMinusOne)
{
    place(a, monoSample(dir, "x", signal(1000, 28)), 0, 2);
    place(a, monoSample(dir, "h", signal(1000, 29)), 0, hdTrack);
    // The two faults hit different stages, the setup and the start of the play. The card's own
    // codes do not come through: each player returns -1 in both cases.
    for (const char* fault : {"setup=-2", "play=-10"}) {
        SCOPED_TRACE(fault);
        ASSERT_TRUE(setCardFaults(fault));
        ui.boxes.clear();
        EXPECT_EQ(playHdTrack(a, 0, reports), -1);
        EXPECT_EQ(playRamMix(a, 0, 1000, reports, 0), -1);
        EXPECT_EQ(playRealtimeMix(a, 0, reports), -1);
        EXPECT_FALSE(ui.boxes.empty());
        EXPECT_EQ(ui.boxes[0].request.caption, "Fatal Error");
        clearCardFaults();
    }
}

TEST_F(PlaybackTest, MissingFilesTooSlowAndStop)
{
    PlacedSample* h = place(a, monoSample(dir, "h", signal(300000, 30)), 0, hdTrack);
    place(a, monoSample(dir, "x", signal(300000, 31)), 0, 2);

    ASSERT_TRUE(setCardFaults("stall=3s"));
    // A card that runs ahead of the data ends the play with -4. The HD player and the realtime
    // mixer word the message differently.
    EXPECT_EQ(playHdTrack(a, 0, reports), -4);
    EXPECT_TRUE(shown("Your computer is too slow !!"));
    ASSERT_TRUE(setCardFaults("stall=30s"));
    EXPECT_EQ(playRealtimeMix(a, 0, reports), -4);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes.back().request.text, "Sorry, Your computer is too slow !!");
    EXPECT_EQ(ui.boxes.back().request.caption, "Error");
    EXPECT_TRUE(ui.boxes.back().request.systemModal);
    clearCardFaults();

    // STOP while playing.
    struct Context {
        int dispatches = 0;
    } context;
    ui.dispatchContext = &context;
    ui.onDispatch = [](void* c) {
        // Fires at each 20th dispatch and not just once, since one context serves three plays and
        // each of them has to be stopped.
        if (++static_cast<Context*>(c)->dispatches % 20 == 0)
            engineState().keepPlaying = false;
    };
    EXPECT_EQ(playHdTrack(a, 0, reports), -12);
    EXPECT_EQ(playRamMix(a, 0, 300000, reports, 0), -12);
    EXPECT_FALSE(ramMixInfo().valid); // stopped while mixing: mixed again next time
    EXPECT_EQ(playRealtimeMix(a, 0, reports), -12);
    ui.onDispatch = nullptr;

    // The placements stay and only their data files go, so each player meets the loss when it
    // opens the file.
    std::remove((dir.file("h") + ".tdm").c_str());
    std::remove((dir.file("x") + ".tdm").c_str());
    ui.boxes.clear();
    const std::string missing = "\n Internal QMX Error: 004\n Can't open file: ";
    EXPECT_EQ(playHdTrack(a, 0, reports), -12);
    EXPECT_TRUE(shown(missing + h->path));
    EXPECT_EQ(playRealtimeMix(a, 0, reports), -12);
    // The head of the list has to be the sample on track 2 here, as the one on the HD track is not
    // part of this mix.
    EXPECT_EQ(ui.boxes.back().request.text, missing + a.samples->path);
    EXPECT_EQ(playRamMix(a, 0, 1000, reports, 0), -12);
    // The text comes from the render itself. Its own code for a missing file is -2, but the player
    // turns that into -12.
    EXPECT_EQ(ui.boxes.back().request.text, a.samples->path + " not found, cannot mix down !!");
}

TEST_F(PlaybackTest, RamOverflowCancelledEndsThePlay)
{
    settings().mixClipOvers = false; // ask
    Samples loud(2000, 30000);
    place(a, monoSample(dir, "a", loud), 0, 2);
    place(a, monoSample(dir, "b", loud), 0, 3);
    // This interface has no overflow dialog of its own, so the question appears as a box, and
    // cancelling it ends the mix. The two samples add up to 60000, so the question is certain to
    // come.
    ui.answer(BoxAnswer::cancel); // the overflow question as a box: cancel action
    EXPECT_EQ(playRamMix(a, 0, 2000, reports, 0), -12);
    EXPECT_FALSE(ramMixInfo().valid);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes.back().request.caption, "Warning: Overflow found !");
}

TEST_F(PlaybackTest, TheSongTheMetronomeAndTheRemoteGoAlong)
{
    a.globals.autoremote = 1;
    songSettings().playmetro = 1;
    place(a, monoSample(dir, "h", signal(60000, 32)), 0, hdTrack);
    ASSERT_EQ(playHdTrack(a, 0, reports), 0);
    const std::string text = log();
    EXPECT_NE(text.find("remote 2"), std::string::npos) << text;
    // The log gives the bytes in hexadecimal: 0x90 is a note-on on channel 1, 0x48 is key 72 and
    // 0x64 is velocity 100.
    EXPECT_NE(text.find(" midi 90 48 64"), std::string::npos) << text; // the first beat's note-on
}

TEST_F(PlaybackTest, CutterModeWaitsForPauseAndMovesOnlyTheCuttersLocator)
{
    const Samples x = signal(30000, 33);
    auto cutter = readCutterFile(monoSample(dir, "c", x));
    ASSERT_NE(cutter, nullptr);
    // The Cutter's own placement: on no track, at the sample's start position.
    PlacedSample s;
    // Only the SampleInfo part is copied, so the cutter, the length and the start have to be
    // filled in by hand. `s` merely points to the cutter, which is declared earlier and therefore
    // outlives it.
    static_cast<SampleInfo&>(s) = cutter->sampleInfo;
    s.cutter = cutter.get();
    s.playedLength = cutter->playedLength();
    s.startloc = 1000;
    s.vol = 4096;
    bool run = false;
    std::vector<std::int32_t> locator;
    CutterPlayMode mode;
    // While the flag is false the play waits; setting it to true stands for releasing PAUSE.
    mode.runFlag = &run;
    mode.moveLocator = [&](std::int32_t p) { locator.push_back(p); };
    mode.measurePeak = true;

    // PAUSE is down and STOP comes: nothing is played.
    struct Context {
        int dispatches = 0;
        bool* run;
        bool stop;
    } context{0, &run, true};
    ui.dispatchContext = &context;
    ui.onDispatch = [](void* c) {
        auto* k = static_cast<Context*>(c);
        // Acts at the 30th dispatch, so the player has to keep dispatching messages while it
        // waits, or neither STOP nor the release would reach it.
        if (++k->dispatches == 30) {
            if (k->stop)
                engineState().keepPlaying = false;
            else
                *k->run = true;
        }
    };
    EXPECT_EQ(playHdSample(a, s, 1000, mode), -12);
    // The output may be missing or empty; both mean that no frame reached the card.
    EXPECT_FALSE(played().ok && !played().left.empty());

    // PAUSE is released: the play starts then, from the locator.
    context = {0, &run, false};
    // The counter was reset so that the callback can fire again, and the run flag is still false
    // because the first round took the other branch. Position 6000 is frame 5000 of the sample,
    // which leaves 25000 frames.
    EXPECT_EQ(playHdSample(a, s, 6000, mode), 0);
    ui.onDispatch = nullptr;
    Wave w = played();
    Samples expected(25000);
    for (int i = 0; i < 25000; ++i)
        expected[i] = static_cast<std::int16_t>((x[5000 + i] * 4096) >> 13);
    EXPECT_EQ(firstDifference(slice(w.left, 0, 25000), expected), -1);
    ASSERT_FALSE(locator.empty());
    EXPECT_EQ(locator.front(), 6000);
    // The last report is the final frame itself, 30999, not the position behind it.
    EXPECT_EQ(locator.back(), 1000 + 30000 - 1);
    EXPECT_TRUE(reports.hd.empty());
    int peak = 0;
    for (std::int16_t v : expected)
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    // The peak is measured after the volume and over the played part only, so it matches the
    // halved data from frame 5000 on.
    EXPECT_EQ(mode.peak, peak);
}
