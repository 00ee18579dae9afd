// The software card through the driver's operations, on the null card and the
// file card in lock-step: transfers in both modes, block counting, recording,
// both MIDI rings, the speaker tone, rate detection and fault injection.

#include "card/card.h"
#include "card/card_wait.h"
#include "driver/vortan.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace kelvane {
namespace {

using test::TempDir;

// Low byte first, whatever the host's byte order: 44100 is 0xAC44 and gives 44 AC. The braces
// build the string from a list of characters, so a zero byte stays in it.
std::string le16(unsigned v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string le32(unsigned v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// The canonical header of a 16-bit PCM WAVE file.
std::string waveHeader(int channels, int rate, unsigned dataBytes)
{
    // The RIFF length counts what follows its own field: 44 header bytes less 8 are the 36. For
    // two channels at 44100 Hz the byte rate is 176400 and a frame takes 4 bytes.
    return "RIFF" + le32(36 + dataBytes) + "WAVEfmt " + le32(16) + le16(1) + le16(channels) + le32(rate) +
        le32(rate * channels * 2) + le16(channels * 2) + le16(16) + "data" + le32(dataBytes);
}

std::string samplesBytes(const std::vector<std::int16_t>& samples)
{
    std::string bytes;
    for (auto s : samples)
        bytes += le16(static_cast<std::uint16_t>(s));
    return bytes;
}

std::vector<std::int16_t> dataSamples(const std::string& wave)
{
    // The wave must hold at least its 44 header bytes, or the unsigned subtraction wraps to a huge
    // count; the callers check the size first. The copy takes the bytes as they lie, so it needs a
    // little-endian host.
    std::vector<std::int16_t> samples((wave.size() - 44) / 2);
    std::memcpy(samples.data(), wave.data() + 44, samples.size() * 2);
    return samples;
}

std::vector<std::string> logLines(const TempDir& dir)
{
    std::istringstream in(test::readFile(dir.file("log.txt")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

// A file card in lock-step in a temporary folder; the null card again afterwards.
class CardFileTest : public ::testing::Test {
protected:
    void SetUp() override { clearCardFaults(); }
    void TearDown() override
    {
        // The transfer and MIDI are stopped before the card is changed, and the file card is given
        // up while its folder still exists: dir is destroyed after TearDown.
        VORTAN_STOP(-1);
        VORTAN_MIDI_EXIT();
        clearCardFaults();
        cardSpeakerTone(0);
        ASSERT_TRUE(selectCard("null", nullptr));
    }
    void useCard(const std::string& options = ",clock=step")
    {
        std::string error;
        ASSERT_TRUE(selectCard("file:" + dir.path() + options, &error)) << error;
    }
    // Left and right buffers of `frames` frames each, holding a pattern that
    // differs on every frame and between the channels.
    void makeBuffers(std::uint32_t frames)
    {
        left.resize(frames);
        right.resize(frames);
        // Both factors are odd, so even after wrapping to 16 bits no value comes back within 65536
        // frames, more than the longest buffer here, 48000. Frame 0 holds 1 and -2, which differ
        // from silence.
        for (std::uint32_t k = 0; k < frames; ++k) {
            left[k] = static_cast<std::int16_t>(k * 7 + 1);
            right[k] = static_cast<std::int16_t>(-static_cast<int>(k * 3) - 2);
        }
    }
    std::int16_t setUp(std::int16_t mode, std::int16_t frequency = frequency48000)
    {
        // The length is in bytes for one channel: 1000 frames give 2000. The card keeps the
        // addresses and works in these vectors, so they must not be resized while a transfer runs.
        return VORTAN_SETUP(0, left.data(), right.data(), static_cast<std::int32_t>(left.size() * 2), mode, frequency);
    }
    void waits(int count)
    {
        // In lock-step each wait moves the card by one step, so eight waits at step=300 are 2400
        // frames.
        for (int k = 0; k < count; ++k)
            cardWait();
    }

    TempDir dir;
    std::vector<std::int16_t> left, right;
};

TEST_F(CardFileTest, PlayedBuffersComeOutOfOutWavExactlyInBothModes)
{
    for (std::int16_t mode : {transferLarge, transferSmall}) {
        SCOPED_TRACE(mode);
        TempDir out;
        std::string error;
        ASSERT_TRUE(selectCard("file:" + out.path() + ",clock=step,step=300", &error)) << error;
        makeBuffers(1000);
        ASSERT_EQ(setUp(mode, frequency44100), 1);
        DriverInfo* info = VORTAN_GET_INFO();
        info->blocksTransferred = 0;
        ASSERT_EQ(VORTAN_PLAY(mode, frequencyKeep, 3, 0), 0);
        waits(8); // 2400 frames: the buffers play twice and then some, cyclically
        VORTAN_STOP(frequency44100);
        waits(2); // nothing more is played once stopped

        std::string wave = test::readFile(out.file("out.wav"));
        // The two waits after the stop would have added 600 frames if they still played. The card
        // is still selected here, so the header has to be complete without the card being changed
        // first.
        ASSERT_EQ(wave.size(), 44u + 2400 * 4);
        EXPECT_EQ(wave.substr(0, 44), waveHeader(2, 44100, 2400 * 4));
        auto samples = dataSamples(wave);
        for (std::uint32_t k = 0; k < 2400; ++k) {
            ASSERT_EQ(samples[2 * k], left[k % 1000]) << "frame " << k;
            ASSERT_EQ(samples[2 * k + 1], right[k % 1000]) << "frame " << k;
        }
        // 2400 frames in a buffer of 1000 end at frame 400, and positions count bytes, two per
        // sample: 800.
        EXPECT_EQ(info->leftPosition.load(), 400u * 2);
        EXPECT_EQ(info->rightPosition.load(), 400u * 2);
    }
}

TEST_F(CardFileTest, BlockCounterAndPositionsAdvanceWithTheSampleClock)
{
    struct Case {
        std::int16_t mode;
        std::uint32_t blockFrames;
    };
    for (Case c : {Case{transferLarge, 8192}, Case{transferSmall, 512}}) {
        SCOPED_TRACE(c.mode);
        useCard(",clock=step,step=256");
        makeBuffers(5000);
        ASSERT_EQ(setUp(c.mode), 1);
        DriverInfo* info = VORTAN_GET_INFO();
        EXPECT_EQ(info->leftBuffer, left.data());
        EXPECT_EQ(info->rightBuffer, right.data());
        info->blocksTransferred = 0;
        ASSERT_EQ(VORTAN_PLAY(c.mode, frequencyKeep, 3, 0), 0);
        // 5000 frames are no multiple of either block, so the block count can't follow from the
        // wrap of the buffer. At wait 20, 5120 frames have passed: the position is 120 * 2 = 240,
        // with 10 blocks counted in small mode and none in large mode.
        for (int k = 1; k <= 100; ++k) {
            cardWait();
            std::uint32_t frames = 256u * static_cast<std::uint32_t>(k);
            ASSERT_EQ(info->leftPosition.load(), frames % 5000 * 2) << k;
            ASSERT_EQ(info->blocksTransferred.load(), frames / c.blockFrames) << k;
        }
        VORTAN_STOP(-1);
        cardWait();
        EXPECT_EQ(info->blocksTransferred.load(), 25600 / c.blockFrames);
    }
}

TEST_F(CardFileTest, RecordingFromInWavLandsInTheBuffersExactly)
{
    // 700 stereo frames at 32 kHz; the buffers hold 256 frames, so they wrap.
    std::vector<std::int16_t> input;
    for (int k = 0; k < 700; ++k) {
        input.push_back(static_cast<std::int16_t>(k * 11 - 3000));
        input.push_back(static_cast<std::int16_t>(20000 - k * 5));
    }
    test::writeFile(dir.file("in.wav"), waveHeader(2, 32000, 700 * 4) + samplesBytes(input));
    useCard(",clock=step,step=64");

    EXPECT_EQ(VORTAN_CONNECT(inputCoaxial1), frequency32000);
    EXPECT_EQ(VORTAN_GET_FREQUENCY(inputOptical), frequency32000);
    left.assign(256, 0);
    right.assign(256, 0);
    ASSERT_EQ(setUp(transferSmall, frequencyKeep), 1);
    ASSERT_EQ(VORTAN_REC(inputCoaxial1, transferSmall, 3), 0);
    DriverInfo* info = VORTAN_GET_INFO();
    std::uint32_t frame = 0;
    // Steps of 64 do not divide 700 frames evenly: ten reach 640, and the eleventh takes the last
    // 60 and runs 4 past the end. The input must not report its end before that step.
    while (frame < 700) {
        EXPECT_FALSE(cardAudioInputEnded());
        cardWait();
        // Everything behind the transfer position is the input, frame by frame.
        for (std::uint32_t k = 0; k < 64 && frame + k < 700; ++k) {
            // Frame 256 lands on index 0 again, so each step's frames are compared before later
            // ones overwrite them.
            std::uint32_t at = (frame + k) % 256;
            ASSERT_EQ(left[at], input[2 * (frame + k)]) << frame + k;
            ASSERT_EQ(right[at], input[2 * (frame + k) + 1]) << frame + k;
        }
        frame += 64;
        ASSERT_EQ(info->leftPosition.load(), frame % 256 * 2);
    }
    EXPECT_TRUE(cardAudioInputEnded());
    cardWait(); // past the end the input is silence
    // frame is 704 now, so this is frame 714 at index 202. Frame 458 was recorded there a round
    // earlier and was not 0, so the 0 shows that silence was written.
    EXPECT_EQ(left[(frame + 10) % 256], 0);
    VORTAN_STOP(-1);
    EXPECT_EQ(cardStatus().framesRecorded, frame + 64);
}

TEST_F(CardFileTest, RateDetectionReportsTheInputAndTheFaults)
{
    struct Case {
        const char* wave; // the rate of in.wav, or "" for none
        const char* faults;
        std::int16_t expected;
    };
    // A detect fault goes before the file's rate and gives one even without a file; connect=none
    // hides the signal of a good file.
    const Case cases[] = {
        {"", "", 0},
        {"44100", "", frequency44100},
        {"48000", "", frequency48000},
        {"22050", "", 0}, // a rate the card does not run at: no rate detected
        {"48000", "connect=none", 0},
        {"48000", "detect=44100", frequency44100},
        {"", "detect=32000", frequency32000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wave) + " " + c.faults);
        TempDir card;
        if (*c.wave)
            test::writeFile(card.file("in.wav"), waveHeader(1, std::atoi(c.wave), 4) + samplesBytes({1, 2}));
        std::string error;
        ASSERT_TRUE(selectCard("file:" + card.path() + ",clock=step", &error)) << error;
        ASSERT_TRUE(setCardFaults(c.faults, &error)) << error;
        EXPECT_EQ(VORTAN_CONNECT(inputOptical), c.expected);
        EXPECT_EQ(VORTAN_GET_FREQUENCY(inputCoaxial2), c.expected);
        clearCardFaults();
    }
}

TEST_F(CardFileTest, FaultsFailTheNextCallsThenTheCardWorksAgain)
{
    useCard();
    makeBuffers(1024);
    std::string error;
    // The count after x is the number of calls that fail: play=-10x2 gives -10 twice and then 0.
    // Each kind counts its own calls, so the two setups leave the play faults untouched.
    ASSERT_TRUE(setCardFaults("setup=-2x1,play=-10x2,rec=-3x1,testsend=-1x1,midi=-1000x1,connect=nonex2", &error))
        << error;
    EXPECT_EQ(setUp(transferLarge), -2);
    EXPECT_EQ(setUp(transferLarge), 1);
    EXPECT_EQ(VORTAN_PLAY(transferLarge, frequencyKeep, 3, 0), -10);
    EXPECT_EQ(VORTAN_PLAY(transferLarge, frequencyKeep, 3, 0), -10);
    EXPECT_EQ(VORTAN_PLAY(transferLarge, frequencyKeep, 3, 0), 0);
    VORTAN_STOP(-1);
    EXPECT_EQ(VORTAN_REC(inputOptical, transferLarge, 3), -3);
    EXPECT_EQ(VORTAN_REC(inputOptical, transferLarge, 3), 0);
    VORTAN_STOP(-1);
    EXPECT_EQ(VORTAN_TESTSEND(frequency48000), -1);
    EXPECT_EQ(VORTAN_TESTSEND(frequency48000), 0);
    EXPECT_EQ(VORTAN_MIDI_INIT(0, 16, 3, 1, 254), -1000);
    EXPECT_EQ(VORTAN_MIDI_INIT(0, 16, 3, 1, 254), 0);

    // A fault without a count lasts until the faults change.
    ASSERT_TRUE(setCardFaults("play=-5"));
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(VORTAN_PLAY(transferLarge, frequencyKeep, 3, 0), -5);
    clearCardFaults();
    EXPECT_EQ(VORTAN_PLAY(transferLarge, frequencyKeep, 3, 0), 0);
}

TEST_F(CardFileTest, AStallHoldsTheProgramWhileTheCardRunsOn)
{
    useCard(",clock=step,step=256");
    // Longer than the 24256 frames that pass, so the position does not wrap and reads as the
    // frames played.
    makeBuffers(48000);
    ASSERT_EQ(setUp(transferLarge), 1);
    DriverInfo* info = VORTAN_GET_INFO();
    info->blocksTransferred = 0;
    ASSERT_TRUE(setCardFaults("stall=500ms"));
    cardWait(); // no transfer yet: the stall waits for one
    ASSERT_EQ(VORTAN_PLAY(transferLarge, frequencyKeep, 3, 0), 0);
    cardWait();
    EXPECT_EQ(info->leftPosition.load(), 24000u * 2); // 500 ms at 48 kHz in one wait
    EXPECT_EQ(info->blocksTransferred.load(), 24000u / 8192);
    cardWait();
    EXPECT_EQ(info->leftPosition.load(), 24256u * 2); // then steps again
}

TEST_F(CardFileTest, RemoteCommandsAreLoggedAtTheCardClock)
{
    useCard();
    VORTAN_REMOTESEND(2);
    // With no transfer running cardAdvance still moves the card's clock, and a log line starts
    // with that frame. Codes 2 and 0 are logged with a word, 7 by its number alone.
    cardAdvance(1000);
    VORTAN_REMOTESEND(0);
    VORTAN_REMOTESEND(7);
    EXPECT_EQ(logLines(dir), (std::vector<std::string>{"0 remote 2 record", "1000 remote 0 stop", "1000 remote 7"}));
    CardStatus status = cardStatus();
    EXPECT_EQ(status.remoteCommands, 3u);
    EXPECT_EQ(status.lastRemoteCommand, 7);
}

TEST(CardSettings, TextsThatAreNotUnderstoodAreRefusedWithAMessage)
{
    const char* badCards[] = {"",
                              "nul",
                              "file:",
                              "file:/tmp,speed=0",
                              "file:/tmp,speed=x",
                              "file:/tmp,clock=fast",
                              "file:/tmp,step=0",
                              "file:/tmp,volume=3",
                              "null:x",
                              "card"};
    for (const char* setting : badCards) {
        std::string error;
        EXPECT_FALSE(selectCard(setting, &error)) << setting;
        EXPECT_FALSE(error.empty()) << setting;
        EXPECT_EQ(cardSetting(), "null") << setting;
    }
    // The entries break different rules, among them a missing value, a result that is not
    // negative, a count of 0, a rate the card does not have and a time without its unit.
    const char* badFaults[] = {"setup",         "setup=2", "play=-10x0", "play=-1xq",
                               "connect=44000", "stall=5", "stall=-1s",  "bogus=-1"};
    for (const char* setting : badFaults) {
        std::string error;
        EXPECT_FALSE(setCardFaults(setting, &error)) << setting;
        EXPECT_FALSE(error.empty()) << setting;
    }
    // A text that is refused leaves the faults as they were.
    ASSERT_TRUE(setCardFaults("setup=-2x1"));
    EXPECT_FALSE(setCardFaults("setup=oops"));
    std::int16_t left[8], right[8];
    // The -2 comes from the fault set before the refused text; its count is 1, and this call uses
    // it up. The 16 bytes are the 8 samples of each buffer.
    EXPECT_EQ(VORTAN_SETUP(0, left, right, 16, transferLarge, frequency48000), -2);
    clearCardFaults();
}

TEST(CardNull, PlaysAndRecordsInRealTime)
{
    ASSERT_TRUE(selectCard("null", nullptr));
    // The buffers start at 5, so the 0 found at the end has to come from recorded silence.
    std::vector<std::int16_t> left(4096, 5), right(4096, 5);
    ASSERT_EQ(VORTAN_SETUP(0, left.data(), right.data(), 4096 * 2, transferSmall, frequency48000), 1);
    DriverInfo* info = VORTAN_GET_INFO();
    info->blocksTransferred = 0;
    ASSERT_EQ(VORTAN_REC(inputOptical, transferSmall, 3), 0);
    // The null card's input is silence and its clock real time: wait for a block.
    for (int k = 0; k < 20000 && info->blocksTransferred.load() == 0; ++k)
        cardWait();
    VORTAN_STOP(-1);
    EXPECT_GT(info->blocksTransferred.load(), 0u);
    EXPECT_EQ(left[0], 0);
    EXPECT_EQ(VORTAN_CONNECT(inputOptical), 0); // no signal on a null input
    EXPECT_STREQ(VORTAN_GET_VER(), "Kelvane " KELVANE_VERSION " software card (null)");
}

TEST(CardWait, ASleeperWakesWhenTheWordChangesOrAtItsDeadline)
{
    using Clock = std::chrono::steady_clock;
    std::atomic<std::uint32_t> word{0};
    // Nobody changes the word: back by the deadline (a signal may end the
    // sleep early, so the caller looks at the clock again).
    const auto soon = Clock::now() + std::chrono::milliseconds(5);
    while (Clock::now() < soon)
        waitWhileEqual(word, 0, soon);
    // A word that already differs does not sleep; a change wakes the sleeper
    // long before its deadline.
    waitWhileEqual(word, 1, Clock::now() + std::chrono::hours(1));
    const auto late = Clock::now() + std::chrono::seconds(60);
    // The word is stored before the wake; the other way round the sleeper could wake, still find 0
    // and sleep on.
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        word.store(1);
        wakeAll(word);
    });
    // A wait may return early, so the loop asks for both the word and the clock; the 60 seconds
    // bound a wake that does not come.
    while (word.load() == 0 && Clock::now() < late)
        waitWhileEqual(word, 0, late);
    waker.join();
    EXPECT_EQ(word.load(), 1u);
    EXPECT_LT(Clock::now(), late);
}

TEST(CardNull, ARealTimeWaitSleepsUntilTheCardMoves)
{
    ASSERT_TRUE(selectCard("null", nullptr));
    const std::uint64_t before = cardStatus().framesProcessed;
    // No transfer is started here, yet the frames must go on: the card's clock runs by itself.
    for (int k = 0; k < 3; ++k)
        cardWait();
    EXPECT_GT(cardStatus().framesProcessed, before);
}

TEST_F(CardFileTest, ARealTimeClockAtSpeedWritesWhatItPlays)
{
    // The card thread moves the transfer (no lock-step): fifty times real time.
    useCard(",speed=50");
    makeBuffers(4096);
    ASSERT_EQ(setUp(transferSmall), 1);
    DriverInfo* info = VORTAN_GET_INFO();
    info->blocksTransferred = 0;
    ASSERT_EQ(VORTAN_PLAY(transferSmall, frequencyKeep, 3, 0), 0);
    // The card thread raises this counter while the test reads it. Forty small blocks are 20480
    // frames, five rounds of the 4096 in the buffer. The bound on k ends the loop if the card does
    // not move, and the assertion below then fails.
    for (int k = 0; k < 100000 && info->blocksTransferred.load(std::memory_order_acquire) < 40; ++k)
        cardWait();
    VORTAN_STOP(-1);
    ASSERT_GE(info->blocksTransferred.load(), 40u);
    CardStatus status = cardStatus();
    EXPECT_FALSE(status.lockStep);
    std::string wave = test::readFile(dir.file("out.wav"));
    // How many frames a real-time run plays is not fixed, so the expected size comes from the
    // card's status, taken after the stop when the count no longer moves.
    ASSERT_EQ(wave.size(), 44 + status.framesPlayed * 4);
    EXPECT_EQ(wave.substr(0, 44), waveHeader(2, 48000, static_cast<unsigned>(status.framesPlayed * 4)));
    auto samples = dataSamples(wave);
    for (std::size_t k = 0; k < status.framesPlayed; ++k)
        ASSERT_EQ(samples[2 * k], left[k % 4096]) << k;
}

TEST(CardNull, ACardThatCannotOpenFallsBackToNullWithANote)
{
    std::string note;
    // The system does not let a program make a folder under /proc, even as root, so opening this
    // card fails.
    selectCardOrNull("file:/proc/kelvane-no-such-folder", &note);
    EXPECT_EQ(cardSetting(), "null");
    EXPECT_NE(note.find("/proc/kelvane-no-such-folder"), std::string::npos) << note;
    selectCardOrNull("null", &note);
    EXPECT_EQ(note, "");
}

TEST(CardNull, RefusesBadArguments)
{
    ASSERT_TRUE(selectCard("null", nullptr));
    std::int16_t buffer[64];
    EXPECT_EQ(VORTAN_SETUP(0, nullptr, buffer, 64, transferLarge, frequency48000), -1);
    // Samples take two bytes, so an odd length such as 63 is refused.
    EXPECT_EQ(VORTAN_SETUP(0, buffer, buffer, 63, transferLarge, frequency48000), -1);
    EXPECT_EQ(VORTAN_SETUP(0, buffer, buffer, 64, 3, frequency48000), -1);
    EXPECT_EQ(VORTAN_SETUP(0, buffer, buffer, 64, transferLarge, 7), -1);
    EXPECT_EQ(VORTAN_REC(5, transferLarge, 3), -1);
    EXPECT_EQ(VORTAN_TESTSEND(4), -1);
    // The argument itself is valid, unlike the 4 above, and the failure has its own result: -10
    // for a missing clock against -1 for a bad argument.
    EXPECT_EQ(VORTAN_TESTSEND(inputOptical), -10); // no clock on a silent input
    EXPECT_NE(VORTAN_GET_CALLBACK_ADR(), nullptr);
}

} // namespace
} // namespace kelvane
