/*
 * Wraps each numbered message in one custom Qt event, which dispatchWindowMessage recognises by
 * type and hands to windowMessage. The result travels back inside the event, where only
 * sendMessage reads it.
 */
#include "platform/qt/window_messages.h"

#include <QCoreApplication>
#include <QObject>

namespace kelvane {

QEvent::Type WindowMessageEvent::eventType()
{
    // Registered once, on first use, so senders and receivers compare the same type.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void postMessage(QObject* target, int number, WParam wParam, LParam lParam)
{
    // Allocated with new because postEvent takes ownership and deletes the event after delivery.
    if (target)
        QCoreApplication::postEvent(target, new WindowMessageEvent({number, wParam, lParam}));
}

LParam sendMessage(QObject* target, int number, WParam wParam, LParam lParam)
{
    if (!target)
        return 0;
    WindowMessageEvent event({number, wParam, lParam});
    QCoreApplication::sendEvent(target, &event);
    return event.result;
}

bool WindowMessageHandler::dispatchWindowMessage(QEvent* event)
{
    if (event->type() != WindowMessageEvent::eventType())
        return false;
    auto* message = static_cast<WindowMessageEvent*>(event);
    message->result = windowMessage(message->message);
    return true;
}

} // namespace kelvane
