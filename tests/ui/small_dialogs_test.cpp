// The small dialogs: About with the card's version text, the DAT remote
// control (every key's code in the file card's log), Drive Capacities,
// Arrangement length and Adjust group vol.

#include "tests/ui/dialog_test_support.h"
#include "tests/ui/ui_test_support.h"

#include "card/card.h"
#include "controls/bitmap_button.h"
#include "controls/time_format.h"
#include "controls/value_controls.h"
#include "dialogs/about_dialog.h"
#include "dialogs/remote_window.h"
#include "driver/vortan.h"
#include "managers/value_dialogs.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

using namespace kelvane;
using namespace kelvane::test;

namespace {

// The remote codes in the file card's log, in order.
QList<int> remoteCodes(const QString& dir)
{
    // A log that can't be opened gives an empty list, which then fails the comparison with the
    // expected codes. A line counts when it begins with a number, the word "remote" and a code:
    // "12 remote 9" gives 9. Whatever follows the code is ignored, and other lines are skipped.
    QFile log(dir + QStringLiteral("/log.txt"));
    QList<int> codes;
    if (!log.open(QIODevice::ReadOnly))
        return codes;
    static const QRegularExpression line(QStringLiteral("^\\d+ remote (-?\\d+)"));
    for (const QByteArray& l : log.readAll().split('\n')) {
        const auto m = line.match(QString::fromLatin1(l));
        if (m.hasMatch())
            codes << m.captured(1).toInt();
    }
    return codes;
}

} // namespace

class SmallDialogsTest : public QObject {
    Q_OBJECT
private slots:
    void aboutShowsTheCardsVersion()
    {
        std::string error;
        // Selected first, because the dialog shows the version text of the card in use; the
        // "(null)" looked for below belongs to this card.
        QVERIFY(selectCard("null", &error));
        // showAboutDialog does not return until the dialog closes, so the checks are queued
        // beforehand and run inside the dialog's own event loop. The click at their end lets the
        // call return.
        QTimer::singleShot(0, [] {
            auto* d = qobject_cast<AboutDialog*>(QApplication::activeModalWidget());
            QVERIFY(d);
            QCOMPARE(d->windowTitle(), QStringLiteral("About the Kelvane!"));
            QCOMPARE(controlText(*d, AboutDialog::versionText), QString::fromLatin1(VORTAN_GET_VER()));
            QVERIFY(controlText(*d, AboutDialog::versionText).contains(QStringLiteral("(null)")));
            QCOMPARE(controlText(*d, 1), QStringLiteral("&Is Klar"));
            saveScreenshot(d, QStringLiteral("dialog_about"));
            clickControl(*d, 1);
        });
        showAboutDialog(nullptr);
        // An empty text leaves the field empty; Escape closes.
        AboutDialog empty(QString{});
        QVERIFY(showAndWait(&empty));
        QCOMPARE(controlText(empty, AboutDialog::versionText), QString());
        key(&empty, Qt::Key_Escape);
        QVERIFY(!empty.isVisible());
    }

