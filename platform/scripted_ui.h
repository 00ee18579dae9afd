#pragma once
// A user interface for tests: records every box and status text and answers
// from a script. When the script runs out, boxes get the policy answer
// (affirmative or not) that the test chose.

#include "platform/user_interface.h"

#include <deque>
#include <vector>

namespace kelvane {

class ScriptedUserInterface final : public UserInterface {
public:
    BoxAnswer showBox(const BoxRequest& box) override;
    void showStatus(const std::string& text) override { statusTexts.push_back(text); }
    bool dispatchOneMessage() override;
    void releaseCursorClip() override { ++cursorReleases; }
    void setWaitCursor(bool on) override
    {
        waitCursor = on;
        ++waitCursorChanges;
    }

    // Queues the answers of the next boxes, in order.
    void answer(BoxAnswer a) { answers.push_back(a); }

    struct ShownBox {
        BoxRequest request;
        BoxAnswer answer;
    };
    std::vector<ShownBox> boxes;
    std::vector<std::string> statusTexts;
    std::deque<BoxAnswer> answers;
    bool affirmativeWhenUnscripted = false;
    int dispatches = 0;
    int cursorReleases = 0;
    bool waitCursor = false;
    int waitCursorChanges = 0;
    // Called on each dispatch pass, so a test can press STOP while a player polls.
    void (*onDispatch)(void* context) = nullptr;
    void* dispatchContext = nullptr;
};

} // namespace kelvane
