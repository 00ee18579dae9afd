#include "arranger/arranger_app.h"

#include "arranger/arranger_window.h"
#include "engine/playback.h"

namespace kelvane {

ArrangerApp::ArrangerApp(const std::string& home, const std::string& arrangement, QObject* parent) : QObject(parent)
{
    window_ = std::make_unique<ArrangerWindow>(home);
    window_->setUp(arrangement);
    connect(&idleTimer_, &QTimer::timeout, this, &ArrangerApp::idle);
    idleTimer_.start(idleIntervalMs);
}

ArrangerApp::~ArrangerApp() { idleTimer_.stop(); }

void ArrangerApp::idle()
{
    // A player pumps the event loop itself and takes the hot keys there.
    if (!window_ || window_->state().playing)
        return;
    ++idleTurns_;
    pollMidiTriggers(currentArrangement(), *window_);
}

} // namespace kelvane