    void everyRemoteKeySendsItsCode()
    {
        QTemporaryDir dir;
        std::string error;
        // This card writes the log that remoteCodes reads, so it has to be in use before the first
        // key is clicked.
        QVERIFY(selectCard("file:" + dir.path().toStdString(), &error));
        // Created with new and without a parent, since the window deletes itself when closed; on
        // the stack it would be destroyed twice.
        auto* w = new RemoteWindow;
        QVERIFY(showAndWait(w));
        QCOMPARE(windowClass(w), QStringLiteral("RemoteWin"));
        QCOMPARE(w->windowTitle(), QStringLiteral("Remote Control"));
        QCOMPARE(w->size(), QSize(RemoteWindow::width, RemoteWindow::shortHeight));
        saveScreenshot(w, QStringLiteral("window_remote_short"));
        // Maximised it shows every key and grows no further (the window
        // manager keeps to the largest size; the offscreen platform does not,
        // so the picture is taken at that size).
        QCOMPARE(w->maximumSize(), QSize(RemoteWindow::width, RemoteWindow::fullHeight));
        w->resize(w->maximumSize());
        saveScreenshot(w, QStringLiteral("window_remote_full"));

        int count = 0;
        const RemoteKey* keys = remoteKeys(&count);
        QList<int> expected;
        for (int i = 0; i < count; ++i) {
            QWidget* k = w->key(keys[i].id);
            QVERIFY(k);
            click(k, QPoint(k->width() / 2, k->height() / 2));
            expected << keys[i].code;
            if (keys[i].pressAndRelease)
                expected << keys[i].code; // the open key sends on the press and on the release
        }
        // Compares order and count as well as values: a key that sends nothing, or sends twice,
        // shifts all codes after it.
        QCOMPARE(remoteCodes(dir.path()), expected);
        // The expected codes come from the same table as the keys, so a wrong table would still
        // agree with itself. These fixed codes tie it down.
        QCOMPARE(expected.first(), 9);
        QVERIFY(expected.contains(15) && expected.contains(24));

        // Stop draws the play key released.
        auto* play = static_cast<PressButton*>(w->key(RemoteWindow::playKey));
        // Pressed by hand, so that the click on stop has something to undo whatever the earlier
        // clicks left behind.
        play->setPressed(true);
        click(w->key(RemoteWindow::stopKey), QPoint(5, 5));
        QVERIFY(!play->isPressed());

        w->resize(RemoteWindow::width, RemoteWindow::shortHeight);
        w->showMaximized();
        w->showNormal();
        // Retried for a while, because the window system may report the change of state and size
        // only after showNormal() has returned.
        QTRY_COMPARE(w->size(), QSize(RemoteWindow::width, RemoteWindow::shortHeight));
        QPointer<RemoteWindow> closed(w);
        w->close(); // deletes itself
        // The deletion is only queued by the close. This carries it out now, and the QPointer
        // turns null as the proof.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!closed);
        // Puts the null card back before the temporary folder goes, so that no later test writes
        // to a log in it.
        QVERIFY(selectCard("null", &error));
    }

