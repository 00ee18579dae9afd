#pragma once
// The small modal dialogs the Arranger opens: Drive Capacities (the free
// space of each drive and the time that can be recorded on it), Arrangement
// length (the arrangement's length in minutes) and Adjust group vol (one
// factor for the volumes of the selected samples, on a knob).

#include "platform/qt/dialog_template.h"

#include <cstdint>
#include <vector>

#include "platform/drives.h"

namespace kelvane {

class RotaryControl;

const DialogTemplate& driveCapacitiesTemplate();
const DialogTemplate& arrangementLengthTemplate();
const DialogTemplate& groupVolumeTemplate();

// What Drive Capacities shows of `freeBytes` at `rate`: free space in units
// of 1000 bytes, and the mono and stereo recordable times (a thirty-second
// of the space is kept for the cutter and display files). 64 bits throughout.
struct DriveCapacity {
    std::uint64_t kiloBytes = 0;
    std::int64_t monoFrames = 0;
    std::int64_t stereoFrames = 0;
};
DriveCapacity driveCapacity(std::uint64_t freeBytes);

class DriveCapacitiesDialog final : public TemplateDialog {
    Q_OBJECT
public:
    enum Id {
        driveText = 11,
        previous = 12,
        next = 13,
        kiloBytesText = 15,
        mountText = 16,
        stereoText = 21,
        monoText = 22
    };
    // Shows the drives at the arrangement's rate, starting on C:.
    explicit DriveCapacitiesDialog(QWidget* parent = nullptr, std::int32_t rate = 0);

    const Drive& currentDrive() const { return drives_.at(current_); }

protected:
    void onCommand(int id) override;

private:
    void show(std::size_t index);

    std::vector<Drive> drives_;
    std::size_t current_ = 0;
    std::int32_t rate_;
};

class ArrangementLengthDialog final : public TemplateDialog {
    Q_OBJECT
public:
    enum Id { minutesEdit = 10, shrinkRadio = 171 };
    static constexpr int largest = 100; // minutes
    // `value` (minutes) is shown and, on Ok, replaced by what was typed.
    ArrangementLengthDialog(QWidget* parent, int minimum, int& value);

protected:
    void onCommand(int id) override;

private:
    int minimum_;
    int& value_;
};

class GroupVolumeDialog final : public TemplateDialog {
    Q_OBJECT
public:
    enum Id { knob = 140, valueText = 31, down = 199, up = 201 };
    // The knob starts at 50 (no change) and turns up to `limit`; Ok stores
    // its value in `value`.
    GroupVolumeDialog(QWidget* parent, double limit, double& value);

    RotaryControl* knobControl() const { return knob_; }
    LParam windowMessage(const WindowMessage& message) override;

protected:
    void onCommand(int id) override;

private:
    void showValue();

    RotaryControl* knob_ = nullptr;
    double& value_;
};

} // namespace kelvane
