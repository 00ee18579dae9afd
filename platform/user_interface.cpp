/*
 * Keeps the pointer through which the core reaches its user, with the policy answers and the names
 * that belong to boxes. The pointer starts at a silent implementation stored beside it, so there
 * is an object to call before anything is installed. ScopedUserInterface swaps the pointer and
 * later puts the former one back, so overlapping scopes must end in reverse order.
 */
#include "platform/user_interface.h"

#include "platform/instance.h"

namespace kelvane {
namespace {

class SilentUserInterface final : public UserInterface {
public:
    BoxAnswer showBox(const BoxRequest& box) override { return policyAnswer(box.buttons, false); }
    void showStatus(const std::string&) override {}
    bool dispatchOneMessage() override { return false; }
    void releaseCursorClip() override {}
    void setWaitCursor(bool) override {}
};

// The implementation the core reaches the user through; the silent one
// until another is installed.
struct InstalledUserInterface {
    SilentUserInterface silent;
    // Points into this same object, so a copy of the struct would still refer to the silent member
    // of the original.
    UserInterface* installed = &silent;
};

} // namespace

UserInterface& userInterface() { return *instance<InstalledUserInterface>().installed; }

void installUserInterface(UserInterface* ui)
{
    InstalledUserInterface& state = instance<InstalledUserInterface>();
    state.installed = ui ? ui : &state.silent;
}

BoxAnswer policyAnswer(BoxButtons buttons, bool affirmative)
{
    switch (buttons) {
    case BoxButtons::ok: return BoxAnswer::ok;
    case BoxButtons::okCancel: return affirmative ? BoxAnswer::ok : BoxAnswer::cancel;
    case BoxButtons::yesNo:
    case BoxButtons::yesNoCancel: return affirmative ? BoxAnswer::yes : BoxAnswer::no;
    case BoxButtons::retryCancel: return BoxAnswer::cancel;
    }
    // Reached only by a value outside the enumeration, since each button set has its case above.
    return BoxAnswer::cancel;
}

const char* answerName(BoxAnswer answer)
{
    switch (answer) {
    case BoxAnswer::ok: return "ok";
    case BoxAnswer::cancel: return "cancel";
    case BoxAnswer::yes: return "yes";
    case BoxAnswer::no: return "no";
    case BoxAnswer::retry: return "retry";
    }
    return "?";
}

const char* iconName(BoxIcon icon)
{
    switch (icon) {
    case BoxIcon::none: return "none";
    case BoxIcon::hand: return "hand";
    case BoxIcon::exclamation: return "exclamation";
    case BoxIcon::question: return "question";
    case BoxIcon::information: return "information";
    }
    return "?";
}

const char* buttonsName(BoxButtons buttons)
{
    switch (buttons) {
    case BoxButtons::ok: return "ok";
    case BoxButtons::okCancel: return "okCancel";
    case BoxButtons::yesNo: return "yesNo";
    case BoxButtons::yesNoCancel: return "yesNoCancel";
    case BoxButtons::retryCancel: return "retryCancel";
    }
    return "?";
}

// The initialiser list reads the old pointer before the body replaces it; in the other order the
// destructor would reinstall `ui` itself.
ScopedUserInterface::ScopedUserInterface(UserInterface& ui) : previous_(&userInterface()) { installUserInterface(&ui); }

ScopedUserInterface::~ScopedUserInterface() { installUserInterface(previous_); }

} // namespace kelvane
