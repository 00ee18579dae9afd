#include "arrangement/qt_audio_settings_dialog.h"

#include "arrangement/engine_globals.h"
#include "platform/qt/control_ids.h"
#include "platform/qt/dialog_resource.h"
#include "platform/qt/help_window.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPalette>

namespace kelvane {
namespace {
bool checked(const TemplateDialog& d, int id)
{
    auto* b = d.control<QAbstractButton>(id);
    return b && b->isChecked();
}

void check(const TemplateDialog& d, int id, bool on)
{
    if (auto* b = d.control<QAbstractButton>(id))
        b->setChecked(on);
}

void enable(const TemplateDialog& d, int id, bool on)
{
    if (QWidget* w = d.control(id))
        w->setEnabled(on);
}

} // namespace

const DialogTemplate& arrangerSettingsTemplate() { return dialogResource(QStringLiteral("arranger_settings")); }

const DialogTemplate& cutterSettingsTemplate() { return dialogResource(QStringLiteral("cutter_settings")); }

// ---- ARRSETS ----------------------------------------------------------------

ArrangerSettingsDialog::ArrangerSettingsDialog(Settings& settings, QWidget* parent)
    : TemplateDialog(arrangerSettingsTemplate(), parent), settings_(settings)
{
    setObjectName(QStringLiteral("ARRSETS"));
    greyTextWhenDisabled(this);
    const Settings& s = settings_;
    if (s.hdIgnoreVol) {
        check(*this, 663, true);
        ignoreVolume(true);
    } else {
        check(*this, 660, s.hdCrossSamples);
        check(*this, 661, s.hdSmoothCuts);
        check(*this, 662, s.hdClipOvers);
        check(*this, 663, false);
    }
    check(*this, 664, s.mixCrossSamples);
    check(*this, 667, s.mixSmoothCuts);
    check(*this, 665, s.mixClipOvers);
    check(*this, 666, s.mixWarnOvers);
    check(*this, 772, s.mixSync);
    check(*this, 771, s.hdSync);
}

bool ArrangerSettingsDialog::isChecked(int id) const { return checked(*this, id); }
void ArrangerSettingsDialog::setChecked(int id, bool on) { check(*this, id, on); }

void ArrangerSettingsDialog::ignoreVolume(bool on)
{
    for (int id : {660, 661, 662}) {
        if (on)
            check(*this, id, false);
        enable(*this, id, !on);
    }
}

void ArrangerSettingsDialog::onCommand(int id)
{
    switch (id) {
    case 663: ignoreVolume(checked(*this, 663)); break;
    case 668:
        check(*this, 663, true);
        ignoreVolume(true);
        break;
    case 1:
    case 669: {
        Settings& s = settings_;
        s.hdCrossSamples = checked(*this, 660);
        s.hdSmoothCuts = checked(*this, 661);
        s.hdClipOvers = checked(*this, 662);
        s.hdIgnoreVol = checked(*this, 663);
        s.mixCrossSamples = checked(*this, 664);
        s.mixSmoothCuts = checked(*this, 667);
        s.mixClipOvers = checked(*this, 665);
        s.mixWarnOvers = checked(*this, 666);
        s.mixSync = checked(*this, 772);
        s.hdSync = checked(*this, 771);
        engineState().ramContentsState = ramContentsStale;
        TemplateDialog::onCommand(1);
        break;
    }
    case 2:
    case 670: TemplateDialog::onCommand(2); break;
    case 774: openHelp(helpContext, this); break;
    default: break;
    }
}

// ---- CUTSETS ----------------------------------------------------------------

CutterSettingsDialog::CutterSettingsDialog(Settings& settings, QWidget* parent)
    : TemplateDialog(cutterSettingsTemplate(), parent), settings_(settings)
{
    setObjectName(QStringLiteral("CUTSETS"));
    greyTextWhenDisabled(this);
    const Settings& s = settings_;
    if (s.cutIgnoreVol) {
        check(*this, 673, true);
        ignoreVolume(true);
        check(*this, 683, true);
    } else {
        check(*this, 673, false);
        check(*this, 670, s.cutDisplay);
        check(*this, 671, s.cutSmoothCuts);
        check(*this, 672, s.cutClipOvers);
        if (s.peakSearch >= 0 && s.peakSearch <= 2)
            check(*this, 681 + s.peakSearch, true);
    }
    check(*this, 676, s.loopSmoothCuts);
    check(*this, 674, s.loopClipOvers);
    if (s.loopWarnOvers)
        check(*this, 675, true);
}

bool CutterSettingsDialog::isChecked(int id) const { return checked(*this, id); }
void CutterSettingsDialog::setChecked(int id, bool on) { check(*this, id, on); }

void CutterSettingsDialog::ignoreVolume(bool on)
{
    for (int id : {670, 671, 672}) {
        if (on)
            check(*this, id, false);
        enable(*this, id, !on);
    }
    enable(*this, 680, !on);
}

void CutterSettingsDialog::onCommand(int id)
{
    switch (id) {
    case 673: ignoreVolume(checked(*this, 673)); break;
    case 677:
        check(*this, 673, true);
        ignoreVolume(true);
        check(*this, 681, false);
        check(*this, 682, false);
        check(*this, 683, true);
        break;
    case 1:
    case 678: {
        Settings& s = settings_;
        s.cutDisplay = checked(*this, 670);
        s.cutSmoothCuts = checked(*this, 671);
        s.cutClipOvers = checked(*this, 672);
        s.cutIgnoreVol = checked(*this, 673);
        s.loopSmoothCuts = checked(*this, 676);
        s.loopClipOvers = checked(*this, 674);
        s.loopWarnOvers = checked(*this, 675);
        for (int i = 0; i < 3; ++i)
            if (checked(*this, 681 + i))
                s.peakSearch = static_cast<std::int16_t>(i);
        engineState().ramContentsState = ramContentsStale;
        TemplateDialog::onCommand(1);
        break;
    }
    case 2:
    case 679: TemplateDialog::onCommand(2); break;
    case 684: openHelp(helpContext, this); break;
    default: break;
    }
}

} // namespace kelvane
