#include "arrangement/qt_audio_settings_dialog.h"

#include "arrangement/engine_globals.h"
#include "platform/qt/control_ids.h"
#include "platform/qt/help_window.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPalette>

namespace kelvane {
namespace {

using K = ControlKind;
namespace st = controlStyle;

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

const DialogTemplate& arrangerSettingsTemplate()
{
    static const DialogTemplate layout{1039,
                                       "Arranger audio settings",
                                       "MS Sans Serif",
                                       8,
                                       236,
                                       128,
                                       {
                                           {101, K::groupBox, "HD track", 6, 4, 108, 98},
                                           {102, K::groupBox, "Mix", 122, 4, 108, 98},
                                           {660, K::checkBox, "&Crossfade samples", 14, 17, 94, 10},
                                           {661, K::checkBox, "&Smooth cuts", 14, 29, 94, 10},
                                           {662, K::checkBox, "&Clip overflows", 14, 41, 94, 10},
                                           {663, K::checkBox, "&Ignore volume", 14, 53, 94, 10},
                                           {771, K::checkBox, "S&ynchronize with DAT", 14, 65, 94, 10},
                                           {668, K::pushButton, "Sl&ow computer settings", 14, 81, 92, 14},
                                           {664, K::checkBox, "C&rossfade samples", 130, 17, 94, 10},
                                           {667, K::checkBox, "S&mooth cuts", 130, 29, 94, 10},
                                           {665, K::radioButton, "C&lip overflows", 130, 41, 94, 10, st::group},
                                           {666, K::radioButton, "&Warn overflows", 130, 53, 94, 10},
                                           {772, K::checkBox, "Synchronize with &DAT", 130, 65, 94, 10},
                                           {669, K::defaultPushButton, "OK", 40, 108, 48, 14},
                                           {670, K::pushButton, "Cancel", 94, 108, 48, 14},
                                           {774, K::pushButton, "&Help", 148, 108, 48, 14},
                                       }};
    return layout;
}

const DialogTemplate& cutterSettingsTemplate()
{
    static const DialogTemplate layout{1040,
                                       "Cutter audio settings",
                                       "MS Sans Serif",
                                       8,
                                       236,
                                       150,
                                       {
                                           {101, K::groupBox, "Standard mode", 6, 4, 108, 74},
                                           {102, K::groupBox, "Loop mode", 122, 4, 108, 74},
                                           {103, K::groupBox, "Automatic peak search while", 6, 82, 224, 26},
                                           {670, K::checkBox, "Generate display data", 14, 17, 94, 10},
                                           {680, K::text, "while recording", 26, 27, 80, 9},
                                           {671, K::checkBox, "Smooth cuts", 14, 39, 94, 10},
                                           {672, K::checkBox, "Clip overflows", 14, 51, 94, 10},
                                           {673, K::checkBox, "Ignore volume", 14, 63, 94, 10},
                                           {676, K::checkBox, "Smooth cuts", 130, 17, 94, 10},
                                           {674, K::radioButton, "Clip overflows", 130, 29, 94, 10, st::group},
                                           {675, K::radioButton, "Warn overflows", 130, 41, 94, 10},
                                           {677, K::pushButton, "Slow computer settings", 130, 58, 92, 14},
                                           {681, K::radioButton, "playing", 14, 94, 50, 10, st::group},
                                           {682, K::radioButton, "closing volume window", 66, 94, 98, 10},
                                           {683, K::radioButton, "never", 170, 94, 50, 10},
                                           {678, K::defaultPushButton, "OK", 40, 130, 48, 14},
                                           {679, K::pushButton, "Cancel", 94, 130, 48, 14},
                                           {684, K::pushButton, "Help", 148, 130, 48, 14},
                                       }};
    return layout;
}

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
