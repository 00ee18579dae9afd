// The device card: real audio and MIDI through RtAudio and RtMidi.

#include "card/card.h"
#include "card/card_core.h"

namespace kelvane {

namespace {

class DeviceBackend final : public CardBackend {
public:
    explicit DeviceBackend(const std::string& name) : name_(name) {}
    const char* name() const override { return "device"; }
    bool open(std::string* error) override
    {
        if (error)
            *error = "The device card is not available yet";
        return false;
    }
    void close() override {}

private:
    std::string name_;
};

} // namespace

CardBackend* makeDeviceBackend(const std::string& deviceName) { return new DeviceBackend(deviceName); }

void listDeviceBackend(CardDeviceList& list) { list.notes.push_back("The device card is not available yet"); }

CardDeviceList listDevices()
{
    CardDeviceList list;
    listDeviceBackend(list);
    return list;
}

} // namespace kelvane
