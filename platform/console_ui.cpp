/*
 * Prints boxes, status texts and progress as lines on one stream, and on a terminal redraws
 * repeating output in place. Status and progress share the live line, and each clears what the
 * other remembers, so the first text after a switch counts as new. A box or a new status ends the
 * live line before it prints its own.
 */
#include "platform/console_ui.h"

#include "platform/json.h"

#include <unistd.h>

namespace kelvane {
namespace {

// A status without the dots and spaces that only animate it.
std::string statusKey(const std::string& text)
{
    // "Playing..." and "Playing." both give "Playing". A text of nothing but dots and spaces gives
    // an empty key, which showStatus never takes for a repeat.
    const auto end = text.find_last_not_of(". ");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

constexpr int barWidth = 30;

} // namespace

ConsoleUserInterface::ConsoleUserInterface(bool answerYes, bool quiet, std::FILE* out, int terminal)
    : answerYes_(answerYes), quiet_(quiet), out_(out),
      terminal_(terminal < 0 ? ::isatty(::fileno(out)) == 1 : terminal == 1)
{}

ConsoleUserInterface::~ConsoleUserInterface() { endLiveLine(); }

void ConsoleUserInterface::endLiveLine()
{
    if (!live_)
        return;
    std::fputs("\n", out_);
    std::fflush(out_);
    live_ = false;
}

void ConsoleUserInterface::drawLiveLine(const std::string& text)
{
    // The erase after the text removes what a longer earlier text left to its right.
    std::fprintf(out_, "\r%s\033[K", text.c_str());
    std::fflush(out_);
    live_ = true;
}

BoxAnswer ConsoleUserInterface::showBox(const BoxRequest& box)
{
    endLiveLine();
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
    const std::string key = statusKey(text);
    const bool repeated = !key.empty() && key == lastKey_;
    lastKey_ = key;
    progressLabel_.clear();
    if (terminal_ && repeated) {
        drawLiveLine(text);
        return;
    }
    if (repeated)
        return;
    endLiveLine();
    std::string s;
    appendJsonString(s, text);
    std::fprintf(out_, "status %s\n", s.c_str());
    std::fflush(out_);
}

void ConsoleUserInterface::showProgress(const std::string& label, int percent)
{
    if (quiet_)
        return;
    const bool fresh = label != progressLabel_ || percent < lastPercent_;
    progressLabel_ = label;
    lastKey_.clear();
    if (terminal_) {
        // Rounds down: 50 % fills 15 of 30 places and 99 % fills 29, so the bar is full only at
        // 100 %.
        const int filled = barWidth * percent / 100;
        drawLiveLine(label + " [" + std::string(static_cast<std::size_t>(filled), '#') +
                     std::string(static_cast<std::size_t>(barWidth - filled), '.') + "] " + std::to_string(percent) +
                     " %");
        if (percent >= 100)
            endLiveLine();
        return;
    }
    // Calls at 0, 10, 25, 40 and 50 print 0, 25 and 50. The step counts from the last printed
    // value, so after 30 the next line is due at 55.
    if (!fresh && percent < 100 && percent < lastPercent_ + 25)
        return;
    lastPercent_ = percent;
    std::string s;
    appendJsonString(s, label + " " + std::to_string(percent) + " %");
    std::fprintf(out_, "status %s\n", s.c_str());
    std::fflush(out_);
}

} // namespace kelvane
