#pragma once
// The token reader of the program's text files (cutter files, arrangements,
// key files, the volume list inside a cutter file).
//
// A file is a series of sections opened by header tokens that begin with a dot
// (".data", ".seq", ...); inside a section, keys each followed by a value.
// Separators are space, tab and "="; ";" outside quotes starts a comment; a
// token that begins with a double quote runs to the next quote or the end of
// the line. Lines are read 254 characters at a time; a longer line arrives in
// pieces, each counting as a line.
//
// There is one reader with one state, shared by every file being read (the
// cutter reader resets it when it opens a file, so an arrangement that reads
// a cutter file in the middle of its own continues with a fresh line). It is
// used only from the user thread.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kelvane {

constexpr int tokenBufferSize = 256;
using TokenBuffer = char[tokenBufferSize];

struct ScriptReaderState {
    static constexpr int lineBufferSize = 255;
    char line[lineBufferSize] = {};
    std::int16_t lineLength = 0;
    std::int16_t position = 0;
    std::int16_t lineNumber = 0;
    std::int16_t parseErrors = 0;
    bool quoted = false; // the last token read was a quoted string
};

// The longest line the reader takes in one piece, its newline not counted.
constexpr std::size_t longestLine = ScriptReaderState::lineBufferSize - 2;

ScriptReaderState& scriptReader();
// Sets line length, position, lineNumber and parseErrors to 0.
void resetScriptReader();

// Reads the next token into `token` (NUL-terminated, at most 255 characters).
// Returns its length plus 1 (an empty quoted string returns 1), 0 at end of file.
int readToken(std::FILE* file, TokenBuffer& token);

// True when `text` written between double quotes reads back as it was: it
// holds no double quote, line end or NUL, and the quoted text fits a line.
bool readsBackQuoted(std::string_view text);

// Builds the text of a file for the token reader: pieces are appended as
// they stand, and a piece that would carry its line past longestLine starts
// a new line (keys and values may stand on different lines), so files whose
// lines fit are written exactly as given.
class ScriptWriter {
public:
    explicit ScriptWriter(std::string& out) : out_(out) {}
    // A token with the blanks or line end that follow it, or blanks alone.
    void put(std::string_view piece);
    // A text between double quotes; false (nothing appended) when it would
    // not read back (readsBackQuoted).
    bool putQuoted(std::string_view text);

private:
    std::string& out_;
    std::size_t column_ = 0;
};

// A line of a key and its text between quotes (the text on the next line
// when the two do not fit one). A text that would not read back is left out:
// the writers refuse such files before they make their text.
void appendQuotedLine(std::string& out, std::string_view key, std::string_view text);

// Section headers that can follow a ".data" section.
enum class SectionHeader { none, def, seq, end, key, sample, arranger };

// Which header the token names (compared in lower case); none for any other.
SectionHeader sectionHeaderOf(const char* token);

// Numbers: leading blanks skipped, optional sign, digits, the rest ignored; a
// token without digits reads as 0. No overflow check beyond 32 bits wrapping.
std::int32_t tokenNumber(const char* token);

// Lowers a token in place (ASCII letters only).
void lowerToken(char* token);

} // namespace kelvane
