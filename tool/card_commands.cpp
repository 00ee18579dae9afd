// The card: its devices, its state and a test tone.

#include "tool/tool.h"

#include "card/card.h"
#include "card/card_tone.h"
#include "driver/vortan.h"
#include "platform/user_interface.h"

#include <vector>

namespace kelvane::tool {
namespace {

int cardDevices(const Options& options, Args& args)
{
    args.expectEnd();
    (void)options;
    CardDeviceList list = listDevices();
    Json doc = Json::object();
    Json devices = Json::array();
    for (const auto& d : list.devices) {
        Json j = Json::object();
        j["api"] = d.api;
        j["name"] = d.name;
        j["outputChannels"] = d.outputChannels;
        j["inputChannels"] = d.inputChannels;
        Json rates = Json::array();
        for (int r : d.rates)
            rates.push(r);
        j["rates"] = rates;
        j["isDefaultOutput"] = d.isDefaultOutput;
        j["isDefaultInput"] = d.isDefaultInput;
        devices.push(j);
    }
    doc["devices"] = devices;
    Json ports = Json::array();
    for (const auto& p : list.midiPorts) {
        Json j = Json::object();
        j["api"] = p.api;
        j["name"] = p.name;
        j["isInput"] = p.isInput;
        ports.push(j);
    }
    doc["midiPorts"] = ports;
    Json notes = Json::array();
    for (const auto& n : list.notes)
        notes.push(n);
    doc["notes"] = notes;
    printJson(doc);
    return exitOk;
}

Json statusJson()
{
    CardStatus s = cardStatus();
    Json j = Json::object();
    j["version"] = VORTAN_GET_VER();
    j["backend"] = s.backend;
    j["setting"] = s.setting;
    j["rate"] = s.rate;
    j["deviceRate"] = s.deviceRate;
    j["resampling"] = s.resampling;
    j["transfer"] = s.transfer;
    j["lockStep"] = s.lockStep;
    j["midiRunning"] = s.midiRunning;
    j["audioApi"] = s.audioApi;
    j["audioDevice"] = s.audioDevice;
    j["audioInputDevice"] = s.audioInputDevice;
    j["midiApi"] = s.midiApi;
    j["midiNote"] = s.midiNote;
    j["framesProcessed"] = static_cast<long long>(s.framesProcessed);
    j["framesPlayed"] = static_cast<long long>(s.framesPlayed);
    j["framesRecorded"] = static_cast<long long>(s.framesRecorded);
    j["blocksTransferred"] = static_cast<long long>(s.blocksTransferred);
    j["midiInNotes"] = static_cast<long long>(s.midiInNotes);
    j["midiInDropped"] = static_cast<long long>(s.midiInDropped);
    j["midiOutMessages"] = static_cast<long long>(s.midiOutMessages);
    j["speakerCodes"] = static_cast<long long>(s.speakerCodes);
    j["remoteCommands"] = static_cast<long long>(s.remoteCommands);
    j["deviceXruns"] = static_cast<long long>(s.deviceXruns);
    j["devicePeriodFrames"] = s.devicePeriodFrames;
    j["deviceLatencyFrames"] = s.deviceLatencyFrames;
    return j;
}

int cardInfo(const Options& options, Args& args)
{
    args.expectEnd();
    useCard(options, "device");
    INSTALL_VORTAN(options.home.c_str());
    printJson(statusJson());
    return exitOk;
}

// A 1 kHz sine through the card's operations and transfer buffers.
int cardTone(const Options& options, Args& args)
{
    double seconds = 2.0;
    if (auto s = args.option("--seconds")) {
        Args v({*s});
        seconds = v.number("--seconds");
        if (seconds <= 0)
            throw UsageError("--seconds must be above 0");
    }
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
    INSTALL_VORTAN(options.home.c_str());
    userInterface().showStatus("Playing a 1 kHz tone");
    std::string error;
    if (int r = playCardTone(seconds, 1000, rate, &error, &stopFlag()); r < 0)
        return failed(r, error);
    Json doc = Json::object();
    doc["seconds"] = seconds;
    doc["rate"] = rate;
    printJson(doc);
    return exitOk;
}

std::vector<Command> cardCommands()
{
    return {
        {"card devices", "card devices  the audio devices and MIDI ports the device backend sees", cardDevices},
        {"card tone", "card tone [--seconds S] [--rate HZ]  plays a 1 kHz sine through the card", cardTone},
        {"card info", "card info  the driver's version text and status counters", cardInfo},
    };
}

const CommandGroup group(50, cardCommands);

} // namespace
} // namespace kelvane::tool
