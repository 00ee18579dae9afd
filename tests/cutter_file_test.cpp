/*
 * Reads small cutter files with readCutterFile and compares the nodes, positions, volume points
 * and sample details that come back with fixed values. The files are written into the temporary
 * folder dir first, and several tests pass the result on to writeCutterFile and then compare its
 * text or read it again. Message boxes go to the scripted ui: answers are queued before the call,
 * and ui.boxes shows afterwards what was asked. The reader gives null when it gives up, so tests
 * assert on the pointer before they look inside.
 */
#include "platform/file_io.h"
#include "script/cut_edit.h"
#include "script/cutter_file.h"
#include "tests/test_support.h"

#include <filesystem>
#include <string>

using namespace kelvane;
using namespace kelvane::test;

namespace {

class CutterFileTest : public ScriptedTest {
protected:
    // A cutter file whose data file exists, with `body` after the .data section.
    std::string writeCut(const std::string& name, const std::string& body, int length = 40000, int stereo = 1)
    {
        std::string data = dir.file(name);
        // length counts bytes, not frames: the default 40000 bytes of 16-bit stereo make 10000
        // frames, the figure many expected times rest on. The extension follows stereo, while the
        // file statement names the path without it.
        writeFile(data + (stereo ? ".tds" : ".tdm"), std::string(static_cast<std::size_t>(length), '\0'));
        std::string text = ".data\n  file   = \"" + data + "\"\n  length = " + std::to_string(length) +
            "\n  stereo = " + std::to_string(stereo) + "\n  rate   = 44100\n" + body;
        std::string path = dir.file(name + ".cut");
        writeFile(path, text);
        return path;
    }

    // Gives the jumps as pairs of ifloc and setloc, in list order. Head and tail are only the ends
    // of the list, and markers stand for named positions, so neither belongs here. Labels aren't
    // compared, so two cutters whose labels are numbered differently can still match.
    std::vector<std::pair<int, int>> jumps(const CutterFile& c)
    {
        std::vector<std::pair<int, int>> out;
        for (CutNode* n = c.head()->next; n != c.tail(); n = n->next)
            if (n->nodeType != nodeMarker)
                out.emplace_back(n->ifloc, n->setloc);
        return out;
    }
};

} // namespace

TEST_F(CutterFileTest, TheDataFileIsKeptByTheNameFoundOnDisk)
{
    // Written by this program (lower-case extension) or from elsewhere, in
    // another case: the sample keeps the name that exists.
    const std::string own = writeCut("own", ".end", 400, 0);
    auto cutter = readCutterFile(own);
    ASSERT_NE(cutter, nullptr);
    EXPECT_EQ(cutter->sampleInfo.path, dir.file("own.tdm"));

    const std::string other = writeCut("Other", ".end", 400, 1);
    // Three spellings are in play now: the text says "other", writeCut made "Other.tds" and the
    // disk holds "OTHER.TDS". Adding an extension to the text wouldn't give the expected path.
    std::rename(dir.file("Other.tds").c_str(), dir.file("OTHER.TDS").c_str());
    writeFile(other, ".data\n  file = \"" + dir.file("other") + "\"\n  length = 400\n  stereo = 1\n.end");
    cutter = readCutterFile(other);
    ASSERT_NE(cutter, nullptr);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(cutter->sampleInfo.path, dir.file("OTHER.TDS"));
}

