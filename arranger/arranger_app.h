#pragma once
// The application object: makes the one main window, sets it up and keeps
// its idle action, the MIDI hot-key poll, on a short timer while no player
// runs.

#include <QObject>
#include <QTimer>

#include <memory>
#include <string>

namespace kelvane {

class ArrangerWindow;

class ArrangerApp final : public QObject {
    Q_OBJECT
public:
    static constexpr int idleIntervalMs = 2;
    static constexpr const char* applicationName = "vortanDAT";

    // `arrangement`, when given, opens instead of the one default.kvx names.
    explicit ArrangerApp(const std::string& home, const std::string& arrangement = {}, QObject* parent = nullptr);
    ~ArrangerApp() override;

    ArrangerWindow* window() const { return window_.get(); }
    int idleTurns() const { return idleTurns_; }

private:
    void idle();

    std::unique_ptr<ArrangerWindow> window_;
    QTimer idleTimer_;
    int idleTurns_ = 0;
};

} // namespace kelvane
