// Undo and redo in the Arranger as a user gives them (keys and the Edit
// menu through the window): a duplicate, a remove and a volume change undone
// to the start save the arrangement as it was, byte for byte; redone, as it
// was after. An undo is saved like any edit.

#include "tests/ui/arranger_harness.h"
#include "tests/ui/ui_test_support.h"

#include "platform/qt/menus.h"

#include <QMenuBar>
#include <QTest>

using namespace kelvane;
using namespace kelvane::test;

namespace {

PlacedSample* named(const std::string& name)
{
    for (PlacedSample* p = currentArrangement().samples; p; p = p->next)
        if (p->name == name)
            return p;
    return nullptr;
}

void key(ArrangerWindow& w, Qt::Key k, Qt::KeyboardModifiers m = {})
{
    test::key(&w, k, m);
    QTest::qWait(1); // the window notes the edit once the key is handled
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

class ArrangerUndoTest : public QObject {
    Q_OBJECT
private slots:
    void editsUndoneAndRedoneSaveTheArrangementAsItWasAndAsAfter()
    {
        ArrangerHarness h;
        ArrangerWindow& w = h.open();
        w.show();
        QVERIFY(showAndWait(&w));
        const std::string arg = w.state().path;
        auto* bar = w.findChild<CommandMenuBar*>();
        QVERIFY(bar);
        QVERIFY(!bar->action(240)->isEnabled());
        // The demo's file as the program itself writes it.
        QCOMPARE(writeArrangement(currentArrangement(), arg), 0);
        const std::string opened = fileText(arg);

        w.selectOnly(named("drum loop"));
        key(w, Qt::Key_D, Qt::ControlModifier);
        w.selectOnly(named("bass line"));
        h.boxes.answer(BoxAnswer::ok);
        key(w, Qt::Key_Delete);
        QVERIFY(!named("bass line"));
        named("lead")->vol = 4000; // as the Sample Settings dialog sets it
        key(w, Qt::Key_Tab);
        QVERIFY(bar->action(240)->isEnabled());
        QVERIFY(chooseFromMenu(&w, 24333));
        const std::string edited = fileText(arg);
        QVERIFY(edited != opened);

        int undos = 0;
        while (bar->action(240)->isEnabled() && undos < 10) {
            key(w, Qt::Key_Z, Qt::ControlModifier);
            ++undos;
        }
        QCOMPARE(undos, 3);
        QVERIFY(named("bass line"));
        QVERIFY(w.state().modified);
        QVERIFY(chooseFromMenu(&w, 24333));
        QCOMPARE(fileText(arg), opened);

        key(w, Qt::Key_Y, Qt::ControlModifier);
        QVERIFY(chooseFromMenu(&w, 241)); // Edit > Redo
        key(w, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!bar->action(241)->isEnabled());
        QVERIFY(chooseFromMenu(&w, 24333));
        QCOMPARE(fileText(arg), edited);

        // A new edit after an undo: the redo is gone.
        key(w, Qt::Key_Z, Qt::ControlModifier);
        w.selectOnly(named("drum loop"));
        key(w, Qt::Key_D, Qt::ControlModifier);
        QVERIFY(!bar->action(241)->isEnabled());
        QVERIFY(bar->action(240)->isEnabled());
    }
};

KELVANE_UI_SUITE("arranger_undo", ArrangerUndoTest);

#include "arranger_undo_test.moc"
