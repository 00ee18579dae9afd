#pragma once
// The mouse and the keys as the window system delivers them, for every window
// suite: each event goes to the top-level window's QWindow through QTest, at
// the point mapped into that window, so grabs, focus, popups and modal dialogs
// act as they do for a person. Nothing is handed to a widget directly. A
// window is shown and exposed before it is acted on (showAndWait), so its
// QWindow exists; acting on one that is not fails the test.

#include <QCoreApplication>
#include <QCursor>
#include <QPointer>
#include <QString>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace kelvane::test {

// The QWindow the events of `w` go through: its top-level window's. A window
// just shown (a dialog opening) is waited for until it is on the screen, as a
// person waits to see it before clicking.
inline QWindow* windowOf(QWidget* w)
{
    QWindow* window = w->window()->windowHandle();
    if (!window || !w->window()->isVisible())
        qFatal("a test acted on %s before its window was shown", w->metaObject()->className());
    if (!window->isExposed() && !QTest::qWaitForWindowExposed(window))
        qFatal("the window of %s never came on the screen", w->metaObject()->className());
    return window;
}
// A point of `w` in its top-level window.
inline QPoint inWindow(QWidget* w, QPoint p) { return w->mapTo(w->window(), p); }

// Puts the pointer at `p` over `w` before the mouse acts there, as a person
// moves it: the platform's pointer, which QCursor::pos() reads, is where the
// events are, and Qt gives the window the move to the point before a press.
// A pointer going to another window leaves the one it was over first, so a
// new window under a pointer that has not moved still hears it arrive.
// Nothing here runs the event loop: a dialog the action opens is still to
// come when the action starts.
inline void pointAt(QWidget* w, QPoint p)
{
    static QPointer<QWindow> over;
    QWindow* window = windowOf(w);
    if (over != window) {
        const QPointF nowhere(-10000, -10000);
        qt_handleMouseEvent(nullptr, nowhere, nowhere, QTestPrivate::qtestMouseButtons, Qt::NoButton, QEvent::MouseMove,
                            Qt::NoModifier, ++QTest::lastMouseTimestamp);
        over = window;
    }
    QCursor::setPos(w->mapToGlobal(p));
}
inline void press(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {})
{
    pointAt(w, p);
    QTest::mousePress(windowOf(w), b, m, inWindow(w, p));
}
inline void release(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {})
{
    pointAt(w, p);
    QTest::mouseRelease(windowOf(w), b, m, inWindow(w, p));
}
// Moves the mouse to `p` over `w`, with the buttons held that are down (a
// hover when none is).
inline void move(QWidget* w, QPoint p)
{
    pointAt(w, p);
    QTest::mouseMove(windowOf(w), inWindow(w, p));
}
inline void hover(QWidget* w, QPoint p) { move(w, p); }
inline void click(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {})
{
    pointAt(w, p);
    QTest::mouseClick(windowOf(w), b, m, inWindow(w, p));
}
// A double click as the window system delivers it: press, release, double
// click, release.
inline void dclick(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton)
{
    pointAt(w, p);
    QTest::mouseDClick(windowOf(w), b, {}, inWindow(w, p));
}
// Drags with the right (or the given) button from a to b over `w`, passing a
// point between them.
inline void drag(QWidget* w, QPoint a, QPoint b, Qt::MouseButton button = Qt::RightButton)
{
    press(w, a, button);
    move(w, QPoint((a.x() + b.x()) / 2, b.y()));
    move(w, b);
    release(w, b, button);
}
inline QPoint centre(QWidget* w) { return QPoint(w->width() / 2, w->height() / 2); }

// Keys go to the window; the window gives them to the widget that has the
// focus there, as the user put it (a click, Tab, or the window's first).
inline void key(QWidget* w, Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyClick(windowOf(w), k, m); }
inline void keyDown(QWidget* w, Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyPress(windowOf(w), k, m); }
inline void keyUp(QWidget* w, Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyRelease(windowOf(w), k, m); }
// One event of a held key's repeat, as the window system sends it: marked as
// repeated (a repeat may come as a release and a press).
inline void keyRepeat(QWidget* w, QEvent::Type type, Qt::Key k)
{
    qt_handleKeyEvent(windowOf(w), type, k, Qt::NoModifier, QString(), true);
    QCoreApplication::processEvents();
}
// Types `text` one key at a time into whatever has the focus in w's window.
inline void type(QWidget* w, const QString& text)
{
    QWindow* window = windowOf(w);
    for (const QChar ch : text)
        QTest::keyClick(window, ch.toLatin1());
}

} // namespace kelvane::test
