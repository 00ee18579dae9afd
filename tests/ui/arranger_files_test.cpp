// New/Open and Add through the Arrangement and Sample Managers, as a user
// gives them: the window's buttons and keys, the managers' New, typed
// names and Ok, all through the window system; the effect checked in the
// files written.

#include "tests/ui/arranger_harness.h"
#include "tests/ui/ui_test_support.h"

#include "arranger/cutter_link.h"
#include "cutter/cutter_window.h"
#include "managers/file_managers.h"
#include "platform/qt/control_ids.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <filesystem>

using namespace kelvane;
using namespace kelvane::test;

namespace {

namespace fs = std::filesystem;

void clickIn(QDialog* d, int id)
{
    if (QWidget* w = findControl(d, id))
        QTest::mouseClick(d->windowHandle(), Qt::LeftButton, {}, w->mapTo(d, w->rect().center()));
}

// The manager that comes next makes a new file: New, a name, a file name, Ok.
void answerNew(const QString& name, const QString& file, bool* answered)
{
    // Looks for the manager until it is open, then answers once.
    auto* poll = new QTimer;
    poll->start(10);
    QObject::connect(poll, &QTimer::timeout, [=] {
        auto* d = qobject_cast<FileManagerDialog*>(QApplication::activeModalWidget());
        if (!d)
            return;
        poll->stop();
        poll->deleteLater();
        clickIn(d, FileManagerDialog::newButton);
        for (auto [id, text] : {std::pair{int(FileManagerDialog::nameEdit), name},
                                std::pair{int(FileManagerDialog::fileEdit), file}})
            if (auto* e = findControl<QLineEdit>(d, id)) {
                e->setFocus();
                e->selectAll();
                QTest::keyClicks(e, text);
            }
        clickIn(d, FileManagerDialog::ok);
        *answered = !d->isVisible();
        if (d->isVisible()) {
            d->done(QDialog::Rejected);
        }
    });
}

} // namespace

class ArrangerFilesTest : public QObject {
    Q_OBJECT
private slots:
    void newOpenMakesANewArrangement()
    {
        ArrangerHarness h;
        ArrangerWindow& w = h.open();
        w.show();
        QVERIFY(showAndWait(&w));
        bool answered = false;
        answerNew(QStringLiteral("song"), QStringLiteral("song"), &answered);
        QTest::keyClick(w.windowHandle(), Qt::Key_O, Qt::ControlModifier);
        QVERIFY(answered);
        QCOMPARE(w.state().path, h.file("demo/song.arg"));
        QVERIFY(fs::exists(h.file("demo/song.arg")));
        QCOMPARE(w.windowTitle(), QStringLiteral("Kelvane V1.0 Project: song"));
        QCOMPARE(currentArrangement().sampleCount(), 0);
        QCOMPARE(h.readText("default.kvx").substr(0, h.file("demo/song.arg").size()), h.file("demo/song.arg"));
    }

    void addANewSampleOpensItsCutterAndAnEmptyOneGoesAgain()
    {
        ArrangerHarness h;
        ArrangerWindow& w = h.open();
        w.show();
        QVERIFY(showAndWait(&w));
        QVERIFY(w.button(3016)->isEnabled());
        const int before = currentArrangement().sampleCount();
        bool answered = false;
        answerNew(QStringLiteral("take one"), QStringLiteral("take1"), &answered);
        QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {}, w.button(3016)->mapTo(&w, QPoint(10, 10)));
        QVERIFY(answered);
        QCOMPARE(currentArrangement().sampleCount(), before + 1);
        QVERIFY(fs::exists(h.file("demo/take1.cut")));
        const std::string cut = h.readText("demo/take1.cut");
        QVERIFY2(cut.find("demo/take1\"") != std::string::npos && cut.find("stereo = 1") != std::string::npos,
                 cut.c_str()); // the data file beside it, stereo
        PlacedSample* take = currentArrangement().tracks[resultTrack].first;
        QVERIFY(take && take->name == "take one");
        QCOMPARE(openCutterCount(), 1);
        // Closed without recording: the cutter file and the placement go.
        static_cast<CutterWindow*>(take->cutterWindow)->close();
        QTRY_COMPARE(currentArrangement().sampleCount(), before);
        QVERIFY(!fs::exists(h.file("demo/take1.cut")));
    }
};

KELVANE_UI_SUITE("arranger_files", ArrangerFilesTest);

#include "arranger_files_test.moc"
