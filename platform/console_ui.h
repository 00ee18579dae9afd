#pragma once
// The user interface of kelvane-tool: every box becomes one line on standard
// error, `box {"caption": ..., "text": ..., "answer": ...}`, answered by a fixed
// policy; status texts become `status "..."` lines unless quiet.

#include "platform/user_interface.h"

#include <cstdio>

namespace kelvane {

class ConsoleUserInterface final : public UserInterface {
public:
    ConsoleUserInterface(bool answerYes, bool quiet, std::FILE* out = stderr)
        : answerYes_(answerYes), quiet_(quiet), out_(out) {}

    BoxAnswer showBox(const BoxRequest& box) override;
    void showStatus(const std::string& text) override;
    bool dispatchOneMessage() override { return false; }
    void releaseCursorClip() override {}
    void setWaitCursor(bool) override {}

private:
    bool answerYes_;
    bool quiet_;
    std::FILE* out_;
};

} // namespace kelvane
