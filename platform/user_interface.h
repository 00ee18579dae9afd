#pragma once
// The one way the core reaches the user: message boxes and questions, the
// status line, one pass of the window message queue while a player polls, the
// pointer confinement and the wait cursor.
//
// The windows install a Qt implementation, tests a scripted one and
// kelvane-tool a console one. All calls come from the program's single user
// thread; none of them may be made from the card thread.

#include <cstdint>
#include <cstdio>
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

// What the overflow dialog ("Warning: Overflow found !") shows: a sample
// value overflowed while mixing.
struct OverflowQuestion {
    std::string sampleName;
    std::int32_t position = 0; // the frame, shown as a data word and as a time at `rate`
    std::int32_t rate = 48000;
    int channel = 0; // 0 left, 1 right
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
    // Long work at `percent` % (0 to 100), called each time the whole
    // percentage changes: "<label> NN %" on the status line, unless the
    // implementation shows progress its own way.
    virtual void showProgress(const std::string& label, int percent)
    {
        showStatus(label + " " + std::to_string(percent) + " %");
    }

    // The overflow dialog; returns the new overflow mode: 1 clip all, 2 clip,
    // 3 ignore, 4 ignore all, 5 cancel action (also when it is closed
    // otherwise). Without a dialog of its own an implementation shows the
    // question as a box with OK, which means "ignore all".
    virtual int askOverflow(const OverflowQuestion& q)
    {
        releaseCursorClip();
        const std::int32_t rate = q.rate > 0 ? q.rate : 48000;
        char text[400];
        std::snprintf(text, sizeof text, "sample: %s\ntime: %d:%d:%d\ndata word: %ld\nchannel: %s",
                      q.sampleName.c_str(), static_cast<int>(q.position / (rate * 60)),
                      static_cast<int>((q.position % (rate * 60)) / rate),
                      static_cast<int>(static_cast<std::int64_t>(q.position % rate) * 1000 / rate),
                      static_cast<long>(q.position), q.channel == 0 ? "left" : "right");
        BoxAnswer a = showBox({"Warning: Overflow found !", text, BoxIcon::exclamation, BoxButtons::ok, false});
        return a == BoxAnswer::cancel ? 5 : 4;
    }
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
