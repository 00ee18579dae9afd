#pragma once
// The Save Sample dialog: how a new or renamed sample gets its name and its
// cutter file. It lists the samples of the arrangement's rate in a folder
// (the lists of FileListDialog), takes a name (edit 121) and a file name
// without extension (edit 124), and optionally offers "Shrink Sample" (171).
//
// How a caller uses it (a Cutter's save, a block's New Sample or Region, a
// merge):
//
//     SaveSampleRequest r;
//     r.title = "Save sample";
//     r.stereo = true;
//     r.file = "/home/me/takes/take1.cut"; // its folder is shown, "take1" proposed
//     r.name = "take one";
//     r.editing = true;                    // a Cutter's own save: existing ones may be chosen
//     r.offerShrink = true;
//     r.shrink = false;
//     if (askSaveSample(parent, r)) {
//         // r.file is the absolute path of the cutter file ("/home/me/takes/<typed>.cut"),
//         // r.name the sample's new name, r.shrink the box's state.
//     }
//
// With `editing` false the name and the file must be new: Ok stays disabled
// while a listed name begins with the typed name or a listed file is the
// typed file name plus ".cut", and Ok refuses a file that exists in the
// folder even when it is not listed. A file name may hold letters, digits,
// "-", "_" and "." and must not start with "."; the box says so otherwise.

#include "managers/file_list_dialog.h"

#include <cstdint>
#include <string>

namespace kelvane {

const DialogTemplate& saveSampleTemplate();

struct SaveSampleRequest {
    std::string title = "Save Sample"; // the caption
    bool stereo = true;                // passed on; every sample of the rate is listed
    std::string file;                  // in: folder and proposed file; out: the cutter file's path
    std::string name;                  // in: the proposed name; out: the new name
    bool editing = false;
    bool offerShrink = false; // shows "Shrink Sample"
    bool shrink = false;      // in and out, when offered
    std::int32_t rate = 0;    // the samples listed; 0 = the arrangement's rate
};

class SaveSampleDialog final : public FileListDialog {
    Q_OBJECT
public:
    enum Id { nameEdit = 121, fileEdit = 124, shrinkBox = 171, ok = 125, cancel = 126 };

    SaveSampleDialog(SaveSampleRequest& request, QWidget* parent = nullptr);

    bool okEnabled() const;

protected:
    bool admits(const CatalogEntry& entry) const override;
    void entrySelected(int index) override;
    void filesListed() override;
    void onCommand(int id) override;

private:
    void nameChanged();
    void fileChanged();
    void setOk(bool whole);

    SaveSampleRequest& request_;
    std::int32_t rate_;
};

// Runs the dialog modally; true when it closed with Ok.
bool askSaveSample(QWidget* parent, SaveSampleRequest& request);

} // namespace kelvane
