// The MIDI sampler: triggers, voices and the underrun rule pass by pass, and
// whole runs on the file card in lock-step, where a MIDI script plays into
// out.wav and the result is compared with the expected mix sample for sample.

#include "arrangement/engine_globals.h"
#include "arrangement/locked_memory.h"
#include "arrangement/startup.h"
#include "card/card.h"
#include "driver/vortan.h"
#include "keys/key_sample.h"
#include "keys/sampler.h"
#include "midi/midi_input.h"
#include "script/volume_list.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

namespace kelvane {
namespace {

constexpr std::int64_t MB = 1048576;

std::int16_t valueAt(std::int32_t frame, int channel)
{
    return static_cast<std::int16_t>((frame * (channel ? 5 : 3) + channel * 1000 + 7) & 0xFFFF);
}

// --- pass by pass --------------------------------------------------------------

// A sampler on rings of its own, over a set whose RAM copy is a plain array.
class SamplerPassTest : public test::ScriptedTest {
protected:
    SamplerPassTest() : left(3072, 0), right(3072, 0), ram(8 * 8192, 0)
    {
        for (std::size_t i = 0; i < ram.size(); ++i)
            ram[i] = valueAt(static_cast<std::int32_t>(i), 0);
        set.sampleinfo.stereo = 0;
        set.leftData = set.rightData = ram.data();
        sampler.attach(left.data(), right.data());
        sampler.reset();
    }
    // Key sample n (1..8): 8192 frames at n - 1 runs into the RAM copy.
    KeySample& add(int n, int key, int midikey, int startstop = 0, int volume = 127)
    {
        KeySample ks;
        ks.keynum = static_cast<std::int16_t>(n);
        ks.key = static_cast<std::int16_t>(key);
        ks.midikey = static_cast<std::int16_t>(midikey);
        ks.startstop = static_cast<std::int16_t>(startstop);
        ks.volume = static_cast<std::int16_t>(volume);
        ks.ramStart = (n - 1) * 8192;
        ks.ramEnd = ks.ramStart + 8192;
        EXPECT_TRUE(addKeySample(set, ks));
        return set.slots[set.count - 1];
    }
    static KeyEvent pcKey(int key) { return KeyEvent{key, 0, -1, -1, true}; }
    static KeyEvent note(int key, int velocity) { return KeyEvent{-1, 0, key, velocity, true}; }
    // A pass with the card in block `cur`, which stays there for the next presses.
    void press(const KeyEvent& e) { sampler.servicePass(set, cur, &e); }
    int cur = 0;
    int playingVoices() const
    {
        int n = 0;
        for (int i = 0; i < samplerVoiceEntries; ++i)
            n += sampler.voice(i).state == voicePlaying;
        return n;
    }

