/*
 * Builds a menu bar from a tree of entries and reports each choice by its number. The constructor
 * hands the top-level entries to addEntries(), which calls itself for nested popups and names each
 * action after its number. The methods that read or change an item find its action again by that
 * name, so numbers should be unique within a bar.
 */
#include "platform/qt/menus.h"

#include <QAction>
#include <QMenu>
#include <QSignalBlocker>

namespace kelvane {

QString menuActionName(int id) { return QStringLiteral("menu_%1").arg(id); }

QString menuText(const char* text) { return QString::fromUtf8(text); }

CommandMenuBar::CommandMenuBar(const MenuTemplate& menu, QWidget* owner) : QMenuBar(owner)
{
    setObjectName(QString::fromUtf8(menu.name));
    // Keeps the bar inside the window on platforms that would move it to a system-wide one.
    setNativeMenuBar(false);
    for (const MenuEntry& popup : menu.popups) {
        if (popup.kind == MenuEntry::Kind::popup)
            addEntries(addMenu(menuText(popup.text)), popup.entries);
        else if (popup.kind == MenuEntry::Kind::item)
            addEntries(nullptr, {popup});
    }
}

// A null `menu` stands for the bar itself.
void CommandMenuBar::addEntries(QMenu* menu, const std::vector<MenuEntry>& entries)
{
    for (const MenuEntry& entry : entries) {
        switch (entry.kind) {
        case MenuEntry::Kind::separator:
            if (menu)
                menu->addSeparator();
            break;
        case MenuEntry::Kind::popup: {
            QMenu* sub = menu ? menu->addMenu(menuText(entry.text)) : addMenu(menuText(entry.text));
            addEntries(sub, entry.entries);
            break;
        }
        case MenuEntry::Kind::item: {
            QAction* action = menu ? menu->addAction(menuText(entry.text)) : addAction(menuText(entry.text));
            action->setObjectName(menuActionName(entry.id));
            action->setProperty("commandId", entry.id);
            action->setCheckable(entry.checkable);
            // No shortcut is set: the window maps its own keys, the text after
            // the tab is only a label.
            const int id = entry.id;
            connect(action, &QAction::triggered, this, [this, action, id] {
                // The owner flips check marks itself, reading the mark as it was.
                if (action->isCheckable()) {
                    // Qt has already flipped the mark when triggered arrives. An unmarked item is
                    // therefore put back to unmarked before the command goes out, and the blocker
                    // keeps this step from sending signals of its own.
                    const QSignalBlocker block(action);
                    action->setChecked(!action->isChecked());
                }
                emit command(id);
            });
            break;
        }
        }
    }
}

// The search goes down through the submenus; an unknown number gives null, which the callers below
// test for.
QAction* CommandMenuBar::action(int id) const { return findChild<QAction*>(menuActionName(id)); }

void CommandMenuBar::setChecked(int id, bool checked)
{
    if (QAction* a = action(id)) {
        // An action shows a mark only if checkable, so this comes first, also for items whose
        // table entry was not.
        a->setCheckable(true);
        a->setChecked(checked);
    }
}

bool CommandMenuBar::isChecked(int id) const
{
    const QAction* a = action(id);
    return a && a->isChecked();
}

void CommandMenuBar::setItemEnabled(int id, bool enabled)
{
    if (QAction* a = action(id))
        a->setEnabled(enabled);
}

bool CommandMenuBar::isItemEnabled(int id) const
{
    const QAction* a = action(id);
    return a && a->isEnabled();
}

void CommandMenuBar::setItemText(int id, const QString& text)
{
    if (QAction* a = action(id))
        a->setText(text);
}

QString CommandMenuBar::itemText(int id) const
{
    const QAction* a = action(id);
    return a ? a->text() : QString();
}

} // namespace kelvane
