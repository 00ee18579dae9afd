/*
 * Turns dialog layouts, kept as text in the program's resources, into templates. dialogResource
 * looks a name up in the DialogLayouts record and loads it on first request. parseDialogTemplate
 * cuts the text into lines and splits them into words; the first line that is neither blank nor a
 * comment goes to readDialog, the later ones to readControl. These return a message when a line is
 * wrong, and the first message ends the parse with the line number put before it.
 */
#include "platform/qt/dialog_resource.h"

#include "platform/instance.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>
#include <utility>
#include <vector>

// Outside any namespace, as the resource system requires.
static void initDialogResources() { Q_INIT_RESOURCE(kelvane); }

namespace kelvane {
namespace {

const QString folder = QStringLiteral(":/kelvane/dialogs");
const QString ending = QStringLiteral(".dialog");

// Kind words are matched exactly, case included. The array's length is written out, so a new row
// needs a higher count.
constexpr std::array<std::pair<std::string_view, ControlKind>, 12> kinds{{
    {"push", ControlKind::pushButton},
    {"default", ControlKind::defaultPushButton},
    {"check", ControlKind::checkBox},
    {"radio", ControlKind::radioButton},
    {"edit", ControlKind::edit},
    {"text", ControlKind::text},
    {"groupbox", ControlKind::groupBox},
    {"shade", ControlKind::shade},
    {"list", ControlKind::listBox},
    {"combo", ControlKind::comboBox},
    {"drawn", ControlKind::ownerDrawn},
    {"picture", ControlKind::pictureFrame},
}};

// Style words add their bits together, so a control line may carry several, in any order.
constexpr std::array<std::pair<std::string_view, unsigned>, 8> styles{{
    {"centre", controlStyle::centre},
    {"right", controlStyle::right},
    {"disabled", controlStyle::disabled},
    {"hidden", controlStyle::hidden},
    {"group", controlStyle::group},
    {"raised", controlStyle::raised},
    {"readonly", controlStyle::readOnly},
    {"noprefix", controlStyle::noPrefix},
}};

// The quotes are dropped from the text but remembered in the flag, because a quoted word must not
// pass for a kind, a style, a number or a comment even when its letters match.
struct Word {
    std::string text;
    bool quoted = false;
};

// Splits a line into words; false when a quoted word does not end.
bool splitWords(std::string_view line, std::vector<Word>& words)
{
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        Word word;
        if (line[i] == '"') {
            word.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // A backslash takes the next character literally, whichever it is: \" gives a
                // quote, and \n gives the letter n, not a line break.
                if (c == '\\' && i < line.size())
                    word.text += line[i++];
                else
                    word.text += c;
            }
            if (!closed)
                return false;
        } else {
            // A quote inside a bare word is an ordinary character: ab"c is one word.
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                word.text += line[i++];
        }
        words.push_back(std::move(word));
    }
    return true;
}

// The entire word must be an unquoted decimal number that fits an int: -5 passes, while +5 and 5px
// fail. For 5px, value has already been set to 5 when the call returns false, so use it only after
// success.
bool number(const Word& word, int& value)
{
    const char* end = word.text.data() + word.text.size();
    const auto [at, fault] = std::from_chars(word.text.data(), end, value);
    return !word.quoted && fault == std::errc() && at == end;
}

// Reads the numbers of words[first...] into `values`; the name of the first
// that is not a number, or an empty string.
std::string numbers(const std::vector<Word>& words, std::size_t first, std::initializer_list<int*> values)
{
    std::size_t i = first;
    for (int* value : values) {
        if (i >= words.size())
            return "(missing)";
        if (!number(words[i], *value))
            return words[i].text;
        ++i;
    }
    return {};
}

// One control line; an empty string when it is sound, else what is wrong.
std::string readControl(const std::vector<Word>& words, ControlTemplate& row)
{
    // words[0] exists because the parser skips lines without words.
    const auto kind = std::find_if(kinds.begin(), kinds.end(),
                                   [&](const auto& k) { return !words[0].quoted && k.first == words[0].text; });
    if (kind == kinds.end())
        return "unknown kind '" + words[0].text + "'";
    row.kind = kind->second;
    // In `push 1 "OK" 10 20 50 14 group max=8` the id is word 1, the text word 2 and the rectangle
    // words 3 to 6, giving x 10, y 20, cx 50, cy 14. Words from index 7 on are options.
    if (words.size() < 7 || !words[2].quoted)
        return "a control needs: kind id \"text\" x y width height";
    row.text = words[2].text;
    if (const std::string bad = numbers(words, 1, {&row.id}); !bad.empty())
        return "the id is not a number: " + bad;
    if (const std::string bad = numbers(words, 3, {&row.x, &row.y, &row.cx, &row.cy}); !bad.empty())
        return "not a number: " + bad;
    for (std::size_t i = 7; i < words.size(); ++i) {
        const Word& word = words[i];
        if (!word.quoted && word.text.starts_with("max=")) {
            // max=8 leaves "8" once its four leading characters are cut. A bare max= or a negative
            // length is refused, 0 is accepted, and the last of several wins.
            if (!number({word.text.substr(4)}, row.maxLength) || row.maxLength < 0)
                return "not a length: " + word.text;
            continue;
        }
        const auto style = std::find_if(styles.begin(), styles.end(),
                                        [&](const auto& s) { return !word.quoted && s.first == word.text; });
        if (style == styles.end())
            return "unknown style '" + word.text + "'";
        row.style |= style->second;
    }
    return {};
}

