/*
 * Builds the modal About box from its dialog template and fills its label with the text the driver
 * reports.
 */
#include "dialogs/about_dialog.h"

#include "driver/vortan.h"
#include "platform/qt/dialog_resource.h"

#include <QLabel>

#include <string>

namespace kelvane {
const DialogTemplate& aboutTemplate() { return dialogResource(QStringLiteral("about")); }

AboutDialog::AboutDialog(const QString& version, QWidget* parent) : TemplateDialog(aboutTemplate(), parent)
{
    setObjectName(QStringLiteral("ABOUT"));
    auto* text = control<QLabel>(versionText);
    text->setWordWrap(true);
    text->setText(version);
}

void showAboutDialog(QWidget* parent)
{
    const char* version = VORTAN_GET_VER();
    // Building a std::string from a null pointer is undefined, so a null result is replaced first.
    const std::string copy = version ? version : "";
    AboutDialog dialog(QString::fromStdString(copy), parent);
    dialog.exec();
}

} // namespace kelvane
