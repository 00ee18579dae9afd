// The dialogs as the Arranger opens them: a right click on the one selected
// sample opens its Sample Settings (once), OK writes the sample's cutter file
// and Cancel puts the placement back, as the saved arrangement shows; the
// Remote and Info buttons and the About item.

#include "tests/ui/arranger_harness.h"
#include "tests/ui/dialog_test_support.h"
#include "tests/ui/ui_test_support.h"

#include "arranger/view_geometry.h"
#include "controls/time_format.h"
#include "controls/value_controls.h"
#include "dialogs/about_dialog.h"
#include "dialogs/remote_window.h"
#include "dialogs/sample_settings_dialog.h"
#include "managers/value_dialogs.h"
#include "platform/file_io.h"

#include <QApplication>
#include <QTimer>

using namespace kelvane;
using namespace kelvane::test;

namespace {

PlacedSample* firstOnTrack(int track) { return currentArrangement().tracks[track].first; }

QPoint pointOn(const ArrangerWindow& w, const PlacedSample& s)
{
    SampleBox box;
    if (!sampleBox(w.state().view, s.startloc, s.playedLength, s.tracknr, box))
        return {};
    return {box.left + 5, box.top + 5};
}

void rightClick(ArrangerWindow& w, const PlacedSample& s) { click(w.client(), pointOn(w, s), Qt::RightButton); }

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The record of the placement of `cutter` in an arrangement file's text.
std::string placementRecord(const std::string& arg, const std::string& cutter)
{
    const auto at = arg.find("cutterfile =\"" + cutter + "\"");
    if (at == std::string::npos)
        return {};
    const auto end = arg.find(".sample", at);
    return arg.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Clicks `id` in the next modal dialog once it is shown, saving its picture.
void inNextModal(int id, const QString& screenshot = {})
{
    QTimer::singleShot(0, [id, screenshot] {
        auto* d = qobject_cast<TemplateDialog*>(QApplication::activeModalWidget());
        QVERIFY(d);
        if (!screenshot.isEmpty())
            saveScreenshot(d, screenshot);
        clickControl(*d, id);
    });
}

} // namespace

class ArrangerOpensDialogsTest : public QObject {
    Q_OBJECT
private slots:
    void sampleSettingsFromARightClick()
    {
        ArrangerHarness h;
        ArrangerWindow& w = h.open();
        QVERIFY(showAndWait(&w));
        PlacedSample* phrase = firstOnTrack(2);
        QVERIFY(phrase);
        w.selectOnly(phrase);
        rightClick(w, *phrase);
        auto* d = static_cast<SampleSettingsDialog*>(phrase->infoDialog);
        QVERIFY(d);
        QVERIFY(d->isVisible() && !d->isModal());
        QVERIFY(showAndWait(d));
        QCOMPARE(w.statusText(), std::string("display sample information"));
        QCOMPARE(controlText(*d, 15), formatTime(phrase->startloc, 48000));
        QCOMPARE(controlText(*d, 11), formatTime(phrase->startloc + phrase->playedLength, 48000));
        QCOMPARE(controlText(*d, 14), formatTime(phrase->playedLength, 48000));
        rightClick(w, *phrase); // the open one comes forward; no second one
        QCOMPARE(phrase->infoDialog, static_cast<void*>(d));
        QCOMPARE(w.findChildren<SampleSettingsDialog*>().size(), qsizetype(1));

        const std::int16_t pan = phrase->pan;
        const std::int32_t vol = phrase->vol;
        const std::string cutter = resolvePath(phrase->cutter->sampleInfo.cutterPath);
        typeInto(*d, 10, QStringLiteral("the phrase, renamed"));
        clickControl(*d, 23); // a start key
        const std::int16_t startKey = phrase->startmidi;
        QVERIFY(startKey >= 1 && startKey <= 127);
        clickControl(*d, 1);
        deliverPosted();
        QVERIFY(!phrase->infoDialog);
        QVERIFY(readAll(cutter).find("\"the phrase, renamed\"") != std::string::npos);
        QVERIFY(w.state().modified); // a changed key is the arrangement's
        QVERIFY(w.saveArrangement());
        const std::string arg = readAll(w.state().path);
        const std::string record = placementRecord(arg, phrase->cutter->sampleInfo.cutterPath);
        QVERIFY2(record.find("startmidi  =" + std::to_string(startKey)) != std::string::npos, record.c_str());
        // Untouched by OK.
        QCOMPARE(phrase->pan, pan);
        QCOMPARE(phrase->vol, vol);

        // Cancel after moving the fader and stepping a key: the arrangement
        // written afterwards holds the old values.
        rightClick(w, *phrase);
        d = static_cast<SampleSettingsDialog*>(phrase->infoDialog);
        QVERIFY(d && showAndWait(d));
        FaderControl* f = d->faderControl();
        drag(f, f->thumb().center(), QPoint(f->track().left(), f->thumb().center().y()), Qt::LeftButton);
        deliverPosted();
        QCOMPARE(phrase->pan, std::int16_t(0));
        clickControl(*d, 21);
        clickControl(*d, 2);
        deliverPosted();
        QCOMPARE(phrase->pan, pan);
        QCOMPARE(phrase->startmidi, startKey);
        QVERIFY(w.saveArrangement());
        const std::string again = readAll(w.state().path);
        const std::string restored = placementRecord(again, phrase->cutter->sampleInfo.cutterPath);
        QVERIFY2(restored.find("pan\t\t  =" + std::to_string(pan) + "\n") != std::string::npos, restored.c_str());
        QVERIFY2(restored.find("loadmidi\t  =-1\n") != std::string::npos, restored.c_str());
        QVERIFY2(restored.find("startmidi  =" + std::to_string(startKey) + "\n") != std::string::npos,
                 restored.c_str());

        // A dialog still open when another arrangement comes is closed first.
        rightClick(w, *phrase);
        QVERIFY(phrase->infoDialog);
        w.openArrangement(w.state().path, "again", 48000);
        QCOMPARE(w.findChildren<SampleSettingsDialog*>().size(), qsizetype(0));
    }

