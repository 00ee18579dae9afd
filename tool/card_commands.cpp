// The card: its devices, its state and a test tone.

#include "tool/tool.h"

#include "card/card.h"
#include "driver/driver_link.h"
#include "driver/vortan.h"
#include "platform/user_interface.h"

#include <cmath>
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
    j["spec"] = s.spec;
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

// A 1 kHz sine through the card: the transfer buffers are filled behind the
// card's transfer position, as the players fill them.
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
    useCard(options, "device");
    INSTALL_VORTAN(options.home.c_str());

    constexpr std::int32_t bufferBytes = 262144;
    constexpr std::size_t samples = bufferBytes / 2;
    std::vector<std::int16_t> left(samples), right(samples);
    LinkParameters parameters;
    parameters.rate = rate;
    DriverLink link(parameters);
    const std::int16_t code = frequencyCodeOf(rate);

    double phase = 0;
    const double step = 2 * M_PI * 1000.0 / rate;
    auto fill = [&](std::size_t from, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t at = (from + i) % samples;
            auto v = static_cast<std::int16_t>(std::lround(std::sin(phase) * 16384.0));
            left[at] = right[at] = v;
            phase += step;
            if (phase > 2 * M_PI)
                phase -= 2 * M_PI;
        }
    };
    fill(0, samples);

    std::int16_t handle = link.guardedSetup(0, left.data(), right.data(), bufferBytes, transferLarge, code);
    if (handle < 0)
        return failed(-1, "the card refused the set-up");
    DriverInfo* info = VORTAN_GET_INFO();
    info->blocksTransferred.store(0, std::memory_order_release);
    if (std::int16_t r = link.guardedPlay(transferLarge, code, 3, 0); r < 0)
        return failed(r == -12 ? -12 : -1, "the card refused to play");
    userInterface().showStatus("Playing a 1 kHz tone");

    const auto total = static_cast<std::uint64_t>(seconds * rate);
    std::uint64_t played = 0;
    std::size_t filledTo = 0; // samples refilled up to here (in the ring)
    std::uint32_t last = 0;
    while (played < total && !stopRequested()) {
        cardWait();
        std::uint32_t now = info->leftPosition.load(std::memory_order_acquire) / 2;
        std::uint32_t moved = (now + samples - last) % samples;
        last = now;
        played += moved;
        // What the card has just played is refilled with what follows.
        fill(filledTo, moved);
        filledTo = (filledTo + moved) % samples;
    }
    VORTAN_STOP(code);
    toneOff();
    Json doc = Json::object();
    doc["frames"] = static_cast<long long>(played);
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
