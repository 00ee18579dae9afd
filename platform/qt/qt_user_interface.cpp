/*
 * Shows message boxes modally and turns the user's choice into the program's answer. showBox frees
 * the pointer, has makeMessageBox build the box, runs it and passes the clicked button to
 * answerFor. Wait cursors go on Qt's application-wide stack of override cursors, so
 * waitCursorDepth_ counts the entries this object pushed and it never pops more than that.
 */
#include "platform/qt/qt_user_interface.h"

#include "platform/qt/pointer_clip.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>

namespace kelvane {
namespace {

QMessageBox::Icon iconFor(BoxIcon icon)
{
    switch (icon) {
    case BoxIcon::none: return QMessageBox::NoIcon;
    case BoxIcon::hand: return QMessageBox::Critical;
    case BoxIcon::exclamation: return QMessageBox::Warning;
    case BoxIcon::question: return QMessageBox::Question;
    case BoxIcon::information: return QMessageBox::Information;
    }
    // A value that matches no case gives a box without an icon.
    return QMessageBox::NoIcon;
}

// The default and escape buttons must also be in `buttons`, because Qt looks them up among the
// buttons the box holds.
struct ButtonSet {
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
    QMessageBox::StandardButton escapeButton;
};

// The first button is the default, as in the boxes the program was written for;
// Escape gives the cautious answer.
ButtonSet buttonsFor(BoxButtons buttons)
{
    switch (buttons) {
    case BoxButtons::ok: return {QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok};
    case BoxButtons::okCancel: return {QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Cancel};
    case BoxButtons::yesNo: return {QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, QMessageBox::No};
    case BoxButtons::yesNoCancel:
        return {QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes, QMessageBox::Cancel};
    case BoxButtons::retryCancel:
        return {QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry, QMessageBox::Cancel};
    }
    return {QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok};
}

} // namespace

std::unique_ptr<QMessageBox> makeMessageBox(const BoxRequest& request, QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowTitle(QString::fromStdString(request.caption));
    box->setText(QString::fromStdString(request.text));
    // Under Qt's automatic format, a text that looks like markup would be rendered as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setIcon(iconFor(request.icon));
    const ButtonSet set = buttonsFor(request.buttons);
    // The buttons must exist before one of them can be named as default or escape.
    box->setStandardButtons(set.buttons);
    box->setDefaultButton(set.defaultButton);
    box->setEscapeButton(set.escapeButton);
    // Without a parent there is no window for window modality to block, so the whole application
    // is blocked instead.
    box->setWindowModality(request.systemModal || !parent ? Qt::ApplicationModal : Qt::WindowModal);
    if (request.systemModal)
        box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    return box;
}

// NoButton matches no case and ends at policyAnswer, which is given the button set.
BoxAnswer answerFor(QMessageBox::StandardButton button, BoxButtons buttons)
{
    switch (button) {
    case QMessageBox::Ok: return BoxAnswer::ok;
    case QMessageBox::Yes: return BoxAnswer::yes;
    case QMessageBox::No: return BoxAnswer::no;
    case QMessageBox::Retry: return BoxAnswer::retry;
    case QMessageBox::Cancel: return BoxAnswer::cancel;
    default: break;
    }
    // Closed some other way (the window manager's close): the cautious answer.
    return policyAnswer(buttons, false);
}

// Removes wait cursors still switched on, which would otherwise outlive this object.
QtUserInterface::~QtUserInterface()
{
    while (waitCursorDepth_ > 0) {
        QApplication::restoreOverrideCursor();
        --waitCursorDepth_;
    }
}

BoxAnswer QtUserInterface::showBox(const BoxRequest& request)
{
    // A box during a drag must be reachable with the mouse.
    releasePointer();
    std::unique_ptr<QMessageBox> box = makeMessageBox(request, boxParent_);
    // The wait cursor must not hide that the box waits for the user.
    const bool waiting = waitCursorDepth_ > 0;
    if (waiting)
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    box->exec();
    // Tests the value taken before exec(), whose event loop can run code that changes
    // waitCursorDepth_; the one push keeps its one pop.
    if (waiting)
        QApplication::restoreOverrideCursor();
    auto* clicked = box->clickedButton();
    const auto button = clicked ? box->standardButton(clicked) : QMessageBox::NoButton;
    return answerFor(button, request.buttons);
}

void QtUserInterface::showStatus(const std::string& text)
{
    if (statusHook_)
        statusHook_(text);
}

bool QtUserInterface::dispatchOneMessage()
{
    // What QCoreApplication::processEvents() does, keeping the dispatcher's answer.
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    // Without WaitForMoreEvents the pass returns when nothing is pending, so a polling caller is
    // not blocked. One pass may handle several events, user input included.
    return dispatcher ? dispatcher->processEvents(QEventLoop::AllEvents) : false;
}

void QtUserInterface::releaseCursorClip() { releasePointer(); }

// After on, on, off the depth is 1 and the wait cursor stays; the next off restores the cursor,
// and a further one is ignored.
void QtUserInterface::setWaitCursor(bool on)
{
    if (on) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ++waitCursorDepth_;
    } else if (waitCursorDepth_ > 0) {
        QApplication::restoreOverrideCursor();
        --waitCursorDepth_;
    }
}

} // namespace kelvane
