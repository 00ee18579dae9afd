// The Arrangement Manager and the Sample Manager: the names stored inside
// the files, the filters, the lists selecting each other, Open, a double
// click, Cancel, Help, folders, and the creation of a new arrangement or
// sample with its checks.

#include "tests/ui/dialog_test_support.h"
#include "tests/ui/ui_test_support.h"

#include "managers/file_managers.h"
#include "platform/qt/help_window.h"
#include "platform/scripted_ui.h"

#include <QApplication>
#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <memory>

#include <sys/stat.h>

using namespace kelvane;
using namespace kelvane::test;

namespace {

// A scratch directory that lives as long as the object, so the tests declare it before the dialogs
// that read from it. The order of the members matters: the initializer of dir reads tmp.
struct Folder {
    QTemporaryDir tmp;
    // Symbolic links in the temporary path are resolved here, because the tests compare this
    // string exactly with directory() and with the paths the dialogs hand back.
    std::string dir = QDir(tmp.path()).canonicalPath().toStdString();
    std::string file(const std::string& name) const { return dir + "/" + name; }
};

// Three rates for the filters, plus entries that probe the listing: an extension in capitals, a
// hidden file, a text without an arrangement, a named pipe and a subfolder. The tests expect just
// a.arg, b.arg, c.arg and Upper.ARG to be listed. Opening a pipe that has no writer for plain
// reading would block, so a manager that tried it would hang the test.
struct ArrangementFolder : Folder {
    ArrangementFolder()
    {
        writeArrangementFile(file("a.arg"), "Alpha song", 48000);
        writeArrangementFile(file("b.arg"), "beta", 44100);
        writeArrangementFile(file("c.arg"), "gamma", 32000);
        writeArrangementFile(file("Upper.ARG"), "Upper", 48000);
        writeArrangementFile(file(".hidden.arg"), "hidden", 48000);
        writeText(file("garbage.arg"), "no arrangement\n");
        ::mkfifo(file("pipe.arg").c_str(), 0644);
        // The folder has to exist before e.arg is written, since an ofstream creates no
        // directories and writeText reports no failure.
        QDir(QString::fromStdString(dir)).mkpath(QStringLiteral("Songs"));
        writeArrangementFile(file("Songs/e.arg"), "epsilon", 48000);
    }
};

// The 44.1 kHz sample is stereo, so its absence from the stereo list at 48000 can be due to its
// rate alone.
struct SampleFolder : Folder {
    SampleFolder()
    {
        writeSampleFile(file("m.cut"), "mono one", 48000, false);
        writeSampleFile(file("s.cut"), "stereo one", 48000, true);
        writeSampleFile(file("o.cut"), "other rate", 44100, true);
    }
};

} // namespace

