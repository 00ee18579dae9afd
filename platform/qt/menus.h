#pragma once
// Menus from menu tables. A table is a tree of popups and items; an item has
// its command number and its text, in which "&" marks the access key and a
// tab separates the shortcut shown at the right. The built actions carry
// their numbers (object name "menu_<n>", property "commandId"), and the
// owner receives every choice as one signal with the number, the way the
// program's windows take their menu commands.
//
// The shortcut after the tab is only shown: the windows map their keys
// themselves, since the keys they act on are not always the ones a label shows.

#include <QMenuBar>
#include <QObject>
#include <QString>

#include <vector>

class QAction;

namespace kelvane {

struct MenuEntry {
    enum class Kind { item, popup, separator };
    Kind kind = Kind::item;
    int id = 0;
    const char* text = "";
    std::vector<MenuEntry> entries; // a popup's contents
    bool checkable = false;

    static MenuEntry item(int id, const char* text, bool checkable = false)
    {
        return {Kind::item, id, text, {}, checkable};
    }
    static MenuEntry popup(const char* text, std::vector<MenuEntry> entries)
    {
        return {Kind::popup, 0, text, std::move(entries), false};
    }
    static MenuEntry separator() { return {Kind::separator, 0, "", {}, false}; }
};

struct MenuTemplate {
    const char* name = "";
    std::vector<MenuEntry> popups;
};

// A menu bar for `owner` built from `menu`; each choice calls `onCommand` with its number.
class CommandMenuBar final : public QMenuBar {
    Q_OBJECT
public:
    CommandMenuBar(const MenuTemplate& menu, QWidget* owner);

    QAction* action(int id) const;
    // The framework's menu calls by number; an unknown number does nothing.
    void setChecked(int id, bool checked);
    bool isChecked(int id) const;
    void setItemEnabled(int id, bool enabled); // greyed when not enabled
    bool isItemEnabled(int id) const;
    void setItemText(int id, const QString& text);
    QString itemText(int id) const;

signals:
    void command(int id);

private:
    void addEntries(QMenu* menu, const std::vector<MenuEntry>& entries);
};

QString menuActionName(int id);
// The text as a menu shows it, "&" and tab kept ("Hide &Grid\tCtrl+G").
QString menuText(const char* text);

} // namespace kelvane
