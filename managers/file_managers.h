#pragma once
// The Arrangement Manager and the Sample Manager: the program's own open
// dialogs. They list the arrangements (.arg) or the samples (.cut) of a
// folder by the names stored inside them, filtered by rate (arrangements) or
// by mono and stereo (samples of the arrangement's rate), and open one
// (a double click, or "&Open") or make a new one ("&New": a name and a file
// name, checked, then "Ok").
//
// Results: OK with the chosen file's absolute path and its name; for a new
// one the path names a file that does not exist yet, and the frequency (the
// Arrangement Manager) or the stereo flag (the Sample Manager) follows the
// filter. Cancel leaves the name empty.

#include "managers/file_list_dialog.h"

#include <cstdint>
#include <string>

namespace kelvane {

const DialogTemplate& arrangementManagerTemplate();
const DialogTemplate& sampleManagerTemplate();

class FileManagerDialog : public FileListDialog {
    Q_OBJECT
public:
    enum Id {
        openButton = 115,
        newButton = 116,
        helpButton = 117,
        allFilter = 114,
        newShade = 120,
        nameEdit = 121,
        nameLabel = 122,
        fileLabel = 123,
        fileEdit = 124,
        ok = 125,
        cancelNew = 126,
        fileListLabel = 127,
        namesLabel = 128,
    };

    bool creating() const { return creating_; }
    bool okEnabled() const;
    int filter() const { return filter_; }

protected:
    FileManagerDialog(const DialogTemplate& layout, CatalogKind kind, QWidget* parent, std::string& path,
                      std::string& name, int helpContext, const char* invalidText, int firstFilter);

    void entrySelected(int index) override;
    void entryActivated(int index) override;
    void onCommand(int id) override;
    bool isFilter(int id) const;
    // The results the filter sets: on Open, and on Ok of a new one.
    virtual void takeFilterOnOpen() {}
    virtual void takeFilterOnNew() = 0;
    virtual void filterChanged() {}

private:
    void startNew();
    void endNew();
    void newChanged();
    void open(int index);
    void createNew();

    std::string& path_;
    std::string& name_;
    int helpContext_;
    const char* invalidText_;
    int firstFilter_;
    int filter_ = allFilter;
    bool creating_ = false;
};

class ArrangementManager final : public FileManagerDialog {
    Q_OBJECT
public:
    static constexpr int helpContext = 9;
    // `path` comes in naming the folder to show (a file in it, or empty for
    // the current directory).
    ArrangementManager(QWidget* parent, std::string& path, std::string& name, std::int32_t& frequency);

protected:
    bool admits(const CatalogEntry& entry) const override;
    void takeFilterOnOpen() override;
    void takeFilterOnNew() override;

private:
    std::int32_t& frequency_;
};

class SampleManager final : public FileManagerDialog {
    Q_OBJECT
public:
    static constexpr int helpContext = 8;
    // `path` comes in holding the arrangement's path (its folder is shown);
    // only samples of `rate` are listed.
    SampleManager(QWidget* parent, std::int16_t& stereo, std::string& path, std::string& name, std::int32_t rate);

protected:
    bool admits(const CatalogEntry& entry) const override;
    void takeFilterOnNew() override;
    void filterChanged() override;

private:
    std::int16_t& stereo_;
    std::int32_t rate_;
};

} // namespace kelvane
