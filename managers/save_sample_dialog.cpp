/*
 * Asks for a sample's name and cutter file, working on a request that is both the input and the
 * result. The constructor lists the folder, fills the edits and judges the proposal; after that,
 * typing, picking an entry or changing folder leads to setOk, which alone enables or disables Ok.
 * Taking Ok checks the file name once more against the disk before the request is changed.
 * askSaveSample runs this on a copy, so that a cancelled dialog gives back nothing but the box's
 * state.
 */
#include "managers/save_sample_dialog.h"

#include "arrangement/arrangement.h"
#include "platform/qt/dialog_resource.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QListWidget>

namespace kelvane {
const DialogTemplate& saveSampleTemplate() { return dialogResource(QStringLiteral("save_sample")); }

// rate_ must be set before changeDirectory runs, because admits() compares every sample with it. A
// request rate of 0 or less means the arrangement's playable rate.
SaveSampleDialog::SaveSampleDialog(SaveSampleRequest& request, QWidget* parent)
    : FileListDialog(saveSampleTemplate(), CatalogKind::samples, parent), request_(request),
      rate_(request.rate > 0 ? request.rate : playableRate(currentArrangement().globals.mtfreq))
{
    setObjectName(QStringLiteral("SAVESAMPLE"));
    setWindowTitle(QString::fromStdString(request.title));
    // A path ending in "/" names only a folder: "/home/me/takes/" shows that folder and proposes
    // no file.
    const std::string proposed =
        request.file.empty() || request.file.back() == '/' ? std::string() : withoutExtension(fileNameOf(request.file));
    // Done before the edits get the proposal, so filesListed does not judge it against the
    // whole-name rule.
    changeDirectory(request.file.empty() ? std::string() : directoryOf(request.file));
    edit(fileEdit)->setText(QString::fromStdString(proposed));
    edit(nameEdit)->setText(QString::fromStdString(request.name));
    // The caller's proposal is judged as a typed name is: a Cutter saving
    // its own sample may take Ok at once, a new sample only when it is new.
    setOk(false);
    if (auto* box = control<QAbstractButton>(shrinkBox)) {
        // When shrinking is not offered the box is hidden and unchecked, whatever request.shrink
        // holds.
        box->setVisible(request.offerShrink);
        box->setEnabled(request.offerShrink);
        box->setChecked(request.offerShrink && request.shrink);
    }
    // Typing, not the dialog's own filling of the edits, decides about Ok.
    connect(edit(nameEdit), &QLineEdit::textEdited, this, &SaveSampleDialog::nameChanged);
    connect(edit(fileEdit), &QLineEdit::textEdited, this, &SaveSampleDialog::fileChanged);
}

bool SaveSampleDialog::okEnabled() const { return control(ok)->isEnabled(); }

bool SaveSampleDialog::admits(const CatalogEntry& entry) const { return entry.rate == rate_; }

void SaveSampleDialog::entrySelected(int index)
{
    // For a new sample, picking a listed one must not replace what was typed.
    if (!request_.editing)
        return;
    const CatalogEntry& e = entries()[index];
    edit(nameEdit)->setText(QString::fromStdString(e.name));
    edit(fileEdit)->setText(QString::fromStdString(withoutExtension(e.fileName)));
    // setText does not emit textEdited, so Ok has to be judged here.
    setOk(true);
}

void SaveSampleDialog::filesListed()
{
    // Another folder: what was typed is judged against its samples.
    if (!edit(nameEdit)->text().isEmpty() || !edit(fileEdit)->text().isEmpty())
        setOk(true);
}

void SaveSampleDialog::nameChanged() { setOk(false); }
void SaveSampleDialog::fileChanged() { setOk(true); }

// `whole` applies to both fields. With "Snare" listed, the name "Sna" blocks Ok when it is false
// and passes when it is true.
void SaveSampleDialog::setOk(bool whole)
{
    const QString name = edit(nameEdit)->text();
    const QString file = edit(fileEdit)->text();
    bool on = !name.isEmpty() && !file.isEmpty();
    // When editing, existing names may be chosen, so two non-empty fields are enough.
    if (on && !request_.editing)
        on = !nameListed(name, whole) && !fileListed(file + QStringLiteral(".cut"), whole);
    control(ok)->setEnabled(on);
}

void SaveSampleDialog::onCommand(int id)
{
    switch (id) {
    // Stored at each click rather than on Ok, which lets askSaveSample return it after a cancel
    // too.
    case shrinkBox: request_.shrink = control<QAbstractButton>(shrinkBox)->isChecked(); break;
    case 1: // Enter
        if (okEnabled())
            onCommand(ok);
        break;
    case ok: {
        if (!okEnabled())
            break;
        const std::string file = edit(fileEdit)->text().toStdString();
        // Must pass before the request is written. An existing file is accepted only when editing.
        if (!checkNewFile(file, "filename contains invalide\ncharacters", request_.editing))
            break;
        request_.name = edit(nameEdit)->text().toStdString();
        // Only an editing save can find an existing entry here; for a new sample checkNewFile has
        // already refused it.
        request_.file = joinPath(directory(), existingFileName(directory(), file + ".cut"));
        TemplateDialog::onCommand(1);
        break;
    }
    case 2:
    case cancel: TemplateDialog::onCommand(2); break;
    default: break;
    }
}

bool askSaveSample(QWidget* parent, SaveSampleRequest& request)
{
    // The dialog writes into this copy, so title, file and name of the caller stay as they were
    // unless Ok is taken.
    SaveSampleRequest working = request;
    SaveSampleDialog dialog(working, parent);
    const bool ok = dialog.exec() == QDialog::Accepted;
    request.shrink = working.shrink; // each click of the box is the caller's
    if (!ok)
        return false;
    request = working;
    return true;
}

} // namespace kelvane