TEST_F(CutterFileTest, HandWrittenFileReadsAndWritesInTheWritersFormat)
{
    std::string data = dir.file("take");
    writeFile(data + ".tds", std::string(40000, '\0'));
    std::string path = dir.file("Take.cut");
    // Covers what the reader takes beyond the writer's own layout: a section word in capitals, a
    // comment after a semicolon, two statements on one line, a missing equals sign, an unknown key
    // and a jump split over two lines. None of these may raise a box.
    writeFile(path,
              ".DATA\n"
              "  file = \"" +
                  data +
                  "\"   ; the data file\n"
                  "  length=40000 stereo=1\n"
                  "  rate 44100\n"
                  "  maxval = 1200\n"
                  "  name = \"Take one\"\n"
                  "  unknown = 5\n"
                  ".def\n"
                  "  \"Verse\" = 2000\n"
                  "  \"quantloc\" = 150\n"
                  ".seq\n"
                  "\tifloc 1000 setloc 500\n"
                  "\t[D7]   ifloc \"VERSE\"\n\tsetloc 3000\n"
                  ".vol\n"
                  "\t at 0 vol 8192 type 0\n"
                  "\t at 500 vol 4096 type 1\n"
                  "\t at end vol 8192 type 0\n"
                  ".end");
    auto cutter = readCutterFile(path);
    ASSERT_NE(cutter, nullptr);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(cutter->sampleInfo.path, data + ".tds");
    EXPECT_EQ(cutter->sampleInfo.cutterPath, lowerCopy(path));
    // quantloc is written in .def like a named position but ends up as a field of sampleInfo. The
    // writer then puts it in .data and leaves it out of .def.
    EXPECT_EQ(cutter->sampleInfo.quantloc, 150);
    EXPECT_EQ(cutter->frames(), 10000);
    // Frames 0-999 give 1000, frames 500-1999 give 1500 up to "verse" at 2000, and frames
    // 3000-9999 give 7000: 9500 in all.
    EXPECT_EQ(cutter->playedLength(), 9500);

    std::string out = dir.file("out.cut");
    ASSERT_EQ(writeCutterFile(*cutter, out), 0);
    // The differences from the input are the writer's rules: position names come out in lower
    // case, label D7 becomes D001, the unknown key is dropped, and isregion and logvol appear
    // although the input had neither.
    const std::string expected = ".data\n"
                                 "  file   = \"" +
        data +
        "\"\n"
        "  length = 40000\n"
        "  stereo = 1\n"
        "  rate   = 44100\n"
        "  maxval = 1200\n"
        "  name   = \"Take one\"\n"
        "  quantloc = 150\n"
        "  isregion = 0\n"
        "  logvol   = 8192\n"
        ".def\n"
        "  \"verse\" = 2000\n"
        ".seq\n"
        "\tifloc 1000 setloc 500 \n"
        "\t[D001]   ifloc \"verse\" setloc 3000 \n"
        ".vol\n"
        "\t at 0 vol 8192 type 0\n"
        "\t at 500 vol 4096 type 1\n"
        "\t at end vol 8192 type 0\n"
        ".end\n";
    EXPECT_EQ(readFile(out), expected);
    // A successful write also makes the new file the cutter's own path, in lower case as after a
    // read.
    EXPECT_EQ(cutter->sampleInfo.cutterPath, lowerCopy(out));

    // What the writer wrote reads and writes back byte for byte.
    auto again = readCutterFile(out);
    ASSERT_NE(again, nullptr);
    std::string out2 = dir.file("out2.cut");
    ASSERT_EQ(writeCutterFile(*again, out2), 0);
    EXPECT_EQ(readFile(out2), expected);
}

TEST_F(CutterFileTest, DisplayMarkersStandForNamedPositionsInMemoryOnly)
{
    auto cutter = readCutterFile(
        writeCut("m", ".def\n \"a\" = 2000\n.seq\n ifloc 1000 setloc 500\n ifloc 2500 setloc 0\n.end\n"));
    ASSERT_NE(cutter, nullptr);
    // Position 2000 plays in the segment from 500 (time 2500) and again from 0 (time 4000).
    std::vector<int> markerTimes;
    for (CutNode* n = cutter->head(); n != cutter->tail(); n = n->next)
        if (n->nodeType == nodeMarker) {
            markerTimes.push_back(n->time);
            EXPECT_EQ(n->name, "a");
            EXPECT_EQ(n->labelKind, labelMarker);
            // A marker leads to the place where it already is, so it changes nothing in what is
            // played.
            EXPECT_EQ(n->ifloc, n->setloc);
        }
    // Frames 0-999 play first, then 500-2499 from time 1000, then the sample from 0 again from
    // time 3000. Position 2000 therefore falls at 1000 + (2000 - 500) = 2500 and at 3000 + 2000 =
    // 5000.
    EXPECT_EQ(markerTimes, (std::vector<int>{2500, 5000}));
    ASSERT_EQ(writeCutterFile(*cutter, dir.file("w.cut")), 0);
    EXPECT_EQ(readFile(dir.file("w.cut")).find("marker"), std::string::npos);
    // Counted again after the write: markers stay out of the file but must still be in the list
    // afterwards.
    int markers = 0;
    for (CutNode* n = cutter->head(); n != cutter->tail(); n = n->next)
        markers += n->nodeType == nodeMarker;
    EXPECT_EQ(markers, 2);
}

