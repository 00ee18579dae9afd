#pragma once
// The Arranger's menu, ARRANGER_MENU: its popups, items, command numbers and
// texts. The main window builds its menu bar from it (platform/qt/menus.h).

#include "platform/qt/menus.h"

namespace kelvane {

// The Arranger's menu commands by their numbers; the keys send the same.
namespace arrangerCommand {
enum Id : int {
    about = 200,
    grid = 203, // shows or hides the grid
    updateWindow = 204,
    addSample = 206,
    removeSample = 208,
    deleteSample = 209, // from the disk
    cutterFollowLocator = 210,
    cutterSnapToGrid = 211,
    cutterSnapToMarker = 212,
    dotJoin = 213,
    followLocator = 214,
    fastRedraw = 215,
    snapToSample = 218,
    autoremote = 219,
    duplicateSample = 220,
    exportSample = 221, // as WAVE
    importSample = 222, // from WAVE
    realTimeMix = 224,
    audioSettings = 225,
    cutterAudioSettings = 226,
    freezeSample = 227,
    saveSample = 229,
    spareSampleItem = 230, // greyed and enabled with the sample items; the menu has no entry for it
    undo = 240,
    redo = 241,
    help = 901,
    helpIndex = 902,
    helpOnHelp = 903,
    newOrOpen = 24330,
    save = 24333,
    saveAs = 24334,
    quit = 24340,
};
} // namespace arrangerCommand

const MenuTemplate& arrangerMenu();

} // namespace kelvane
