#include "resources/arranger_menu.h"

namespace kelvane {

const MenuTemplate& arrangerMenu()
{
    using E = MenuEntry;
    static const MenuTemplate menu{
        "ARRANGER_MENU",
        {
            E::popup("&File",
                     {
                         E::popup("&Arrangement",
                                  {
                                      E::item(24330, "&New/Open\tCtrl-O"),
                                      E::item(24333, "&Save\tF2"),
                                      E::item(24334, "Save &as"),
                                  }),
                         E::popup("&Sample",
                                  {
                                      E::item(206, "&Add\tCtrl+A"),
                                      E::item(229, "Save\tCtrl+F2"),
                                      E::item(227, "&Freeze\tCtrl+F"),
                                      E::item(208, "Re&move\tEntf"),
                                      E::item(220, "Du&plicate\tCtrl+D"),
                                      E::item(221, "E&xport (WAVE)"),
                                      E::item(222, "&Import (WAVE)"),
                                      E::separator(),
                                      E::item(209, "&Delete\tCtrl+K"),
                                  }),
                         E::separator(),
                         E::item(24340, "&Quit"),
                     }),
            E::popup("&Edit",
                     {
                         E::item(240, "&Undo\tCtrl+Z"),
                         E::item(241, "&Redo\tCtrl+Shift+Z"),
                     }),
            E::popup("&Arranger",
                     {
                         E::item(203, "Hide &Grid\tCtrl+G"),
                         E::separator(),
                         E::item(214, "Follow &Locator\tCtrl+L", true),
                         E::item(215, "&Fast Redraw\tCtrl+R", true),
                         E::item(218, "&Snap to Sample\tCtrl+N", true),
                         E::item(219, "&Autoremote\tCtrl+T", true),
                         E::item(224, "&Real time mix\tCtrl+B", true),
                         E::separator(),
                         E::item(225, "Audio Settings"),
                         E::separator(),
                         E::item(204, "&Update Window\tF3"),
                     }),
            E::popup("&Cutter",
                     {
                         E::item(210, "Follow &Locator", true),
                         E::item(211, "Snap to &Grid", true),
                         E::item(212, "Snap to &Marker", true),
                         E::item(213, "DOT &Join", true),
                         E::separator(),
                         E::item(226, "Audio Settings"),
                     }),
            E::popup("&Help",
                     {
                         E::item(901, "&Help"),
                         E::item(902, "&Index\tF1"),
                         E::item(903, "Help &on Help"),
                         E::separator(),
                         E::item(200, "&About..."),
                     }),
        },
    };
    return menu;
}

} // namespace kelvane
