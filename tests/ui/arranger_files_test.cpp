// New/Open and Add through the Arrangement and Sample Managers, as a user
// gives them: the window's buttons and keys, the managers' New, typed
// names and Ok, all through the window system; the effect checked in the
// files written.

#include "tests/ui/arranger_harness.h"
#include "tests/ui/cutter_harness.h"
#include "tests/ui/dialog_test_support.h"
#include "tests/ui/ui_test_support.h"

#include "arranger/cutter_link.h"
#include "cutter/cutter_window.h"
#include "managers/file_managers.h"
#include "platform/file_io.h"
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
        clickControl(*d, FileManagerDialog::newButton);
        for (auto [id, text] :
             {std::pair{int(FileManagerDialog::nameEdit), name}, std::pair{int(FileManagerDialog::fileEdit), file}})
            if (auto* e = findControl<QLineEdit>(d, id))
                typeInto(e, text);
        clickControl(*d, FileManagerDialog::ok);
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
        key(&w, Qt::Key_O, Qt::ControlModifier);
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
        click(w.button(3016), QPoint(10, 10));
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

    // Add, a new sample, and a take recorded in the Cutter that opens (the
    // file card's in.wav in lock-step): the cutter file and its data stay,
    // and the take equals the input.
    void aNewSampleFromAddKeepsItsTake()
    {
        CutterHarness h;
        const Channels in = signal(50000, 11);
        h.input(in);
        ArrangerWindow& w = *h.arranger;
        bool answered = false;
        answerNew(QStringLiteral("my take"), QStringLiteral("mytake"), &answered);
        click(w.button(3016), QPoint(10, 10));
        QVERIFY(answered);
        PlacedSample* take = currentArrangement().tracks[resultTrack].first;
        while (take && take->name != "my take")
            take = take->trackNext;
        QVERIFY(take && take->cutterWindow);
        auto* c = static_cast<CutterWindow*>(take->cutterWindow);
        QVERIFY(QTest::qWaitForWindowExposed(c));
        QVERIFY(QTest::qWaitFor([c] { return c->display() && c->display()->ready(); }, 5000));
        QVERIFY(fs::exists(h.file("demo/mytake.cut")));
        // REC then STOP with PAUSE still down records nothing, and the new
        // sample's cutter file stays for the next try.
        {
            Probe stopper([&] { return c->state() == CutterRecording; }, [&] { clickButton(c, 310); });
            clickButton(c, 318);
            QVERIFY(stopper.done);
            QCOMPARE(c->sample().frames(), 0);
            QVERIFY(fs::exists(h.file("demo/mytake.cut")));
        }
        h.input(in);
        h.boxes.answer(BoxAnswer::yes); // "Save the Sample ?"
        Probe unpause([&] { return c->state() == CutterRecording; }, [&] { clickButton(c, 319); });
        Probe stopper([&] { return c->state() == CutterRecording && cardAudioInputEnded(); },
                      [&] { clickButton(c, 310); });
        clickButton(c, 318);
        QVERIFY(stopper.done);
        QCOMPARE(c->lastResult(), 0);
        const std::int32_t frames = c->sample().frames();
        QVERIFY2(frames > 0 && frames % 8192 == 0, qPrintable(QString::number(frames)));
        const std::string data = resolvePath(c->sample().sampleInfo.path);
        QVERIFY(fs::exists(h.file("demo/mytake.cut")));
        QVERIFY(fs::exists(data));
        const std::int32_t skipped = 49152 - frames; // whole blocks passed while PAUSE was down
        QVERIFY(skipped >= 0 && skipped % 8192 == 0);
        QVERIFY(readStereoData(data, 0, frames) == in.slice(std::size_t(skipped), std::size_t(frames)));
        QVERIFY(h.closeAll());
        QVERIFY(fs::exists(data));
        QCOMPARE(readCutterFile(h.file("demo/mytake.cut"))->frames(), frames);
    }
};

KELVANE_UI_SUITE("arranger_files", ArrangerFilesTest);

#include "arranger_files_test.moc"
