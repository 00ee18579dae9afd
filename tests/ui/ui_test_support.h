#pragma once
// Shared pieces of the windows' tests: the suite registry the test main runs
// from, a parent window that records every numbered message its children
// send or post, and the screenshot writer.

#include "platform/qt/window_messages.h"
#include "platform/scripted_ui.h"
#include "tests/ui/user_input.h"

#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace kelvane {
class PopupList;
}

namespace kelvane::test {

// Registers a Qt Test class under a suite name; the test main runs it when
// its name is given on the command line (or every suite when none is).
struct UiSuite {
    UiSuite(const char* name, std::function<QObject*()> make);
};
std::vector<std::pair<std::string, std::function<QObject*()>>>& uiSuites();

#define KELVANE_UI_SUITE(name, Class)                                                                                  \
    static const ::kelvane::test::UiSuite suite_##Class(name, [] { return new Class; })

// A top-level window standing in for a control's parent: it records every
// numbered message that reaches it, copying the text of messages that carry
// one (the popup lists' choices and text status messages).
class MessageRecorder final : public QWidget, public WindowMessageHandler {
public:
    struct Received {
        int number;
        WParam wParam;
        LParam lParam;
        std::string text;
    };

    explicit MessageRecorder(int width = 640, int height = 440);

    LParam windowMessage(const WindowMessage& message) override;

    // Messages of one number, in arrival order.
    std::vector<Received> of(int number) const;
    std::vector<WParam> statusNumbers() const;
    int count(int number) const { return static_cast<int>(of(number).size()); }
    void clear() { received.clear(); }

    // Numbers whose lParam is a text to copy.
    std::vector<int> textMessages;
    std::vector<Received> received;

protected:
    bool event(QEvent* event) override;
};

// Delivers every posted message now.
void deliverPosted();

// Opens a popup list by its button and picks `item` from it, as a user does.
void choose(PopupList* list, const QString& item);

// Chooses the menu item with command number `id` from the window's own menu
// bar, as a user does: a click on the menu's title, a click on each submenu
// on the way to the item once it has opened, and a click on the item. A
// modal dialog the command opens runs inside the last click, so a test
// arms its answer before. False, with the menus closed again, when a menu
// did not open or the item is greyed: the command was not given.
[[nodiscard]] bool chooseFromMenu(QWidget* window, int id);

// Shows a window and waits until the offscreen platform has exposed it.
bool showAndWait(QWidget* window);

// Writes the widget's picture to <build>/screenshots/<name>.png; returns the path.
QString saveScreenshot(QWidget* widget, const QString& name, qreal scale = 1.0);
QString screenshotDir();

} // namespace kelvane::test
