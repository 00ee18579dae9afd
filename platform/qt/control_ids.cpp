/*
 * Keeps a control's number on the widget itself and swaps placeholders for real controls.
 * setControlId writes the number twice: findControl and replaceControl search by object name,
 * while controlId reads the property, so both must change together.
 */
#include "platform/qt/control_ids.h"

#include <QVariant>

namespace kelvane {

QString controlName(int id) { return QStringLiteral("ctl_%1").arg(id); }

void setControlId(QWidget* control, int id)
{
    control->setObjectName(controlName(id));
    control->setProperty("controlId", id);
}

int controlId(const QWidget* control)
{
    const QVariant id = control ? control->property("controlId") : QVariant{};
    return id.isValid() ? id.toInt() : -1;
}

QWidget* findControl(const QWidget* parent, int id) { return findControl<QWidget>(parent, id); }

bool replaceControl(QWidget* parent, int id, QWidget* replacement)
{
    if (!parent || !replacement)
        return false;
    QWidget* placeholder = nullptr;
    // The replacement may already sit under this parent with the same number, so it is passed over
    // and not taken for its own placeholder.
    for (QWidget* candidate : parent->findChildren<QWidget*>(controlName(id))) {
        if (candidate != replacement) {
            placeholder = candidate;
            break;
        }
    }
    if (!placeholder)
        return false;
    QWidget* owner = placeholder->parentWidget();
    replacement->setParent(owner);
    replacement->setGeometry(placeholder->geometry());
    setControlId(replacement, id);
    replacement->setEnabled(placeholder->isEnabled());
    replacement->stackUnder(placeholder);
    QWidget::setTabOrder(placeholder, replacement);
    // setParent has hidden the replacement, so its visibility is set at the end. isHidden is asked
    // because isVisible is also false for a control whose dialog is not shown yet.
    const bool visible = !placeholder->isHidden();
    placeholder->setObjectName(QString());
    delete placeholder;
    replacement->setVisible(visible);
    return true;
}

void setWindowClass(QWidget* window, const char* className)
{
    window->setProperty("windowClass", QString::fromLatin1(className));
}

QString windowClass(const QWidget* window) { return window->property("windowClass").toString(); }

} // namespace kelvane
