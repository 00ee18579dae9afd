#include "platform/console_ui.h"

#include "platform/json.h"

namespace kelvane {

BoxAnswer ConsoleUserInterface::showBox(const BoxRequest& box)
{
    BoxAnswer a = policyAnswer(box.buttons, answerYes_);
    Json line = Json::object();
    line["caption"] = box.caption;
    line["text"] = box.text;
    line["answer"] = answerName(a);
    std::fprintf(out_, "box %s\n", line.dump().c_str());
    std::fflush(out_);
    return a;
}

void ConsoleUserInterface::showStatus(const std::string& text)
{
    if (quiet_)
        return;
    std::string s;
    appendJsonString(s, text);
    std::fprintf(out_, "status %s\n", s.c_str());
    std::fflush(out_);
}

} // namespace kelvane