TEST_F(CutterFileTest, JumpsPlayInFileOrder)
{
    // Frames 0-999 play, then 500-799, then 0 to F - 1.
    auto cutter = readCutterFile(writeCut("j", ".seq\n ifloc 1000 setloc 500\n ifloc 800 setloc 0\n.end\n"));
    ASSERT_NE(cutter, nullptr);
    CutNode* a = cutter->head()->next;
    CutNode* b = a->next;
    // A node's time counts played frames: the first jump comes after 1000 of them, the second
    // after 300 more (500-799).
    EXPECT_EQ(a->time, 1000);
    EXPECT_EQ(b->time, 1300);
    EXPECT_EQ(cutter->playedLength(), 1300 + 10000);
    EXPECT_EQ(cutter->sourceAt(999), 999);
    // At the time of a jump there are two source positions. sourceAt gives the one where play goes
    // on, 500, and sourceBefore the one it has just reached, 1000.
    EXPECT_EQ(cutter->sourceAt(1000), 500);
    EXPECT_EQ(cutter->sourceBefore(1000), 1000);
    EXPECT_EQ(cutter->sourceAt(1300), 0);
    // Times outside the piece are clamped: one before the start gives head, and one past the end
    // gives the last jump, not tail.
    EXPECT_EQ(cutter->nodeAt(-5), cutter->head());
    EXPECT_EQ(cutter->nodeAt(2000000), b);
}

