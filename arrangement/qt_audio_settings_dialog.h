#pragma once
// The two audio settings dialogs of the windows: the Arranger's (ARRSETS)
// and the Cutter's (CUTSETS). Each shows the Settings fields it edits when it
// opens, keeps the "ignore volume" and "slow computer" rules among its check
// boxes while it is open, and writes the fields back only on OK, marking the
// RAM area's contents stale so the next RAM play mixes again. Cancel and the
// close box change nothing; Help opens the help pages at the dialog's context.

#include "arrangement/settings.h"
#include "platform/qt/dialog_template.h"

namespace kelvane {

const DialogTemplate& arrangerSettingsTemplate();
const DialogTemplate& cutterSettingsTemplate();

class ArrangerSettingsDialog final : public TemplateDialog {
    Q_OBJECT
public:
    static constexpr int helpContext = 7;
    explicit ArrangerSettingsDialog(Settings& settings, QWidget* parent = nullptr);

    bool isChecked(int id) const;
    void setChecked(int id, bool on);

protected:
    void onCommand(int id) override;

private:
    void ignoreVolume(bool on);
    Settings& settings_;
};

class CutterSettingsDialog final : public TemplateDialog {
    Q_OBJECT
public:
    static constexpr int helpContext = 6;
    explicit CutterSettingsDialog(Settings& settings, QWidget* parent = nullptr);

    bool isChecked(int id) const;
    void setChecked(int id, bool on);

protected:
    void onCommand(int id) override;

private:
    void ignoreVolume(bool on);
    Settings& settings_;
};

} // namespace kelvane
