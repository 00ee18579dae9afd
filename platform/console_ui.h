#pragma once
// The user interface of kelvane-tool: every box becomes one line on standard
// error, `box {"caption": ..., "text": ..., "answer": ...}`, answered by a fixed
// policy; status texts become `status "..."` lines unless quiet.
//
// Long work never writes a line per step. On a terminal its progress is one
// line redrawn in place (a bar for a percentage, the text for a status that
// repeats, such as "Playing..."); elsewhere a percentage gives a status line
// at 0 %, every 25 % and 100 %, and a status that only repeats the one before
// (but for its trailing dots) gives none.

#include "platform/user_interface.h"

#include <cstdio>
#include <string>

namespace kelvane {

class ConsoleUserInterface final : public UserInterface {
public:
    // `terminal`: whether `out` is a terminal (by default, asked of `out`).
    ConsoleUserInterface(bool answerYes, bool quiet, std::FILE* out = stderr, int terminal = -1);
    ~ConsoleUserInterface() override;

    BoxAnswer showBox(const BoxRequest& box) override;
    void showStatus(const std::string& text) override;
    void showProgress(const std::string& label, int percent) override;
    bool dispatchOneMessage() override { return false; }
    void releaseCursorClip() override {}
    void setWaitCursor(bool) override {}

private:
    void endLiveLine();
    void drawLiveLine(const std::string& text);

    bool answerYes_;
    bool quiet_;
    std::FILE* out_;
    bool terminal_;
    bool live_ = false;   // a progress line stands on the terminal
    std::string lastKey_; // the last status, without its trailing dots and spaces
    std::string progressLabel_;
    int lastPercent_ = -1; // the last percentage printed as a line
};

} // namespace kelvane
