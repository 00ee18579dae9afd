/*
 * Runs an open dialog that can switch into a mode for making a new entry, and writes its results
 * straight into the caller's variables. Commands arrive in onCommand: a filter id refills the
 * lists, Open and a double click meet in entryActivated, and New leads through startNew and
 * newChanged to createNew. The flag creating_ decides what Enter, Escape and a double click mean.
 * The two derived managers supply the filter rules and call changeDirectory in their constructors,
 * after their own fields are set.
 */
#include "managers/file_managers.h"

#include "platform/qt/dialog_resource.h"
#include "platform/qt/help_window.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QListWidget>

namespace kelvane {
const DialogTemplate& arrangementManagerTemplate() { return dialogResource(QStringLiteral("arrangement_manager")); }

const DialogTemplate& sampleManagerTemplate() { return dialogResource(QStringLiteral("sample_manager")); }

// path_ and name_ are references to the caller's strings, which must outlive the dialog.
// firstFilter is the filter that New falls back on when all entries are shown.
FileManagerDialog::FileManagerDialog(const DialogTemplate& layout, CatalogKind kind, QWidget* parent, std::string& path,
                                     std::string& name, int helpContext, const char* invalidText, int firstFilter)
    : FileListDialog(layout, kind, parent), path_(path), name_(name), helpContext_(helpContext),
      invalidText_(invalidText), firstFilter_(firstFilter)
{
    // Matches the initial value of filter_.
    control<QAbstractButton>(allFilter)->setChecked(true);
    connect(edit(nameEdit), &QLineEdit::textEdited, this, &FileManagerDialog::newChanged);
    connect(edit(fileEdit), &QLineEdit::textEdited, this, &FileManagerDialog::newChanged);
}

bool FileManagerDialog::okEnabled() const { return control(ok)->isEnabled(); }

// An id from 10 to 12 counts only when this dialog's template has such a control.
bool FileManagerDialog::isFilter(int id) const { return id == allFilter || (id >= 10 && id <= 12 && control(id)); }

void FileManagerDialog::entrySelected(int index)
{
    // The name reaches the caller on selection already, before Open; Cancel therefore has to clear
    // it.
    name_ = entries()[index].name;
    control(openButton)->setEnabled(!creating_);
    control(helpButton)->setEnabled(true);
}

void FileManagerDialog::entryActivated(int index)
{
    if (creating_)
        return;
    path_ = joinPath(directory(), entries()[index].fileName);
    name_ = entries()[index].name;
    // Calls the base version on purpose: this class's own onCommand(1) means Enter and would lead
    // back here through open().
    TemplateDialog::onCommand(1);
}

void FileManagerDialog::open(int index)
{
    if (index < 0)
        return;
    // Must come first, because entryActivated closes the dialog.
    takeFilterOnOpen();
    entryActivated(index);
}

void FileManagerDialog::onCommand(int id)
{
    if (isFilter(id)) {
        // filter_ is set before the refill because admits() reads it. The refill drops the
        // selection, so Open has nothing to act on and is disabled.
        filter_ = id;
        filterChanged();
        fillFiles();
        control(openButton)->setEnabled(false);
        return;
    }
    switch (id) {
    case openButton: open(selectedEntry()); break;
    case 1: // Enter
        // Enter follows the mode: Ok while a new entry is being typed, otherwise Open if it is
        // enabled.
        if (creating_)
            onCommand(ok);
        else if (control(openButton)->isEnabled())
            open(selectedEntry());
        break;
    case newButton: startNew(); break;
    case helpButton: openHelp(helpContext_, this); break;
    case ok:
        if (okEnabled())
            createNew();
        break;
    case cancelNew: endNew(); break;
    case 2: // Cancel, and Escape
        // The first Escape only leaves the new-entry mode; another one closes the dialog.
        if (creating_) {
            endNew();
            break;
        }
        name_.clear();
        TemplateDialog::onCommand(2);
        break;
    default: break;
    }
}

void FileManagerDialog::startNew()
{
    creating_ = true;
    // A new entry needs one definite rate or channel setting, which "all" cannot give. The direct
    // onCommand call brings filter_ and the lists into line with the button, and the "all" filter
    // is then locked until endNew.
    if (filter_ == allFilter) {
        control<QAbstractButton>(firstFilter_)->setChecked(true);
        onCommand(firstFilter_);
    }
    control(allFilter)->setEnabled(false);
    control(fileListIds::names)->hide();
    control(namesLabel)->hide();
    for (int id : {newShade, nameLabel, nameEdit, fileLabel, fileEdit, ok, cancelNew})
        control(id)->show();
    // Puts the shade behind its sibling controls, so that it does not cover the edits.
    control(newShade)->lower();
    control(ok)->setEnabled(false);
    // The casts give the braced list a single element type, as the ids come from two enums and a
    // plain 2.
    for (int id : {int(openButton), int(newButton), 2, int(fileListIds::files), int(fileListLabel)})
        control(id)->setEnabled(false);
    edit(nameEdit)->setFocus();
}

void FileManagerDialog::endNew()
{
    creating_ = false;
    control(allFilter)->setEnabled(true);
    for (int id : {newShade, nameLabel, nameEdit, fileLabel, fileEdit, ok, cancelNew})
        control(id)->hide();
    control(fileListIds::names)->show();
    control(namesLabel)->show();
    for (int id : {int(newButton), 2, int(fileListIds::files), int(fileListLabel)})
        control(id)->setEnabled(true);
    // If startNew had to change the filter, its refill dropped the selection and Open stays
    // disabled. That filter remains in force after the mode ends.
    control(openButton)->setEnabled(selectedEntry() >= 0);
}

void FileManagerDialog::newChanged()
{
    const QString name = edit(nameEdit)->text();
    const QString file = edit(fileEdit)->text();
    const QString extension = QString::fromLatin1(catalogExtension(kind()));
    // The name is compared by its beginning: with "Snare" listed, "Sna" keeps Ok disabled. The
    // file name gets its extension first, so "kick" is blocked by "kick.cut" but not by
    // "kick2.cut".
    control(ok)->setEnabled(!name.isEmpty() && !file.isEmpty() && !nameListed(name, false) &&
                            !fileListed(file + extension, false));
}

void FileManagerDialog::createNew()
{
    const std::string file = edit(fileEdit)->text().toStdString();
    // Also catches files that the current filter hides from newChanged. A refusal leaves the
    // dialog open and the caller's strings unchanged.
    if (!checkNewFile(file, invalidText_, false))
        return;
    name_ = edit(nameEdit)->text().toStdString();
    path_ = joinPath(directory(), file + catalogExtension(kind()));
    takeFilterOnNew();
    TemplateDialog::onCommand(1);
}

// ---- the Arrangement Manager -----------------------------------------------------

ArrangementManager::ArrangementManager(QWidget* parent, std::string& path, std::string& name, std::int32_t& frequency)
    : FileManagerDialog(arrangementManagerTemplate(), CatalogKind::arrangements, parent, path, name, helpContext,
                        "filename contains invalide|characters", 10),
      frequency_(frequency)
{
    setObjectName(QStringLiteral("ARGMANAGER"));
    // `path` is the same string as path_; it is only read here and keeps its value until an entry
    // is accepted.
    changeDirectory(path.empty() ? std::string() : directoryOf(path));
}

bool ArrangementManager::admits(const CatalogEntry& entry) const
{
    switch (filter()) {
    case 10: return entry.rate == 48000;
    case 11: return entry.rate == 44100;
    case 12: return entry.rate == 32000;
    default: return true;
    }
}

// Filter 11 gives 44100, 12 gives 32000 and any other 48000. For a new arrangement the filter is
// always a definite one, since startNew leaves "all".
void ArrangementManager::takeFilterOnOpen() { frequency_ = filter() == 11 ? 44100 : filter() == 12 ? 32000 : 48000; }
void ArrangementManager::takeFilterOnNew() { takeFilterOnOpen(); }

// ---- the Sample Manager ------------------------------------------------------------

SampleManager::SampleManager(QWidget* parent, std::int16_t& stereo, std::string& path, std::string& name,
                             std::int32_t rate)
    : FileManagerDialog(sampleManagerTemplate(), CatalogKind::samples, parent, path, name, helpContext,
                        "filename contains invalide\ncharacters", 11),
      stereo_(stereo), rate_(rate)
{
    setObjectName(QStringLiteral("SAMPLEMANAGER"));
    // Agrees with the rule of filterChanged for the initial "all" filter, which is not called for
    // it.
    stereo_ = 1;
    changeDirectory(path.empty() ? std::string() : directoryOf(path));
}

bool SampleManager::admits(const CatalogEntry& entry) const
{
    // The rate is tested before the filter, so even "all" lists only samples of rate_.
    if (entry.rate != rate_)
        return false;
    switch (filter()) {
    case 12: return entry.stereo == 0;
    case 11: return entry.stereo != 0;
    default: return true;
    }
}

void SampleManager::filterChanged() { stereo_ = filter() == 12 ? 0 : 1; }
// Sets the flag once more from the filter in force when Ok is taken.
void SampleManager::takeFilterOnNew() { filterChanged(); }

} // namespace kelvane
