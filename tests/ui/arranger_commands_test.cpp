// The Arranger's sample commands as a user gives them (keys and buttons
// through the window, boxes answered, file dialogs given a path), each
// checked in the files written afterwards: Freeze, Duplicate, Remove, Delete
// from disk (which keeps a data file another cutter file still uses),
// saving the selected samples' cutter files, Export and Import of WAVE files,
// and Mix through the Save Sample dialog.

#include "tests/ui/arranger_harness.h"
#include "tests/ui/dialog_test_support.h"
#include "tests/ui/ui_test_support.h"

#include "arrangement/engine_globals.h"
#include "arranger/cutter_link.h"
#include "cutter/cutter_window.h"
#include "managers/save_sample_dialog.h"
#include "platform/qt/control_ids.h"
#include "resources/string_table.h"
#include "script/cutter_file.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <map>
#include <set>

using namespace kelvane;
using namespace kelvane::test;

namespace {

constexpr std::int32_t phraseFrames = 384000;
namespace fs = std::filesystem;

PlacedSample* named(const std::string& name)
{
    for (PlacedSample* p = currentArrangement().samples; p; p = p->next)
        if (p->name == name)
            return p;
    return nullptr;
}

// The placements of an .arg file by sample name: start and track of each.
std::multimap<std::string, std::pair<std::int32_t, int>> placements(const std::string& path, bool* frozen = nullptr)
{
    Arrangement a;
    std::multimap<std::string, std::pair<std::int32_t, int>> out;
    if (readArrangement(a, path) != 0)
        return out;
    for (const PlacedSample* p = a.samples; p; p = p->next) {
        out.insert({p->name, {p->startloc, p->tracknr}});
        if (frozen && p->freeze)
            *frozen = true;
    }
    return out;
}

} // namespace

class ArrangerCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void freezeDuplicateAndRemove()
    {
        ArrangerHarness h;
        ArrangerWindow& w = h.open();
        w.show();
        QVERIFY(showAndWait(&w));
        const std::string arg = w.state().path;
        w.selectOnly(named("drum loop"));
        key(&w, Qt::Key_F);
        QVERIFY(chooseFromMenu(&w, 24333));
        bool frozen = false;
        placements(arg, &frozen);
        QVERIFY(frozen);
        key(&w, Qt::Key_F); // all selected were frozen: unfrozen
        QVERIFY(!named("drum loop")->freeze);

        // Duplicate: right after the sample, on its track.
        key(&w, Qt::Key_D, Qt::ControlModifier);
        QVERIFY(chooseFromMenu(&w, 24333));
        auto p = placements(arg);
        QCOMPARE(p.count("drum loop"), std::size_t(2));
        std::vector<std::int32_t> starts;
        for (auto [it, end] = p.equal_range("drum loop"); it != end; ++it) {
            QCOMPARE(it->second.second, 3);
            starts.push_back(it->second.first);
        }
        std::sort(starts.begin(), starts.end());
        QCOMPARE(starts, (std::vector<std::int32_t>{phraseFrames, 2 * phraseFrames + 1}));
        // Again: the copy goes along the placements of the same sample.
        key(&w, Qt::Key_D, Qt::ControlModifier);
        QVERIFY(chooseFromMenu(&w, 24333));
        p = placements(arg);
        QCOMPARE(p.count("drum loop"), std::size_t(3));
        // A copy blocked by another sample goes to the result track.
        w.selectOnly(named("demo phrase"));
        key(&w, Qt::Key_D, Qt::ControlModifier);
        QVERIFY(chooseFromMenu(&w, 24333));
        p = placements(arg);
        QCOMPARE(p.count("demo phrase"), std::size_t(2));
        std::set<int> tracks;
        for (auto [it, end] = p.equal_range("demo phrase"); it != end; ++it)
            tracks.insert(it->second.second);
        QVERIFY(tracks.count(2) && (tracks.count(1) || tracks.size() == 1));

        // Remove: the box is asked, Cancel keeps everything, OK removes the selection.
        w.selectOnly(named("bass line"));
        h.boxes.answer(BoxAnswer::cancel);
        key(&w, Qt::Key_Delete);
        QCOMPARE(h.boxes.boxes.back().request.text, std::string("remove selected sample"));
        QVERIFY(named("bass line"));
        h.boxes.answer(BoxAnswer::ok);
        click(w.button(3017), QPoint(10, 10));
        QVERIFY(!named("bass line"));
        QVERIFY(currentArrangement().samples->selected); // the first sample is selected
        QVERIFY(chooseFromMenu(&w, 24333));
        QCOMPARE(placements(arg).count("bass line"), std::size_t(0));
        QVERIFY(fs::exists(h.file("demo/bass.cut"))); // Remove leaves the files
    }

    void deleteFromDiskKeepsDataAnotherSampleUses()
    {
        ArrangerHarness h;
        ArrangerWindow& w = h.open();
        w.show();
        QVERIFY(showAndWait(&w));
        // A second cutter file in the folder that plays the drum loop's data.
        fs::copy_file(h.file("demo/drums.cut"), h.file("demo/drums-copy.cut"));
        h.writeText("demo/bass.dss", "display data");
        const std::string arg = w.state().path;

        // Cancel: nothing happens.
        w.selectOnly(named("drum loop"));
        h.boxes.answer(BoxAnswer::cancel);
        key(&w, Qt::Key_K, Qt::ControlModifier);
        QCOMPARE(w.statusText(), std::string(stringTableText(texts::actionAborted)));
        QVERIFY(named("drum loop"));

        // OK twice (the question, then Remove's): the cutter file goes, the data stays.
        h.boxes.answer(BoxAnswer::ok);
        h.boxes.answer(BoxAnswer::ok);
        QVERIFY(chooseFromMenu(&w, 209));
        QVERIFY(!named("drum loop"));
        QVERIFY(!fs::exists(h.file("demo/drums.cut")));
        QVERIFY(fs::exists(h.file("demo/drums.tds")));
        QVERIFY(fs::exists(h.file("demo/drums-copy.cut")));
        QCOMPARE(placements(arg).count("drum loop"), std::size_t(0)); // saved

        // The bass line's files are its own: all of them go, the display data too.
        w.selectOnly(named("bass line"));
        h.boxes.answer(BoxAnswer::ok);
        h.boxes.answer(BoxAnswer::ok);
        QVERIFY(chooseFromMenu(&w, 209));
        QVERIFY(!fs::exists(h.file("demo/bass.cut")));
        QVERIFY(!fs::exists(h.file("demo/bass.tds")));
        QVERIFY(!fs::exists(h.file("demo/bass.dss")));
        QVERIFY(fs::exists(h.file("demo/lead.tds")));
    }

    void savingExportAndImport()
    {
        ArrangerHarness h;
        ArrangerWindow& w = h.open();
        w.show();
        QVERIFY(showAndWait(&w));
        PlacedSample* lead = named("lead");
        w.selectOnly(lead);
        lead->vol = 4096;
        // Ctrl+F2 writes the selected sample's cutter file.
        fs::remove(h.file("demo/lead.cut"));
        key(&w, Qt::Key_F2, Qt::ControlModifier);
        QVERIFY(fs::exists(h.file("demo/lead.cut")));
        QVERIFY(readCutterFile(h.file("demo/lead.cut")) != nullptr);

        // Export: a WAVE file of the played sample where the dialog says.
        std::vector<FileQuestion> asked;
        QString answer = QString::fromStdString(h.file("lead.wav"));
        ArrangerWindow::fileDialog() = [&](QWidget*, const FileQuestion& q) {
            asked.push_back(q);
            return answer;
        };
        QVERIFY(chooseFromMenu(&w, 221));
        QCOMPARE(asked.back().caption.toStdString(), std::string(stringTableText(texts::exportSample)));
        QVERIFY(asked.back().save);
        QCOMPARE(fs::file_size(h.file("lead.wav")), std::uintmax_t(44 + phraseFrames * 4));
        // Two selected: refused with a box.
        named("bass line")->selected = true;
        QVERIFY(chooseFromMenu(&w, 221));
        QCOMPARE(h.boxes.boxes.back().request.text, std::string(stringTableText(texts::selectOneSample)));

        // Import: the WAVE becomes a sample placed at the end of the result track.
        QVERIFY(chooseFromMenu(&w, 222));
        QVERIFY(!asked.back().save);
        QVERIFY(fs::exists(h.file("lead.cut")));
        PlacedSample* imported = currentArrangement().tracks[resultTrack].first;
        QVERIFY(imported);
        QCOMPARE(imported->startloc, 0);
        QCOMPARE(imported->playedLength, phraseFrames);
        QVERIFY(chooseFromMenu(&w, 24333));
        QCOMPARE(placements(w.state().path).count("lead"), std::size_t(2));
        // A file that is no WAVE: text 84, and the arrangement as it was.
        h.writeText("bad.wav", "not a wave");
        answer = QString::fromStdString(h.file("bad.wav"));
        const int before = currentArrangement().sampleCount();
        QVERIFY(chooseFromMenu(&w, 222));
        QCOMPARE(w.statusText(), std::string(stringTableText(texts::cannotOpenWave)));
        QCOMPARE(currentArrangement().sampleCount(), before);
        ArrangerWindow::fileDialog() = nullptr;
    }

    void arrangementLengthFromTheScroller()
    {
        ArrangerHarness h;
        ArrangerWindow& w = h.open();
        w.show();
        QVERIFY(showAndWait(&w));
        auto answer = [](const QString& minutes) {
            QTimer::singleShot(0, [minutes] {
                auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                if (!d)
                    return;
                if (auto* e = findControl<QLineEdit>(d, 10))
                    typeInto(e, minutes);
                clickControl(*d, 1);
                if (d->isVisible())
                    d->reject();
            });
        };
        answer(QStringLiteral("3"));
        sendMessage(w.client(), lengthDialogMessage);
        QCOMPARE(w.state().maxLength, 3 * 60 * 48000);
        QVERIFY(chooseFromMenu(&w, 24333));
        Arrangement back;
        QCOMPARE(readArrangement(back, w.state().path), 0);
        QCOMPARE(back.globals.maxram, 3 * 60 * 48000);
    }

    void aClosedCutterDeletesOnlyANewEmptyRecording()
    {
        ArrangerHarness h;
        ArrangerWindow& w = h.open();
        w.show();
        QVERIFY(showAndWait(&w));
        // A cutter file that lacks its length: its data is there, and stays.
        std::string text = h.readText("demo/lead.cut");
        const auto at = text.find(" length = ");
        QVERIFY(at != std::string::npos);
        text.erase(at, text.find('\n', at) - at + 1);
        h.writeText("demo/lead.cut", text);
        w.openArrangement(w.state().path, "", 48000);
        PlacedSample* lead = named("lead");
        QCOMPARE(lead->cutter->sampleInfo.length, 0);
        CutterWindow* shown = openCutter(w, *lead);
        QVERIFY(shown);
        shown->close(); // as the user closes it: the Cutter tells the Arranger
        QTRY_COMPARE(openCutterCount(), 0);
        QVERIFY(named("lead"));
        QVERIFY(fs::exists(h.file("demo/lead.cut")));
        QVERIFY(fs::exists(h.file("demo/lead.tds")));

        // A new recording made in this run that recorded nothing: its files go.
        CutterFile fresh(0);
        fresh.sampleInfo.name = "take";
        fresh.sampleInfo.path = h.file("demo/take.tds");
        fresh.sampleInfo.stereo = 1;
        fresh.sampleInfo.rate = 48000;
        QCOMPARE(writeCutterFile(fresh, h.file("demo/take.cut")), 0);
        noteNewRecording(h.file("demo/take.cut"));
        auto cutter = readCutterFile(h.file("demo/take.cut"));
        QVERIFY(cutter);
        PlacedSample* take = w.placeAtEndOfResultTrack(*cutter.release());
        CutterWindow* window = openCutter(w, *take);
        QVERIFY(window);
        window->close();
        QTRY_VERIFY(!named("take"));
        QVERIFY(!fs::exists(h.file("demo/take.cut")));
    }

    void mixThroughTheSaveSampleDialog()
    {
        ArrangerHarness h;
        ArrangerWindow& w = h.open();
        w.show();
        QVERIFY(showAndWait(&w));
        // The drum loop clicked, the bass line Shift-clicked: Mix wants two.
        auto boxMiddle = [&](const PlacedSample* p) {
            SampleBox box;
            sampleBox(w.state().view, p->startloc, p->playedLength, p->tracknr, box);
            return QPoint((box.left + box.right) / 2, (box.top + box.bottom) / 2);
        };
        QVERIFY(!w.button(3013)->isEnabled());
        click(w.client(), boxMiddle(named("drum loop")));
        click(w.client(), boxMiddle(named("bass line")), Qt::LeftButton, Qt::ShiftModifier);
        QVERIFY(named("drum loop")->selected && named("bass line")->selected && !named("demo phrase")->selected);
        QVERIFY(w.button(3013)->isEnabled());
        bool answered = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            auto* name = findControl<QLineEdit>(dialog, SaveSampleDialog::nameEdit);
            auto* file = findControl<QLineEdit>(dialog, SaveSampleDialog::fileEdit);
            QWidget* ok = findControl(dialog, SaveSampleDialog::ok);
            if (name && file && ok) {
                // Typed as a user types them.
                typeInto(name, QStringLiteral("groove"));
                typeInto(file, QStringLiteral("groove"));
                click(ok, centre(ok));
                answered = !dialog->isVisible();
            }
            if (dialog->isVisible())
                dialog->reject(); // the test fails below instead of waiting
        });
        click(w.button(3013), QPoint(10, 10));
        QVERIFY(answered);
        QVERIFY(fs::exists(h.file("demo/groove.cut")));
        QVERIFY(fs::exists(h.file("demo/groove.tds")));
        PlacedSample* mix = named("groove");
        QVERIFY(mix);
        QCOMPARE(mix->tracknr, resultTrack);
        QCOMPARE(mix->startloc, phraseFrames);
        QCOMPARE(mix->playedLength, phraseFrames);
    }
};

KELVANE_UI_SUITE("arranger_commands", ArrangerCommandsTest);

#include "arranger_commands_test.moc"
