#pragma once
// The one way the core reaches the user: message boxes and questions, the
// status line, one pass of the window message queue while a player polls, the
// pointer confinement and the wait cursor.
//
// The windows install a Qt implementation, tests a scripted one and
// kelvane-tool a console one. All calls come from the program's single user
// thread; none of them may be made from the card thread.

#include <string>

namespace kelvane {

enum class BoxIcon { none, hand, exclamation, question, information };
enum class BoxButtons { ok, okCancel, yesNo, yesNoCancel, retryCancel };
enum class BoxAnswer { ok, cancel, yes, no, retry };

struct BoxRequest {
    std::string caption;
    std::string text;
    BoxIcon icon = BoxIcon::hand;
    BoxButtons buttons = BoxButtons::ok;
    bool systemModal = false;
};

class UserInterface {
public:
    virtual ~UserInterface() = default;

    // Shows a box and waits for the answer, which is always one of the box's buttons.
    virtual BoxAnswer showBox(const BoxRequest& box) = 0;
    // The main window's status line.
    virtual void showStatus(const std::string& text) = 0;
    // Removes one queued window message and dispatches it; false when none was queued.
    virtual bool dispatchOneMessage() = 0;
    // Frees the mouse pointer from the rectangle a drag confined it to.
    virtual void releaseCursorClip() = 0;
    virtual void setWaitCursor(bool on) = 0;
};

// The installed implementation; a silent one that answers every box with its
// most cautious button (OK, No or Cancel) until another is installed.
UserInterface& userInterface();
// Installs `ui` (not owned); nullptr goes back to the silent one.
void installUserInterface(UserInterface* ui);

// The answer a fixed policy gives: with `affirmative` Yes (or OK), otherwise
// No (or Cancel). Boxes with OK alone get OK; Retry/Cancel boxes always get
// Cancel, so that no unattended run loops on a retry.
BoxAnswer policyAnswer(BoxButtons buttons, bool affirmative);

const char* answerName(BoxAnswer answer);
const char* iconName(BoxIcon icon);
const char* buttonsName(BoxButtons buttons);

// Keeps an implementation installed for the lifetime of a scope.
class ScopedUserInterface {
public:
    explicit ScopedUserInterface(UserInterface& ui);
    ~ScopedUserInterface();
    ScopedUserInterface(const ScopedUserInterface&) = delete;
    ScopedUserInterface& operator=(const ScopedUserInterface&) = delete;

private:
    UserInterface* previous_;
};

} // namespace kelvane