TEST_F(CutterFileTest, EmptyCutListAndMissingSections)
{
    auto cutter = readCutterFile(writeCut("e", ".end\n"));
    ASSERT_NE(cutter, nullptr);
    // Without .seq and .def nothing stands between head and tail, and the sample plays through
    // once: 40000 bytes / 4 = 10000 frames.
    EXPECT_EQ(cutter->head()->next, cutter->tail());
    EXPECT_EQ(cutter->playedLength(), 10000);

    // Three ways to get null without a box: no .data section, a .data section with no file
    // statement, and a file that isn't there. The result alone doesn't tell them apart.
    writeFile(dir.file("nodata.cut"), ".seq\n ifloc 1 setloc 2\n");
    EXPECT_EQ(readCutterFile(dir.file("nodata.cut")), nullptr);
    writeFile(dir.file("vol.cut"), ".data\n length = 0 stereo = 0 rate = 48000\n.vol\n");
    EXPECT_EQ(readCutterFile(dir.file("vol.cut")), nullptr);
    EXPECT_EQ(readCutterFile(dir.file("missing.cut")), nullptr);
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(CutterFileTest, StereoBeforeFileLeavesThePathWithoutExtension)
{
    // In the text from writeCut, file comes before stereo and the path gains .tds or .tdm. Here
    // the two are swapped and the path stays bare, so the order of statements in .data matters.
    writeFile(dir.file("o.cut"), ".data\n stereo = 1\n file = \"x\"\n rate = 48000\n.end\n");
    auto cutter = readCutterFile(dir.file("o.cut"));
    ASSERT_NE(cutter, nullptr);
    // Without an extension; relative, so read against the cutter file's folder.
    EXPECT_EQ(cutter->sampleInfo.path, dir.file("x"));
}

TEST_F(CutterFileTest, ErrorsAreReportedWithFileAndLineAndAskWhetherToKeep)
{
    struct Case {
        const char* seq;
        const char* message;
        int line;
    };
    // In the first case play goes on upwards from 500, so it can't meet 400. In the last, the
    // first jump falls at time 2000000000, which still fits; the second would fall at 4000000000,
    // past 2147483647, and is the one reported. Texts are compared byte for byte, including the
    // line break that only one of the two label messages carries.
    const Case cases[] = {
        {" ifloc 1000 setloc 500\n ifloc 400 setloc 0\n", "Error in cutterfile, ifloc value never reached !", 8},
        {" setloc 5\n", "Error in .seq part of cutterfile, no ifloc !", 7},
        {" ifloc \"nowhere\" setloc 5\n", "Error in Cutterfile, label not found !\n", 7},
        {" ifloc 5 setloc \"nowhere\"\n", "Error in Cutterfile, label not found !", 7},
        {" ifloc 5 name \"x\" ifloc 6\n", "Error in cutterfile: no setloc after ifloc !", 7},
        // A played length past 2^31 - 1 frames.
        {" ifloc 2000000000 setloc 0\n ifloc 2000000000 setloc 0\n", "Error: ifloc out of range !", 8},
    };
    for (const auto& c : cases) {
        std::string path = writeCut("err", std::string(".seq\n") + c.seq + ".vol\n\t at 100 vol 4096 type 0\n.end\n");
        for (BoxAnswer answer : {BoxAnswer::yes, BoxAnswer::no}) {
            ui.boxes.clear();
            // Two boxes follow, so two answers are queued in that order: ok for the error report,
            // then yes or no for adding the sample anyway.
            ui.answer(BoxAnswer::ok);
            ui.answer(answer);
            auto cutter = readCutterFile(path);
            ASSERT_EQ(ui.boxes.size(), 2u) << c.message;
            EXPECT_EQ(ui.boxes[0].request.caption, "Parser Error !");
            EXPECT_EQ(ui.boxes[0].request.text,
                      std::string(c.message) + " \nFile : " + path + "\n Line " + std::to_string(c.line));
            EXPECT_EQ(ui.boxes[1].request.text, "Errors occured while parsing !\nAdd sample anyway ?");
            if (answer == BoxAnswer::no) {
                EXPECT_EQ(cutter, nullptr);
            } else {
                ASSERT_NE(cutter, nullptr);
                // The volume list after a bad ".seq" is still read.
                EXPECT_EQ(cutter->volumes.pointAt(100)->vol, 4096) << c.message;
            }
        }
    }
}

TEST_F(CutterFileTest, DefValuesAndMissingSampleData)
{
    std::string path = dir.file("nd.cut");
    writeFile(path,
              ".data\n file = \"" + dir.file("absent") +
                  "\" length = 400 stereo = 0 rate = 32000\n"
                  ".def\n \"p\" = x12\n.end\n");
    // No answers are queued in this test. Boxes are then answered in the affirmative, so reading
    // goes on past the warning and the error, and the last question counts as a yes.
    ui.affirmativeWhenUnscripted = true;
    auto cutter = readCutterFile(path);
    ASSERT_NE(cutter, nullptr);
    ASSERT_EQ(ui.boxes.size(), 3u);
    EXPECT_EQ(ui.boxes[0].request.caption, "Warning !");
    EXPECT_EQ(ui.boxes[0].request.text,
              "The file " + path +
                  " does not have sampledata !\nPlease check the \"file = ...\" "
                  "statement of that file.");
    EXPECT_EQ(ui.boxes[1].request.text, " Not a number in .def part ! \nFile : " + path + "\n Line 4");
    EXPECT_EQ(ui.boxes[2].request.caption, "Question !");
    // "x12" counts as 0; the reader doesn't pick the 12 out of it.
    EXPECT_EQ(cutter->positions.positionOf("P"), 0);
}

TEST_F(CutterFileTest, LabelsBlocksAndLoopsSurviveAWriteAndARead)
{
    // A block takes two nodes. The ifloc before "{" opens it, with its setloc inside; the ifloc
    // before "}" closes it, with its setloc after the bracket. "Intro" is thus the jumps 100 to
    // 100 and 200 to 200, which only mark its bounds and skip nothing.
    std::string path = writeCut("l",
                                ".seq\n"
                                "\tifloc 100 \n\t\t{\n\t\tname = \"Intro\"\n\t\tsetloc 100 \n"
                                "\t\tifloc 200 \n\t\t}\n\tsetloc 200 \n"
                                "\t[B3]   ifloc 300 \n\t\t{\n\t\tsetloc 300 \n"
                                "\t\t[L300]   ifloc 401 setloc 300 \n"
                                "\t\t[C009]   ifloc 400 setloc 401 \n"
                                "\t\tifloc 500 \n\t\t}\n\tsetloc 500 \n"
                                "\t[M]   ifloc 600 setloc 700 \n"
                                "\t[N5]   ifloc 800 setloc 900 \n"
                                "\t[X]   ifloc 950 setloc 960 \n"
                                ".end\n");
    auto cutter = readCutterFile(path);
    ASSERT_NE(cutter, nullptr);
    EXPECT_TRUE(ui.boxes.empty()) << ui.boxes[0].request.text;
    CutNode* open = cutter->head()->next;
    EXPECT_EQ(open->name, "Intro");
    ASSERT_NE(open->partner, nullptr);
    // Partners point at each other, so either bracket leads to the other.
    EXPECT_EQ(open->partner->partner, open);
    // The two nodes of "Intro" come first, and without named positions there are no markers in
    // between, so the third node is the opening of [B3].
    CutNode* loop = open->next->next;
    EXPECT_EQ(loop->labelKind, labelLoop);
    EXPECT_EQ(loop->count, 3);
    ASSERT_NE(loop->partner, nullptr);
    EXPECT_EQ(loop->partner->labelKind, labelLoop); // the closing bracket takes the loop's kind and count
    EXPECT_EQ(loop->partner->count, 3);
    EXPECT_EQ(loop->next->labelText.value_or(""), "300");
    EXPECT_EQ(cutter->tail()->prev->labelKind, labelN); // [X] repeats the previous label's kind

    ASSERT_EQ(writeCutterFile(*cutter, dir.file("l2.cut")), 0);
    std::string text = readFile(dir.file("l2.cut"));
    // substr takes a length, hence the difference: the piece runs from ".seq" up to, but not
    // including, ".vol".
    std::string seq = text.substr(text.find(".seq\n"), text.find(".vol\n") - text.find(".seq\n"));
    // B3 and L300 come back as they were, while C and N labels get new numbers in one running
    // count: C009 becomes C002, N5 becomes N003 and [X], now an N label, N004.
    EXPECT_EQ(seq,
              ".seq\n"
              "\tifloc 100 \n\t\t{\n\t\tname = \"Intro\"\n\t\tsetloc 100 \n"
              "\t\tifloc 200 \n\t\t}\n\tsetloc 200 \n"
              "\t[B3]   ifloc 300 \n\t\t{\n\t\tsetloc 300 \n"
              "\t\t[L300]   ifloc 401 setloc 300 \n"
              "\t\t[C002]   ifloc 400 setloc 401 \n"
              "\t\tifloc 500 \n\t\t}\n\tsetloc 500 \n"
              "\t[M]   ifloc 600 setloc 700 \n"
              "\t[N003]   ifloc 800 setloc 900 \n"
              "\t[N004]   ifloc 950 setloc 960 \n");
    auto again = readCutterFile(dir.file("l2.cut"));
    ASSERT_NE(again, nullptr);
    // New label numbers must leave the jumps themselves untouched.
    EXPECT_EQ(jumps(*again), jumps(*cutter));
}

TEST_F(CutterFileTest, NamesThatWouldReadAsNumbersAreWrittenAsNumbers)
{
    auto cutter = readCutterFile(writeCut("n",
                                          ".def\n \"1st\" = 1000\n \"-x\" = 500\n \"ok\" = 3000\n"
                                          ".seq\n ifloc 1000 setloc 500\n ifloc 3000 setloc 0\n.end\n"));
    ASSERT_NE(cutter, nullptr);
    ASSERT_EQ(writeCutterFile(*cutter, dir.file("n2.cut")), 0);
    std::string text = readFile(dir.file("n2.cut"));
    // The input gives plain numbers. On writing, 3000 turns into "ok" because a position of that
    // name lies there, while 1000 and 500 stay numbers although "1st" and "-x" lie there: those
    // names begin like numbers.
    EXPECT_NE(text.find("\tifloc 1000 setloc 500 \n\tifloc \"ok\" setloc 0 \n"), std::string::npos) << text;
    auto again = readCutterFile(dir.file("n2.cut"));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(jumps(*again), jumps(*cutter));
    // Only the reference is written as a number; the definition stays in .def, so the name is
    // still known after the second read.
    EXPECT_EQ(again->positions.positionOf("1st"), 1000);

    // Names are written between quotes on one line, so a quote or a line break inside would end
    // them early. A section word and an empty name are refused too, but a leading digit is no
    // obstacle.
    EXPECT_FALSE(isValidPositionName("say \"hi\""));
    EXPECT_FALSE(isValidPositionName("two\nlines"));
    EXPECT_FALSE(isValidPositionName(".seq"));
    EXPECT_FALSE(isValidPositionName(""));
    EXPECT_TRUE(isValidPositionName("1st verse"));
}

TEST_F(CutterFileTest, FadesBecomeEnvelopePoints)
{
    auto cutter = readCutterFile(writeCut("f", " fadeinloc = 1000\n fadeoutloc = 9000\n.end\n"));
    ASSERT_NE(cutter, nullptr);
    const VolumeList& v = cutter->volumes;
    // The two keys make four points: volume 0 at the start, 8192 at frame 1000, a point at frame
    // 9000, and 0 at the end.
    EXPECT_EQ(v.first()->vol, 0);
    EXPECT_EQ(v.pointAt(1000)->time, 1000);
    EXPECT_EQ(v.pointAt(1000)->vol, 8192);
    EXPECT_EQ(v.pointAt(9000)->time, 9000);
    EXPECT_EQ(v.endPoint()->vol, 0);
    EXPECT_EQ(v.pointCount(), 4);
}

TEST_F(CutterFileTest, AFailedWriteKeepsTheOldFileAndTheMarkers)
{
    std::string path = writeCut("w", ".def\n \"a\" = 10\n.end\n");
    auto cutter = readCutterFile(path);
    ASSERT_NE(cutter, nullptr);
    const std::string before = readFile(path);
    // A write can fail at the first bytes, at the final rename or when the file is created. The
    // old text must survive all three, so the new text may not go straight into path.
    for (FileFaults f :
         {FileFaults{.failWriteAt = 1}, FileFaults{.failRename = true}, FileFaults{.failCreate = true}}) {
        ui.boxes.clear();
        setFileFaults(f);
        EXPECT_EQ(writeCutterFile(*cutter, path), 5);
        // Cleared before the assertions, because a failing ASSERT leaves the test at once and the
        // fault would stay set.
        clearFileFaults();
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].request.caption, "Error !");
        EXPECT_EQ(ui.boxes[0].request.text, "Cant create cutterfile !");
        EXPECT_EQ(readFile(path), before);
        // Position "a" gives a marker right after head. A write that fails must leave it in the
        // list, just as one that succeeds does.
        EXPECT_EQ(cutter->head()->next->nodeType, nodeMarker);
    }
}