// The test functions share the scripted message boxes in boxes; the path, name and rate buffers
// are local to each function.
class ManagersTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function, so a count of boxes or an index such as
    // boxes[0] refers to the running test alone.
    void init() { boxes.boxes.clear(); }

    void arrangementsByTheirNamesAndRates()
    {
        ArrangementFolder f;
        std::string path = f.file("a.arg"), name = "before";
        std::int32_t frequency = 0;
        ArrangementManager d(nullptr, path, name, frequency);
        QVERIFY(showAndWait(&d));
        QCOMPARE(d.windowTitle(), QStringLiteral("Arrangement Manager"));
        QVERIFY(findControl<QAbstractButton>(&d, 114)->isChecked());
        // The order ignores case: by character code "Upper" would come before "beta", and
        // Upper.ARG before a.arg.
        QCOMPARE(listTexts(d, 111), (QStringList{"Alpha song", "beta", "gamma", "Upper"}));
        QCOMPARE(listTexts(d, 112), (QStringList{"a.arg", "b.arg", "c.arg", "Upper.ARG"}));
        QCOMPARE(listTexts(d, 113), (QStringList{"..", "Songs"}));
        // Open stays off although path already names a.arg: the incoming path selects no entry.
        QVERIFY(!controlEnabled(d, 115) && controlEnabled(d, 117));
        saveScreenshot(&d, QStringLiteral("dialog_arrangement_manager"));
        // The row for 48 kHz comes last on purpose: the steps after the loop need that filter,
        // both for the row they click and for the rate that Open stores.
        const struct {
            int radio;
            QStringList names;
        } filters[] = {{11, {"beta"}}, {12, {"gamma"}}, {10, {"Alpha song", "Upper"}}};
        for (const auto& c : filters) {
            clickControl(d, c.radio);
            QCOMPARE(listTexts(d, 111), c.names);
        }
        // Row 1 counts within the filtered list; unfiltered, "Upper" would be row 3.
        clickItem(d, 111, 1); // "Upper"
        QCOMPARE(d.list(112)->currentRow(), 1);
        // The name buffer is filled by the pick itself, before Open is clicked.
        QCOMPARE(name, std::string("Upper"));
        QVERIFY(controlEnabled(d, 115));
        clickControl(d, 115);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(path, f.file("Upper.ARG"));
        QCOMPARE(frequency, 48000);
    }

    void doubleClickOpenCancelAndFolders()
    {
        ArrangementFolder f;
        std::string path, name;
        std::int32_t frequency = 0;
        {
            // The assignment inside the call yields path itself, so the buffer is reset and passed
            // by one expression. x.arg does not exist; its folder is what gets listed.
            ArrangementManager d(nullptr, path = f.file("x.arg"), name, frequency);
            QVERIFY(showAndWait(&d));
            doubleClickItem(d, 112, 1); // b.arg
            QCOMPARE(d.result(), int(QDialog::Accepted));
            QCOMPARE(path, f.file("b.arg"));
            QCOMPARE(name, std::string("beta"));
            QCOMPARE(frequency, 0); // only Open takes the filter
        }
        {
            ArrangementManager d(nullptr, path = f.file("x.arg"), name = "kept", frequency);
            QVERIFY(showAndWait(&d));
            // Row 0 is ".." and row 1 is "Songs", so this goes down and the next double click
            // comes back up.
            doubleClickItem(d, 113, 1);
            QCOMPARE(d.directory(), f.file("Songs"));
            QCOMPARE(listTexts(d, 111), QStringList{"epsilon"});
            doubleClickItem(d, 113, 0);
            QCOMPARE(d.directory(), f.dir);
            clickControl(d, 2);
            QCOMPARE(d.result(), int(QDialog::Rejected));
            // No entry was picked and the buffer began as "kept", so something between the folder
            // changes and Cancel emptied it; this check does not tell which.
            QCOMPARE(name, std::string());
        }
        {
            ArrangementManager d(nullptr, path = f.file("x.arg"), name, frequency);
            QVERIFY(showAndWait(&d));
            clickControl(d, 117);
            HelpWindow* help = nullptr;
            // The dialog hands out no pointer to the help window, so it is looked for among the
            // top-level widgets. The visibility test passes over one that was closed earlier but
            // still exists.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* h = qobject_cast<HelpWindow*>(w); h && h->isVisible())
                    help = h;
            QVERIFY(help);
            QCOMPARE(help->currentUrl().fragment(), QStringLiteral("context-9"));
            help->close();
        }
    }

    void aNewArrangement()
    {
        ArrangementFolder f;
        std::string path = f.file("a.arg"), name;
        std::int32_t frequency = 0;
        ArrangementManager d(nullptr, path, name, frequency);
        QVERIFY(showAndWait(&d));
        clickControl(d, 116);
        QVERIFY(d.creating());
        QVERIFY(findControl<QAbstractButton>(&d, 10)->isChecked()); // "all" became 48
        QVERIFY(!controlEnabled(d, 114));
        QVERIFY(!d.control(111)->isVisible());
        for (int id : {120, 121, 122, 123, 124, 125, 126})
            QVERIFY2(d.control(id)->isVisible(), qPrintable(QString::number(id)));
        // Control 125 is in both loops: it is shown at once but stays off until both fields hold
        // acceptable text.
        for (int id : {115, 116, 2, 112, 127, 125})
            QVERIFY2(!controlEnabled(d, id), qPrintable(QString::number(id)));
        saveScreenshot(&d, QStringLiteral("dialog_arrangement_manager_new"));
        // A new name is refused when a listed name begins with it, ignoring case. The file name
        // "n" is free, so the name alone keeps OK off.
        typeInto(d, 121, QStringLiteral("alp")); // begins "Alpha song"
        typeInto(d, 124, QStringLiteral("n"));
        QVERIFY(!d.okEnabled());
        typeInto(d, 121, QStringLiteral("new song"));
        QVERIFY(d.okEnabled());
        typeInto(d, 124, QStringLiteral("U")); // Upper.ARG begins with "U.arg"? no: whole name plus .arg
        QVERIFY(d.okEnabled());
        // With .arg added this equals Upper.ARG apart from case, which is enough to refuse it.
        typeInto(d, 124, QStringLiteral("upper"));
        QVERIFY(!d.okEnabled());
        // b.arg is of another rate and not listed, but it is there.
        typeInto(d, 124, QStringLiteral("b"));
        // OK is judged against the listed entries, and the 48 kHz filter hides b.arg. The clash
        // with the file on disk shows up on the click, as a message box.
        QVERIFY(d.okEnabled());
        clickControl(d, 125);
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].request.text, std::string("a file of this name exists already"));
        typeInto(d, 124, QStringLiteral("two words"));
        clickControl(d, 125);
        QCOMPARE(boxes.boxes.back().request.text, std::string("filename contains invalide|characters"));
        QCOMPARE(boxes.boxes.back().request.caption, std::string("ERROR"));
        // A refused file name leaves the dialog open and still in the creating state, so the user
        // can correct it.
        QVERIFY(d.creating() && d.result() != QDialog::Accepted);
        // Back to the list and into the new state again: 44.1 stays chosen.
        clickControl(d, 126);
        QVERIFY(!d.creating() && d.control(111)->isVisible() && controlEnabled(d, 114));
        // The filter is changed in the list state, where the radio buttons work as filters. It
        // then gives the new arrangement its rate, hence 44100 at the end.
        clickControl(d, 11);
        clickControl(d, 116);
        QVERIFY(findControl<QAbstractButton>(&d, 11)->isChecked());
        typeInto(d, 121, QStringLiteral("a longer name than eight"));
        typeInto(d, 124, QStringLiteral("a_much_longer_file-name"));
        clickControl(d, 125);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(path, f.file("a_much_longer_file-name.arg"));
        QCOMPARE(name, std::string("a longer name than eight"));
        QCOMPARE(frequency, 44100);
    }

    void samplesOfTheArrangementsRate()
    {
        SampleFolder f;
        std::string path = f.file("song.arg"), name;
        std::int16_t stereo = 0;
        // The constructor writes to stereo: it goes in as 0 and is 1 before any click, matching
        // the "All" filter.
        SampleManager d(nullptr, stereo, path, name, 48000);
        QVERIFY(showAndWait(&d));
        QCOMPARE(d.windowTitle(), QStringLiteral("Sample Manager"));
        QCOMPARE(stereo, std::int16_t(1));
        QCOMPARE(listTexts(d, 111), (QStringList{"mono one", "stereo one"})); // not the 44.1 kHz one
        saveScreenshot(&d, QStringLiteral("dialog_sample_manager"));
        // The order of the rows counts. Mono first sets the flag to 0, so the 1 after it must have
        // been written again; "All" last is the state that control 116 then turns into "Stereo".
        const struct {
            int radio;
            QStringList names;
            std::int16_t stereo;
        } filters[] = {{12, {"mono one"}, 0}, {11, {"stereo one"}, 1}, {114, {"mono one", "stereo one"}, 1}};
        for (const auto& c : filters) {
            clickControl(d, c.radio);
            QCOMPARE(listTexts(d, 111), c.names);
            QCOMPARE(stereo, c.stereo);
        }
        clickControl(d, 116);
        QVERIFY(findControl<QAbstractButton>(&d, 11)->isChecked()); // "All" became "Stereo"
        QCOMPARE(controlText(d, 122), QStringLiteral("new samplename:"));
        typeInto(d, 121, QStringLiteral("take"));
        typeInto(d, 124, QStringLiteral("bad/name"));
        clickControl(d, 125);
        // The text has a line break where the Arrangement Manager's message has a "|".
        QCOMPARE(boxes.boxes.back().request.text, std::string("filename contains invalide\ncharacters"));
        typeInto(d, 124, QStringLiteral("take_1"));
        clickControl(d, 125);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(path, f.file("take_1.cut"));
        QCOMPARE(name, std::string("take"));
        QCOMPARE(stereo, std::int16_t(1));
    }

    // Opened modally as the Arranger opens them, with the keys going through
    // the dialog's window: a list that gets the focus from the keyboard
    // selects nothing, so "&Open" stays off and the name buffer keeps what it
    // had, also after a filter has filled the lists again.
    void aListGettingTheFocusSelectsNothing()
    {
        ArrangementFolder af;
        SampleFolder sf;
        std::string path, name;
        std::int32_t frequency = 0;
        std::int16_t stereo = 0;
        // The managers are built through functions so that path and name are reset just before
        // each dialog is constructed. Each filter leaves at least one entry: 10 keeps two
        // arrangements, 12 keeps "mono one".
        const struct {
            const char* title;
            std::function<FileListDialog*()> make;
            int filter;
        } managers[] = {
            {"Arrangement Manager",
             [&] { return new ArrangementManager(nullptr, path = af.file("a.arg"), name = "kept", frequency); }, 10},
            {"Sample Manager",
             [&] { return new SampleManager(nullptr, stereo, path = sf.file("song.arg"), name = "kept", 48000); }, 12},
        };
        for (const auto& m : managers) {
            std::unique_ptr<FileListDialog> d(m.make());
            // A failing QVERIFY in the lambda returns from the lambda, not from the test. The flag
            // tells the loop whether the checks ran to their end.
            bool checked = false;
            // Queued before exec(), this runs inside the modal event loop. Capturing locals by
            // reference works because exec() does not return until the guard has closed the
            // dialog.
            QTimer::singleShot(0, [&] {
                const auto closing = qScopeGuard([&] { d->reject(); }); // also when a check fails
                QVERIFY(showAndWait(d.get()));
                const auto nothingSelected = [&](const char* when) {
                    const QString what = QStringLiteral("%1, %2").arg(m.title, when);
                    QVERIFY2(d->selectedEntry() == -1, qPrintable(what));
                    QVERIFY2(!controlEnabled(*d, 115), qPrintable(what));
                    QVERIFY2(name == "kept", qPrintable(what));
                    // Selection and current row are checked separately, since a list widget can
                    // have a current row with nothing selected.
                    for (int id : {111, 112})
                        QVERIFY2(d->list(id)->selectedItems().isEmpty() && d->list(id)->currentRow() < 0,
                                 qPrintable(what));
                };
                // Tab goes to the dialog, not to a control, so the focus moves along its real tab
                // order. Twenty presses bound the search if the control is never reached.
                const auto tabTo = [&](int id) {
                    for (int i = 0; i < 20 && QApplication::focusWidget() != d->control(id); ++i)
                        key(d.get(), Qt::Key_Tab);
                    QVERIFY2(QApplication::focusWidget() == d->control(id), qPrintable(QString::number(id)));
                };
                tabTo(111);
                nothingSelected("Tab to the names");
                tabTo(112);
                nothingSelected("Tab to the files");
                // A filter fills the lists again; the focus comes back to them.
                tabTo(m.filter);
                key(d.get(), Qt::Key_Space);
                QVERIFY(findControl<QAbstractButton>(d.get(), m.filter)->isChecked());
                // With empty lists the next check for no selection would pass without proving
                // anything.
                QVERIFY(!d->entries().empty());
                tabTo(111);
                nothingSelected("after the filter");
                // A key in the list is the user's pick.
                key(d.get(), Qt::Key_Down);
                // With no current row, Down lands on the first one, so entry 0 is picked and its
                // name replaces "kept".
                QCOMPARE(d->selectedEntry(), 0);
                QVERIFY(controlEnabled(*d, 115));
                QCOMPARE(name, d->entries()[0].name);
                checked = true;
            });
            d->exec();
            QVERIFY2(checked, m.title);
        }
    }

private:
    ScriptedUserInterface boxes;
    // Declared after boxes, so it is destroyed first and the scripted interface outlives its
    // installation.
    ScopedUserInterface installed{boxes};
};

KELVANE_UI_SUITE("managers", ManagersTest);
#include "managers_test.moc"