    std::vector<std::int16_t> left, right, ram;
    KeySampleSet set;
    MidiSampler sampler;
};

TEST_F(SamplerPassTest, KeysStartVoicesAsTheirModeAndLevelSay)
{
    add(1, 'A', 60);    // polyphone
    add(2, 'B', 62, 1); // monophone
    add(3, 'C', 64).ignore = 1;
    add(4, 'D', 0, 0, 64); // no MIDI key, volume 64

    press(pcKey('A'));
    press(pcKey('A'));
    EXPECT_EQ(sampler.activeVoices(), 2);
    EXPECT_EQ(sampler.voicesInUse(), 2);

    press(note(62, 30));
    cur = 1;
    press(note(62, 100)); // pressed again while it plays: the same voice starts over
    EXPECT_EQ(sampler.activeVoices(), 3);
    EXPECT_EQ(sampler.counters().restarts, 1u);
    const SamplerVoice& mono = sampler.voice(2);
    EXPECT_EQ(mono.keynum, 2);
    EXPECT_EQ(mono.velocity, 100);
    EXPECT_EQ(mono.block, 3); // 1 after the card's block 1, and mixed once since
    EXPECT_EQ(mono.position, 8192 + 512);

    press(pcKey('C')); // disabled
    press(note(64, 127));
    press(note(0, 127)); // key 0 is "none", never a match
    EXPECT_EQ(sampler.activeVoices(), 3);

    press(pcKey('D'));
    EXPECT_EQ(sampler.voice(3).velocity, 64); // a PC key plays at the volume
    press(note(60, 127));
    EXPECT_EQ(sampler.voice(4).velocity, 127);
    EXPECT_EQ(sampler.attenuation(30), 6);
    EXPECT_EQ(sampler.attenuation(64), 3);
    EXPECT_EQ(sampler.attenuation(15), 7);
    EXPECT_EQ(sampler.attenuation(112), 0);
    EXPECT_EQ(sampler.playing(3), 0);
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(SamplerPassTest, VoicesMixOneBlockAPassAndWaitBeforeTheCardsBlock)
{
    KeySample& ks = add(1, 'A', 0);
    ks.ramEnd = ks.ramStart + 1300; // two whole blocks and 276 samples
    ks.startstop = 0;
    press(note(-1, -1)); // nothing
    EXPECT_EQ(sampler.activeVoices(), 0);

    KeyEvent a = pcKey('A');
    // Card in block 4: the voice starts in block 5, then 0, then 1.
    left.assign(3072, 1);
    sampler.servicePass(set, 4, &a); // clears blocks 0 to 3, mixes block 5
    for (int k = 0; k < 4 * 512; ++k)
        ASSERT_EQ(left[k], 0) << k;
    EXPECT_EQ(left[5 * 512], static_cast<std::int16_t>(1 + valueAt(0, 0)));
    EXPECT_EQ(left[4 * 512], 1); // the card's block is not touched
    sampler.servicePass(set, 4, nullptr);
    sampler.servicePass(set, 4, nullptr);
    EXPECT_EQ(left[0], valueAt(512, 0));
    EXPECT_EQ(left[512 + 275], valueAt(1299, 0));
    EXPECT_EQ(left[512 + 276], 0);
    EXPECT_EQ(sampler.activeVoices(), 1);
    sampler.servicePass(set, 4, nullptr); // reached its end: stopped
    EXPECT_EQ(sampler.activeVoices(), 0);
    EXPECT_EQ(sampler.playing(1), 0);
    EXPECT_EQ(right[5 * 512 + 3], valueAt(3, 0)); // a mono set plays on both channels
}

TEST_F(SamplerPassTest, TheMixAddsWithWrapAroundAndShiftsByVelocity)
{
    ram[0] = 30000;
    ram[1] = -30000;
    add(1, 'A', 60);
    cur = 5; // voices start in block 0
    press(note(60, 127));
    press(note(60, 127));
    press(note(60, 30));
    EXPECT_EQ(left[0], static_cast<std::int16_t>(30000 + 30000 + (30000 >> 6)));
    EXPECT_EQ(left[1], static_cast<std::int16_t>(-30000 - 30000 + (-30000 >> 6)));
}

// The card got more than one block ahead: measured round the ring, the
// newest voice stops, the limit follows the voices left and no voice starts
// in that pass.
TEST_F(SamplerPassTest, TheUnderrunRuleStopsTheNewestVoicesAndLowersTheLimit)
{
    for (int n = 1; n <= 8; ++n)
        add(n, 'A' + n - 1, 0);
    struct Case {
        int voices;
        int next; // where the clearing stands
        int cur;  // where the card is
        int stops;
        int limit;
    } cases[] = {
        {6, 0, 1, 0, 99},                   // one block: in time
        {6, 0, 3, 2, 4},  {6, 5, 1, 1, 5},  // across the ring's end
        {6, 4, 0, 1, 5},  {3, 0, 3, 2, 99}, // 2 voices or fewer: the limit goes back to 99
        {0, 0, 4, 0, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.voices << " voices, next " << c.next << ", card " << c.cur);
        sampler.reset();
        // Bring the clearing to `next` with the card standing there.
        sampler.servicePass(set, c.next, nullptr);
        for (int v = 0; v < c.voices; ++v) {
            KeyEvent e = pcKey('A' + v);
            sampler.servicePass(set, c.next, &e);
        }
        ASSERT_EQ(sampler.activeVoices(), c.voices);
        KeyEvent late = pcKey('H');
        sampler.servicePass(set, c.cur, &late);
        const int left = c.voices - c.stops;
        EXPECT_EQ(sampler.activeVoices(), left + (c.stops == 0 && c.voices < 7 ? 1 : 0));
        EXPECT_EQ(playingVoices(), sampler.activeVoices());
        EXPECT_EQ(sampler.voiceLimit(), c.limit);
        EXPECT_EQ(sampler.counters().underrunStops, static_cast<std::uint64_t>(c.stops));
        // The newest ones stopped; the oldest still play (and are still mixed).
        for (int v = 0; v < c.voices; ++v)
            EXPECT_EQ(sampler.playing(v + 1), v < left ? 1 : 0) << v;
        for (int i = sampler.voicesInUse(); i < samplerVoiceEntries; ++i)
            EXPECT_EQ(sampler.voice(i).state, voiceFree);
    }
}

TEST_F(SamplerPassTest, TheVoiceLimitKeepsFurtherVoicesOut)
{
    for (int n = 1; n <= 8; ++n)
        add(n, 'A' + n - 1, 0);
    sampler.servicePass(set, 0, nullptr);
    for (int v = 0; v < 6; ++v) {
        KeyEvent e = pcKey('A' + v);
        sampler.servicePass(set, 0, &e);
    }
    sampler.servicePass(set, 3, nullptr); // two stops: limit 4
    ASSERT_EQ(sampler.voiceLimit(), 4);
    KeyEvent g = pcKey('G');
    sampler.servicePass(set, 3, &g);
    EXPECT_EQ(sampler.activeVoices(), 4);
    EXPECT_EQ(sampler.counters().dropped, 1u);
}

TEST_F(SamplerPassTest, KeyConflictsAreFoundAmongTheEnabledKeySamples)
{
    struct Case {
        std::vector<std::array<int, 3>> keys; // key, midikey, ignore
        const char* message;
    } cases[] = {
        {{{'A', 60, 0}, {'B', 61, 0}, {'A', 62, 1}, {'C', 61, 1}}, nullptr},
        {{{'A', 0, 0}, {'A', 0, 0}}, "Keysample number 2 has PC-key A, which is already in use !"},
        {{{0, 62, 0}, {0, 62, 0}},
         "MIDI-Sampler internal error: Keysample number 2 has Midikey d3, which is already in use !"},
        {{{0, 61, 0}, {0, 61, 0}},
         "MIDI-Sampler internal error: Keysample number 2 has Midikey c#3, which is already in use !"},
        {{{0, 128, 0}},
         "MIDI-Sampler internal error: The Midikey is set to an invalid value greater 127 or negative !"},
    };
    for (const auto& c : cases) {
        KeySampleSet s;
        int n = 0;
        for (auto [key, midikey, ignore] : c.keys) {
            KeySample ks;
            ks.keynum = static_cast<std::int16_t>(++n);
            ks.key = static_cast<std::int16_t>(key);
            ks.midikey = static_cast<std::int16_t>(midikey);
            ks.ignore = static_cast<std::int16_t>(ignore);
            addKeySample(s, ks);
        }
        ui.boxes.clear();
        EXPECT_EQ(checkKeyConflicts(s), c.message == nullptr);
        EXPECT_EQ(boxTexts(), c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    }
}

// --- whole runs on the file card ---------------------------------------------

struct Voice {
    std::int32_t startFrame; // in out.wav
    std::int32_t dataFrame;  // first frame of its key sample in the data file
    std::int32_t frames;
    int shift;
};

class SamplerRunTest : public test::ScriptedTest {
protected:
    FreshEngineState freshEngine_;             // this test's own engine state, dropped with it
    FreshInstance<SamplerState> freshSampler_; // and its own sampler, not running, no stop request
    FreshLockedMemory lockedMemory_;           // its own locked memory, released with it
    FreshInstance<MidiInputState> input_;      // its own MIDI reader, channel and keyboard queue
    SamplerRunTest()
    {
        std::string error;
        EXPECT_TRUE(selectCard("file:" + card.path() + ",clock=step,step=256", &error)) << error;
        clearCardFaults();
        overrideLockableMemory(5 * MB);
        EXPECT_EQ(startUp(home.path()), 0);
        ui.boxes.clear();
    }
    ~SamplerRunTest() override
    {
        shutDown();
        freeDecibelTable();
        clearCardFaults();
        VORTAN_MIDI_EXIT();
        EXPECT_TRUE(selectCard("null", nullptr));
    }

    // What the keyboard on the card's MIDI input plays; the card reads it when
    // chosen, so it is chosen again (its clock starts at 0).
    void script(const std::string& text)
    {
        test::writeFile(card.file("midi-in.txt"), text);
        std::string error;
        ASSERT_TRUE(selectCard("file:" + card.path() + ",clock=step,step=256", &error)) << error;
    }

    // A stereo set of `keys` key samples, each `frames` long in runs of its
    // own, triggered by MIDI keys 60, 61, ... and PC keys 'A', 'B', ...
    KeySampleSetPtr makeSet(int keys, std::int32_t frames, std::int32_t rate = 48000, const std::string& more = "")
    {
        const std::int32_t runs = (frames + 8191) / 8192;
        std::string data, entries;
        for (int k = 0; k < keys; ++k) {
            for (std::int32_t r = 0; r < runs; ++r)
                for (int c = 0; c < 2; ++c)
                    for (std::int32_t i = 0; i < 8192; ++i) {
                        std::int16_t v = valueAt((k * runs + r) * 8192 + i, c);
                        data.append(reinterpret_cast<const char*>(&v), 2);
                    }
            const std::int32_t start = k * runs * 8192;
            entries += "   keynum " + std::to_string(k + 1) + "\n     key = " + std::to_string('A' + k) +
                "\n     midikey = " + std::to_string(60 + k) + "\n     startloc = " + std::to_string(start) +
                "\n     endloc = " + std::to_string(start + frames) + "\n     keyname = \"k\"\n" + more;
        }
        test::writeFile(files.file("set.mkm"), data);
        test::writeFile(files.file("set.key"),
                        ".data\n length = " + std::to_string(data.size()) +
                            "\n stereo = 1\n rate = " + std::to_string(rate) + "\n.key\n" + entries + ".end\n");
        auto set = load_keysam(files.file("set.key"));
        EXPECT_TRUE(set);
        return set;
    }

    // Runs the sampler until the MIDI script has ended, every voice is over and
    // the card has played the ring out; `hook` runs after every pass.
    int run(KeySampleSet& set, std::function<void()> hook = {}, std::int32_t arrangementRate = 48000)
    {
        SamplerOptions options;
        options.arrangementRate = arrangementRate;
        std::uint32_t quietSince = 0;
        bool quiet = false;
        options.keepRunning = [&]() {
            if (hook)
                hook();
            DriverInfo* info = VORTAN_GET_INFO();
            std::uint32_t blocks = info->blocksTransferred.load();
            bool idle = cardMidiInputEnded() && info->midiInRead.load() == info->midiInWrite.load() &&
                midiSampler().activeVoices() == 0;
            if (idle && !quiet)
                quietSince = blocks;
            quiet = idle;
            return !(quiet && blocks >= quietSince + 7) && blocks < 2000;
        };
        return runMidiSampler(set, options);
    }

    // out.wav as interleaved frames.
    std::vector<std::int16_t> played() const
    {
        std::string wave = test::readFile(card.file("out.wav"));
        std::vector<std::int16_t> out(wave.size() > 44 ? (wave.size() - 44) / 2 : 0);
        if (!out.empty())
            std::memcpy(out.data(), wave.data() + 44, out.size() * 2);
        return out;
    }

    // The mix the voices should give, as long as `frames` frames.
    static std::vector<std::int16_t> expectedMix(const std::vector<Voice>& voices, std::size_t frames)
    {
        std::vector<std::int16_t> out(frames * 2, 0);
        for (const Voice& v : voices)
            for (std::int32_t i = 0; i < v.frames; ++i) {
                std::size_t f = static_cast<std::size_t>(v.startFrame + i);
                if (f >= frames)
                    break;
                for (int c = 0; c < 2; ++c)
                    out[2 * f + c] =
                        static_cast<std::int16_t>(static_cast<std::uint16_t>(out[2 * f + c]) +
                                                  static_cast<std::uint16_t>(valueAt(v.dataFrame + i, c) >> v.shift));
            }
        return out;
    }

    // A note at card frame F is in the MIDI-in ring after the 256-frame step
    // that passes F; the voice starts in the block after the one the card
    // then plays.
    static std::int32_t startOf(std::int32_t noteFrame)
    {
        std::int32_t seen = (noteFrame / 256 + 1) * 256;
        return (seen / 512 + 1) * 512;
    }

    static void expectSameAudio(const std::vector<std::int16_t>& got, const std::vector<std::int16_t>& want)
    {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], want[i]) << "frame " << i / 2 << " channel " << i % 2;
    }

    test::TempDir home, card, files;
};

TEST_F(SamplerRunTest, NotesFromTheMidiInputPlayTheirKeySamplesWithTheirVelocities)
{
    script("1000 note 60 127\n"
           "1100 note 61 30\n"  // shift 6
           "5000 note 60 100\n" // a second voice of the same key sample
           "5000 note 62 127\n" // volume 64: shift 3
           "5300 80 3c 40\n"    // a note-off changes nothing
           "9000 note 70 127\n" // no key sample
           "9100 91 3d 7f\n");  // another channel: not heard
    auto set = makeSet(3, 6000);
    set->slots[2].volume = 64;
    // A key pressed before the start does not count.
    BufferedKeyboardQueue keys;
    keys.pushKeyDown('B');
    installKeyboardQueue(&keys);

    ASSERT_EQ(run(*set), 0);
    EXPECT_TRUE(ui.boxes.empty()) << ui.boxes[0].request.text;
    const MidiSampler& s = midiSampler();
    EXPECT_EQ(s.counters().triggers, 5u);
    EXPECT_EQ(s.counters().voicesStarted, 4u);
    EXPECT_EQ(s.counters().underrunStops, 0u);
    EXPECT_EQ(s.voiceLimit(), 99);
    EXPECT_FALSE(engineState().engineBusy);
    EXPECT_EQ(engineState().ramContentsState, ramContentsKeySamples);

    auto got = played();
    const std::int32_t runFrames = 8192;
    std::vector<Voice> voices = {
        {startOf(1000), 0, 6000, 0},
        {startOf(1100), runFrames, 6000, 6},
        {startOf(5000), 0, 6000, 1},
        {startOf(5000), 2 * runFrames, 6000, 3},
    };
    EXPECT_EQ(voices[0].startFrame, 1536);
    EXPECT_EQ(voices[1].startFrame, 1536);
    expectSameAudio(got, expectedMix(voices, got.size() / 2));
}

TEST_F(SamplerRunTest, PcKeysPlayDuringTheRun)
{
    auto set = makeSet(2, 3000, 48000, "     startstop = 1\n");
    BufferedKeyboardQueue keys;
    installKeyboardQueue(&keys);
    int pushed = 0;
    std::uint64_t pressedAt = 0;
    auto hook = [&]() {
        std::uint64_t frames = cardStatus().framesPlayed;
        if (pushed == 0 && frames >= 2048) {
            keys.pushKeyDown('B');
            pressedAt = frames;
            ++pushed;
        }
    };
    ASSERT_EQ(run(*set, hook), 0);
    auto got = played();
    // The voice starts in a block after the press, within two blocks of it.
    std::size_t first = 0;
    while (first < got.size() / 2 && got[2 * first] == 0 && got[2 * first + 1] == 0)
        ++first;
    EXPECT_EQ(first % 512, 0u);
    EXPECT_GT(first, pressedAt);
    EXPECT_LE(first, pressedAt + 1024);
    expectSameAudio(got, expectedMix({{static_cast<std::int32_t>(first), 8192, 3000, 0}}, got.size() / 2));
}

// A card that gets ahead (the program held up for 30 ms) costs the newest
// voices and lowers the limit; a note beyond the limit is not played, and
// once voices are over new ones start again.
TEST_F(SamplerRunTest, AnUnderrunStopsTheNewestVoicesAndTheLimitHolds)
{
    script("1000 note 60 127\n1000 note 61 127\n1000 note 62 127\n"
           "1000 note 63 127\n1000 note 64 127\n1000 note 65 127\n"
           "12000 note 66 127\n"   // over the limit: not played
           "40000 note 67 127\n"); // the others are over: plays
    auto set = makeSet(8, 20000);
    std::uint64_t before = 0, stalledFrom = 0;
    bool stallSet = false;
    auto hook = [&]() {
        std::uint64_t frames = cardStatus().framesPlayed;
        if (!stallSet && frames >= 8192) {
            ASSERT_TRUE(setCardFaults("stall=30ms"));
            stallSet = true;
        } else if (stallSet && !stalledFrom && frames > before + 256) {
            stalledFrom = before;
        }
        before = frames;
    };
    ASSERT_EQ(run(*set, hook), 0);
    ASSERT_NE(stalledFrom, 0u);
    const std::int32_t blockBefore = static_cast<std::int32_t>(stalledFrom / 512);
    const std::int32_t blockAfter = static_cast<std::int32_t>((stalledFrom + 1440) / 512);
    const int stops = blockAfter - blockBefore - 1;
    ASSERT_GE(stops, 1);
    const MidiSampler& s = midiSampler();
    EXPECT_EQ(s.counters().underrunStops, static_cast<std::uint64_t>(stops));
    EXPECT_EQ(s.voiceLimit(), 6 - stops);
    EXPECT_EQ(s.counters().dropped, 1u);
    EXPECT_EQ(s.counters().voicesStarted, 7u);

    // The stopped voices still sound in what they had mixed ahead: up to
    // five blocks past the block the card was in before it got ahead.
    const std::int32_t heardUntil = (blockBefore + 6) * 512;
    const std::int32_t start = startOf(1000);
    std::vector<Voice> voices;
    for (int k = 0; k < 6; ++k) {
        bool stopped = k >= 6 - stops; // the newest: started last
        voices.push_back({start, k * 24576, stopped ? heardUntil - start : 20000, 0});
    }
    voices.push_back({startOf(40000), 7 * 24576, 20000, 0});
    auto got = played();
    expectSameAudio(got, expectedMix(voices, got.size() / 2));
}

TEST_F(SamplerRunTest, ASetAtAnotherRatePlaysAtItsRateAndTheClockReturns)
{
    script("500 note 60 127\n");
    auto set = makeSet(1, 1000, 44100);
    int rateDuringRun = 0;
    ASSERT_EQ(run(*set, [&]() { rateDuringRun = cardStatus().rate; }), 0);
    EXPECT_EQ(rateDuringRun, 44100);
    EXPECT_EQ(cardStatus().rate, 48000);
    std::string wave = test::readFile(card.file("out.wav"));
    ASSERT_GE(wave.size(), 44u);
    std::int32_t rate = 0;
    std::memcpy(&rate, wave.data() + 24, 4);
    EXPECT_EQ(rate, 44100);
}

// Every failing step ends the run through the same clean-up: nothing keeps
// playing and the card's clock is back at the arrangement's rate.
TEST_F(SamplerRunTest, AFailedStepEndsTheRunCleanly)
{
    const std::string prefix = "MIDI-Sampler internal error: ";
    struct Case {
        const char* faults;
        std::int32_t rate;
        std::vector<std::string> boxes;
    } cases[] = {
        {"setup=-2x1",
         44100,
         {prefix + "vortan_setup failed !", "got returnvalue -2 from vortan_setup !",
          prefix + "Can't init driver for vortan !"}},
        {"testsend=-3", 44100, {prefix + "vortan_testsend returned -3", prefix + "Can't init driver for vortan !"}},
        {"play=-5x1", 44100, {prefix + "vortan_play() failed!", "retval = -5"}},
        {"midi=-4x1", 32000, {prefix + "vortan_midi_init returned error -4\n"}},
        {"", 22050, {prefix + "Illegal frequency selected !", prefix + "Can't init driver for vortan !"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        auto set = makeSet(1, 1000, c.rate);
        ui.boxes.clear();
        ASSERT_TRUE(setCardFaults(c.faults));
        EXPECT_EQ(run(*set), -1);
        clearCardFaults();
        EXPECT_EQ(boxTexts(), c.boxes);
        CardStatus status = cardStatus();
        EXPECT_EQ(status.transfer, "stopped");
        EXPECT_EQ(status.rate, 48000);
        EXPECT_FALSE(engineState().engineBusy);
        EXPECT_FALSE(midiSamplerRunning());
    }
}

TEST_F(SamplerRunTest, StopsOnTheStopRequestAndDoesNotRunTwice)
{
    auto set = makeSet(1, 1000);
    int inner = 1;
    SamplerOptions options;
    options.keepRunning = [&]() {
        inner = runMidiSampler(*set);
        setSamplerStopRequest(true);
        return true;
    };
    EXPECT_EQ(runMidiSampler(*set, options), 0);
    EXPECT_EQ(inner, -12);
    EXPECT_EQ(cardStatus().transfer, "stopped");

    // A key used twice: nothing runs.
    setSamplerStopRequest(false);
    set->slots[0].key = 'Q';
    KeySample twin = set->slots[0];
    twin.keynum = 2;
    addKeySample(*set, twin);
    ui.boxes.clear();
    EXPECT_EQ(runMidiSampler(*set), -12);
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"Keysample number 2 has PC-key Q, which is already in use !"}));
}

// --- kelvane-tool sampler -----------------------------------------------------

std::string shellQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The tool reads its notes from the file card's script and plays into out.wav;
// in lock-step the result is the same mix as inside the program.
TEST(SamplerToolTest, PlaysTheScriptIntoTheCardsOutput)
{
    test::TempDir dir;
    std::string data;
    for (int c = 0; c < 2; ++c)
        for (std::int32_t i = 0; i < 8192; ++i) {
            std::int16_t v = valueAt(i, c);
            data.append(reinterpret_cast<const char*>(&v), 2);
        }
    test::writeFile(dir.file("one.mkm"), data);
    test::writeFile(dir.file("one.key"),
                    ".data\n length = 32768\n stereo = 1\n rate = 48000\n.key\n"
                    "   keynum 1\n     midikey = 64\n     startloc = 0\n     endloc = 5000\n"
                    "     keyname = \"one\"\n.end\n");
    std::filesystem::create_directories(dir.file("card"));
    test::writeFile(dir.file("card/midi-in.txt"), "2000 note 64 127\n2600 note 64 50\n");
    std::string cmd = shellQuote(KELVANE_TOOL_PATH) + " --quiet --home=" + shellQuote(dir.file("home")) +
        " --card=" + shellQuote("file:" + dir.file("card") + ",clock=step") + " sampler " +
        shellQuote(dir.file("one.key")) + " 2>" + shellQuote(dir.file("err.txt"));
    std::FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << test::readFile(dir.file("err.txt"));
    EXPECT_NE(out.find("\"voicesStarted\": 2"), std::string::npos) << out;
    EXPECT_NE(out.find("\"ended\": \"input\""), std::string::npos) << out;

    std::string wave = test::readFile(dir.file("card/out.wav"));
    ASSERT_GT(wave.size(), 44u);
    std::vector<std::int16_t> got((wave.size() - 44) / 2);
    std::memcpy(got.data(), wave.data() + 44, got.size() * 2);
    // 2000 is seen at 2048 (block 4): the voice starts at 2560; 2600 at 2816: 3072, shifted by 4.
    std::vector<std::int16_t> want(got.size(), 0);
    for (auto [start, shift] : {std::pair{2560, 0}, std::pair{3072, 4}})
        for (std::int32_t i = 0; i < 5000 && static_cast<std::size_t>(start + i) < got.size() / 2; ++i)
            for (int c = 0; c < 2; ++c) {
                auto& o = want[2 * static_cast<std::size_t>(start + i) + c];
                o = static_cast<std::int16_t>(static_cast<std::uint16_t>(o) +
                                              static_cast<std::uint16_t>(valueAt(i, c) >> shift));
            }
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

} // namespace
} // namespace kelvane

namespace kelvane {
namespace {

// A time below one block of the sampler still ends the run after that block.
TEST(SamplerToolTest, ATimeBelowOneBlockEndsTheRun)
{
    test::TempDir dir;
    test::writeFile(dir.file("one.mkm"), std::string(32768, '\0'));
    test::writeFile(dir.file("one.key"),
                    ".data\n length = 32768\n stereo = 1\n rate = 48000\n.key\n"
                    "   keynum 1\n     midikey = 64\n     startloc = 0\n     endloc = 5000\n"
                    "     keyname = \"one\"\n.end\n");
    std::filesystem::create_directories(dir.file("card"));
    // An input that would go on for days.
    test::writeFile(dir.file("card/midi-in.txt"), "2000 note 64 127\n9000000000000 note 64 50\n");
    test::ToolRun r = test::runTool(
        dir, {"--card=file:" + dir.file("card") + ",clock=step", "sampler", dir.file("one.key"), "--seconds", "0.01"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"ended\": \"seconds\""), std::string::npos) << r.out;
}

} // namespace
} // namespace kelvane