TEST_F(CutterFileTest, ClonesShareNothing)
{
    auto cutter = readCutterFile(
        writeCut("c", ".seq\n ifloc 100 \n{\n name = \"b\"\n setloc 100\n ifloc 200\n}\n setloc 200\n.end\n"));
    ASSERT_NE(cutter, nullptr);
    // Both fields get values other than 0, so the zeros in the copy show that they are reset and
    // not carried over.
    cutter->sampleInfo.useCount = 3;
    cutter->sampleInfo.volScale = 4000;
    auto copy = cloneCutterFile(*cutter, dir.file("Copy.cut"));
    EXPECT_EQ(copy->sampleInfo.useCount, 0);
    EXPECT_EQ(copy->sampleInfo.volScale, 0);
    EXPECT_EQ(copy->sampleInfo.cutterPath, lowerCopy(dir.file("Copy.cut")));
    EXPECT_EQ(jumps(*copy), jumps(*cutter));
    // Compares the links of each copied node with each original node, ends included. A link into
    // the original's list would dangle once that list is destroyed. A null link passes as well,
    // hence the separate check below that the opening node has a partner.
    for (CutNode* n = copy->head(); n; n = n->next) {
        for (CutNode* m = cutter->head(); m; m = m->next) {
            EXPECT_NE(n->partner, m);
            EXPECT_NE(n->groupLink, m);
        }
    }
    ASSERT_NE(copy->head()->next->partner, nullptr);

    // Destroying counts users down first.
    CutterFile* shared = cutter.release();
    EXPECT_FALSE(destroyCutterFile(shared));
    EXPECT_EQ(shared->sampleInfo.useCount, 2);
    // At a count of 0 the call destroys the object and returns true, so shared must not be used
    // after it.
    shared->sampleInfo.useCount = 0;
    EXPECT_TRUE(destroyCutterFile(shared));
}

