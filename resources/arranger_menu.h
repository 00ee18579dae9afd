#pragma once
// The Arranger's menu, ARRANGER_MENU: its popups, items, command numbers and
// texts. The main window builds its menu bar from it (platform/qt/menus.h).

#include "platform/qt/menus.h"

namespace kelvane {

const MenuTemplate& arrangerMenu();

} // namespace kelvane
