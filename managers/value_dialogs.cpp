#include "managers/value_dialogs.h"

#include "arrangement/arrangement.h"
#include "controls/time_format.h"
#include "controls/value_controls.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

namespace kelvane {
namespace {

using K = ControlKind;
namespace st = controlStyle;

} // namespace

const DialogTemplate& driveCapacitiesTemplate()
{
    static const DialogTemplate layout{
        240,
        "Drive Capacities",
        "MS Sans Serif",
        8,
        160,
        104,
        {
            {101, K::shade, "", 4, 4, 152, 72},
            {30, K::text, "Drive:", 10, 10, 40, 9},
            {DriveCapacitiesDialog::previous, K::pushButton, "<", 52, 8, 12, 12},
            {DriveCapacitiesDialog::driveText, K::text, "", 66, 10, 20, 9, st::centre},
            {DriveCapacitiesDialog::next, K::pushButton, ">", 88, 8, 12, 12},
            {DriveCapacitiesDialog::mountText, K::text, "", 10, 23, 140, 9, st::noPrefix},
            {31, K::text, "K-Byte:", 10, 36, 40, 9},
            {DriveCapacitiesDialog::kiloBytesText, K::text, "", 52, 36, 96, 9, st::right},
            {32, K::text, "Stereo:", 10, 48, 40, 9},
            {DriveCapacitiesDialog::stereoText, K::text, "", 52, 48, 96, 9, st::right},
            {33, K::text, "Mono:", 10, 60, 40, 9},
            {DriveCapacitiesDialog::monoText, K::text, "", 52, 60, 96, 9, st::right},
            {1, K::defaultPushButton, "&Ok", 56, 82, 48, 16},
        }};
    return layout;
}

const DialogTemplate& arrangementLengthTemplate()
{
    static const DialogTemplate layout{
        370,
        "Arrangment length",
        "MS Sans Serif",
        8,
        150,
        70,
        {
            {101, K::shade, "", 4, 4, 142, 40},
            {30, K::text, "length in minutes:", 10, 12, 70, 9},
            {ArrangementLengthDialog::minutesEdit, K::edit, "", 84, 10, 30, 12, st::right, 3},
            {ArrangementLengthDialog::shrinkRadio, K::radioButton, "shrink to minimum", 10, 28, 120, 10, st::group},
            {1, K::defaultPushButton, "&Ok", 20, 50, 50, 16},
            {2, K::pushButton, "&Cancel", 80, 50, 50, 16},
        }};
    return layout;
}

const DialogTemplate& groupVolumeTemplate()
{
    static const DialogTemplate layout{346,
                                       "Adjust group vol",
                                       "Arial",
                                       8,
                                       120,
                                       84,
                                       {
                                           {16, K::shade, "", 3, 3, 72, 78},
                                           {30, K::text, "Volume:", 8, 6, 29, 8},
                                           {GroupVolumeDialog::valueText, K::text, "", 37, 6, 36, 8, st::centre},
                                           {GroupVolumeDialog::knob, K::ownerDrawn, "", 13, 18, 44, 37},
                                           {GroupVolumeDialog::down, K::pushButton, "-", 7, 58, 9, 10},
                                           {GroupVolumeDialog::up, K::pushButton, "+", 55, 58, 9, 10},
                                           {1, K::defaultPushButton, "&Ok", 80, 40, 36, 16},
                                           {2, K::pushButton, "&Cancel", 80, 62, 36, 16},
                                       }};
    return layout;
}

// ---- Drive Capacities ---------------------------------------------------------

DriveCapacity driveCapacity(std::uint64_t freeBytes)
{
    DriveCapacity c;
    c.kiloBytes = freeBytes / 1000;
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

void DriveCapacitiesDialog::show(std::size_t index)
{
    if (drives_.empty()) {
        control<QLabel>(driveText)->setText(QStringLiteral("--"));
        return;
    }
    current_ = index;
    const Drive& d = drives_[index];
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
        value_ = minimum_;
        break;
    case 1: {
        bool ok = false;
        const int minutes = control<QLineEdit>(minutesEdit)->text().trimmed().toInt(&ok);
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
    knob_ = new RotaryControl(this, knob, 50, 50.0, limit);
    showValue();
}

void GroupVolumeDialog::showValue()
{
    control<QLabel>(valueText)->setText(QString::asprintf("%4.2f %%", knob_->value() * 2.0));
}

LParam GroupVolumeDialog::windowMessage(const WindowMessage& m)
{
    if (m.number != knob)
        return 0;
    showValue();
    return 1;
}

void GroupVolumeDialog::onCommand(int id)
{
    switch (id) {
    case down: knob_->setValue(knob_->value() - 0.1); break;
    case up: knob_->setValue(knob_->value() + 0.1); break;
    case 1:
        value_ = knob_->value();
        TemplateDialog::onCommand(1);
        break;
    case 2: TemplateDialog::onCommand(2); break;
    default: break;
    }
}

} // namespace kelvane
