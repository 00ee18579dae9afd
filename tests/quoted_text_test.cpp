// Texts the writers put between double quotes (names, paths) read back as
// they were, or the file is not written at all.

#include "arrangement/arrangement.h"
#include "keys/key_sample.h"
#include "platform/file_io.h"
#include "script/cut_edit.h"
#include "script/cutter_file.h"
#include "tests/test_support.h"

#include <string>
#include <vector>

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Each test puts a text into an object in memory, writes the object to a file and reads it back,
// for cutter files, arrangements and key files in turn. Texts from readable() must return
// unchanged; those from unreadable() must make the writer fail and leave no file. Where a path is
// tested, the folder is passed to these two as the prefix, so that the lengths still fall exactly
// on the limit.
class QuotedTextTest : public ScriptedTest {
protected:
    std::unique_ptr<CutterFile> sample(const std::string& text)
    {
        auto c = std::make_unique<CutterFile>(1000);
        c->sampleInfo.length = 0; // no data to look for
        c->sampleInfo.rate = 48000;
        c->sampleInfo.path = text + ".TDM";
        c->sampleInfo.name = text;
        return c;
    }
};

// Texts that read back: a leading dot, a ";" and "=" inside, a long one
// that takes a line of its own, the longest that fits a line. Paths are
// stored absolute: `prefix` is the part the writer puts before the text.
std::vector<std::string> readable(const std::string& prefix = {})
{
    // Prefix and text together come to 240 and 251 characters: with a folder of 20, the last text
    // has 231. The sizes are unsigned, so a prefix longer than 240 would wrap around and the
    // string could not be built.
    return {".hidden/take", "a ; b = c", std::string(240 - prefix.size(), 'x'), std::string(251 - prefix.size(), 'y')};
}
// Texts that cannot: a double quote, a line end, one character too long.
std::vector<std::string> unreadable(const std::string& prefix = {})
{
    // With its prefix the last text is 252 characters, one more than the longest readable one.
    return {"a\"b", "a\nb", std::string(252 - prefix.size(), 'z')};
}

} // namespace

TEST_F(QuotedTextTest, CutterFilesKeepTheirNamesAndPaths)
{
    const std::string folder = dir.path() + "/";
    for (const std::string& text : readable(folder)) {
        SCOPED_TRACE(text);
        auto c = sample(text);
        c->sampleInfo.path = folder + text + ".TDM";
        ASSERT_NE(makeBlock(*c, 100, 200, text), nullptr);
        // Swapping the first character keeps the length, so the longest text still tests the limit
        // for a position.
        const std::string position = "p" + text.substr(1);
        ASSERT_TRUE(c->positions.add(position, 300));
        ASSERT_EQ(writeCutterFile(*c, dir.file("t.cut")), 0);
        auto back = readCutterFile(dir.file("t.cut"));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->sampleInfo.name, text);
        const std::string& path = back->sampleInfo.path;
        // The four characters of the extension are dropped on reading back, so only folder and
        // text are compared.
        EXPECT_EQ(path.substr(0, path.size() - 4), folder + text); // the extension follows "stereo"
        EXPECT_EQ(back->head()->next->name, text);
        ASSERT_EQ(back->positions.list().size(), 1u);
        // Positions are kept in lower case, unlike the names of samples and blocks.
        EXPECT_EQ(back->positions.list()[0].name, lowerCopy(position));
        EXPECT_EQ(back->positions.list()[0].position, 300);
        // Markers are taken out of both sides, so the texts compare everything else.
        removeMarkers(*back);
        removeMarkers(*c);
        EXPECT_EQ(cutterFileText(*back), cutterFileText(*c));
    }
    for (const std::string& text : unreadable()) {
        SCOPED_TRACE(text);
        // The text is refused when the block is made, before there is anything to write.
        EXPECT_EQ(makeBlock(*sample("s"), 100, 200, text), nullptr);
        EXPECT_FALSE(isValidPositionName(text));
    }
    // The overlong text is short enough as a name here; only with the folder before it does it
    // pass the limit.
    for (const std::string& text : unreadable(folder)) {
        SCOPED_TRACE(text);
        auto c = sample(text);
        c->sampleInfo.path = folder + text + ".TDM";
        // Emptied for each text, since exactly one message is expected from each refused write.
        ui.boxes.clear();
        EXPECT_EQ(writeCutterFile(*c, dir.file("bad.cut")), 5);
        EXPECT_FALSE(fileExists(dir.file("bad.cut")));
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].request.text.rfind("Cant create cutterfile !\nthe data file name ", 0), 0u);
    }
}

TEST_F(QuotedTextTest, ArrangementsKeepTheirNameAndCutterPaths)
{
    const std::string folder = dir.path() + "/";
    for (const std::string& text : readable(folder)) {
        SCOPED_TRACE(text);
        Arrangement a;
        a.globals.mtname = text;
        // No cutter file exists at this path, so reading the arrangement lists the entry as
        // missing again, with its path and start.
        a.missing.push_back({folder + text, 1, 700, 3});
        ASSERT_EQ(writeArrangement(a, dir.file("t.arg")), 0);
        Arrangement b;
        ASSERT_EQ(readArrangement(b, dir.file("t.arg")), 0);
        EXPECT_EQ(b.globals.mtname, text);
        ASSERT_EQ(b.missing.size(), 1u);
        EXPECT_EQ(b.missing[0].cutterPath, folder + text);
        EXPECT_EQ(b.missing[0].startloc, 700);
        // A cutter file that is not found does not count as a problem in reading.
        EXPECT_EQ(b.readProblems, 0);
    }
    for (std::size_t i = 0; i < unreadable().size(); ++i) {
        SCOPED_TRACE(i);
        Arrangement a;
        a.globals.mtname = unreadable()[i];
        EXPECT_EQ(writeArrangement(a, dir.file("bad.arg")), -11);
        // With a good name in place, the second -11 can only come from the path.
        a.globals.mtname = "fine";
        a.missing.push_back({folder + unreadable(folder)[i], 1, 0, 3});
        EXPECT_EQ(writeArrangement(a, dir.file("bad.arg")), -11);
        EXPECT_FALSE(fileExists(dir.file("bad.arg")));
    }
}

TEST_F(QuotedTextTest, KeyFilesKeepTheirNames)
{
    auto set = [&](const std::string& text) {
        auto s = new_keysam();
        s->sampleinfo.path = dir.file("k.mkm");
        s->sampleinfo.name = text;
        // Both lengths match the 32768 bytes written to k.mkm below.
        s->filelength = s->sampleinfo.length = 32768;
        KeySample k;
        k.keynum = 1;
        k.startloc = 0;
        k.endloc = 100;
        k.keyname = text;
        addKeySample(*s, k);
        return s;
    };
    writeFile(dir.file("k.mkm"), std::string(32768, '\0'));
    for (const std::string& text : readable()) {
        SCOPED_TRACE(text);
        ASSERT_EQ(writeKeySampleFile(dir.file("k.key"), *set(text)), 0);
        auto back = load_keysam(dir.file("k.key"));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->sampleinfo.name, text);
        ASSERT_EQ(back->count, 1);
        EXPECT_EQ(back->slots[0].keyname, text);
    }
    // Only the quote and the line end are tried here; the length limit is not tested for key
    // files.
    for (const std::string& text : {std::string("a\"b"), std::string("a\nb")}) {
        EXPECT_EQ(writeKeySampleFile(dir.file("bad.key"), *set(text)), -1);
        EXPECT_FALSE(fileExists(dir.file("bad.key")));
    }
}
