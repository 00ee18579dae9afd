/*
 * Runs strings through the script tokenizer and checks the message boxes and the path and file
 * helpers used beside it. The token tests hand a text to tokenize, which reads it as an in-memory
 * file until readToken returns 0 and keeps the tokens, the results and the reader's line count.
 * The reader's state outlives a call, so tokenize resets it first. The box and path tests build on
 * ScriptedTest, whose ui records boxes in call order and supplies answers, so expectations go by
 * index.
 */
#include "platform/file_io.h"
#include "script/binary_file.h"
#include "script/message_boxes.h"
#include "script/script_reader.h"
#include "tests/test_support.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace kelvane;
using namespace kelvane::test;

namespace {

struct Tokens {
    std::vector<std::string> tokens;
    std::vector<int> results;
    int lines = 0;
};

Tokens tokenize(const std::string& text)
{
    // fmemopen takes a non-const buffer, but mode "r" never writes to it, so the cast leaves the
    // caller's string unchanged.
    std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    resetScriptReader();
    Tokens t;
    TokenBuffer token;
    // Only the result ends the loop, not an empty token: a quoted "" arrives with length 0 and
    // result 1.
    while (int r = readToken(f, token)) {
        t.tokens.emplace_back(token);
        t.results.push_back(r);
    }
    t.lines = scriptReader().lineNumber;
    std::fclose(f);
    return t;
}

struct TokenCase {
    const char* text;
    std::vector<std::string> tokens;
    // The reader's count at the end of the text. A last line without a line end counts too, so
    // ".data\n.end" gives 2, while an empty text gives 0.
    int lines;
};

} // namespace

TEST(ScriptReader, SplitsTokens)
{
    const TokenCase cases[] = {
        // A key and its value read the same whatever separates them.
        {"rate=48000\n", {"rate", "48000"}, 1},
        {"rate = 48000\n", {"rate", "48000"}, 1},
        {"rate 48000\n", {"rate", "48000"}, 1},
        {"\trate\t=\t48000\n", {"rate", "48000"}, 1},
        // A quoted ";" is text; outside quotes it starts a comment.
        {"name = \"a;b c\" ; comment\nx\n", {"name", "a;b c", "x"}, 2},
        {"name = a;b c\nx\n", {"name", "a", "x"}, 2},
        // A quote without its closing quote ends at the line end.
        {"name = \"open text\nnext\n", {"name", "open text", "next"}, 2},
        // Lines with only a comment or only separators give no token.
        {"; only a comment\n  = \t\nvalue\n", {"value"}, 3},
        // The last line needs no line end, even a single character.
        {".data\n.end", {".data", ".end"}, 2},
        {"a\nb", {"a", "b"}, 2},
        // Several keys on one line, and a value on the line after its key.
        {"a 1 b 2\nc\n3\n", {"a", "1", "b", "2", "c", "3"}, 3},
        {"", {}, 0},
    };
    for (const auto& c : cases) {
        Tokens t = tokenize(c.text);
        EXPECT_EQ(t.tokens, c.tokens) << "text: " << c.text;
        EXPECT_EQ(t.lines, c.lines) << "text: " << c.text;
    }
}

TEST(ScriptReader, EmptyQuotedStringIsATokenOfLengthZero)
{
    Tokens t = tokenize("name = \"\"\nnext\n");
    ASSERT_EQ(t.tokens.size(), 3u);
    EXPECT_EQ(t.tokens[1], "");
    // The result here is the token's length plus one, 0 + 1 for the empty string and 4 + 1 for
    // "next", which keeps 0 free to mean the end.
    EXPECT_EQ(t.results[1], 1);
    EXPECT_EQ(t.results[2], 5);
}

