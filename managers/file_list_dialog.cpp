/*
 * Keeps two parallel lists, stored names and file names, in step over one vector of entries, and
 * moves between folders on double clicks. Every change of folder goes through changeDirectory,
 * which fills the folder list, then the files, and leaves nothing selected. A row picked in either
 * list becomes an index into shown_ and passes through selectEntry, which moves the other list and
 * calls the derived dialog's entrySelected. While the code itself changes rows, selecting_ keeps
 * the lists' signals from coming back as user choices.
 */
#include "managers/file_list_dialog.h"

#include "platform/qt/control_ids.h"
#include "platform/user_interface.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <algorithm>
#include <numeric>

namespace kelvane {
namespace {

// The catalog's strings are taken as UTF-8 here; toStdString, used on the way back, is the
// matching conversion.
QString text(const std::string& s) { return QString::fromStdString(s); }

} // namespace

// Fills only the drives. The folder and file lists need admits(), which is pure virtual here, so
// each derived constructor must call changeDirectory itself once its own fields are set.
FileListDialog::FileListDialog(const DialogTemplate& layout, CatalogKind kind, QWidget* parent)
    : TemplateDialog(layout, parent), kind_(kind)
{
    using namespace fileListIds;
    greyTextWhenDisabled(this);
    // QLabel guesses the format by default, so a folder name holding something like "<b>" would be
    // drawn as markup.
    if (auto* folder = control<QLabel>(folderText))
        folder->setTextFormat(Qt::PlainText);
    connect(list(drives), &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { driveActivated(list(fileListIds::drives)->row(item)); });
    connect(list(folders), &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { folderActivated(list(fileListIds::folders)->row(item)); });
    // Name rows are sorted apart from the entries, so a row must go through entryOfNameRow_.
    // Clearing a list reports row -1, which the test drops.
    connect(list(names), &QListWidget::currentRowChanged, this, [this](int row) {
        if (!selecting_ && row >= 0 && row < static_cast<int>(entryOfNameRow_.size()))
            selectEntry(entryOfNameRow_[row]);
    });
    // Rows of this list are added in shown_ order, so the row is already the entry's index.
    connect(list(files), &QListWidget::currentRowChanged, this, [this](int row) {
        if (!selecting_ && row >= 0)
            selectEntry(row);
    });
    for (int id : {names, files})
        connect(list(id), &QListWidget::itemDoubleClicked, this, [this, id](QListWidgetItem* item) {
            // The entry is selected before it is activated, so entryActivated finds
            // selectedEntry() and the results of entrySelected up to date.
            const int row = list(id)->row(item);
            const int entry = id == fileListIds::names ? entryOfNameRow_.at(row) : row;
            selectEntry(entry);
            entryActivated(entry);
        });
    fillDrives();
}

QListWidget* FileListDialog::list(int id) const { return control<QListWidget>(id); }
QLineEdit* FileListDialog::edit(int id) const { return control<QLineEdit>(id); }

void FileListDialog::fillDrives()
{
    // drives_ and the list rows share one order; driveActivated and showFolder use a row directly
    // as an index into drives_.
    drives_ = listDrives();
    QListWidget* l = list(fileListIds::drives);
    l->clear();
    for (const Drive& d : drives_)
        l->addItem(QStringLiteral("%1: %2").arg(QChar::fromLatin1(d.letter)).arg(text(d.mountPoint)));
}

void FileListDialog::changeDirectory(const std::string& directory)
{
    // directory_ must be set first, because both fills read it. fillFiles ends in the virtual
    // filesListed, so a derived dialog must be ready for that call.
    directory_ = normalDirectory(directory);
    fillFolders();
    fillFiles();
}

void FileListDialog::showFolder()
{
    const int number = driveNumberOfPath(directory_);
    QString shown = text(directory_);
    if (!shown.endsWith(u'/'))
        shown += u'/';
    // Drive numbers count from 1 for "A", so 3 gives 'A' + 2 = "C" and "/mnt/disk" is shown as "C:
    // /mnt/disk/". Lower numbers show the bare path.
    if (number >= 3)
        shown = QStringLiteral("%1: %2").arg(QChar::fromLatin1(static_cast<char>('A' + number - 1))).arg(shown);
    control<QLabel>(fileListIds::folderText)->setText(shown);
    QListWidget* l = list(fileListIds::drives);
    // Marks the drive that holds the folder. Setting the current row does not change folder, since
    // only a double click is connected for this list.
    for (std::size_t i = 0; i < drives_.size(); ++i)
        if (drives_[i].number == number)
            l->setCurrentRow(static_cast<int>(i));
}

void FileListDialog::fillFolders()
{
    QListWidget* l = list(fileListIds::folders);
    l->clear();
    for (const std::string& name : listSubdirectories(directory_))
        l->addItem(text(name));
    showFolder();
}

void FileListDialog::fillFiles()
{
    QListWidget* names = list(fileListIds::names);
    QListWidget* files = list(fileListIds::files);
    // clear() and the first addItem can change the current row, and at that moment shown_ and the
    // index vectors do not match the lists.
    selecting_ = true;
    names->clear();
    files->clear();
    shown_.clear();
    selected_ = -1;
    for (CatalogEntry& e : listCatalog(directory_, kind_))
        if (admits(e))
            shown_.push_back(std::move(e));
    // The names in their own order; the index pairs join the two lists.
    std::vector<int> order(shown_.size());
    std::iota(order.begin(), order.end(), 0);
    // Sorts indices rather than entries, so shown_ keeps the file order. With the names "Snare",
    // "bass", "Kick", order becomes 1, 2, 0 and nameRowOfEntry_ becomes 2, 0, 1. Equal names stay
    // in file order.
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        return text(shown_[a].name).compare(text(shown_[b].name), Qt::CaseInsensitive) < 0;
    });
    entryOfNameRow_ = order;
    nameRowOfEntry_.assign(shown_.size(), 0);
    for (std::size_t row = 0; row < order.size(); ++row)
        nameRowOfEntry_[order[row]] = static_cast<int>(row);
    for (int entry : order)
        names->addItem(text(shown_[entry].name));
    for (const CatalogEntry& e : shown_)
        files->addItem(text(e.fileName));
    // Nothing is selected until the user picks an entry. A list that gets the
    // focus with no current row makes its first row current, which would
    // select that entry (enabling Open, or filling a Save's edits); an
    // explicit "no current row", needed again after every filling, keeps it
    // from that.
    names->setCurrentIndex(QModelIndex());
    files->setCurrentIndex(QModelIndex());
    selecting_ = false;
    // Called last, when lists, index pairs and selecting_ are consistent, so an override may query
    // the listed names or select an entry.
    filesListed();
}