// The dialog line; an empty string when it is sound, else what is wrong.
std::string readDialog(const std::vector<Word>& words, DialogTemplate& layout)
{
    if (words[0].quoted || words[0].text != "dialog")
        return "the first line must be: dialog id \"caption\" \"font\" points width height";
    // Exactly seven words: unlike a control line, this one takes no options.
    if (words.size() != 7 || !words[2].quoted || !words[3].quoted)
        return "a dialog needs: dialog id \"caption\" \"font\" points width height";
    layout.caption = words[2].text;
    layout.fontName = words[3].text;
    if (const std::string bad = numbers(words, 1, {&layout.resourceId}); !bad.empty())
        return "the id is not a number: " + bad;
    if (const std::string bad = numbers(words, 4, {&layout.fontPoints, &layout.cx, &layout.cy}); !bad.empty())
        return "not a number: " + bad;
    return {};
}

} // namespace

std::optional<DialogTemplate> parseDialogTemplate(std::string_view text, std::string& error)
{
    DialogTemplate layout;
    bool dialogRead = false;
    int lineNumber = 0;
    while (!text.empty()) {
        // find gives npos on a last line without a line break, and min turns that into the rest of
        // the text. With "a\nb", the first round takes "a" and removes two characters; the second
        // takes "b" and removes the one left, which ends the loop.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        ++lineNumber;
        // Accepts files with CR LF line ends; the CR would otherwise stick to the last word and
        // spoil a number or style.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::vector<Word> words;
        if (!splitWords(line, words)) {
            error = "line " + std::to_string(lineNumber) + ": a quoted text does not end";
            return std::nullopt;
        }
        // A # marks a comment only at the start of the line's first word; further on it is read as
        // part of an option or value. Skipped lines have already been counted, so error messages
        // give the true position in the file.
        if (words.empty() || (!words[0].quoted && words[0].text.starts_with('#')))
            continue;
        std::string fault;
        if (!dialogRead) {
            fault = readDialog(words, layout);
            dialogRead = true;
        } else {
            // The row is filled in place at the end of the list. If it proves wrong, the
            // half-filled layout is dropped as a whole, so callers never receive a partial one.
            fault = readControl(words, layout.controls.emplace_back());
        }
        if (!fault.empty()) {
            error = "line " + std::to_string(lineNumber) + ": " + fault;
            return std::nullopt;
        }
    }
    if (!dialogRead) {
        error = "no dialog line";
        return std::nullopt;
    }
    return layout;
}

const DialogTemplate& dialogResource(const QString& name)
{
    auto& read = instance<DialogLayouts>().read;
    if (const auto known = read.find(name); known != read.end())
        return known->second;
    // The entry is made before anything is read. A missing or broken layout therefore leaves a
    // default template in the record, and later requests get that one without another attempt or a
    // second message.
    DialogTemplate& layout = read[name];
    // Resources linked in from a static library are not registered by themselves; calling this
    // repeatedly is harmless.
    initDialogResources();
    QFile file(folder + u'/' + name + ending);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical("The dialog layout %s is missing from the program's resources.", qPrintable(name));
        return layout;
    }
    const QByteArray text = file.readAll();
    std::string error;
    if (std::optional<DialogTemplate> parsed =
            parseDialogTemplate(std::string_view(text.constData(), static_cast<std::size_t>(text.size())), error))
        layout = *std::move(parsed);
    else
        qCritical("The dialog layout %s is broken: %s", qPrintable(name), error.c_str());
    return layout;
}

QStringList dialogResourceNames()
{
    initDialogResources();
    QStringList names;
    // Gives names in the form dialogResource takes: "about.dialog" is listed as "about".
    for (const QString& file : QDir(folder).entryList({u'*' + ending}, QDir::Files, QDir::Name))
        names << file.chopped(ending.size());
    return names;
}

} // namespace kelvane
