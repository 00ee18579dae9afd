/*
 * Puts the program's Qt dialogs behind the core's overflow and channel questions; the constructor
 * hands over a callback with this object as its argument, and the destructor takes it back so no
 * later question reaches a dead object.
 */
#include "arranger/arranger_ui.h"

#include "arrangement/qt_overflow_dialog.h"
#include "cutterengine/cutter_engine.h"
#include "platform/qt/pointer_clip.h"

#include <QCoreApplication>

namespace kelvane {

ArrangerUserInterface::ArrangerUserInterface(UserInterface& boxes) : boxes_(boxes)
{
    installChannelQuestion([](void* self) { return static_cast<ArrangerUserInterface*>(self)->askChannel(); }, this);
}

ArrangerUserInterface::~ArrangerUserInterface() { installChannelQuestion(nullptr, nullptr); }

bool ArrangerUserInterface::dispatchOneMessage()
{
    if (!QCoreApplication::instance())
        return false;
    QCoreApplication::processEvents();
    return true;
}

void ArrangerUserInterface::releaseCursorClip()
{
    releasePointer();
    boxes_.releaseCursorClip();
}

int ArrangerUserInterface::askOverflow(const OverflowQuestion& q)
{
    // A pointer still held in the transport field by a play could not reach the dialog's buttons.
    releaseCursorClip();
    OverflowDialog dialog(q, parent_);
    dialog.exec();
    return dialog.answer();
}

int ArrangerUserInterface::askChannel()
{
    ChannelDialog dialog(parent_);
    dialog.exec();
    return dialog.answer();
}

} // namespace kelvane