    void driveCapacities()
    {
        // 64 bits: 10 TB of free space.
        const DriveCapacity c = driveCapacity(10'000'000'000'000ull);
        // A kilobyte is 1000 bytes here, not 1024.
        QCOMPARE(c.kiloBytes, std::uint64_t(10'000'000'000));
        // One 32nd of the space is held back and a mono frame takes 2 bytes: 10,000,000,000,000
        // less 312,500,000,000, halved, is 4,843,750,000,000 frames.
        QCOMPARE(c.monoFrames, std::int64_t((10'000'000'000'000ll - 10'000'000'000'000ll / 32) / 2));
        // Stereo has half as many frames, 2,421,875,000,000. At 48000 a second that is
        // 50,455,729.166 seconds, or 840928 minutes, 49 seconds and 166 milliseconds.
        QCOMPARE(formatLongTime(c.stereoFrames, 48000), QStringLiteral("840928:49:166"));

        DriveCapacitiesDialog d(nullptr, 48000);
        QCOMPARE(d.windowTitle(), QStringLiteral("Drive Capacities"));
        QCOMPARE(controlText(d, 11), QStringLiteral("C:"));
        QCOMPARE(controlText(d, 16), QStringLiteral("/"));
        // The texts agree with each other (the free space moves while others write).
        const std::uint64_t shownKb = controlText(d, 15).toULongLong();
        const DriveCapacity root = driveCapacity(freeBytesAt("/"));
        // Allows the two readings to differ by roughly a tenth either way. Text that is not a
        // number converts to 0 and fails the first condition.
        QVERIFY(shownKb > 0 && shownKb / 100 >= root.kiloBytes / 110 && shownKb / 100 <= root.kiloBytes / 90);
        const QRegularExpression time(QStringLiteral("^\\d{2,}:\\d{2}:\\d{3}$"));
        QVERIFY(time.match(controlText(d, 22)).hasMatch());
        QVERIFY(time.match(controlText(d, 21)).hasMatch());
        saveScreenshot(&d, QStringLiteral("dialog_drive_capacities"));
        // Other tests mount and unmount small file systems meanwhile, so the
        // last drive is the one listed just before or just after the click.
        QVERIFY(showAndWait(&d));
        const std::vector<Drive> before = listDrives();
        clickControl(d, 12); // "<" from C: goes to the last drive, never to B:
        const std::vector<Drive> after = listDrives();
        const Drive& shown = d.currentDrive();
        // If the shown drive was last in neither list, this takes the later list's last one and
        // the comparison below fails.
        const Drive& last = shown.mountPoint == before.back().mountPoint ? before.back() : after.back();
        QCOMPARE(shown.mountPoint, last.mountPoint);
        QCOMPARE(controlText(d, 11), QStringLiteral("%1:").arg(QChar::fromLatin1(last.letter)));
        clickControl(d, 13); // ">" from the last back to C:
        QCOMPARE(controlText(d, 11), QStringLiteral("C:"));
        clickControl(d, 1);
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }

    void arrangementLength()
    {
        int value = 10;
        ArrangementLengthDialog d(nullptr, 3, value);
        QCOMPARE(d.windowTitle(), QStringLiteral("Arrangment length"));
        QCOMPARE(controlText(d, 10), QStringLiteral("10"));
        saveScreenshot(&d, QStringLiteral("dialog_arrangement_length"));
        QVERIFY(showAndWait(&d));
        // One above the top of 100, one below the minimum of 3 given to the dialog, one that is no
        // number, and nothing at all. Each must leave the dialog unaccepted and the caller's value
        // at 10.
        for (const char* refused : {"101", "2", "x", ""}) {
            typeInto(d, 10, QString::fromLatin1(refused));
            clickControl(d, 1);
            QVERIFY2(d.result() != QDialog::Accepted && value == 10, refused);
        }
        // This button puts the minimum, 3, into the field.
        clickControl(d, 171);
        QCOMPARE(controlText(d, 10), QStringLiteral("3"));
        typeInto(d, 10, QStringLiteral("100"));
        clickControl(d, 1);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(value, 100);

        // Cancel after a valid entry: the caller's variable is written by OK alone.
        int kept = 7;
        ArrangementLengthDialog c(nullptr, 1, kept);
        QVERIFY(showAndWait(&c));
        typeInto(c, 10, QStringLiteral("50"));
        clickControl(c, 2);
        QCOMPARE(kept, 7);
    }

    void groupVolume()
    {
        // A start value the knob does not give, so it shows whether the dialog has written its
        // result.
        double value = -1;
        GroupVolumeDialog d(nullptr, 80.0, value);
        QCOMPARE(d.windowTitle(), QStringLiteral("Adjust group vol"));
        QVERIFY(showAndWait(&d));
        // The knob's 50 is shown as 100.00 %, so the text is twice the value. One click on "+"
        // adds 0.1 and gives 100.20 %; two on "-" lead to 49.9 and 99.80 %.
        QCOMPARE(d.knobControl()->value(), 50.0);
        QCOMPARE(d.knobControl()->limit(), 80.0);
        QCOMPARE(controlText(d, 31), QStringLiteral("100.00 %"));
        clickControl(d, 201);
        // The text follows the knob through posted events, so these have to be delivered before it
        // is read.
        deliverPosted();
        QCOMPARE(controlText(d, 31), QStringLiteral("100.20 %"));
        clickControl(d, 199);
        clickControl(d, 199);
        deliverPosted();
        QCOMPARE(controlText(d, 31), QStringLiteral("99.80 %"));
        saveScreenshot(&d, QStringLiteral("dialog_group_volume"));
        clickControl(d, 1);
        // The result is the knob's value, not the percentage. Steps of 0.1 are not exact in
        // binary, hence the tolerance.
        QVERIFY(std::abs(value - 49.9) < 1e-9);

        double untouched = -1;
        GroupVolumeDialog c(nullptr, 80.0, untouched);
        QVERIFY(showAndWait(&c));
        clickControl(c, 201);
        // The knob has been moved by now, and Cancel must still leave the caller's -1 in place.
        clickControl(c, 2);
        QCOMPARE(untouched, -1.0);
    }
};

KELVANE_UI_SUITE("small_dialogs", SmallDialogsTest);
#include "small_dialogs_test.moc"