// Moves both lists to the entry, then reports it once. An index out of range is ignored and keeps
// the old selection.
void FileListDialog::selectEntry(int index)
{
    if (index < 0 || index >= static_cast<int>(shown_.size()))
        return;
    selecting_ = true;
    list(fileListIds::files)->setCurrentRow(index);
    list(fileListIds::names)->setCurrentRow(nameRowOfEntry_[index]);
    selecting_ = false;
    selected_ = index;
    entrySelected(index);
}

void FileListDialog::driveActivated(int row)
{
    if (row >= 0 && row < static_cast<int>(drives_.size()))
        changeDirectory(drives_[row].mountPoint);
}

void FileListDialog::folderActivated(int row)
{
    QListWidgetItem* item = list(fileListIds::folders)->item(row);
    // The item's text is the folder name itself. For ".." in "/a/b" the joined "/a/b/.." is
    // reduced to "/a" by changeDirectory.
    if (item)
        changeDirectory(joinPath(directory_, item->text().toStdString()));
}

bool FileListDialog::listed(std::string CatalogEntry::*field, const QString& typed, bool whole) const
{
    // Searches only the entries that passed admits(), not the whole folder. An empty `typed` with
    // `whole` false matches the first entry, so callers test for empty text beforehand.
    for (const CatalogEntry& e : shown_) {
        const QString shown = text(e.*field);
        if (whole ? shown.compare(typed, Qt::CaseInsensitive) == 0 : shown.startsWith(typed, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool FileListDialog::nameListed(const QString& typed, bool whole) const
{
    return listed(&CatalogEntry::name, typed, whole);
}

bool FileListDialog::fileListed(const QString& typed, bool whole) const
{
    return listed(&CatalogEntry::fileName, typed, whole);
}

void FileListDialog::refuse(const char* message)
{
    userInterface().showBox({"ERROR", message, BoxIcon::hand, BoxButtons::ok, false});
}

bool FileListDialog::checkNewFile(const std::string& fileName, const char* invalidText, bool mayExist) const
{
    const char* extension = catalogExtension(kind_);
    switch (checkNewFileName(fileName, extension)) {
    case FileNameProblem::none: break;
    case FileNameProblem::empty:
    case FileNameProblem::invalidCharacters: refuse(invalidText); return false;
    case FileNameProblem::tooLong: refuse("filename is too long"); return false;
    }
    // fileNameTaken looks at the folder itself, so it also finds files the filters hide. It comes
    // after the checks of the name, so only a well-formed name is looked up.
    if (!mayExist && fileNameTaken(directory_, fileName + extension)) {
        refuse("a file of this name exists already");
        return false;
    }
    return true;
}

} // namespace kelvane
