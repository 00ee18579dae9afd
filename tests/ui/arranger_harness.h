#pragma once
// A main window in a home of its own for the Arranger suites: the boxes are
// scripted (the decibel table question is answered No), a player's poll runs
// the Qt event loop, and the card is the one the test names (null unless it
// says otherwise).

#include "arrangement/locked_memory.h"
#include "arranger/arranger_ui.h"
#include "arranger/arranger_window.h"
#include "card/card.h"
#include "platform/scripted_ui.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fstream>
#include <memory>
#include <string>

namespace kelvane::test {

struct ArrangerHarness {
    QTemporaryDir dir;
    ScriptedUserInterface boxes;
    ArrangerUserInterface ui{boxes};
    ScopedUserInterface installed{ui};
    FreshInstance<ArrangerSwitches> switches; // the menus' switches as a new run has them
    std::unique_ptr<ArrangerWindow> window;

    explicit ArrangerHarness(const std::string& card = "null")
    {
        resetLockedMemory(); // every window here is the first of its run
        std::string error;
        selectCard(card, &error);
    }
    ~ArrangerHarness()
    {
        window.reset();
        std::string error;
        selectCard("null", &error);
    }

    std::string home() const { return dir.path().toStdString(); }
    std::string file(const std::string& name) const { return home() + "/" + name; }
    void writeText(const std::string& name, const std::string& text) const
    {
        std::ofstream(file(name), std::ios::binary) << text;
    }
    std::string readText(const std::string& name) const
    {
        std::ifstream in(file(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // A window set up in the home as it is (default.kvx decides what opens,
    // unless `requested` names an arrangement as the command line does).
    ArrangerWindow& open(const std::string& requested = {})
    {
        window.reset();
        resetLockedMemory();
        window = std::make_unique<ArrangerWindow>(home());
        window->setUp(requested);
        return *window;
    }
    // A window with nothing opened (default.kvx names a path that names nothing).
    ArrangerWindow& openEmpty()
    {
        writeText("default.kvx", "nothing.arg");
        return open();
    }
};

} // namespace kelvane::test
