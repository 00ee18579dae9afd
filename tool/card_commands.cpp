// The card: its devices, its state and a test tone.

#include "tool/tool.h"

#include "card/card.h"
#include "card/card_tone.h"
#include "driver/vortan.h"
#include "platform/user_interface.h"

#include <vector>

namespace kelvane::tool {
namespace {

// Lists the devices without useCard or INSTALL_VORTAN, so neither the home nor the card options
// play a part in the result.
int cardDevices(const Options& options, Args& args)
{
    args.expectEnd();
    (void)options;
    CardDeviceList list = listDevices();
    return printObject({
        {"devices",
         jsonArray(list.devices,
                   [](const auto& d) {
                       return Json::Object{
                           {"api", d.api},
                           {"name", d.name},
                           {"outputChannels", d.outputChannels},
                           {"inputChannels", d.inputChannels},
                           {"rates", jsonArray(d.rates)},
                           {"isDefaultOutput", d.isDefaultOutput},
                           {"isDefaultInput", d.isDefaultInput},
                       };
                   })},
        {"midiPorts",
         jsonArray(list.midiPorts,
                   [](const auto& p) {
                       return Json::Object{
                           {"api", p.api},
                           {"name", p.name},
                           {"isInput", p.isInput},
                       };
                   })},
        {"notes", jsonArray(list.notes)},
    });
}

Json statusJson()
{
    // One snapshot serves the whole object, so the counters belong to the same call. The version
    // is the exception: it is asked from the driver directly.
    CardStatus s = cardStatus();
    return Json::Object{
        {"version", VORTAN_GET_VER()},
        {"backend", s.backend},
        {"setting", s.setting},
        {"rate", s.rate},
        {"deviceRate", s.deviceRate},
        {"resampling", s.resampling},
        {"transfer", s.transfer},
        {"lockStep", s.lockStep},
        {"midiRunning", s.midiRunning},
        {"audioApi", s.audioApi},
        {"audioDevice", s.audioDevice},
        {"audioInputDevice", s.audioInputDevice},
        {"midiApi", s.midiApi},
        {"midiNote", s.midiNote},
        {"framesProcessed", static_cast<long long>(s.framesProcessed)},
        {"framesPlayed", static_cast<long long>(s.framesPlayed)},
        {"framesRecorded", static_cast<long long>(s.framesRecorded)},
        {"blocksTransferred", static_cast<long long>(s.blocksTransferred)},
        {"midiInNotes", static_cast<long long>(s.midiInNotes)},
        {"midiInDropped", static_cast<long long>(s.midiInDropped)},
        {"midiOutMessages", static_cast<long long>(s.midiOutMessages)},
        {"speakerCodes", static_cast<long long>(s.speakerCodes)},
        {"remoteCommands", static_cast<long long>(s.remoteCommands)},
        {"deviceXruns", static_cast<long long>(s.deviceXruns)},
        {"devicePeriodFrames", s.devicePeriodFrames},
        {"deviceLatencyFrames", s.deviceLatencyFrames},
    };
}

int cardInfo(const Options& options, Args& args)
{
    args.expectEnd();
    // The card is chosen before the driver is installed with the home folder, an order cardTone
    // keeps as well. The Program object of render and play is not used here, so no arrangement
    // start-up takes place.
    useCard(options, "device");
    INSTALL_VORTAN(options.home.c_str());
    printJson(statusJson());
    return exitOk;
}

// A 1 kHz sine through the card's operations and transfer buffers.
int cardTone(const Options& options, Args& args)
{
    double seconds = 2.0;
    // Without the option the tone lasts 2 seconds. Zero and negative lengths are refused here,
    // before the card is touched.
    if (auto s = args.option("--seconds")) {
        Args v({*s});
        seconds = v.number("--seconds");
        if (seconds <= 0)
            throw UsageError("--seconds must be above 0");
    }
    // The general rate option is the default. Only a --rate given to this command is held against
    // the three permitted values.
    std::int32_t rate = options.rate;
    if (auto r = args.option("--rate")) {
        Args v({*r});
        rate = v.number("--rate");
        if (rate != 32000 && rate != 44100 && rate != 48000)
            throw UsageError("--rate takes 32000, 44100 or 48000");
    }
    args.expectEnd();
    // A tone into nothing tests nothing.
    useCard(options, "device", true);
    // Has to follow useCard, which settles the card that the driver is installed for.
    INSTALL_VORTAN(options.home.c_str());
    userInterface().showStatus("Playing a 1 kHz tone");
    std::string error;
    // Only negative values are failures here, unlike the calls elsewhere that compare with
    // resultOk. The error text is filled in by the call and read afterwards. The address of the
    // stop flag is handed over so that the tone can watch it while it plays.
    if (int r = playCardTone(seconds, 1000, rate, &error, &stopFlag()); r < 0)
        return failed(r, error);
    // These are the requested length and rate, not measured ones; card info has the counters for
    // what the card did.
    return printObject({
        {"seconds", seconds},
        {"rate", rate},
    });
}

// Each entry pairs the words typed with a synopsis and a handler. A handler takes the options and
// the remaining arguments and returns the exit code.
std::vector<Command> cardCommands()
{
    return {
        {"card devices", "card devices  the audio devices and MIDI ports the device backend sees", cardDevices},
        {"card tone", "card tone [--seconds S] [--rate HZ]  plays a 1 kHz sine through the card", cardTone},
        {"card info", "card info  the driver's version text and status counters", cardInfo},
    };
}

// Built during static initialisation with the function that supplies the table, so a new card
// command needs only an entry above.
const CommandGroup group(50, cardCommands);

} // namespace
} // namespace kelvane::tool