TEST_F(CutterFileTest, HeaderOnly)
{
    SampleInfo info;
    EXPECT_TRUE(readCutterHeader(writeCut("h", " name = \"H\"\n.end\n"), info));
    EXPECT_EQ(info.name, "H");
    EXPECT_EQ(info.rate, 44100);
    EXPECT_FALSE(readCutterHeader(dir.file("none.cut"), info));
}

// Cutter files the writer made, for the fuzz target's seed corpus.
TEST_F(CutterFileTest, WritesFuzzSeeds)
{
    // The macro is a string literal that the compiler joins to the folder name. The seeds go there
    // and not into dir, so they outlast the test.
    const std::string seeds = KELVANE_SEED_DIR "/cutter_reader";
    std::filesystem::create_directories(seeds);
    auto c =
        readCutterFile(writeCut("seed", ".def\n \"a\" = 300\n \"b\" = 4000\n.seq\n ifloc 1000 setloc 500\n.end\n"));
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(writeCutterFile(*c, seeds + "/plain.cut"), 0);
    // Each edit works on the list that the one before left, and plain.cut is written ahead of them
    // because they change c itself. Another order could give another edited.cut.
    makeBlock(*c, 100, 900, "intro");
    makeLoop(*c, 2000, 2600, 3);
    deleteRegion(*c, 5000, 5100);
    copyRegion(*c, 0, 50, 7000, false);
    VolumePoint* p = c->volumes.insertPoint(3000);
    p->vol = 2000;
    p->type = 1;
    ASSERT_EQ(writeCutterFile(*c, seeds + "/edited.cut"), 0);
    ASSERT_TRUE(readCutterFile(seeds + "/edited.cut"));
}

