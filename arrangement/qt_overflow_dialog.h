#pragma once
// The two questions the engines ask while the windows run: the overflow
// dialog (CRASHDIALOG), which asks what to do with a sample value that
// overflowed while mixing, and the channel question (LEFTRIGHT) before a mono
// take. Both are modal; closing either with its close box cancels.

#include "platform/qt/dialog_template.h"
#include "platform/user_interface.h"

namespace kelvane {

const DialogTemplate& overflowTemplate();
const DialogTemplate& channelTemplate();

// The result: 1 clip all, 2 clip, 3 ignore, 4 ignore all, 5 cancel action.
class OverflowDialog final : public TemplateDialog {
    Q_OBJECT
public:
    OverflowDialog(const OverflowQuestion& question, QWidget* parent = nullptr);
    int answer() const { return answer_; }
    QString rowText(int id) const;

protected:
    void onCommand(int id) override;

private:
    int answer_ = 5;
};

// The result: 1 left, 2 right, 0 cancel.
class ChannelDialog final : public TemplateDialog {
    Q_OBJECT
public:
    explicit ChannelDialog(QWidget* parent = nullptr);
    int answer() const { return answer_; }

protected:
    void onCommand(int id) override;

private:
    int answer_ = 0;
};

// The time row of the overflow dialog: minutes, seconds and milliseconds.
QString overflowTimeText(std::int32_t position, std::int32_t rate);

} // namespace kelvane
