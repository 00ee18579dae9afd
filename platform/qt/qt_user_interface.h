#pragma once
// The windows' implementation of the core's user interface: message boxes as
// QMessageBox with the caption, icon and buttons each box asks for, status
// texts to the main window's status line through a hook, one pass of the
// event loop for a player's poll, the pointer confinement and the wait cursor.

#include "platform/user_interface.h"

#include <QMessageBox>

#include <functional>
#include <memory>

class QWidget;

namespace kelvane {

// A box built for `request`, not yet shown. The caption is the window title;
// a system-modal box blocks every window of the program and stays on top.
std::unique_ptr<QMessageBox> makeMessageBox(const BoxRequest& request, QWidget* parent = nullptr);
// The program's answer for the button a box was closed with.
BoxAnswer answerFor(QMessageBox::StandardButton button, BoxButtons buttons);

class QtUserInterface final : public UserInterface {
public:
    QtUserInterface() = default;
    ~QtUserInterface() override;

    BoxAnswer showBox(const BoxRequest& box) override;
    // Hands the text to the status hook; without one the text is dropped.
    void showStatus(const std::string& text) override;
    // One pass of the event loop; true when it handled anything.
    bool dispatchOneMessage() override;
    void releaseCursorClip() override;
    // Nested calls are counted: the cursor comes back when every "on" has had its "off".
    void setWaitCursor(bool on) override;

    // The main window's status line.
    void setStatusHook(std::function<void(const std::string&)> hook) { statusHook_ = std::move(hook); }
    // The window boxes are centred on (the main window); null centres them on the screen.
    void setBoxParent(QWidget* parent) { boxParent_ = parent; }

private:
    std::function<void(const std::string&)> statusHook_;
    QWidget* boxParent_ = nullptr;
    int waitCursorDepth_ = 0;
};

} // namespace kelvane
