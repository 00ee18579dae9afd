#include "arrangement/qt_overflow_dialog.h"

#include "platform/qt/control_ids.h"
#include "platform/qt/pointer_clip.h"

#include <QLabel>

namespace kelvane {
namespace {
using K = ControlKind;
namespace st = controlStyle;
} // namespace

const DialogTemplate& overflowTemplate()
{
    static const DialogTemplate layout{1041,
                                       "Warning: Overflow found !",
                                       "MS Sans Serif",
                                       8,
                                       200,
                                       104,
                                       {
                                           {101, K::shade, "", 6, 6, 188, 56},
                                           {110, K::text, "sample:", 12, 11, 50, 9, st::right},
                                           {111, K::text, "time:", 12, 23, 50, 9, st::right},
                                           {112, K::text, "data word:", 12, 35, 50, 9, st::right},
                                           {113, K::text, "channel:", 12, 47, 50, 9, st::right},
                                           {6500, K::text, "", 68, 11, 120, 9, st::noPrefix},
                                           {6501, K::text, "", 68, 23, 120, 9},
                                           {6502, K::text, "", 68, 35, 120, 9},
                                           {6508, K::text, "", 68, 47, 120, 9},
                                           {6503, K::defaultPushButton, "ignore", 6, 68, 60, 14},
                                           {6504, K::pushButton, "ignore all", 70, 68, 60, 14},
                                           {6507, K::pushButton, "cancel action", 134, 68, 60, 14},
                                           {6505, K::pushButton, "clip", 6, 86, 60, 14},
                                           {6506, K::pushButton, "clip all", 70, 86, 60, 14},
                                       }};
    return layout;
}

const DialogTemplate& channelTemplate()
{
    static const DialogTemplate layout{1042,
                                       "Question",
                                       "MS Sans Serif",
                                       8,
                                       150,
                                       50,
                                       {
                                           {101, K::text, "Record sample from channel ?", 6, 8, 138, 10, st::centre},
                                           {6000, K::defaultPushButton, "Left", 6, 28, 42, 14},
                                           {6001, K::pushButton, "Right", 54, 28, 42, 14},
                                           {6002, K::pushButton, "Cancel", 102, 28, 42, 14},
                                       }};
    return layout;
}

QString overflowTimeText(std::int32_t position, std::int32_t rate)
{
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
    default: return;
    }
    done(answer_);
}

} // namespace kelvane
