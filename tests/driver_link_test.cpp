/*
 * Exercises the guarded set-up, play and record calls that stand between the program and the
 * card's driver, with the null card or a file card in place of hardware. A test plants faults for
 * coming driver calls, queues the answers to the message boxes, makes one guarded call, and then
 * checks the returned code, the boxes shown and the card's state. The selected card, its faults
 * and the callback slots are shared by the whole process, so the fixture sets the card up before
 * each test and restores it afterwards. The last tests cover the code conversions and the tone
 * routines.
 */
#include "driver/driver_link.h"

#include "card/card.h"
#include "driver/vortan.h"
#include "tests/test_support.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane {
namespace {

const char* const noFrequency =
    "The vortanboard could not detect any selected frequence !\n Please check your DAT or disable the synchronize "
    "settings !";
const char* const otherFrequency =
    "The frequence defined in arranger is not the same\nas the detected frequence on the DAT !\n Check the DAT or "
    "disable the synchronize settings";

// The guards on the null card: faults make the driver fail, the scripted
// user interface answers the boxes.
class DriverLinkTest : public test::ScriptedTest {
protected:
    // Each vector holds 16384 samples or 32768 bytes, the number given to VORTAN_SETUP. The
    // samples start as zero, so what a card plays from them is silence.
    DriverLinkTest() : left(8192 * 2), right(8192 * 2)
    {
        std::string error;
        // EXPECT is used here because the ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(selectCard("null", &error)) << error;
        clearCardFaults();
        // A set-up at 48 kHz, so that every later rate change shows.
        EXPECT_GE(VORTAN_SETUP(0, left.data(), right.data(), 32768, transferLarge, frequency48000), 0);
    }
    ~DriverLinkTest() override
    {
        // This body runs before the member vectors are destroyed, so the transfer is stopped while
        // its buffers still exist.
        VORTAN_STOP(frequencyKeep);
        clearCardFaults();
        toneOff();
        // Later tests expect the null card, not a file card in a removed directory.
        selectCard("null", nullptr);
    }

    // A setting names a driver call, the code it shall return and a count: "play=-10x2" makes two
    // calls of play return -10. The connect settings without a count stay in force over repeated
    // attempts. A failing ASSERT leaves only this helper, not the test that called it.
    void fault(const std::string& setting)
    {
        std::string error;
        ASSERT_TRUE(setCardFaults(setting, &error)) << error;
    }
    // The file card with a digital input at `rate` (one second of silence).
    void useFileCardWithInput(int rate)
    {
        // Builds a plain 16-bit stereo PCM file by hand, with numbers stored low byte first.
        std::string wav = "RIFF";
        auto put32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                wav += static_cast<char>((v >> (8 * i)) & 0xff);
        };
        auto put16 = [&](std::uint16_t v) {
            wav += static_cast<char>(v & 0xff);
            wav += static_cast<char>(v >> 8);
        };
        // A frame takes four bytes, so one second at 48000 is 192000 bytes, and the RIFF size,
        // which leaves out the first eight bytes, becomes 192036.
        const std::uint32_t dataBytes = static_cast<std::uint32_t>(rate) * 4;
        put32(36 + dataBytes);
        wav += "WAVEfmt ";
        put32(16);
        put16(1);
        put16(2);
        put32(static_cast<std::uint32_t>(rate));
        put32(static_cast<std::uint32_t>(rate) * 4);
        put16(4);
        put16(16);
        wav += "data";
        put32(dataBytes);
        wav.append(dataBytes, '\0');
        test::writeFile(dir.file("in.wav"), wav);
        std::string error;
        ASSERT_TRUE(selectCard("file:" + dir.path() + ",clock=step", &error)) << error;
        // The set-up made in the constructor was for the null card, so the newly selected card
        // needs its own.
        ASSERT_GE(VORTAN_SETUP(0, left.data(), right.data(), 32768, transferLarge, frequency48000), 0);
    }
    // True when the next TESTSEND finds its fault unused, i.e. the guard did
    // not call TESTSEND itself (a "testsend=-7x1" fault counts the calls).
    bool testSendFaultUnused() { return VORTAN_TESTSEND(frequency48000) == -7; }

