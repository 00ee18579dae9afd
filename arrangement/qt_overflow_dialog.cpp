/*
 * Shows two modal questions and turns the pressed button into a small result code. Each
 * constructor fills in or names its dialog, and the template dialog's control ids then arrive in
 * onCommand, which stores the answer and closes through done(). The caller reads answer()
 * afterwards. Cancel is the starting value in both classes, so a dialog closed without a command
 * reports it.
 */
#include "arrangement/qt_overflow_dialog.h"

#include "platform/qt/control_ids.h"
#include "platform/qt/dialog_resource.h"
#include "platform/qt/pointer_clip.h"

#include <QLabel>

namespace kelvane {
const DialogTemplate& overflowTemplate() { return dialogResource(QStringLiteral("overflow")); }

const DialogTemplate& channelTemplate() { return dialogResource(QStringLiteral("channel")); }

QString overflowTimeText(std::int32_t position, std::int32_t rate)
{
    // Guards the divisions below. At 48000, position 2904000 gives 1 minute, 0 seconds and 500
    // milliseconds, shown unpadded as "1:0:500".
    if (rate <= 0)
        rate = 48000;
    const std::int64_t minute = static_cast<std::int64_t>(rate) * 60;
    return QStringLiteral("%1:%2:%3")
        .arg(position / minute)
        .arg((position % minute) / rate)
        .arg(static_cast<std::int64_t>(position % rate) * 1000 / rate);
}

OverflowDialog::OverflowDialog(const OverflowQuestion& q, QWidget* parent) : TemplateDialog(overflowTemplate(), parent)
{
    setObjectName(QStringLiteral("CRASHDIALOG"));
    releasePointer();
    answer_ = 5;
    if (auto* l = control<QLabel>(6500))
        l->setText(QString::fromStdString(q.sampleName));
    if (auto* l = control<QLabel>(6502))
        l->setText(QString::number(q.position));
    if (auto* l = control<QLabel>(6501))
        l->setText(overflowTimeText(q.position, q.rate));
    if (auto* l = control<QLabel>(6508))
        l->setText(q.channel == 0 ? QStringLiteral("left") : QStringLiteral("right"));
}

QString OverflowDialog::rowText(int id) const
{
    auto* l = control<QLabel>(id);
    return l ? l->text() : QString();
}

void OverflowDialog::onCommand(int id)
{
    switch (id) {
    case 6503: answer_ = 3; break;
    case 6504: answer_ = 4; break;
    case 6505: answer_ = 2; break;
    case 6506: answer_ = 1; break;
    case 1: answer_ = 3; break; // Enter: the default button
    default: answer_ = 5; break;
    }
    // Ids 2 and 6507 close with the 5 set by the default case; an id not listed here leaves the
    // dialog open.
    if (id == 2 || id == 6507 || id == 1 || (id >= 6503 && id <= 6506))
        done(answer_);
}

ChannelDialog::ChannelDialog(QWidget* parent) : TemplateDialog(channelTemplate(), parent)
{
    setObjectName(QStringLiteral("LEFTRIGHT"));
    setWindowClass(this, "LeftRight");
}

void ChannelDialog::onCommand(int id)
{
    switch (id) {
    case 6000:
    case 1: answer_ = 1; break;
    case 6001: answer_ = 2; break;
    case 6002:
    case 2: answer_ = 0; break;
    // An unknown id keeps the stored answer and the open dialog.
    default: return;
    }
    done(answer_);
}

} // namespace kelvane
