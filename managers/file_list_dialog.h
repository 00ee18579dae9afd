#pragma once
// The lists that the Arrangement Manager, the Sample Manager and the Save
// Sample dialog share: the drives (110), the names stored inside the files
// (111), the file names (112) and the sub-folders (113) of the dialog's
// current folder, shown in text 119. A name and its file are one entry:
// selecting either selects the other.
//
// The current folder is the dialog's own (an absolute path); the process's
// working directory is never changed. A double click on a drive goes to its
// mount point, one on a folder goes into it; both fill the lists again.

#include "managers/catalog.h"
#include "platform/drives.h"
#include "platform/qt/dialog_template.h"

#include <string>
#include <vector>

class QListWidget;
class QLineEdit;

namespace kelvane {

// The controls every file dialog has.
namespace fileListIds {
enum Id { drives = 110, names = 111, files = 112, folders = 113, folderText = 119 };
} // namespace fileListIds

class FileListDialog : public TemplateDialog {
    Q_OBJECT
public:
    const std::string& directory() const { return directory_; }
    // Goes to `directory` (made absolute) and fills the folder and file lists.
    void changeDirectory(const std::string& directory);
    // The listed entries, in the order of the file list.
    const std::vector<CatalogEntry>& entries() const { return shown_; }
    // The entry selected in either list, or -1.
    int selectedEntry() const { return selected_; }
    void selectEntry(int index);

    QListWidget* list(int id) const;
    QLineEdit* edit(int id) const;

protected:
    FileListDialog(const DialogTemplate& layout, CatalogKind kind, QWidget* parent);

    // Whether an entry of the folder is listed (the filters).
    virtual bool admits(const CatalogEntry& entry) const = 0;
    // An entry was selected in one of the lists.
    virtual void entrySelected(int) {}
    // A double click on a name or a file.
    virtual void entryActivated(int) {}
    // The file list was filled again.
    virtual void filesListed() {}

    // Fills the file and name lists again for the current folder.
    void fillFiles();
    // Whether any listed name begins with / equals `text`, ignoring case.
    bool nameListed(const QString& text, bool whole) const;
    bool fileListed(const QString& text, bool whole) const;

    CatalogKind kind() const { return kind_; }
    // Shows `text` in the box of the program's file dialogs ("ERROR", hand icon).
    static void refuse(const char* text);
    // Checks a new file name typed into `edit` 124 (without extension) and,
    // unless the caller allows it, that no such file exists already; shows
    // the reason and gives false when it is refused. `invalidText` is the
    // dialog's own text for bad characters.
    bool checkNewFile(const std::string& fileName, const char* invalidText, bool mayExist) const;

private:
    // Whether a listed entry's `field` is `text` (whole) or starts with it, ignoring case.
    bool listed(std::string CatalogEntry::*field, const QString& text, bool whole) const;
    void fillDrives();
    void fillFolders();
    void showFolder();
    void driveActivated(int row);
    void folderActivated(int row);

    CatalogKind kind_;
    std::string directory_;
    std::vector<Drive> drives_;
    std::vector<CatalogEntry> shown_; // file list order
    std::vector<int> nameRowOfEntry_; // index pairs: entry -> row of the name list
    std::vector<int> entryOfNameRow_;
    int selected_ = -1;
    bool selecting_ = false;
};

} // namespace kelvane
