/*
 * Three small modal dialogs: one shows how much recording time each drive has left, one edits the
 * arrangement's length in minutes, and one sets a group volume with a knob. The last two keep a
 * reference to the caller's value, which must outlive the dialog. Each handles its own buttons in
 * onCommand and closes by passing 1 or 2 to TemplateDialog::onCommand.
 */
#include "managers/value_dialogs.h"

#include "arrangement/arrangement.h"
#include "controls/time_format.h"
#include "controls/value_controls.h"
#include "platform/qt/dialog_resource.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

namespace kelvane {
const DialogTemplate& driveCapacitiesTemplate() { return dialogResource(QStringLiteral("drive_capacities")); }

const DialogTemplate& arrangementLengthTemplate() { return dialogResource(QStringLiteral("arrangement_length")); }

const DialogTemplate& groupVolumeTemplate() { return dialogResource(QStringLiteral("group_volume")); }

// ---- Drive Capacities ---------------------------------------------------------

DriveCapacity driveCapacity(std::uint64_t freeBytes)
{
    DriveCapacity c;
    // Kilobytes are thousands here, not 1024.
    c.kiloBytes = freeBytes / 1000;
    // Holds back one part in 32, then counts 2 bytes for a mono frame and 4 for a stereo one.
    // 3,200,000 free bytes show as 3200 kB, leave 3,100,000 usable and give 1,550,000 mono or
    // 775,000 stereo frames. Halving also keeps the largest possible input within the signed
    // 64-bit range.
    const std::uint64_t usable = freeBytes - freeBytes / 32;
    c.monoFrames = static_cast<std::int64_t>(usable / 2);
    c.stereoFrames = static_cast<std::int64_t>(usable / 4);
    return c;
}

DriveCapacitiesDialog::DriveCapacitiesDialog(QWidget* parent, std::int32_t rate)
    : TemplateDialog(driveCapacitiesTemplate(), parent), drives_(listDrives()),
      rate_(rate > 0 ? rate : playableRate(currentArrangement().globals.mtfreq))
{
    setObjectName(QStringLiteral("DRIVECAPS"));
    show(0);
}

// `index` must be below the number of drives, which the callers ensure. With no drives it shows
// "--" and returns before any access, so the constructor may pass 0 regardless.
void DriveCapacitiesDialog::show(std::size_t index)
{
    if (drives_.empty()) {
        control<QLabel>(driveText)->setText(QStringLiteral("--"));
        return;
    }
    current_ = index;
    const Drive& d = drives_[index];
    // The free space is read anew on each call, so stepping away and back refreshes it.
    const DriveCapacity c = driveCapacity(freeBytesAt(d.mountPoint));
    control<QLabel>(driveText)->setText(QStringLiteral("%1:").arg(QChar::fromLatin1(d.letter)));
    control<QLabel>(mountText)->setText(QString::fromStdString(d.mountPoint));
    control<QLabel>(kiloBytesText)->setText(QString::number(c.kiloBytes));
    control<QLabel>(monoText)->setText(formatLongTime(c.monoFrames, rate_));
    control<QLabel>(stereoText)->setText(formatLongTime(c.stereoFrames, rate_));
}

void DriveCapacitiesDialog::onCommand(int id)
{
    const std::size_t n = drives_.size();
    // Steps wrap around: with three drives, previous goes from 0 to 2 and next from 2 to 0.
    // Testing n > 0 keeps n - 1 from wrapping to a huge index on an empty list.
    if (id == previous && n > 0)
        show(current_ == 0 ? n - 1 : current_ - 1);
    else if (id == next && n > 0)
        show(current_ + 1 >= n ? 0 : current_ + 1);
    else if (id == 1 || id == 2)
        TemplateDialog::onCommand(id);
}

// ---- Arrangement length -------------------------------------------------------

ArrangementLengthDialog::ArrangementLengthDialog(QWidget* parent, int minimum, int& value)
    : TemplateDialog(arrangementLengthTemplate(), parent), minimum_(minimum), value_(value)
{
    setObjectName(QStringLiteral("ARGLENGTH"));
    control<QLineEdit>(minutesEdit)->setText(QString::number(value));
}

void ArrangementLengthDialog::onCommand(int id)
{
    switch (id) {
    case shrinkRadio:
        control<QLineEdit>(minutesEdit)->setText(QString::number(minimum_));
        // The minimum goes into the caller's value at once, not only on Ok.
        value_ = minimum_;
        break;
    case 1: {
        bool ok = false;
        const int minutes = control<QLineEdit>(minutesEdit)->text().trimmed().toInt(&ok);
        // toInt clears `ok` for empty text, letters or a number too big for int. With a minimum of
        // 5, " 12 " is accepted, while "4" and "abc" only beep, leaving the dialog open and value_
        // unchanged.
        if (!ok || minutes < minimum_ || minutes > largest) {
            QApplication::beep();
            break;
        }
        value_ = minutes;
        TemplateDialog::onCommand(1);
        break;
    }
    case 2: TemplateDialog::onCommand(2); break;
    default: break;
    }
}

// ---- Adjust group vol ---------------------------------------------------------

GroupVolumeDialog::GroupVolumeDialog(QWidget* parent, double limit, double& value)
    : TemplateDialog(groupVolumeTemplate(), parent), value_(value)
{
    setObjectName(QStringLiteral("GROUPVOL"));
    // The dialog is the knob's parent and deletes it. It must exist before showValue, which reads
    // it.
    knob_ = new RotaryControl(this, knob, 50, 50.0, limit);
    showValue();
}

void GroupVolumeDialog::showValue()
{
    // The text shows twice the knob's value: 50.0 reads "100.00 %".
    control<QLabel>(valueText)->setText(QString::asprintf("%4.2f %%", knob_->value() * 2.0));
}

LParam GroupVolumeDialog::windowMessage(const WindowMessage& m)
{
    // Only the knob's own message refreshes the text and returns 1; others return 0.
    if (m.number != knob)
        return 0;
    showValue();
    return 1;
}

void GroupVolumeDialog::onCommand(int id)
{
    switch (id) {
    // A step of 0.1 on the knob is 0.2 in the percentage shown.
    case down: knob_->setValue(knob_->value() - 0.1); break;
    case up: knob_->setValue(knob_->value() + 0.1); break;
    case 1:
        // The caller gets the knob's own value, not the doubled percentage, and gets it only on
        // Ok.
        value_ = knob_->value();
        TemplateDialog::onCommand(1);
        break;
    case 2: TemplateDialog::onCommand(2); break;
    default: break;
    }
}

} // namespace kelvane
