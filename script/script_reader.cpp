/*
 * Splits script text into tokens and builds text that the same tokenizer can read back. readToken
 * takes characters from one shared line buffer, which readLine refills, so what is left of a line
 * carries over to the next call and the state has to be reset before another file is begun.
 * ScriptWriter follows the column of its output and breaks lines before that buffer would cut a
 * token in two. The remaining helpers interpret tokens already read.
 */
#include "script/script_reader.h"

#include "platform/instance.h"

#include <cstring>

namespace kelvane {
namespace {

// Reads the next line (or the next piece of a long line); false at end of file.
bool readLine(std::FILE* file)
{
    ScriptReaderState& state = scriptReader();
    if (!std::fgets(state.line, ScriptReaderState::lineBufferSize, file))
        return false;
    // fgets keeps the newline, so the length counts it. A NUL inside the line ends it here.
    state.lineLength = static_cast<std::int16_t>(std::strlen(state.line));
    state.position = 0;
    ++state.lineNumber;
    return true;
}

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '='; }
bool endsPlainToken(char c) { return c == ' ' || c == '=' || c == ';' || c == '\n' || c == '\t'; }

} // namespace

ScriptReaderState& scriptReader() { return instance<ScriptReaderState>(); }

void resetScriptReader()
{
    ScriptReaderState& state = scriptReader();
    state.lineLength = 0;
    state.position = 0;
    state.lineNumber = 0;
    state.parseErrors = 0;
}

int readToken(std::FILE* file, TokenBuffer& token)
{
    ScriptReaderState& state = scriptReader();
    int n = 0;
    const int limit = tokenBufferSize - 1;
    for (;;) {
        // A new line when nothing but (at most) the line end is left. A last
        // character that is not a line end is still read: a file whose last
        // line is a single character without a newline keeps that token.
        if (state.position >= state.lineLength ||
            (state.position + 1 == state.lineLength && state.line[state.position] == '\n')) {
            if (!readLine(file))
                return 0;
        }
        while (state.position < state.lineLength) {
            char c = state.line[state.position];
            if (c == ';' || c == '\n') {
                // A comment or line end gives up the rest of the buffered text, and the skipping
                // goes on in the next line.
                if (!readLine(file))
                    return 0;
            } else if (isSeparator(c)) {
                ++state.position;
            } else {
                break;
            }
        }
        bool complete = false;
        state.quoted = false;
        if (state.position < state.lineLength && state.line[state.position] == '"') {
            state.quoted = true;
            ++state.position;
            // Up to the closing quote or the line end, never past the line's
            // text or the token buffer.
            while (state.position < state.lineLength && n < limit) {
                char c = state.line[state.position];
                if (c == '"' || c == '\n')
                    break;
                token[n++] = c;
                ++state.position;
            }
            if (state.position < state.lineLength &&
                (state.line[state.position] == '"' || state.line[state.position] == '\n'))
                ++state.position;
            // Empty quotes are a token too, so n may be 0 here. The result of n + 1 still tells it
            // from the end of the file.
            complete = true;
        } else {
            while (state.position < state.lineLength && n < limit && !endsPlainToken(state.line[state.position]))
                token[n++] = state.line[state.position++];
            // Nothing was taken when separators ran to the end of the buffer without a newline;
            // the outer loop then fetches more text.
            complete = n > 0;
        }
        if (complete)
            break;
    }
    token[n] = '\0';
    return n + 1;
}

bool readsBackQuoted(std::string_view text)
{
    // The two quotes count towards the 253 characters of a line, so 251 characters of text fit and
    // 252 do not. The explicit length 3 keeps the NUL in the searched set.
    return text.size() + 2 <= longestLine &&
        text.find_first_of(std::string_view("\"\n\0", 3)) == std::string_view::npos;
}

void ScriptWriter::put(std::string_view piece)
{
    // Trailing blanks and line ends do not count towards the limit: at column 250, "abc\n" still
    // fits (253) but "abcd\n" starts a new line.
    std::size_t visible = piece.size();
    while (visible > 0 && (piece[visible - 1] == ' ' || piece[visible - 1] == '\t' || piece[visible - 1] == '\n'))
        --visible;
    // At column 0 a break would only add an empty line, so a piece that is too long by itself goes
    // out as it is.
    if (visible > 0 && column_ > 0 && column_ + visible > longestLine) {
        out_ += '\n';
        column_ = 0;
    }
    out_ += piece;
    const std::size_t newline = piece.rfind('\n');
    column_ = newline == std::string_view::npos ? column_ + piece.size() : piece.size() - newline - 1;
}

bool ScriptWriter::putQuoted(std::string_view text)
{
    if (!readsBackQuoted(text))
        return false;
    // Quotes and text go to put() as one piece, so no line break can fall between them.
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    quoted += text;
    quoted += '"';
    put(quoted);
    return true;
}

void appendQuotedLine(std::string& out, std::string_view key, std::string_view text)
{
    // The new writer counts from column 0, so `out` has to stand at the start of a line. The key
    // needs a trailing separator, since a quote inside a plain token does not end it.
    ScriptWriter w(out);
    w.put(key);
    w.putQuoted(text);
    w.put("\n");
}

SectionHeader sectionHeaderOf(const char* token)
{
    if (!token || token[0] != '.')
        return SectionHeader::none;
    char lowered[tokenBufferSize];
    std::size_t i = 0;
    for (; token[i] && i < sizeof lowered - 1; ++i)
        lowered[i] = (token[i] >= 'A' && token[i] <= 'Z') ? static_cast<char>(token[i] - 'A' + 'a') : token[i];
    lowered[i] = '\0';
    static const struct {
        const char* text;
        SectionHeader header;
    } headers[] = {{".def", SectionHeader::def},       {".seq", SectionHeader::seq},
                   {".end", SectionHeader::end},       {".key", SectionHeader::key},
                   {".sample", SectionHeader::sample}, {".arranger", SectionHeader::arranger}};
    for (const auto& h : headers)
        if (std::strcmp(lowered, h.text) == 0)
            return h.header;
    return SectionHeader::none;
}

std::int32_t tokenNumber(const char* token)
{
    if (!token)
        return 0;
    const char* p = token;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    // Unsigned arithmetic makes overflow wrap instead of being undefined: "4294967297" gives 1.
    std::uint32_t value = 0;
    while (*p >= '0' && *p <= '9')
        value = value * 10u + static_cast<std::uint32_t>(*p++ - '0');
    if (negative)
        value = 0u - value;
    return static_cast<std::int32_t>(value);
}

void lowerToken(char* token)
{
    for (; token && *token; ++token)
        if (*token >= 'A' && *token <= 'Z')
            *token = static_cast<char>(*token - 'A' + 'a');
}

} // namespace kelvane
