// kelvane: the program with its windows.

#include "arrangement/engine_globals.h"
#include "arranger/arranger_app.h"
#include "arranger/arranger_ui.h"
#include "arranger/arranger_window.h"
#include "arranger/command_line.h"
#include "card/card.h"
#include "platform/home.h"
#include "platform/qt/qt_user_interface.h"

#include <QApplication>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// Parses the command line before Qt starts, so help and usage errors need no window system.
// Returns 0 after help, 2 for a bad command line, 1 when the home can't be made, and otherwise
// what the event loop returns.
int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const kelvane::CommandLine line = kelvane::parseCommandLine(arguments);
    if (line.help) {
        std::fputs(kelvane::commandLineHelp(), stdout);
        return 0;
    }
    if (!line.error.empty()) {
        std::fprintf(stderr, "kelvane: %s\n%s", line.error.c_str(), kelvane::commandLineHelp());
        return 2;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kelvane::ArrangerApp::applicationName));

    const std::string home = line.home.empty() ? kelvane::defaultProgramDirectory() : line.home;
    if (!kelvane::ensureDirectory(home)) {
        std::fprintf(stderr, "kelvane: can't create the home %s\n", home.c_str());
        return 1;
    }
    kelvane::engineState().requestedMemory = line.requestedMemory;

    // Declared before the arranger, so these are destroyed after it and boxes can still be shown
    // while it shuts down.
    kelvane::QtUserInterface qtUi;
    kelvane::ArrangerUserInterface ui(qtUi);
    kelvane::ScopedUserInterface installed(ui);

    std::string note;
    // A card on the command line wins over the environment's setting. The note waits until there
    // is a window to show it.
    kelvane::selectCardOrNull(line.card.empty() ? kelvane::cardSettingFromEnvironment("device") : line.card, &note);

    // An arrangement named on the command line is taken from where the program was started.
    std::string arrangement = line.arrangement;
    if (!arrangement.empty()) {
        // The error code keeps a failure from throwing; the name then stays as typed. Started in
        // /music, "a/../b.arg" becomes /music/b.arg.
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(arrangement, ec);
        if (!ec)
            arrangement = absolute.lexically_normal().string();
    }
    kelvane::ArrangerApp arranger(home, arrangement);
    kelvane::ArrangerWindow* window = arranger.window();
    ui.setDialogParent(window);
    qtUi.setBoxParent(window);
    qtUi.setStatusHook([window](const std::string& text) { window->showStatusText(text); });
    window->show();
    if (!note.empty())
        window->showStatusText(note);
    return app.exec();
}
