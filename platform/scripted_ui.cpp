/*
 * Answers each box from the front of the queue, or with the policy answer when it is empty, and
 * records box and answer together.
 */
#include "platform/scripted_ui.h"

namespace kelvane {

BoxAnswer ScriptedUserInterface::showBox(const BoxRequest& box)
{
    BoxAnswer a = policyAnswer(box.buttons, affirmativeWhenUnscripted);
    if (!answers.empty()) {
        a = answers.front();
        answers.pop_front();
    }
    boxes.push_back({box, a});
    return a;
}

bool ScriptedUserInterface::dispatchOneMessage()
{
    ++dispatches;
    if (onDispatch)
        onDispatch(dispatchContext);
    return false;
}

} // namespace kelvane
