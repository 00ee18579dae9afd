#include "dialogs/about_dialog.h"

#include "driver/vortan.h"

#include <QLabel>

#include <string>

namespace kelvane {
namespace {

using K = ControlKind;
namespace st = controlStyle;

} // namespace

const DialogTemplate& aboutTemplate()
{
    static const DialogTemplate layout{
        150,
        "About the Kelvane!",
        "MS Sans Serif",
        8,
        240,
        210,
        {
            {101, K::shade, "", 5, 5, 230, 174},
            {121, K::pictureFrame, "", 8, 7, 224, 169},
            {102, K::shade, "", 47, 184, 184, 22},
            {AboutDialog::versionText, K::text, "", 52, 187, 175, 16, st::centre | st::noPrefix},
            {1, K::defaultPushButton, "&Is Klar", 6, 182, 32, 20},
        }};
    return layout;
}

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
    const std::string copy = version ? version : "";
    AboutDialog dialog(QString::fromStdString(copy), parent);
    dialog.exec();
}

} // namespace kelvane
