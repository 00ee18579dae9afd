#pragma once
// The program's own numbered window messages between its windows and
// controls. A message is a number with two parameters, delivered as one custom
// event: postMessage queues it (the receiver sees it on a later pass of the
// event loop), sendMessage delivers it at once and returns the receiver's
// result. Every window class has one dispatch point for them: it derives from
// WindowMessageHandler and lets dispatchWindowMessage() pick the event out in
// its event() override.
//
// A parameter that carries a text (StatusTextMessage's lParam, a popup list's
// choice) carries the address of NUL-terminated characters, which stay valid
// only while a sent message is being handled; posted messages never carry
// addresses.

#include <QEvent>

#include <cstdint>

class QObject;

namespace kelvane {

using WParam = std::uintptr_t;
using LParam = std::intptr_t;

struct WindowMessage {
    int number = 0;
    WParam wParam = 0;
    LParam lParam = 0;
};

// Message numbers. Named ones are the program's own names; the rest are named
// after what they report.
constexpr int StatusTextMessage = 2001;    // wParam: string-table number, or 0 with lParam: text
constexpr int CutterNotifyMessage = 638;   // a Cutter to the main window
constexpr int SampleSettingsMessage = 987; // a Sample Settings dialog to the main window
constexpr int levelChangeMessage = 148;
constexpr int refreshSettingsMessage = 156;
constexpr int positionChangeMessage = 1238;
constexpr int lengthDialogMessage = 1233;   // time scroller: right button released over nothing
constexpr int viewChangedMessage = 1234;    // time scroller: the view changed
constexpr int locatorDraggedMessage = 1235; // time scroller: the locator was dragged
constexpr int ramAreaMovedMessage = 1236;   // time scroller: the RAM area moved
constexpr int trackLocatorMessage = 1237;   // time scroller: the track locator moved
constexpr int mouseTimeMessage = 2000;      // scroller, time window: lParam = the time under the mouse
constexpr int timeWindowLocatorMessage = 2345;
constexpr int tempoChangedMessage = 3457; // beat box: wParam = the new tempo
constexpr int inputListMessage = 1243;    // the Arranger's input list
constexpr int gridListMessage = 1245;     // the Arranger's grid list

class WindowMessageEvent final : public QEvent {
public:
    explicit WindowMessageEvent(const WindowMessage& m) : QEvent(eventType()), message(m) {}
    static QEvent::Type eventType();

    WindowMessage message;
    LParam result = 0;
};

// Queues the message for `target`; does nothing when target is null.
void postMessage(QObject* target, int number, WParam wParam = 0, LParam lParam = 0);
// Delivers the message now and returns the receiver's result (0 when target is
// null or does not handle it).
LParam sendMessage(QObject* target, int number, WParam wParam = 0, LParam lParam = 0);

class WindowMessageHandler {
public:
    virtual ~WindowMessageHandler() = default;
    // The one dispatch point of a window's numbered messages.
    virtual LParam windowMessage(const WindowMessage& message) = 0;

protected:
    // For event(): true when `event` was a window message and has been handled.
    bool dispatchWindowMessage(QEvent* event);
};

// A text carried by a message parameter.
inline LParam textParam(const char* text) { return reinterpret_cast<LParam>(text); }
inline const char* paramText(LParam lParam) { return reinterpret_cast<const char*>(lParam); }

} // namespace kelvane
