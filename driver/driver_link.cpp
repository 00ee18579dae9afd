/*
 * Stands between the engines and the card driver, turning negative driver results into boxes and
 * repeated attempts. The three guards first translate the arrangement's rate and input into driver
 * codes, then hand a call and a matching reset to one shared retry loop, which takes its box text
 * from the error table. Playback alone has a step before that loop: with synchronisation on, the
 * rate detected on the digital input must match the arrangement's. The tone routines stand apart
 * from the guards and are reached through the driver's callback slots once these are filled.
 */
#include "driver/driver_link.h"

#include "driver/card_controls.h"
#include "driver/vortan.h"
#include "platform/results.h"
#include "platform/user_interface.h"

#include <cstdio>

namespace kelvane {
namespace {

// Negative like a driver error but equal to none of the DriverError values, so a caller can tell
// giving up the synchronisation check from a failed VORTAN_PLAY.
constexpr std::int16_t cancelledResult = resultCancelled;

const char* const noFrequencyText =
    "The vortanboard could not detect any selected frequence !\n Please check your DAT or disable the synchronize "
    "settings !";
const char* const otherFrequencyText =
    "The frequence defined in arranger is not the same\nas the detected frequence on the DAT !\n Check the DAT or "
    "disable the synchronize settings";

BoxAnswer showDriverBox(const std::string& caption, const std::string& text, BoxButtons buttons)
{
    return userInterface().showBox({caption, text, BoxIcon::hand, buttons, true});
}

// The text of a failed call: the prefix and the driver's text, or the
// undocumented-error text alone.
std::string failureText(const char* prefix, std::int16_t code, bool forSetup)
{
    std::string known = driverErrorText(code, forSetup);
    // An empty text means the code is undocumented, and the prefix is then dropped: -7 gives
    // "Undocumented Error:-7". Outside set-up, -32768 takes this path too.
    if (!known.empty())
        return prefix + known;
    // The longest text, with a six-character code such as -32768, is 60 characters plus the
    // terminator, so it fits.
    char text[96];
    std::snprintf(text, sizeof text, "Undocumented Error:%d \n Please contact your distributor!", code);
    return text;
}

// The retry loop shared by the three guards: `call` until it succeeds; after
// each failure a box, then `reset` on Retry; after Cancel one last call
// whose result is returned without a box.
template <typename Call, typename Reset>
std::int16_t retryLoop(const char* prefix, bool forSetup, Call call, Reset reset)
{
    bool retry = true;
    for (;;) {
        std::int16_t result = call();
        // Zero and positive results count as success, which lets a set-up handle pass through
        // unchanged. Once Cancel has cleared `retry`, the next result leaves here whatever it is,
        // so a failure followed by Cancel makes two calls, with no reset between them.
        if (result >= 0 || !retry)
            return result;
        BoxAnswer answer = showDriverBox("Fatal Error", failureText(prefix, result, forSetup), BoxButtons::retryCancel);
        if (answer == BoxAnswer::retry)
            reset();
        else
            retry = false;
    }
}

} // namespace

std::int16_t frequencyCodeOf(std::int32_t rate)
{
    switch (rate) {
    case 32000: return frequency32000;
    case 44100: return frequency44100;
    default: return frequency48000;
    }
}

std::int16_t inputCodeOf(std::int16_t input)
{
    switch (input) {
    case 1: return inputCoaxial1;
    case 2: return inputCoaxial2;
    default: return inputOptical;
    }
}

std::string inputCaptionOf(std::int16_t input)
{
    switch (input) {
    case 1: return "Inputerror at coaxial 1 ";
    case 2: return "Inputerror at coaxial 2";
    default: return "Inputerror at optical";
    }
}

std::string driverErrorText(std::int16_t code, bool forSetup)
{
    switch (code) {
    case driverInternalError: return "Error -1: Internal DLL Error !\n Please contact your distributor !";
    case driverCommunicationError:
        return "Error -2: Communication Error !\n Please check that your Vortanboard is installed properly !";
    case driverWrongInterrupt:
        return "Error -3: Wrong IRQ!\n Please check that the interrupt defined in the vortan.ini file \n is the same "
               "as "
               "on the card !";
    case driverNoEmptyBuffers:
        return "Error -4: Internal Error: There are no empty buffers!\n Please contact your distributor! ";
    case driverNoFilledBuffers:
        return "Error -5: Internal Error: There are no filled buffers!\n Please contact your distributor! ";
    case driverHardwareTimeout:
        return "Error -10: Hardware timeout! \nPlease check that your Vortanboard is installed properly !";
    case driverUnknownFunction:
        return "Error -100: Internal Error: Unknown function called! \n Please contact your distributor !";
    case driverWrongTask:
        return "Error -1000: Internal Error: Wrong Task!\n It's not allowed to run two applications of Kelvane !";
    case driverHardwareError:
        if (forSetup)
            return "Error: 0x8000: Hardware Error !\n Please check your Vortanboard";
        return {};
    default: return {};
    }
}

std::int16_t DriverLink::guardedPlay(std::int16_t mode, std::int16_t frequency, std::int16_t a3, std::int16_t a4) const
{
    // The count restarts before the card can play, so it covers this playback only. Without a
    // status block there is nothing to clear and playback still goes ahead.
    if (DriverInfo* info = VORTAN_GET_INFO())
        info->blocksTransferred.store(0, std::memory_order_release);
    const std::int16_t rateCode = frequencyCodeOf(parameters_.rate);
    const std::int16_t inputCode = inputCodeOf(parameters_.input);
    const std::string caption = inputCaptionOf(parameters_.input);

    if (parameters_.playSync) {
        std::int16_t detected;
        for (;;) {
            detected = VORTAN_CONNECT(inputCode);
            // Only codes 1 to 3 name a rate; 0 and negative errors both count as no frequency
            // found. Retry connects to the input again.
            if (detected >= frequency32000 && detected <= frequency48000)
                break;
            if (showDriverBox(caption, noFrequencyText, BoxButtons::retryCancel) != BoxAnswer::retry) {
                VORTAN_TESTCWI();
                VORTAN_TESTSEND(rateCode);
                return cancelledResult;
            }
        }
        // An arrangement at 44100 has code 2; a DAT at 48000 is detected as 3, so playback is
        // refused. The box offers only OK, and the card is set back to the arrangement's rate
        // before returning.
        if (detected != rateCode) {
            showDriverBox(caption, otherFrequencyText, BoxButtons::ok);
            VORTAN_TESTCWI();
            VORTAN_TESTSEND(rateCode);
            return cancelledResult;
        }
        // A matching rate leaves the card on the input's clock.
    }

    // With coaxial 1 and a 44100 arrangement, a reset sends 8 when hdSync is set and 2 when it is
    // not. The choice follows hdSync, not playSync.
    const std::int16_t resetCode = parameters_.hdSync ? inputCode : rateCode;
    return retryLoop(
        "Playing on Vortan failed !\n", false, [&] { return VORTAN_PLAY(mode, frequency, a3, a4); },
        [&] {
            // Stopping with frequencyKeep leaves the rate alone; the code sent last in the reset
            // is what selects it.
            VORTAN_STOP(frequencyKeep);
            VORTAN_TESTCWI();
            VORTAN_TESTSEND(resetCode);
        });
}

std::int16_t DriverLink::guardedRecord(std::int16_t mode, std::int16_t a3) const
{
    const std::int16_t rateCode = frequencyCodeOf(parameters_.rate);
    const std::int16_t inputCode = inputCodeOf(parameters_.input);
    return retryLoop(
        "Recording on Vortan failed !\n", false, [&] { return VORTAN_REC(inputCode, mode, a3); },
        [&] {
            VORTAN_STOP(frequencyKeep);
            VORTAN_TESTCWI();
            VORTAN_TESTSEND(rateCode);
        });
}

std::int16_t DriverLink::guardedSetup(std::int16_t handle, std::int16_t* left, std::int16_t* right,
                                      std::int32_t byteSize, std::int16_t mode, std::int16_t frequency) const
{
    const std::int16_t rateCode = frequencyCodeOf(parameters_.rate);
    // Passing true gives -32768 its own text here. The reset has no VORTAN_STOP, unlike those of
    // play and record.
    return retryLoop(
        "Problems with the Vortanboard!\n", true,
        [&] { return VORTAN_SETUP(handle, left, right, byteSize, mode, frequency); },
        [&] {
            VORTAN_TESTCWI();
            VORTAN_TESTSEND(rateCode);
        });
}

void toneOn440() { cardSpeakerTone(440); }
void toneOff() { cardSpeakerTone(0); }
void toneOn200() { cardSpeakerTone(200); }

bool installToneRoutines()
{
    VortanCallbacks* slots = VORTAN_GET_CALLBACK_ADR();
    if (!slots)
        return false;
    // The order is fixed by the driver's slots: each tone is followed by its off routine, and one
    // toneOff serves both because 0 silences whichever tone sounds.
    slots->slot[0] = toneOn440;
    slots->slot[1] = toneOff;
    slots->slot[2] = toneOn200;
    slots->slot[3] = toneOff;
    return true;
}

} // namespace kelvane