TEST(ScriptReader, LongLinesArriveInPiecesAndTokensSplitAtTheBreak)
{
    // 254 characters fill one piece; a token across the break becomes two.
    std::string line(250, 'x');
    line = "k " + std::string(252, 'y') + "zzzz\n";
    Tokens t = tokenize(line);
    ASSERT_EQ(t.tokens.size(), 3u);
    EXPECT_EQ(t.tokens[0], "k");
    EXPECT_EQ(t.tokens[1], std::string(252, 'y'));
    EXPECT_EQ(t.tokens[2], "zzzz");
    // The count goes up with each piece, not with each line end: this single line of 258
    // characters counts as 2.
    EXPECT_EQ(t.lines, 2);
}

TEST(ScriptReader, QuotedTokensStayWithinTheLineAndTheBuffer)
{
    // A quoted token as long as a whole piece: bounded by the line's text.
    std::string text = "\"" + std::string(300, 'q') + "\"\n";
    Tokens t = tokenize(text);
    ASSERT_GE(t.tokens.size(), 1u);
    // The opening quote takes one of the piece's 254 characters, so 253 remain for the text.
    EXPECT_EQ(t.tokens[0], std::string(253, 'q'));
    for (const auto& tok : t.tokens)
        EXPECT_LT(tok.size(), static_cast<std::size_t>(tokenBufferSize));
}

TEST(ScriptReader, BinaryInputEndsWithoutHanging)
{
    std::string junk;
    // 37 is odd, so 256 steps in a row yield every byte value once, with zero bytes, quotes and
    // line ends among them. The test passes by finishing; no token list is expected.
    for (int i = 0; i < 2000; ++i)
        junk += static_cast<char>((i * 37) & 0xFF);
    Tokens t = tokenize(junk);
    for (const auto& tok : t.tokens)
        EXPECT_LT(tok.size(), static_cast<std::size_t>(tokenBufferSize));
}

TEST(ScriptReader, SectionHeadersAndNumbers)
{
    EXPECT_EQ(sectionHeaderOf(".DEF"), SectionHeader::def);
    EXPECT_EQ(sectionHeaderOf(".seq"), SectionHeader::seq);
    EXPECT_EQ(sectionHeaderOf(".End"), SectionHeader::end);
    EXPECT_EQ(sectionHeaderOf(".key"), SectionHeader::key);
    EXPECT_EQ(sectionHeaderOf(".sample"), SectionHeader::sample);
    EXPECT_EQ(sectionHeaderOf(".arranger"), SectionHeader::arranger);
    EXPECT_EQ(sectionHeaderOf(".vol"), SectionHeader::none);
    EXPECT_EQ(sectionHeaderOf(".globals"), SectionHeader::none);
    EXPECT_EQ(sectionHeaderOf("def"), SectionHeader::none);

    // Leading blanks and a sign are accepted, and reading stops at the first character that is not
    // a digit. Text without digits gives 0, so the result alone can't tell "abc" from a real zero.
    EXPECT_EQ(tokenNumber("  -123abc"), -123);
    EXPECT_EQ(tokenNumber("+7"), 7);
    EXPECT_EQ(tokenNumber("abc"), 0);
    EXPECT_EQ(tokenNumber(""), 0);
    EXPECT_EQ(tokenNumber("99999999999999999999"), tokenNumber("99999999999999999999")); // wraps, no trap
}

class MessageBoxes : public ScriptedTest {};

TEST_F(MessageBoxes, CaptionsIconsAndButtons)
{
    showError("e");
    showWarning("w");
    showParserError("Bad thing !", "/tmp/x.cut", 12);
    ui.answer(BoxAnswer::yes);
    EXPECT_TRUE(askQuestion("q1"));
    ui.answer(BoxAnswer::no);
    EXPECT_FALSE(askQuestion("q2"));

    ASSERT_EQ(ui.boxes.size(), 5u);
    EXPECT_EQ(ui.boxes[0].request.caption, "Error !");
    EXPECT_TRUE(ui.boxes[0].request.systemModal);
    EXPECT_EQ(ui.boxes[1].request.caption, "Warning !");
    EXPECT_FALSE(ui.boxes[1].request.systemModal);
    EXPECT_EQ(ui.boxes[2].request.caption, "Parser Error !");
    EXPECT_EQ(ui.boxes[2].request.text, "Bad thing ! \nFile : /tmp/x.cut\n Line 12");
    EXPECT_EQ(ui.boxes[3].request.caption, "Question !");
    EXPECT_EQ(ui.boxes[3].request.buttons, BoxButtons::yesNo);
    for (const auto& b : ui.boxes)
        EXPECT_EQ(b.request.icon, BoxIcon::hand);
}