// Large files read in time linear in their size: many named positions,
// labels and jumps (a slow path here would make the test time out).
TEST_F(CutterFileTest, LargeFilesWithManyPositionsAndLabels)
{
    // Position i is frame 5i, and jump i leads from 5i + 2 back to 5i + 1. Play after jump i - 1
    // starts at 5i - 4 and runs to 5i + 2, so it passes 5i once and meets each ifloc in turn. The
    // highest, 99997, lies well within the 200000 frames of 400000 mono bytes.
    std::string body = ".def\n";
    for (int i = 0; i < 20000; ++i)
        body += " \"p" + std::to_string(i) + "\" = " + std::to_string(i * 5) + "\n";
    body += ".seq\n";
    for (int i = 0; i < 20000; ++i)
        body += " [L7] ifloc " + std::to_string(i * 5 + 2) + " setloc " + std::to_string(i * 5 + 1) + "\n";
    body += ".end\n";
    auto cutter = readCutterFile(writeCut("big", body, 400000, 0));
    ASSERT_NE(cutter, nullptr);
    EXPECT_TRUE(ui.boxes.empty());
    int markers = 0, labels = 0;
    for (CutNode* n = cutter->head(); n; n = n->next) {
        markers += n->nodeType == nodeMarker;
        labels += n->labelText.has_value();
    }
    EXPECT_EQ(labels, 20000);
    EXPECT_GE(markers, 19999);
    // The last position, 99995, lies before the last setloc, 99996, so no marker follows the final
    // jump and it is the node before tail.
    EXPECT_EQ(cutter->tail()->prev->count, 20000); // the last copy of label 7 is the 20000th
}
