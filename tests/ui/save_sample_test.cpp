// The Save Sample dialog: what it lists of a folder (the samples of the
// arrangement's rate by their stored names, nothing it cannot read), how the
// name and file lists select each other, the Ok rules of a Cutter's own save
// and of a new sample, the file name check, the shrink box and the folders.

#include "tests/ui/dialog_test_support.h"
#include "tests/ui/ui_test_support.h"

#include "arrangement/arrangement.h"
#include "managers/save_sample_dialog.h"
#include "platform/scripted_ui.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

using namespace kelvane;
using namespace kelvane::test;

namespace {

// A folder of samples: three of 48 kHz (one with an upper-case file name),
// one of 44.1 kHz, and entries the dialog must leave out.
struct SampleFolder {
    QTemporaryDir tmp;
    std::string dir = QDir(tmp.path()).canonicalPath().toStdString();
    std::string file(const std::string& name) const { return dir + "/" + name; }

    SampleFolder()
    {
        writeSampleFile(file("a.cut"), "alpha", 48000, true);
        writeSampleFile(file("b.cut"), "beta", 48000, false);
        writeSampleFile(file("Take.CUT"), "Upper", 48000, true);
        writeSampleFile(file("c.cut"), "gamma", 44100, true);
        writeSampleFile(file(".hidden.cut"), "hidden", 48000, true);
        writeText(file("garbage.cut"), "not a cutter file\n");
        writeText(file("notes.cut.txt"), "");
        ::mkfifo(file("pipe.cut").c_str(), 0644); // never opened: reading it would wait forever
        QDir(QString::fromStdString(dir)).mkpath(QStringLiteral("sub.cut"));
        QDir(QString::fromStdString(dir)).mkpath(QStringLiteral("Takes"));
        writeSampleFile(file("Takes/d.cut"), "delta", 48000, true);
    }
};

} // namespace

class SaveSampleTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        currentArrangement().globals.mtfreq = 48000;
        boxes.boxes.clear();
    }

    void listsTheSamplesOfTheRateByTheirNames()
    {
        SampleFolder f;
        SaveSampleRequest r;
        r.file = f.file("proposed.cut");
        r.name = "my take";
        SaveSampleDialog d(r);
        QVERIFY(showAndWait(&d));
        QCOMPARE(d.windowTitle(), QStringLiteral("Save Sample"));
        QCOMPARE(listTexts(d, 111), (QStringList{"alpha", "beta", "Upper"}));
        QCOMPARE(listTexts(d, 112), (QStringList{"a.cut", "b.cut", "Take.CUT"}));
        QCOMPARE(listTexts(d, 113), (QStringList{"..", "sub.cut", "Takes"}));
        QVERIFY(controlText(d, 119).endsWith(QString::fromStdString(f.dir) + u'/'));
        QVERIFY(listTexts(d, 110).contains(QStringLiteral("C: /")));
        QCOMPARE(controlText(d, 124), QStringLiteral("proposed"));
        QCOMPARE(controlText(d, 121), QStringLiteral("my take"));
        QVERIFY(d.okEnabled()); // a name and a file that are new: Ok at once
        QVERIFY(!d.control(171)->isVisible() && !controlEnabled(d, 171));

        // Selecting a name selects its file and the other way round.
        clickItem(d, 111, 2);
        QCOMPARE(d.list(112)->currentRow(), 2);
        clickItem(d, 112, 0);
        QCOMPARE(d.list(111)->currentRow(), 0);
        // Without the editing flag a selection leaves the edits alone.
        QCOMPARE(controlText(d, 121), QStringLiteral("my take"));
    }

    void cuttersOwnSaveMayChooseAnExistingSample()
    {
        SampleFolder f;
        SaveSampleRequest r;
        r.title = "Save sample";
        r.file = f.file("a.cut");
        r.name = "alpha";
        r.editing = true;
        r.offerShrink = true;
        r.shrink = true;
        SaveSampleDialog d(r);
        QVERIFY(showAndWait(&d));
        QCOMPARE(d.windowTitle(), QStringLiteral("Save sample"));
        QVERIFY(d.control(171)->isVisible() && controlEnabled(d, 171));
        QVERIFY(findControl<QAbstractButton>(&d, 171)->isChecked());
        clickControl(d, 171);
        QCOMPARE(r.shrink, false);
        clickItem(d, 111, 2); // "Upper", file Take.CUT
        QCOMPARE(controlText(d, 121), QStringLiteral("Upper"));
        QCOMPARE(controlText(d, 124), QStringLiteral("Take"));
        QVERIFY(d.okEnabled());
        saveScreenshot(&d, QStringLiteral("dialog_save_sample"));
        clickControl(d, 125);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(r.file, f.file("Take.CUT")); // the file that is there, its case kept
        QCOMPARE(r.name, std::string("Upper"));
        QVERIFY(boxes.boxes.empty());
    }

    // What each caller proposes, with the caller's own sample ("beta", b.cut)
    // listed but not first: the dialog opens with the proposal alone in the
    // edits and nothing selected, and only a user's pick fills them.
    void opensWithTheCallersProposal()
    {
        SampleFolder f;
        const struct {
            const char* title;
            std::string file, name;
            bool editing;
            bool okAtOnce;
        } callers[] = {
            {"Save sample", f.file("b.cut"), "beta", true, true},      // the Cutter's own save
            {"Save block", f.file("b.cut"), "NEW:beta", false, false}, // b.cut is listed
            {"Export region", f.file("b.cut"), "REGION:beta", false, false},
            {"enter name of MIX-sample", f.file("mix.cut"), "", false, false}, // the merge
        };
        for (const auto& c : callers) {
            SaveSampleRequest r;
            r.title = c.title;
            r.stereo = false;
            r.file = c.file;
            r.name = c.name;
            r.editing = c.editing;
            r.offerShrink = c.editing;
            bool checked = false;
            QTimer::singleShot(0, [&] {
                auto* d = qobject_cast<SaveSampleDialog*>(QApplication::activeModalWidget());
                QVERIFY(d);
                const auto closing = qScopeGuard([d] { d->reject(); }); // also when a check fails
                QVERIFY(showAndWait(d));
                checked = true;
                const QString proposed = QString::fromStdString(withoutExtension(fileNameOf(c.file)));
                QCOMPARE(controlText(*d, 121), QString::fromStdString(c.name));
                QCOMPARE(controlText(*d, 124), proposed);
                QCOMPARE(d->selectedEntry(), -1);
                QCOMPARE(d->list(111)->selectedItems().size(), 0);
                QCOMPARE(d->list(112)->selectedItems().size(), 0);
                QCOMPARE(d->okEnabled(), c.okAtOnce);
                if (c.editing)
                    saveScreenshot(d, QStringLiteral("dialog_save_sample_opening"));
                // A click on another entry, as a user clicks.
                clickItem(*d, 112, 0); // a.cut, "alpha"
                QCOMPARE(d->selectedEntry(), 0);
                QCOMPARE(controlText(*d, 121), c.editing ? QStringLiteral("alpha") : QString::fromStdString(c.name));
                QCOMPARE(controlText(*d, 124), c.editing ? QStringLiteral("a") : proposed);
                if (c.editing) {
                    // Back to its own sample; Ok takes it.
                    clickItem(*d, 111, 1);
                    QCOMPARE(controlText(*d, 121), QStringLiteral("beta"));
                    QCOMPARE(controlText(*d, 124), QStringLiteral("b"));
                }
            });
            QVERIFY2(!askSaveSample(nullptr, r), c.title);
            QVERIFY2(checked, c.title);
        }

        // The Cutter's save with Ok right away gives back its own name and file.
        SaveSampleRequest r;
        r.title = "Save sample";
        r.file = f.file("b.cut");
        r.name = "beta";
        r.editing = true;
        r.offerShrink = true;
        QTimer::singleShot(0, [] {
            if (auto* d = qobject_cast<SaveSampleDialog*>(QApplication::activeModalWidget())) {
                showAndWait(d);
                clickControl(*d, 125);
            }
        });
        QVERIFY(askSaveSample(nullptr, r));
        QCOMPARE(r.name, std::string("beta"));
        QCOMPARE(r.file, f.file("b.cut"));
        QVERIFY(boxes.boxes.empty());
    }

    void aNewSampleMustBeNew()
    {
        SampleFolder f;
        SaveSampleRequest r;
        r.title = "enter name of MIX-sample";
        r.file = f.dir + "/";
        SaveSampleDialog d(r);
        QVERIFY(showAndWait(&d));
        QCOMPARE(controlText(d, 124), QString());
        typeInto(d, 124, QStringLiteral("mix"));
        QVERIFY(!d.okEnabled()); // no name yet
        // A name that begins a listed one, whichever, the first included.
        for (const char* taken : {"al", "ALPHA", "Up"}) {
            typeInto(d, 121, QString::fromLatin1(taken));
            QVERIFY2(!d.okEnabled(), taken);
        }
        typeInto(d, 121, QStringLiteral("mixdown"));
        QVERIFY(d.okEnabled());
        // A listed file, in any case.
        for (const char* taken : {"a", "TAKE"}) {
            typeInto(d, 124, QString::fromLatin1(taken));
            QVERIFY2(!d.okEnabled(), taken);
        }
        // c.cut is of another rate and not listed, but it is there: Ok refuses it.
        typeInto(d, 124, QStringLiteral("c"));
        QVERIFY(d.okEnabled());
        clickControl(d, 125);
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].request.text, std::string("a file of this name exists already"));

        // File names: letters, digits, "-", "_" and "." but not at the start.
        const struct {
            const char* typed;
            bool accepted;
        } names[] = {{"bad name", false}, {".mix", false}, {"a/b", false}, {"mix*", false}, {"take_2.v-1", true}};
        for (const auto& n : names) {
            boxes.boxes.clear();
            typeInto(d, 124, QString::fromLatin1(n.typed));
            clickControl(d, 125);
            QCOMPARE(d.result() == QDialog::Accepted, n.accepted);
            if (!n.accepted) {
                QCOMPARE(boxes.boxes.size(), std::size_t(1));
                QCOMPARE(boxes.boxes[0].request.text, std::string("filename contains invalide\ncharacters"));
                QCOMPARE(boxes.boxes[0].request.caption, std::string("ERROR"));
                QVERIFY(boxes.boxes[0].request.icon == BoxIcon::hand);
            }
        }
        QCOMPARE(r.file, f.file("take_2.v-1.cut"));
        QCOMPARE(r.name, std::string("mixdown"));
    }

    void longNamesAndFolders()
    {
        SampleFolder f;
        SaveSampleRequest r;
        r.file = f.file("x.cut");
        SaveSampleDialog d(r);
        QVERIFY(showAndWait(&d));
        // Into a folder and back.
        doubleClickItem(d, 113, 2);
        QCOMPARE(d.directory(), f.file("Takes"));
        QCOMPARE(listTexts(d, 111), QStringList{"delta"});
        QCOMPARE(listTexts(d, 113), QStringList{".."});
        doubleClickItem(d, 113, 0);
        QCOMPARE(d.directory(), f.dir);
        QCOMPARE(listTexts(d, 112).size(), 3);
        // No 8-character limit: a long name and a long file name are taken whole.
        const std::string longName(300, 'n');
        const QString longFile = QStringLiteral("a_rather_long_file_name_of_a_take");
        typeInto(d, 121, QString::fromStdString(longName));
        typeInto(d, 124, longFile);
        clickControl(d, 125);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(r.name, longName);
        QCOMPARE(r.file, f.file(longFile.toStdString() + ".cut"));
    }

    void tooLongForTheFileSystemAndCancel()
    {
        SampleFolder f;
        SaveSampleRequest r;
        r.file = f.file("x.cut");
        r.name = "kept";
        QCOMPARE(askSaveSampleCancelled(r), true);
        QCOMPARE(r.file, f.file("x.cut"));
        QCOMPARE(r.name, std::string("kept"));

        SaveSampleDialog d(r);

        QVERIFY(showAndWait(&d));
        typeInto(d, 121, QStringLiteral("n"));
        typeInto(d, 124, QString(253, u'f'));
        clickControl(d, 125);
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(boxes.boxes.back().request.text, std::string("filename is too long"));
    }

private:
    // askSaveSample with Cancel pressed in its dialog; true when it said so.
    bool askSaveSampleCancelled(SaveSampleRequest& r)
    {
        QTimer::singleShot(0, [] {
            if (auto* d = qobject_cast<TemplateDialog*>(QApplication::activeModalWidget()))
                clickControl(*d, 126);
        });
        return !askSaveSample(nullptr, r);
    }

    ScriptedUserInterface boxes;
    ScopedUserInterface installed{boxes};
};

KELVANE_UI_SUITE("save_sample", SaveSampleTest);
#include "save_sample_test.moc"
