// The cut list editing operations in random order with extreme arguments,
// on a cutter file from the input: no operation may crash, and after each
// one the list must be written and read back to the same cut list (the
// same text, read without a parser error), or be refused as a whole.
//
// The input: a cutter file, a NUL byte, then the operations: one byte for
// the operation, five bytes for each number (a kind and 32 bits), and a
// length byte and the characters for each name.

#include "platform/scripted_ui.h"
#include "script/cut_edit.h"
#include "script/cutter_file.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace kelvane;

namespace {

const std::string& folder()
{
    static std::string path = [] {
        char name[] = "/tmp/kelvane-fuzz-cut-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        return std::string(name);
    }();
    return path;
}

// Says which check failed before the fuzzer keeps the input.
#define check(condition)                                                                                               \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "cut_edit_fuzz: check failed: %s (line %d)\n", #condition, __LINE__);                 \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t word()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        return v;
    }
    // A time or frame: raw, an extreme one, or one near the played length
    // or the data's frames.
    std::int32_t number(const CutterFile& c)
    {
        const std::uint8_t kind = byte();
        const std::uint32_t raw = word();
        const std::int64_t l = c.playedLength(), f = c.frames();
        const std::int64_t extremes[] = {
            0,     1,     -1,    2,     l - 1,           l, l + 1, f - 1, f, f + 1, INT32_MAX, INT32_MIN, INT32_MAX - 1,
            32767, 32768, 32769, l / 2, maximumLoopPlays};
        std::int64_t v = 0;
        switch (kind % 4) {
        case 0: v = static_cast<std::int32_t>(raw); break;
        case 1: v = extremes[raw % (sizeof extremes / sizeof extremes[0])]; break;
        case 2: v = static_cast<std::int64_t>(raw % static_cast<std::uint64_t>(l + 3)) - 1; break;
        default: v = static_cast<std::int64_t>(raw % static_cast<std::uint64_t>(f + 3)) - 1; break;
        }
        return saturateTime(v);
    }
    std::string name()
    {
        static const char alphabet[] = "ab .\";=\n{}[]0-";
        std::string s(byte(), 'x');
        for (char& ch : s)
            ch = alphabet[byte() % (sizeof alphabet - 1)];
        return s;
    }
    const std::uint8_t* rest() const { return data_ + at_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

bool sawParserError(const ScriptedUserInterface& ui)
{
    for (const auto& box : ui.boxes)
        if (box.request.caption == "Parser Error !")
            return true;
    return false;
}

// The source frames the list plays, as runs (contiguous runs joined).
std::vector<std::pair<std::int32_t, std::int32_t>> playedRuns(const CutterFile& c)
{
    std::vector<std::pair<std::int32_t, std::int32_t>> runs;
    for (const CutNode* n = c.head(); n && n != c.tail() && n->next; n = n->next) {
        const std::int32_t from = n->setloc, to = n->next->ifloc;
        if (to <= from)
            continue;
        if (!runs.empty() && runs.back().second == from)
            runs.back().second = to;
        else
            runs.emplace_back(from, to);
    }
    return runs;
}

// Written and read back, the list must play the same frames and give the
// same text, once the brackets are matched as the reader matches them (it
// joins two blocks over the same times).
void checkRoundTrip(CutterFile& cutter)
{
    const std::string path = folder() + "/edited.cut";
    if (writeCutterFile(cutter, path) != 0) {
        check(unwritableText(cutter).has_value());
        return;
    }
    ScriptedUserInterface ui;
    ui.affirmativeWhenUnscripted = true;
    ScopedUserInterface installed(ui);
    auto back = readCutterFile(path);
    check(back != nullptr);
    check(!sawParserError(ui));
    check(playedRuns(*back) == playedRuns(cutter));
    auto matched = cloneCutterFile(cutter, path);
    removeMarkers(*matched);
    removeMarkers(*back);
    const std::string written = cutterFileText(*matched), read = cutterFileText(*back);
    if (written != read && std::getenv("CUT_EDIT_FUZZ_SHOW"))
        std::fprintf(stderr, "written:\n%s\nread back:\n%s\n", written.c_str(), read.c_str());
    check(read == written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::uint8_t* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    if (!nul)
        return 0;
    ScriptedUserInterface ui;
    ui.affirmativeWhenUnscripted = true;
    ScopedUserInterface installed(ui);
    const std::string path = folder() + "/in.cut";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, static_cast<std::size_t>(nul - data), f);
        std::fclose(f);
    }
    auto cutter = readCutterFile(path);
    if (!cutter)
        return 0;
    Input in(nul + 1, size - static_cast<std::size_t>(nul + 1 - data));
    for (int step = 0; step < 16 && !in.empty(); ++step) {
        // The list may grow with each copy; beyond this the input is done.
        if (cutter->nodeCount() > 4000)
            break;
        CutterFile& c = *cutter;
        switch (in.byte() % 9) {
        case 0: {
            const std::int32_t a = in.number(c), b = in.number(c);
            deleteRegion(c, a, b);
            break;
        }
        case 1: {
            const std::int32_t a = in.number(c), b = in.number(c), at = in.number(c);
            copyRegion(c, a, b, at, false);
            break;
        }
        case 2: {
            const std::int32_t a = in.number(c), b = in.number(c), n = in.number(c);
            // Each play copies the nodes of the range.
            if (static_cast<std::int64_t>(c.nodeCount() + 4) * (n > 0 ? n : 1) <= 40000)
                makeLoop(c, a, b, n);
            break;
        }
        case 3: removeLoop(c, loopAt(c, in.number(c))); break;
        case 4: {
            const std::int32_t a = in.number(c), b = in.number(c);
            makeBlock(c, a, b, in.name());
            break;
        }
        case 5: {
            const std::int32_t index = in.number(c);
            CutNode* n = c.head();
            for (std::int32_t i = 0; n && i < (index & 0xFFFF); ++i)
                n = n == c.tail() ? nullptr : n->next;
            if (n)
                removeBlock(c, n);
            break;
        }
        case 6: {
            const std::string name = in.name();
            const std::int32_t frame = in.number(c);
            if (isValidPositionName(name) && frame >= 0 && frame <= c.frames() && c.positions.add(name, frame))
                refreshMarkers(c);
            break;
        }
        case 7: {
            const std::int32_t a = in.number(c), b = in.number(c);
            if (a >= 0 && b > a && b <= c.playedLength() && exportRegion(c, a, b, folder() + "/region", "r") == 1) {
                ScriptedUserInterface readUi;
                readUi.affirmativeWhenUnscripted = true;
                ScopedUserInterface readInstalled(readUi);
                check(readCutterFile(folder() + "/region.cut") != nullptr);
                check(!sawParserError(readUi));
            }
            break;
        }
        default:
            removeMarkers(c);
            refreshMarkers(c);
            break;
        }
        // Times never run backwards and never leave 32 bits' range.
        for (CutNode* n = c.head(); n && n != c.tail(); n = n->next)
            check(n->next && n->next->time >= n->time);
        checkRoundTrip(c);
    }
    return 0;
}