    void groupVolumeFromARightClick()
    {
        ArrangerHarness h;
        ArrangerWindow& w = h.open();
        QVERIFY(showAndWait(&w));
        PlacedSample* phrase = firstOnTrack(2);
        PlacedSample* drums = firstOnTrack(3);
        QVERIFY(phrase && drums);
        w.selectOnly(phrase);
        drums->selected = true;
        const std::int32_t phraseVol = phrase->vol, drumsVol = drums->vol;
        // The dialog opens on the press; the user lets the button go, then clicks in it.
        const QPoint at = pointOn(w, *phrase);
        QTimer::singleShot(0, [&w, at] {
            release(w.client(), at, Qt::RightButton);
            auto* d = qobject_cast<GroupVolumeDialog*>(QApplication::activeModalWidget());
            QVERIFY(d);
            for (int i = 0; i < 5; ++i)
                clickControl(*d, GroupVolumeDialog::down);
            saveScreenshot(d, QStringLiteral("dialog_group_volume_from_arranger"));
            clickControl(*d, 1);
        });
        press(w.client(), at, Qt::RightButton); // two selected: the group volume, not the settings
        QVERIFY(!phrase->infoDialog);
        QCOMPARE(w.statusText(), std::string("adjust group volume"));
        QVERIFY(w.state().modified);
        QCOMPARE(phrase->vol, static_cast<std::int32_t>(phraseVol * 49.5 / 50.0));
        QCOMPARE(drums->vol, static_cast<std::int32_t>(drumsVol * 49.5 / 50.0));
    }

    void remoteInfoAndAbout()
    {
        ArrangerHarness h;
        ArrangerWindow& w = h.open();
        QVERIFY(showAndWait(&w));
        QVERIFY(w.button(3020)->isEnabled());
        QVERIFY(w.button(3018)->isEnabled());
        for (int i = 0; i < 2; ++i) // every press opens one more
            click(w.button(3020), QPoint(10, 10));
        QCOMPARE(w.findChildren<RemoteWindow*>().size(), qsizetype(2));
        for (RemoteWindow* r : w.findChildren<RemoteWindow*>())
            r->close();
        deliverPosted();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(w.findChildren<RemoteWindow*>().size(), qsizetype(0));

        inNextModal(1);
        click(w.button(3018), QPoint(10, 10));
        inNextModal(1);
        QVERIFY(chooseFromMenu(&w, 200)); // Help > About...
    }
};

KELVANE_UI_SUITE("arranger_opens_dialogs", ArrangerOpensDialogsTest);
#include "arranger_opens_dialogs_test.moc"
