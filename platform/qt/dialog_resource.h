#pragma once
// Dialog layouts kept as data. Each dialog's control table is a text file,
// resources/dialogs/<name>.dialog, compiled into the program with the other
// resources and read the first time the dialog opens. A file is lines of
// words; a word with spaces is written in double quotes (\" and \\ inside);
// "#" starts a comment line. The first line gives the dialog, every other
// line one control, in the order the builder creates them (and tabs through
// them):
//
//   dialog <resource id> "<caption>" "<font>" <points> <width> <height>
//   <kind> <id> "<text>" <x> <y> <width> <height> [style ...] [max=<characters>]
//
// Positions and sizes are dialog units. The kinds are push, default (the
// default push button), check, radio, edit, text, groupbox, shade, list,
// combo, drawn (a placeholder for a drawn control) and picture; the styles
// centre, right, disabled, hidden, group (starts a group of radio buttons),
// raised, readonly and noprefix. A control's id is the number its dialog's
// code names it by.

#include "platform/qt/dialog_template.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

// The layout a dialog file's text gives; nullopt on a fault, with `error`
// naming the line and what is wrong with it.
std::optional<DialogTemplate> parseDialogTemplate(std::string_view text, std::string& error);

// The layouts read so far, each read once and kept while the program runs.
struct DialogLayouts {
    std::map<QString, DialogTemplate> read;
};

// The layout of resources/dialogs/<name>.dialog. The files are part of the
// program: a missing or broken one is reported as a critical message and
// gives an empty layout (the resources test reads every file).
const DialogTemplate& dialogResource(const QString& name);

// The names of the dialog files, without their ending.
QStringList dialogResourceNames();

} // namespace kelvane
