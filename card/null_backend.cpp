// The null card: plays into nothing, records silence, has no MIDI and no
// digital input signal. Used when no device can be opened, and by tests that
// only need the driver's answers.

#include "card/clocked_backend.h"

namespace kelvane {

namespace {

class NullBackend final : public ClockedBackend {
public:
    using ClockedBackend::ClockedBackend;
    const char* name() const override { return "null"; }
    bool open(std::string*) override { return true; }

protected:
    void tick(std::uint32_t frames) override { CardCore::instance().process(nullptr, nullptr, frames); }
};

} // namespace

CardBackend* makeNullBackend(const ClockOptions& options) { return new NullBackend(options); }

} // namespace kelvane
