/*
 * Each function describes one box (title, text, icon, buttons, modal flag) and passes it to the
 * shared user interface. Only errors set the flag, and a question is true only for BoxAnswer::yes,
 * so every other answer counts as no.
 */
#include "script/message_boxes.h"

#include "platform/user_interface.h"

namespace kelvane {

void showError(const std::string& text)
{
    userInterface().showBox({"Error !", text, BoxIcon::hand, BoxButtons::ok, true});
}

void showWarning(const std::string& text)
{
    userInterface().showBox({"Warning !", text, BoxIcon::hand, BoxButtons::ok, false});
}

void showParserError(const std::string& message, const std::string& fileName, int line)
{
    std::string text = message + " \nFile : " + fileName + "\n Line " + std::to_string(line);
    userInterface().showBox({"Parser Error !", text, BoxIcon::hand, BoxButtons::ok, false});
}

bool askQuestion(const std::string& text)
{
    return userInterface().showBox({"Question !", text, BoxIcon::hand, BoxButtons::yesNo, false}) == BoxAnswer::yes;
}

} // namespace kelvane