    void expectGuardBox(std::size_t i, const std::string& caption, const std::string& text, BoxButtons buttons)
    {
        // Leaves the helper before the index is used if fewer boxes were shown than expected.
        ASSERT_LT(i, ui.boxes.size());
        const BoxRequest& r = ui.boxes[i].request;
        EXPECT_EQ(r.caption, caption);
        EXPECT_EQ(r.text, text);
        EXPECT_EQ(r.buttons, buttons);
        // The hand icon and the system-modal flag are the same for driver and synchronisation
        // boxes, so callers do not pass them.
        EXPECT_EQ(r.icon, BoxIcon::hand);
        EXPECT_TRUE(r.systemModal);
    }

    std::vector<std::int16_t> left, right;
};

// The defaults describe a link without synchronisation on input 0. Callers pass 0 and 1 for the
// two flags, which convert to false and true.
DriverLink linkAt(std::int32_t rate, std::int16_t input = 0, bool playSync = false, bool hdSync = false)
{
    return DriverLink(LinkParameters{rate, input, playSync, hdSync});
}

TEST_F(DriverLinkTest, SuccessfulCallsShowNothing)
{
    DriverLink link = linkAt(48000);
    EXPECT_GE(link.guardedSetup(0, left.data(), right.data(), 32768, transferLarge, frequencyKeep), 0);
    EXPECT_GE(link.guardedPlay(transferLarge, frequencyKeep, 3, 0), 0);
    EXPECT_EQ(cardStatus().transfer, "playing");
    // Playback is stopped first so that the recording starts from an idle card.
    VORTAN_STOP(frequencyKeep);
    EXPECT_GE(link.guardedRecord(transferLarge, 3), 0);
    EXPECT_EQ(cardStatus().transfer, "recording");
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(DriverLinkTest, EveryErrorTextOfTheSetUpGuard)
{
    struct Case {
        std::int16_t code;
        const char* text;
    };
    // The set-up guard has a text for each of these codes. The last one, -32768, is shown as
    // 0x8000, its 16-bit pattern.
    const Case cases[] = {
        {-1, "Error -1: Internal DLL Error !\n Please contact your distributor !"},
        {-2, "Error -2: Communication Error !\n Please check that your Vortanboard is installed properly !"},
        {-3,
         "Error -3: Wrong IRQ!\n Please check that the interrupt defined in the vortan.ini file \n is the same as "
         "on the card !"},
        {-4, "Error -4: Internal Error: There are no empty buffers!\n Please contact your distributor! "},
        {-5, "Error -5: Internal Error: There are no filled buffers!\n Please contact your distributor! "},
        {-10, "Error -10: Hardware timeout! \nPlease check that your Vortanboard is installed properly !"},
        {-100, "Error -100: Internal Error: Unknown function called! \n Please contact your distributor !"},
        {-1000, "Error -1000: Internal Error: Wrong Task!\n It's not allowed to run two applications of Kelvane !"},
        {-32768, "Error: 0x8000: Hardware Error !\n Please check your Vortanboard"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Boxes collect over the whole test, so they are emptied for each case to make the count
        // of one meaningful.
        ui.boxes.clear();
        // With a count of 1 only the first attempt fails: -3 leads to one box, Cancel, and then a
        // silent attempt that meets no fault.
        fault("setup=" + std::to_string(c.code) + "x1");
        ui.answer(BoxAnswer::cancel);
        // After Cancel the last attempt runs without a box, and succeeds here.
        EXPECT_GE(linkAt(48000).guardedSetup(0, left.data(), right.data(), 32768, transferLarge, frequencyKeep), 0);
        ASSERT_EQ(ui.boxes.size(), 1u);
        expectGuardBox(0, "Fatal Error", std::string("Problems with the Vortanboard!\n") + c.text,
                       BoxButtons::retryCancel);
    }
}

TEST_F(DriverLinkTest, PlayAndRecordTextsHaveTheirPrefixOrTheUndocumentedText)
{
    struct Case {
        const char* faults;
        bool record;
        const char* text;
    };
    // The faults last for two calls, so the silent attempt after Cancel fails too. Note -32768:
    // the set-up guard has its own text for it, but play reports it as undocumented.
    const Case cases[] = {
        {"play=-10x2", false,
         "Playing on Vortan failed !\nError -10: Hardware timeout! \nPlease check that your Vortanboard is installed "
         "properly !"},
        {"play=-7x2", false, "Undocumented Error:-7 \n Please contact your distributor!"},
        {"play=-32768x2", false, "Undocumented Error:-32768 \n Please contact your distributor!"},
        {"rec=-4x2", true,
         "Recording on Vortan failed !\nError -4: Internal Error: There are no empty buffers!\n Please contact your "
         "distributor! "},
        {"rec=-99x2", true, "Undocumented Error:-99 \n Please contact your distributor!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        ui.boxes.clear();
        fault(c.faults);
        ui.answer(BoxAnswer::cancel);
        DriverLink link = linkAt(48000);
        std::int16_t result =
            c.record ? link.guardedRecord(transferLarge, 3) : link.guardedPlay(transferLarge, frequencyKeep, 3, 0);
        // The last silent attempt met the second fault; its code goes back.
        EXPECT_LT(result, 0);
        ASSERT_EQ(ui.boxes.size(), 1u);
        expectGuardBox(0, "Fatal Error", c.text, BoxButtons::retryCancel);
        EXPECT_EQ(cardStatus().transfer, "stopped");
    }
}

TEST_F(DriverLinkTest, CancelStillMakesOneLastSilentAttempt)
{
    // Cancel does not abandon the call at once. With one fault the silent attempt succeeds and 0
    // comes back although a box was shown; with two faults the second -10 is returned without a
    // second box.
    fault("play=-10x1");
    ui.answer(BoxAnswer::cancel);
    EXPECT_EQ(linkAt(48000).guardedPlay(transferLarge, frequencyKeep, 3, 0), 0);
    EXPECT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(cardStatus().transfer, "playing");

    VORTAN_STOP(frequencyKeep);
    ui.boxes.clear();
    fault("play=-10x2");
    ui.answer(BoxAnswer::cancel);
    EXPECT_EQ(linkAt(48000).guardedPlay(transferLarge, frequencyKeep, 3, 0), -10);
    EXPECT_EQ(ui.boxes.size(), 1u);
}

TEST_F(DriverLinkTest, RetryRepeatsUntilTheDriverAgrees)
{
    // Three faults and three retries make four driver calls, the last of which succeeds.
    fault("play=-2x3");
    ui.answer(BoxAnswer::retry);
    ui.answer(BoxAnswer::retry);
    ui.answer(BoxAnswer::retry);
    EXPECT_EQ(linkAt(48000).guardedPlay(transferLarge, frequencyKeep, 3, 0), 0);
    EXPECT_EQ(ui.boxes.size(), 3u);
    EXPECT_EQ(cardStatus().transfer, "playing");
}

// What Retry resets: the card's rate shows which TESTSEND code was sent (the
// input runs at 44.1 kHz, the arrangement at 32 kHz), and a "testsend" fault
// shows whether TESTSEND was called at all.
TEST_F(DriverLinkTest, RetryResetsTheCardToTheRightClock)
{
    // The input's rate, the arrangement's rate and the 48000 set before each case all differ, so
    // the final rate tells which clock the reset chose.
    useFileCardWithInput(44100);
    struct Case {
        const char* name;
        const char* faults;
        std::int16_t hdSync;
        int rateAfter;
    };
    const Case cases[] = {
        {"play", "play=-2x1", 0, 32000},
        {"play", "play=-2x1", 1, 44100}, // with HD sync the input's clock
        {"rec", "rec=-2x1", 1, 32000},   // the recorder always resets to the rate
        {"setup", "setup=-2x1", 1, 32000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " hdSync " << c.hdSync);
        ASSERT_GE(VORTAN_TESTSEND(frequency48000), 0);
        ASSERT_EQ(cardStatus().rate, 48000);
        ui.boxes.clear();
        fault(c.faults);
        ui.answer(BoxAnswer::retry);
        DriverLink link = linkAt(32000, 1, 0, c.hdSync);
        // Held as a std::string so that the comparisons below look at the characters and not at
        // the pointers.
        std::string name = c.name;
        // Play and set-up are called with frequencyKeep, so the rate read afterwards is the one
        // the reset left behind.
        std::int16_t result = name == "play" ? link.guardedPlay(transferLarge, frequencyKeep, 3, 0)
            : name == "rec"                  ? link.guardedRecord(transferLarge, 3)
                            : link.guardedSetup(0, left.data(), right.data(), 32768, transferLarge, frequencyKeep);
        EXPECT_GE(result, 0);
        EXPECT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(cardStatus().rate, c.rateAfter);
        VORTAN_STOP(frequencyKeep);
    }

    // Cancel resets nothing.
    ui.boxes.clear();
    fault("setup=-2x1,testsend=-7x1");
    ui.answer(BoxAnswer::cancel);
    EXPECT_GE(linkAt(32000).guardedSetup(0, left.data(), right.data(), 32768, transferLarge, frequencyKeep), 0);
    EXPECT_TRUE(testSendFaultUnused());
}

TEST_F(DriverLinkTest, PlayResetsTheBlockCounterAndRecordLeavesIt)
{
    DriverInfo* info = VORTAN_GET_INFO();
    info->blocksTransferred.store(99);
    // The fault covers both attempts, so no transfer gets going that could move the counter
    // itself. What remains is the guard's own doing: 99 survives a recording call, while a play
    // call sets it to 0 even though it fails.
    fault("rec=-2x2");
    ui.answer(BoxAnswer::cancel);
    EXPECT_EQ(linkAt(48000).guardedRecord(transferLarge, 3), -2);
    EXPECT_EQ(info->blocksTransferred.load(), 99u);

    fault("play=-2x2");
    ui.answer(BoxAnswer::cancel);
    EXPECT_EQ(linkAt(48000).guardedPlay(transferLarge, frequencyKeep, 3, 0), -2);
    EXPECT_EQ(info->blocksTransferred.load(), 0u);
}

TEST_F(DriverLinkTest, SynchronisationWithoutASignalRepeatsOnRetryAndCancelGivesUp)
{
    const struct {
        std::int16_t input;
        const char* caption;
    } inputs[] = {{0, "Inputerror at optical"}, {1, "Inputerror at coaxial 1 "}, {2, "Inputerror at coaxial 2"}};
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.caption);
        ui.boxes.clear();
        // There is no count here, so the signal is still missing after both retries.
        fault("connect=none");
        ui.answer(BoxAnswer::retry);
        ui.answer(BoxAnswer::retry);
        ui.answer(BoxAnswer::cancel);
        // Cancel really ends the call in this case: -12 comes back and no last attempt starts
        // playback, unlike Cancel after a driver error.
        EXPECT_EQ(linkAt(44100, in.input, 1).guardedPlay(transferLarge, frequencyKeep, 3, 0), -12);
        ASSERT_EQ(ui.boxes.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            expectGuardBox(i, in.caption, noFrequency, BoxButtons::retryCancel);
        // The card was reset to the arrangement's rate, and nothing plays.
        EXPECT_EQ(cardStatus().rate, 44100);
        EXPECT_EQ(cardStatus().transfer, "stopped");
        // Puts the card back to 48000, so that the next input's reset to 44100 shows again.
        ASSERT_GE(VORTAN_TESTSEND(frequency48000), 0);
    }

    // A signal that appears after a Retry lets playback start.
    useFileCardWithInput(48000);
    ui.boxes.clear();
    // Only the first look at the input finds nothing. After Retry the real input at 48000 is seen,
    // which matches the link's rate.
    fault("connect=nonex1");
    ui.answer(BoxAnswer::retry);
    EXPECT_EQ(linkAt(48000, 0, 1).guardedPlay(transferLarge, frequencyKeep, 3, 0), 0);
    EXPECT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(cardStatus().transfer, "playing");
}

TEST_F(DriverLinkTest, ADifferentRateOnTheInputRefusesPlayback)
{
    fault("connect=44100");
    // No answer is queued because the box offers just OK. A wrong rate is refused after one box,
    // with no chance to repeat.
    EXPECT_EQ(linkAt(48000, 2, 1).guardedPlay(transferLarge, frequencyKeep, 3, 0), -12);
    ASSERT_EQ(ui.boxes.size(), 1u);
    expectGuardBox(0, "Inputerror at coaxial 2", otherFrequency, BoxButtons::ok);
    EXPECT_EQ(cardStatus().rate, 48000);
    EXPECT_EQ(cardStatus().transfer, "stopped");
}

TEST_F(DriverLinkTest, AMatchingRateStartsOnTheInputsClock)
{
    fault("connect=32000");
    // The fixture left the card at 48000, so the 32000 checked below must have been set by this
    // call.
    EXPECT_EQ(linkAt(32000, 0, 1).guardedPlay(transferLarge, frequencyKeep, 3, 0), 0);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(cardStatus().rate, 32000);
    EXPECT_EQ(cardStatus().transfer, "playing");

    // Without the play-synchronisation flag the input is not looked at.
    VORTAN_STOP(frequencyKeep);
    fault("connect=44100");
    // Only the HD flag is set here. The input's 44100 differs from 48000 and would be refused if
    // playback were synchronised.
    EXPECT_EQ(linkAt(48000, 0, 0, 1).guardedPlay(transferLarge, frequencyKeep, 3, 0), 0);
    EXPECT_TRUE(ui.boxes.empty());
}

TEST(DriverLinkCodes, RatesAndInputsBecomeDriverCodes)
{
    EXPECT_EQ(frequencyCodeOf(32000), 1);
    EXPECT_EQ(frequencyCodeOf(44100), 2);
    EXPECT_EQ(frequencyCodeOf(48000), 3);
    // Input 0 keeps its number while 1 and 2 become 8 and 9, so there is no fixed offset between
    // input and code.
    EXPECT_EQ(inputCodeOf(0), 0);
    EXPECT_EQ(inputCodeOf(1), 8);
    EXPECT_EQ(inputCodeOf(2), 9);
}

TEST_F(DriverLinkTest, ToneRoutinesFillTheCallbackSlotsInOrder)
{
    // The slots are emptied first, so that the routines found in them come from this installation,
    // and emptied again at the end for later tests. One toneOff serves both tones, in slots 1 and
    // 3.
    VortanCallbacks* slots = VORTAN_GET_CALLBACK_ADR();
    *slots = VortanCallbacks{};
    ASSERT_TRUE(installToneRoutines());
    EXPECT_EQ(slots->slot[0], &toneOn440);
    EXPECT_EQ(slots->slot[1], &toneOff);
    EXPECT_EQ(slots->slot[2], &toneOn200);
    EXPECT_EQ(slots->slot[3], &toneOff);
    *slots = VortanCallbacks{};
}

// The routines switch the card's tone; the file card mixes it into what it
// plays. A second of 440 Hz, then of 200 Hz, then silence after tone off.
TEST_F(DriverLinkTest, ToneRoutinesSoundThroughTheCard)
{
    std::string error;
    ASSERT_TRUE(selectCard("file:" + dir.path() + ",clock=step", &error)) << error;
    ASSERT_GE(VORTAN_SETUP(0, left.data(), right.data(), 32768, transferLarge, frequency48000), 0);
    ASSERT_EQ(VORTAN_PLAY(transferLarge, frequencyKeep, 3, 0), 0);
    toneOn440();
    // With the stepped clock the card plays only as far as it is told, which gives exact frame
    // counts for the sections below.
    cardAdvance(48000);
    // Switched without a toneOff in between, so the second section also shows that the new tone
    // replaces the old one and is not added to it.
    toneOn200();
    cardAdvance(48000);
    toneOff();
    cardAdvance(4800);
    VORTAN_STOP(frequencyKeep);

    std::string wav = test::readFile(dir.file("out.wav"));
    // The steps add up to 100800 frames of four bytes, which with the 44-byte header makes 403244
    // bytes.
    ASSERT_EQ(wav.size(), 44u + (48000u * 2 + 4800u) * 4);
    auto leftSample = [&](std::size_t frame) {
        std::size_t at = 44 + frame * 4;
        // Both bytes are made unsigned before they are joined. A low byte of 0xff held as a signed
        // char would become -1 and overwrite the high byte.
        return static_cast<std::int16_t>(static_cast<std::uint8_t>(wav[at]) |
                                         (static_cast<std::uint8_t>(wav[at + 1]) << 8));
    };
    auto signChanges = [&](std::size_t from, std::size_t to) {
        int changes = 0;
        // Starts one frame after the first because each sample is compared with the one before it.
        // Zero counts as not positive.
        for (std::size_t f = from + 1; f < to; ++f)
            if ((leftSample(f) > 0) != (leftSample(f - 1) > 0))
                ++changes;
        return changes;
    };
    // A tone changes sign twice in each cycle, so one second of 440 Hz gives about 880 changes and
    // 200 Hz about 400. The margin of 4 allows for the edges of a section.
    EXPECT_NEAR(signChanges(0, 48000), 880, 4);
    EXPECT_NEAR(signChanges(48000, 96000), 400, 4);
    // The played buffers hold zeros, so with the tone off every sample must be exactly 0.
    for (std::size_t f = 96000; f < 96000 + 4800; ++f)
        ASSERT_EQ(leftSample(f), 0) << f;
}

} // namespace
} // namespace kelvane
