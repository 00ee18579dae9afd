#pragma once
// The core's user interface while the windows run: the boxes, status texts,
// pointer release and wait cursor of another implementation (the Qt one in
// the program, a scripted one in tests), one pass of the Qt event loop for a
// player's poll, and the program's own dialogs for the overflow question and
// the channel question in place of the plain boxes the core falls back on.

#include "platform/user_interface.h"

class QWidget;

namespace kelvane {

class ArrangerUserInterface final : public UserInterface {
public:
    explicit ArrangerUserInterface(UserInterface& boxes);
    ~ArrangerUserInterface() override;

    BoxAnswer showBox(const BoxRequest& box) override { return boxes_.showBox(box); }
    void showStatus(const std::string& text) override { boxes_.showStatus(text); }
    // One pass of the Qt event loop; true when it handled anything.
    bool dispatchOneMessage() override;
    void releaseCursorClip() override;
    void setWaitCursor(bool on) override { boxes_.setWaitCursor(on); }
    // The overflow dialog.
    int askOverflow(const OverflowQuestion& q) override;

    // The window the dialogs belong to.
    void setDialogParent(QWidget* parent) { parent_ = parent; }

    // The channel question as the dialog; installed for the recorder while this object lives.
    int askChannel();

private:
    UserInterface& boxes_;
    QWidget* parent_ = nullptr;
};

} // namespace kelvane
