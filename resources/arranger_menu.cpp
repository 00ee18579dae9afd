/*
 * Describes the Arranger's menu bar as a nested tree of popups, items and separators, which is
 * data without behaviour. Each item pairs a number from arrangerCommand with its text, and
 * arrangerMenu() hands out the whole tree by reference. In a text the ampersand marks the next
 * letter as the access key, and the part after the tab names the shortcut. Some texts occur twice
 * under different numbers, such as "Audio Settings" in the Arranger and the Cutter popup, so code
 * must tell items apart by number and not by text.
 */
#include "resources/arranger_menu.h"

namespace kelvane {

// The tree is constant and shared by its callers, so whatever changes while the program runs, such
// as the wording of the grid item, has to be kept outside it. The access letters are distinct
// within each popup, and a new item needs one that is still free there.
const MenuTemplate& arrangerMenu()
{
    using E = MenuEntry;
    // A local static is built on the first call, and the language lets only one thread build it.
    // Later calls return the same object, so references into it hold until static destruction at
    // exit. The order of the braces is the order of the entries in the tree.
    static const MenuTemplate menu{
        "ARRANGER_MENU",
        {
            E::popup("&File",
                     {
                         E::popup("&Arrangement",
                                  {
                                      E::item(arrangerCommand::newOrOpen, "&New/Open\tCtrl-O"),
                                      E::item(arrangerCommand::save, "&Save\tF2"),
                                      E::item(arrangerCommand::saveAs, "Save &as"),
                                  }),
                         E::popup("&Sample",
                                  {
                                      E::item(arrangerCommand::addSample, "&Add\tCtrl+A"),
                                      E::item(arrangerCommand::saveSample, "Save\tCtrl+F2"),
                                      E::item(arrangerCommand::freezeSample, "&Freeze\tCtrl+F"),
                                      E::item(arrangerCommand::removeSample, "Re&move\tEntf"),
                                      E::item(arrangerCommand::duplicateSample, "Du&plicate\tCtrl+D"),
                                      E::item(arrangerCommand::exportSample, "E&xport (WAVE)"),
                                      E::item(arrangerCommand::importSample, "&Import (WAVE)"),
                                      E::separator(),
                                      E::item(arrangerCommand::deleteSample, "&Delete\tCtrl+K"),
                                  }),
                         E::separator(),
                         E::item(arrangerCommand::quit, "&Quit"),
                     }),
            E::popup("&Edit",
                     {
                         E::item(arrangerCommand::undo, "&Undo\tCtrl+Z"),
                         E::item(arrangerCommand::redo, "&Redo\tCtrl+Shift+Z"),
                     }),
            E::popup("&Arranger",
                     {
                         E::item(arrangerCommand::grid, "Hide &Grid\tCtrl+G"),
                         E::separator(),
                         E::item(arrangerCommand::followLocator, "Follow &Locator\tCtrl+L", true),
                         E::item(arrangerCommand::fastRedraw, "&Fast Redraw\tCtrl+R", true),
                         E::item(arrangerCommand::snapToSample, "&Snap to Sample\tCtrl+N", true),
                         E::item(arrangerCommand::autoremote, "&Autoremote\tCtrl+T", true),
                         E::item(arrangerCommand::realTimeMix, "&Real time mix\tCtrl+B", true),
                         E::separator(),
                         E::item(arrangerCommand::audioSettings, "Audio Settings"),
                         E::separator(),
                         E::item(arrangerCommand::updateWindow, "&Update Window\tF3"),
                     }),
            E::popup("&Cutter",
                     {
                         E::item(arrangerCommand::cutterFollowLocator, "Follow &Locator", true),
                         E::item(arrangerCommand::cutterSnapToGrid, "Snap to &Grid", true),
                         E::item(arrangerCommand::cutterSnapToMarker, "Snap to &Marker", true),
                         E::item(arrangerCommand::dotJoin, "DOT &Join", true),
                         E::separator(),
                         E::item(arrangerCommand::cutterAudioSettings, "Audio Settings"),
                     }),
            E::popup("&Help",
                     {
                         E::item(arrangerCommand::help, "&Help"),
                         E::item(arrangerCommand::helpIndex, "&Index\tF1"),
                         E::item(arrangerCommand::helpOnHelp, "Help &on Help"),
                         E::separator(),
                         E::item(arrangerCommand::about, "&About..."),
                     }),
        },
    };
    return menu;
}

} // namespace kelvane
