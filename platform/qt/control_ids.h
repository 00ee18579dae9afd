#pragma once
// Controls addressed by number. Every numbered control carries its number as
// the object name "ctl_<n>" (and the property "controlId"), so that windows,
// dialogs and tests find a control the way the program names it.

#include <QString>
#include <QWidget>

namespace kelvane {

QString controlName(int id);
void setControlId(QWidget* control, int id);
// The control's number, or -1 when it has none.
int controlId(const QWidget* control);

// The first descendant of `parent` with number `id`, or null.
QWidget* findControl(const QWidget* parent, int id);
template <class T>
T* findControl(const QWidget* parent, int id)
{
    return parent ? parent->findChild<T*>(controlName(id)) : nullptr;
}

// Puts `replacement` in the place of `parent`'s control `id` (a placeholder
// of a dialog's control table): its parent, rectangle, number, visibility,
// enabled state and place in the tab order; the placeholder is deleted.
// Returns false, changing nothing, when there is no such control.
bool replaceControl(QWidget* parent, int id, QWidget* replacement);

// A window's class name (the framework's class names: "KVX PopUp", "Beat Box",
// ...), kept as the property "windowClass".
void setWindowClass(QWidget* window, const char* className);
QString windowClass(const QWidget* window);

} // namespace kelvane
