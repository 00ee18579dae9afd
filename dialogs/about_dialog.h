#pragma once
// The About dialog: the program's picture and the version text of the card
// (its driver library's VORTAN_GET_VER: the program's version and the card's
// backend). Modal; "&Is Klar", Enter or Escape close it.

#include "platform/qt/dialog_template.h"

namespace kelvane {

const DialogTemplate& aboutTemplate();

class AboutDialog final : public TemplateDialog {
    Q_OBJECT
public:
    static constexpr int versionText = 122;
    AboutDialog(const QString& version, QWidget* parent = nullptr);
};

// Asks the card for its version text and shows the dialog modally.
void showAboutDialog(QWidget* parent);

} // namespace kelvane
