#pragma once
// A Cutter on the demo phrase for the Cutter suites: the main window of the
// Arranger harness with the demo arrangement, the Cutter opened as the
// Arranger opens it, and the mouse and the keys through the windows' QWindow
// (so grabs, focus and dialogs act as they do for a person).

#include "tests/ui/arranger_harness.h"
#include "tests/ui/ui_test_support.h"

#include "arranger/cutter_link.h"
#include "cutter/cutter_window.h"
#include "cutter/sample_display.h"
#include "cutterengine/cutter_engine.h"

#include <QTest>
#include <QWindow>

#include <memory>

namespace kelvane::test {

// Mouse and keys as the window system delivers them.
inline QWindow* windowOf(QWidget* w) { return w->window()->windowHandle(); }
inline QPoint inWindow(QWidget* w, QPoint p) { return w->mapTo(w->window(), p); }
inline void press(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {})
{
    QTest::mousePress(windowOf(w), b, m, inWindow(w, p));
}
inline void release(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {})
{
    QTest::mouseRelease(windowOf(w), b, m, inWindow(w, p));
}
inline void move(QWidget* w, QPoint p) { QTest::mouseMove(windowOf(w), inWindow(w, p)); }
inline void click(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {})
{
    QTest::mouseClick(windowOf(w), b, m, inWindow(w, p));
}
inline void dclick(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton)
{
    press(w, p, b);
    release(w, p, b);
    QTest::mouseDClick(windowOf(w), b, {}, inWindow(w, p));
    release(w, p, b);
}
inline void key(QWidget* w, Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyClick(windowOf(w), k, m); }
inline void keyDown(QWidget* w, Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyPress(windowOf(w), k, m); }
inline void keyUp(QWidget* w, Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyRelease(windowOf(w), k, m); }
// Drags with the right (or left) button from a to b over `w`.
inline void drag(QWidget* w, QPoint a, QPoint b, Qt::MouseButton button = Qt::RightButton)
{
    press(w, a, button);
    QTest::mouseMove(windowOf(w), inWindow(w, QPoint((a.x() + b.x()) / 2, b.y())));
    QTest::mouseMove(windowOf(w), inWindow(w, b));
    release(w, b, button);
}

struct CutterHarness : ArrangerHarness {
    QTemporaryDir cardDir;
    ArrangerWindow* arranger = nullptr;
    PlacedSample* phrase = nullptr;

    // The file card in lock-step unless the test names another card.
    explicit CutterHarness(const std::string& cardOptions = ",clock=step")
        : ArrangerHarness("null")
    {
        std::string error;
        selectCard("file:" + cardDir.path().toStdString() + cardOptions, &error);
        resetCutterEngine();
        cutterRunFlag = 1;
        saveSampleHook() = nullptr;
        arranger = &open();
        arranger->show();
        QTest::qWaitForWindowExposed(arranger);
        for (PlacedSample* p = currentArrangement().samples; p; p = p->next)
            if (p->name == "demo phrase")
                phrase = p;
    }
    ~CutterHarness()
    {
        saveSampleHook() = nullptr;
        closeAll();
    }
    std::string card(const std::string& name) const { return cardDir.path().toStdString() + "/" + name; }

    CutterWindow* openOn(PlacedSample* sample)
    {
        CutterWindow* c = openCutter(*arranger, *sample);
        if (c) {
            c->resize(640, 360);
            QTest::qWaitForWindowExposed(c);
            QTest::qWaitFor([c] { return c->display() && c->display()->ready(); }, 5000);
        }
        return c;
    }
    CutterWindow* openPhrase() { return openOn(phrase); }
    // Closes every Cutter as the user would; false when one refused.
    bool closeAll()
    {
        bool ok = true;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* c = qobject_cast<CutterWindow*>(w); c && c->isVisible())
                ok = c->close() && ok;
        deliverPosted();
        return ok;
    }
};

} // namespace kelvane::test
