/*
 * Runs both audio settings dialogs with one class, steered by a rules table for each that ties
 * control ids to Settings fields. The constructor fills the controls from the fields, and
 * onCommand then keeps the dependent boxes in step while the user clicks. Until OK the changes
 * live only in the controls; store then copies them to Settings and marks the RAM contents stale.
 */
#include "arrangement/qt_audio_settings_dialog.h"

#include "arrangement/engine_globals.h"
#include "platform/qt/control_ids.h"
#include "platform/qt/dialog_resource.h"
#include "platform/qt/help_window.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPalette>

#include <algorithm>

namespace kelvane {
namespace {

const AudioSettingsRules& arrangerRules()
{
    // Static because the dialog keeps a reference to the rules, not a copy.
    static const AudioSettingsRules rules{
        .boxes = {{660, &Settings::hdCrossSamples},
                  {661, &Settings::hdSmoothCuts},
                  {662, &Settings::hdClipOvers},
                  {663, &Settings::hdIgnoreVol},
                  {664, &Settings::mixCrossSamples},
                  {667, &Settings::mixSmoothCuts},
                  {665, &Settings::mixClipOvers},
                  {666, &Settings::mixWarnOvers},
                  {772, &Settings::mixSync},
                  {771, &Settings::hdSync}},
        .ignoreBox = 663,
        .ignoredBoxes = {660, 661, 662},
        .slowButton = 668,
        .okButton = 669,
        .cancelButton = 670,
        .helpButton = 774,
        .helpContext = ArrangerSettingsDialog::helpContext,
    };
    return rules;
}

const AudioSettingsRules& cutterRules()
{
    // The radios count up from peakSearchRadio, so 683 stands for peakSearch 2.
    static const AudioSettingsRules rules{
        .boxes = {{670, &Settings::cutDisplay},
                  {671, &Settings::cutSmoothCuts},
                  {672, &Settings::cutClipOvers},
                  {673, &Settings::cutIgnoreVol},
                  {676, &Settings::loopSmoothCuts},
                  {674, &Settings::loopClipOvers},
                  {675, &Settings::loopWarnOvers}},
        .ignoreBox = 673,
        .ignoredBoxes = {670, 671, 672},
        .greyedTexts = {680},
        // Peak search: never.
        .whenIgnored = {{681, false}, {682, false}, {683, true}},
        .peakSearchRadio = 681,
        .slowButton = 677,
        .okButton = 678,
        .cancelButton = 679,
        .helpButton = 684,
        .helpContext = CutterSettingsDialog::helpContext,
    };
    return rules;
}

} // namespace

const DialogTemplate& arrangerSettingsTemplate() { return dialogResource(QStringLiteral("arranger_settings")); }

const DialogTemplate& cutterSettingsTemplate() { return dialogResource(QStringLiteral("cutter_settings")); }

AudioSettingsDialog::AudioSettingsDialog(const DialogTemplate& layout, const AudioSettingsRules& rules,
                                         Settings& settings, QWidget* parent)
    : TemplateDialog(layout, parent), rules_(rules), settings_(settings)
{
    greyTextWhenDisabled(this);
    showSettings();
}

bool AudioSettingsDialog::isChecked(int id) const
{
    // A control missing from the layout reads as off, and store would then write false to its
    // field.
    auto* b = control<QAbstractButton>(id);
    return b && b->isChecked();
}

void AudioSettingsDialog::setChecked(int id, bool on)
{
    if (auto* b = control<QAbstractButton>(id))
        b->setChecked(on);
}

// When the saved settings ignore volume, the dependent boxes appear off and whenIgnored is
// applied, whatever their own fields say. A Cutter with cutIgnoreVol on and peakSearch 0 opens
// with radio 683 chosen, and OK then stores 2.
void AudioSettingsDialog::showSettings()
{
    const Settings& s = settings_;
    const auto ignored = [this](int id) {
        return std::find(rules_.ignoredBoxes.begin(), rules_.ignoredBoxes.end(), id) != rules_.ignoredBoxes.end();
    };
    const auto ignoring = std::find_if(rules_.boxes.begin(), rules_.boxes.end(),
                                       [this](const auto& box) { return box.first == rules_.ignoreBox; });
    if (ignoring != rules_.boxes.end() && s.*(ignoring->second)) {
        setChecked(rules_.ignoreBox, true);
        ignoreVolume(true);
        for (const auto& [id, on] : rules_.whenIgnored)
            setChecked(id, on);
    } else {
        setChecked(rules_.ignoreBox, false);
        for (const auto& [id, field] : rules_.boxes)
            if (ignored(id))
                setChecked(id, s.*field);
        // The range check keeps a stray value from ticking a control that is not one of the three
        // radios. A peakSearch of 1 ticks 681 + 1 = 682.
        if (rules_.peakSearchRadio && s.peakSearch >= 0 && s.peakSearch <= 2)
            setChecked(rules_.peakSearchRadio + s.peakSearch, true);
    }
    // Boxes that do not depend on the ignore box show their fields in both cases.
    for (const auto& [id, field] : rules_.boxes)
        if (id != rules_.ignoreBox && !ignored(id))
            setChecked(id, s.*field);
}

// Switching on clears the dependent boxes, but switching off only enables them again. Their
// earlier ticks are not brought back.
void AudioSettingsDialog::ignoreVolume(bool on)
{
    for (int id : rules_.ignoredBoxes) {
        if (on)
            setChecked(id, false);
        if (QWidget* w = control(id))
            w->setEnabled(!on);
    }
    for (int id : rules_.greyedTexts)
        if (QWidget* w = control(id))
            w->setEnabled(!on);
}

void AudioSettingsDialog::store()
{
    Settings& s = settings_;
    // Greyed boxes are written as well, so OK with volume ignored saves their fields as false.
    for (const auto& [id, field] : rules_.boxes)
        s.*field = isChecked(id);
    // With no radio ticked, peakSearch keeps its old value.
    if (rules_.peakSearchRadio)
        for (int i = 0; i < 3; ++i)
            if (isChecked(rules_.peakSearchRadio + i))
                s.peakSearch = static_cast<std::int16_t>(i);
    // Set on every OK, even when no value differs from before.
    engineState().ramContentsState = ramContentsStale;
}

void AudioSettingsDialog::onCommand(int id)
{
    if (id == rules_.ignoreBox) {
        // Ticking the box by hand does not apply whenIgnored, so the peak search radios stay as
        // they are; the slow button below does apply it.
        ignoreVolume(isChecked(id));
    } else if (id == rules_.slowButton) {
        // Changes the controls only; the settings still wait for OK. The Arranger has no
        // whenIgnored entries, so there the button does no more than ignore volume.
        setChecked(rules_.ignoreBox, true);
        ignoreVolume(true);
        for (const auto& [box, on] : rules_.whenIgnored)
            setChecked(box, on);
    } else if (id == 1 || id == rules_.okButton) {
        // Storing comes first, so the fields are already up to date when the base class handles
        // the OK. Both OK ids reach it as 1, and both cancel ids as 2. An id that matches no
        // branch is dropped here and not passed on.
        store();
        TemplateDialog::onCommand(1);
    } else if (id == 2 || id == rules_.cancelButton) {
        TemplateDialog::onCommand(2);
    } else if (id == rules_.helpButton) {
        openHelp(rules_.helpContext, this);
    }
}

// ---- ARRSETS ----------------------------------------------------------------

ArrangerSettingsDialog::ArrangerSettingsDialog(Settings& settings, QWidget* parent)
    : AudioSettingsDialog(arrangerSettingsTemplate(), arrangerRules(), settings, parent)
{
    setObjectName(QStringLiteral("ARRSETS"));
}

// ---- CUTSETS ----------------------------------------------------------------

CutterSettingsDialog::CutterSettingsDialog(Settings& settings, QWidget* parent)
    : AudioSettingsDialog(cutterSettingsTemplate(), cutterRules(), settings, parent)
{
    setObjectName(QStringLiteral("CUTSETS"));
}

} // namespace kelvane
