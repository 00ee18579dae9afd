#pragma once
// The two audio settings dialogs of the windows: the Arranger's (ARRSETS)
// and the Cutter's (CUTSETS). Each shows the Settings fields it edits when it
// opens, keeps the "ignore volume" and "slow computer" rules among its check
// boxes while it is open, and writes the fields back only on OK, marking the
// RAM area's contents stale so the next RAM play mixes again. Cancel and the
// close box change nothing; Help opens the help pages at the dialog's context.

#include "arrangement/settings.h"
#include "platform/qt/dialog_template.h"

#include <utility>
#include <vector>

namespace kelvane {

const DialogTemplate& arrangerSettingsTemplate();
const DialogTemplate& cutterSettingsTemplate();

// What an audio settings dialog edits and how its boxes depend on each other.
struct AudioSettingsRules {
    // Every switch with its check box or radio button, in the order they are shown.
    std::vector<std::pair<int, bool Settings::*>> boxes;
    int ignoreBox = 0;                             // "Ignore volume": while on, ignoredBoxes are off and greyed
    std::vector<int> ignoredBoxes;                 // their fields are shown only when volume is not ignored
    std::vector<int> greyedTexts;                  // greyed with them
    std::vector<std::pair<int, bool>> whenIgnored; // boxes set when volume is ignored at opening or by "slow"
    int peakSearchRadio = 0;                       // the first of three radios for Settings::peakSearch, or 0
    int slowButton = 0;                            // "Slow computer settings": ignores volume
    int okButton = 0, cancelButton = 0, helpButton = 0;
    int helpContext = 0;
};

class AudioSettingsDialog : public TemplateDialog {
    Q_OBJECT
public:
    AudioSettingsDialog(const DialogTemplate& layout, const AudioSettingsRules& rules, Settings& settings,
                        QWidget* parent);

    bool isChecked(int id) const;
    void setChecked(int id, bool on);

protected:
    void onCommand(int id) override;

private:
    void showSettings();
    void ignoreVolume(bool on);
    void store();

    const AudioSettingsRules& rules_;
    Settings& settings_;
};

class ArrangerSettingsDialog final : public AudioSettingsDialog {
    Q_OBJECT
public:
    static constexpr int helpContext = 7;
    explicit ArrangerSettingsDialog(Settings& settings, QWidget* parent = nullptr);
};

class CutterSettingsDialog final : public AudioSettingsDialog {
    Q_OBJECT
public:
    static constexpr int helpContext = 6;
    explicit CutterSettingsDialog(Settings& settings, QWidget* parent = nullptr);
};

} // namespace kelvane
