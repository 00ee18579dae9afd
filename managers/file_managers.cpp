#include "managers/file_managers.h"

#include "platform/qt/help_window.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QListWidget>

namespace kelvane {
namespace {

using K = ControlKind;
namespace st = controlStyle;
using M = FileManagerDialog;

// The rows both managers share; the filters and the label of the name edit differ.
std::vector<ControlTemplate> managerRows(std::vector<ControlTemplate> filters, const char* newNameLabel)
{
    std::vector<ControlTemplate> rows{
        {fileListIds::folderText, K::text, "", 6, 4, 250, 9, st::noPrefix},
    };
    rows.insert(rows.end(), filters.begin(), filters.end());
    const std::vector<ControlTemplate> rest{
        {M::namesLabel, K::text, "&Names", 6, 28, 96, 9},
        {fileListIds::names, K::listBox, "", 6, 38, 96, 90},
        {M::fileListLabel, K::text, "Fi&le", 106, 28, 60, 9},
        {fileListIds::files, K::listBox, "", 106, 38, 60, 90},
        {129, K::text, "&Path", 170, 28, 86, 9},
        {fileListIds::folders, K::listBox, "", 170, 38, 86, 52},
        {130, K::text, "Dri&ves", 170, 92, 86, 9},
        {fileListIds::drives, K::listBox, "", 170, 102, 86, 26},
        {M::newShade, K::shade, "", 4, 27, 100, 103, st::hidden},
        {M::nameLabel, K::text, newNameLabel, 8, 32, 92, 9, st::hidden},
        {M::nameEdit, K::edit, "", 8, 42, 92, 12, st::hidden},
        {M::fileLabel, K::text, "new filename: (no extension)", 8, 62, 94, 9, st::hidden},
        {M::fileEdit, K::edit, "", 8, 72, 92, 12, st::hidden},
        {M::ok, K::pushButton, "Ok", 8, 108, 44, 16, st::hidden | st::disabled},
        {M::cancelNew, K::pushButton, "Cancel", 56, 108, 44, 16, st::hidden},
        {M::openButton, K::defaultPushButton, "&Open", 6, 134, 48, 16, st::disabled},
        {M::newButton, K::pushButton, "&New", 58, 134, 48, 16},
        {M::helpButton, K::pushButton, "&Help", 110, 134, 48, 16},
        {2, K::pushButton, "&Cancel", 208, 134, 48, 16},
    };
    rows.insert(rows.end(), rest.begin(), rest.end());
    return rows;
}

} // namespace

const DialogTemplate& arrangementManagerTemplate()
{
    static const DialogTemplate layout{548,
                                       "Arrangement Manager",
                                       "MS Sans Serif",
                                       8,
                                       262,
                                       156,
                                       managerRows(
                                           {
                                               {10, K::radioButton, "4&8", 6, 15, 34, 10, st::group},
                                               {11, K::radioButton, "&44.1", 44, 15, 36, 10},
                                               {12, K::radioButton, "&32", 84, 15, 30, 10},
                                               {M::allFilter, K::radioButton, "&all", 118, 15, 30, 10},
                                           },
                                           "new arrangement:")};
    return layout;
}

const DialogTemplate& sampleManagerTemplate()
{
    static const DialogTemplate layout{549,
                                       "Sample Manager",
                                       "MS Sans Serif",
                                       8,
                                       262,
                                       156,
                                       managerRows(
                                           {
                                               {12, K::radioButton, "&Mono", 6, 15, 40, 10, st::group},
                                               {11, K::radioButton, "&Stereo", 48, 15, 40, 10},
                                               {M::allFilter, K::radioButton, "&All", 92, 15, 30, 10},
                                           },
                                           "new samplename:")};
    return layout;
}

FileManagerDialog::FileManagerDialog(const DialogTemplate& layout, CatalogKind kind, QWidget* parent, std::string& path,
                                     std::string& name, int helpContext, const char* invalidText, int firstFilter)
    : FileListDialog(layout, kind, parent), path_(path), name_(name), helpContext_(helpContext),
      invalidText_(invalidText), firstFilter_(firstFilter)
{
    control<QAbstractButton>(allFilter)->setChecked(true);
    connect(edit(nameEdit), &QLineEdit::textEdited, this, &FileManagerDialog::newChanged);
    connect(edit(fileEdit), &QLineEdit::textEdited, this, &FileManagerDialog::newChanged);
}

bool FileManagerDialog::okEnabled() const { return control(ok)->isEnabled(); }

bool FileManagerDialog::isFilter(int id) const { return id == allFilter || (id >= 10 && id <= 12 && control(id)); }

void FileManagerDialog::entrySelected(int index)
{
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
    TemplateDialog::onCommand(1);
}

void FileManagerDialog::open(int index)
{
    if (index < 0)
        return;
    takeFilterOnOpen();
    entryActivated(index);
}

void FileManagerDialog::onCommand(int id)
{
    if (isFilter(id)) {
        filter_ = id;
        filterChanged();
        fillFiles();
        control(openButton)->setEnabled(false);
        return;
    }
    switch (id) {
    case openButton: open(selectedEntry()); break;
    case 1: // Enter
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
    if (filter_ == allFilter) {
        control<QAbstractButton>(firstFilter_)->setChecked(true);
        onCommand(firstFilter_);
    }
    control(allFilter)->setEnabled(false);
    control(fileListIds::names)->hide();
    control(namesLabel)->hide();
    for (int id : {newShade, nameLabel, nameEdit, fileLabel, fileEdit, ok, cancelNew})
        control(id)->show();
    control(newShade)->lower();
    control(ok)->setEnabled(false);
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
    control(openButton)->setEnabled(selectedEntry() >= 0);
}

void FileManagerDialog::newChanged()
{
    const QString name = edit(nameEdit)->text();
    const QString file = edit(fileEdit)->text();
    const QString extension = QString::fromLatin1(catalogExtension(kind()));
    control(ok)->setEnabled(!name.isEmpty() && !file.isEmpty() && !nameListed(name, false) &&
                            !fileListed(file + extension, false));
}

void FileManagerDialog::createNew()
{
    const std::string file = edit(fileEdit)->text().toStdString();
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
    stereo_ = 1;
    changeDirectory(path.empty() ? std::string() : directoryOf(path));
}

bool SampleManager::admits(const CatalogEntry& entry) const
{
    if (entry.rate != rate_)
        return false;
    switch (filter()) {
    case 12: return entry.stereo == 0;
    case 11: return entry.stereo != 0;
    default: return true;
    }
}

void SampleManager::filterChanged() { stereo_ = filter() == 12 ? 0 : 1; }
void SampleManager::takeFilterOnNew() { filterChanged(); }

} // namespace kelvane