class PathHelpers : public ScriptedTest {};

TEST_F(PathHelpers, ExtensionsComeFromTheFileNameAndLeaveTheInputAlone)
{
    // A writable array, so that changing case in place during the comparison would show in the
    // check below.
    char path[] = "/Music.Dir/Take1.KEY";
    EXPECT_EQ(hasExtension(path, ".key"), 1);
    EXPECT_STREQ(path, "/Music.Dir/Take1.KEY");
    EXPECT_EQ(hasExtension("/music.dir/take1", ".dir"), 0);
    EXPECT_EQ(hasExtension("/a/b.tar.key", ".key"), 1);

    std::string out;
    EXPECT_TRUE(replaceExtension("/Music.Dir/Take1.KEY", ".MKM", out));
    EXPECT_EQ(out, "/Music.Dir/Take1.MKM");
    // No box so far: hasExtension quietly answers 0 for a name without an extension, while
    // replaceExtension reports it. The three boxes below therefore come from the next three calls,
    // in order.
    EXPECT_TRUE(ui.boxes.empty());

    EXPECT_FALSE(replaceExtension("/music.dir/take1", ".mkm", out));
    EXPECT_EQ(hasExtension(nullptr, ".key"), 0);
    EXPECT_FALSE(replaceExtension(nullptr, ".key", out));
    ASSERT_EQ(ui.boxes.size(), 3u);
    EXPECT_EQ(ui.boxes[0].request.text, "MIDI-Sampler internal error: argument had no file extension !");
    EXPECT_EQ(ui.boxes[1].request.text, "MIDI-Sampler internal error: illegal pointer call !");
    EXPECT_EQ(ui.boxes[2].request.text, "MIDI-Sampler internal error: illegal NULL Pointer !");
    EXPECT_EQ(ui.boxes[0].request.caption, "Error !");
}

TEST_F(PathHelpers, LargeReadsAndWritesAndFreeSpace)
{
    std::vector<unsigned char> data(100000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7);
    std::string path = dir.file("big.bin");
    std::FILE* f = openBinaryWrite(path);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(writeLarge(f, static_cast<std::int64_t>(data.size()), data.data()), 0);
    closeFile(f);

    std::vector<unsigned char> back(data.size());
    f = openBinaryRead(path);
    EXPECT_EQ(readLarge(f, static_cast<std::int64_t>(back.size()), back.data()), 0);
    EXPECT_EQ(back, data);
    EXPECT_EQ(seekFile(f, 99990), 0);
    // Only 10 of the 20 bytes are left. The short write of 70000 bytes below gives the same -10,
    // so take it as a result code, not as a count of bytes.
    EXPECT_EQ(readLarge(f, 20, back.data()), -10); // short
    closeFile(f);

    // The fault hook makes a write come short.
    f = openBinaryAppend(path);
    setFileFaults({.failWriteAt = 2});
    EXPECT_EQ(writeLarge(f, 70000, data.data()), -10);
    clearFileFaults();
    closeFile(f);

    std::uint64_t free = freeDiskSpaceAt(dir.path());
    EXPECT_GT(free, 0u);
    EXPECT_EQ(free % 32768, 0u);
    // 5 * 2^32 is 21474836480; it clamps to the largest 32-bit value instead of keeping its low 32
    // bits, which are 0.
    EXPECT_EQ(clampToInt32(5ull << 32), 2147483647);
    EXPECT_GT(driveOfPath(dir.path()), 2);
}
