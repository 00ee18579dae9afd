#include "script/cutter_file.h"

#include "platform/commit_journal.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "platform/results.h"
#include "script/cut_edit.h"
#include "script/interrupted_take.h"
#include "script/message_boxes.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>

namespace kelvane {

std::int32_t frameCount(const SampleInfo& info)
{
    std::int32_t f = info.length / ((info.stereo ? 1 : 0) + 1) / 2;
    return f < 0 ? 0 : f;
}

// ---- named positions ----------------------------------------------------

bool NamedPositions::add(const std::string& name, std::int32_t position)
{
    std::string lowered = lowerCopy(name);
    if (index_.count(lowered))
        return false;
    index_.emplace(lowered, list_.size());
    list_.push_back({lowered, position});
    return true;
}

const NamedPosition* NamedPositions::find(const std::string& name) const
{
    auto it = index_.find(lowerCopy(name));
    return it == index_.end() ? nullptr : &list_[it->second];
}

std::int32_t NamedPositions::positionOf(const std::string& name) const
{
    const NamedPosition* p = find(name);
    return p ? p->position : -1;
}

const std::string* NamedPositions::nameOf(std::int32_t position) const
{
    for (const auto& p : list_)
        if (p.position == position)
            return &p.name;
    return nullptr;
}

bool NamedPositions::remove(const std::string& name)
{
    auto it = index_.find(lowerCopy(name));
    if (it == index_.end())
        return false;
    list_.erase(list_.begin() + static_cast<long>(it->second));
    index_.clear();
    for (std::size_t i = 0; i < list_.size(); ++i)
        index_.emplace(list_[i].name, i);
    return true;
}

bool isValidPositionName(const std::string& name)
{
    if (name.empty() || name[0] == '.' || name.find('\r') != std::string::npos)
        return false;
    return readsBackQuoted(name);
}

bool isValidBlockName(const std::string& name) { return readsBackQuoted(name); }

// ---- the list -------------------------------------------------------------

CutterFile::CutterFile(std::int32_t frames) : head_(new CutNode), tail_(new CutNode)
{
    if (frames < 0)
        frames = 0;
    sampleInfo.quantloc = -1;
    sampleInfo.fadeinloc = -1;
    sampleInfo.fadeoutloc = frames;
    sampleInfo.logvol = 8192;
    head_->nodeType = nodeHead;
    tail_->nodeType = nodeTail;
    tail_->ifloc = tail_->setloc = tail_->time = frames;
    head_->next = tail_;
    tail_->prev = head_;
}

CutterFile::~CutterFile()
{
    CutNode* n = head_;
    while (n) {
        CutNode* next = n->next;
        delete n;
        n = next;
    }
}

CutNode* CutterFile::nodeAt(std::int32_t t) const
{
    if (t < 0)
        t = 0;
    CutNode* n = tail_->prev;
    while (n != head_ && n->time > t)
        n = n->prev;
    return n;
}

CutNode* CutterFile::nodeBefore(std::int32_t t) const
{
    for (CutNode* n = head_; n; n = n->next)
        if (n->time >= t)
            return n == head_ ? n : n->prev;
    return nullptr;
}

std::int32_t CutterFile::sourceAt(std::int32_t t) const
{
    const CutNode* n = nodeAt(t);
    return saturateTime(static_cast<std::int64_t>(t) + n->setloc - n->time);
}

std::int32_t CutterFile::sourceBefore(std::int32_t t) const
{
    const CutNode* n = nodeBefore(t);
    if (!n)
        n = tail_;
    return saturateTime(static_cast<std::int64_t>(t) + n->setloc - n->time);
}

void CutterFile::linkAfter(CutNode* where, CutNode* node)
{
    node->prev = where;
    node->next = where->next;
    where->next->prev = node;
    where->next = node;
}

void CutterFile::unlink(CutNode* node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = node->prev = nullptr;
}

int CutterFile::nodeCount() const
{
    int count = 0;
    for (CutNode* n = head_; n; n = n->next)
        ++count;
    return count;
}

bool destroyCutterFile(CutterFile* cutter)
{
    if (!cutter)
        return false;
    if (cutter->sampleInfo.useCount > 0) {
        --cutter->sampleInfo.useCount;
        return false;
    }
    delete cutter;
    return true;
}

// ---- reading ----------------------------------------------------------------

namespace {

bool startsWithDigit(const char* s) { return *s >= '0' && *s <= '9'; }

bool equalsLowered(const char* token, const char* key)
{
    for (; *token && *key; ++token, ++key) {
        char c = (*token >= 'A' && *token <= 'Z') ? static_cast<char>(*token - 'A' + 'a') : *token;
        if (c != *key)
            return false;
    }
    return *token == *key;
}

} // namespace

SectionHeader readDataSection(std::FILE* file, SampleInfo& info, TokenBuffer& token)
{
    if (!readToken(file, token) || !equalsLowered(token, ".data"))
        return SectionHeader::none;
    bool rateSeen = false;
    while (readToken(file, token)) {
        if (token[0] == '.' && !scriptReader().quoted)
            break;
        lowerToken(token);
        std::string key = token;
        auto value = [&]() -> bool { return readToken(file, token) != 0; };
        if (key == "name") {
            if (!value())
                break;
            info.name = token;
        } else if (key == "file") {
            if (!value())
                break;
            info.path = token;
        } else if (key == "rate") {
            if (!value())
                break;
            info.rate = tokenNumber(token);
            rateSeen = true;
        } else if (key == "length") {
            if (!value())
                break;
            info.length = tokenNumber(token);
        } else if (key == "stereo") {
            if (!value())
                break;
            info.stereo = tokenNumber(token) != 0 ? 1 : 0;
            // The data file's extension follows from the channels, in the
            // case the program writes it.
            if (!info.path.empty())
                info.path += info.stereo ? ".tds" : ".tdm";
        } else if (key == "maxval") {
            if (!value())
                break;
            info.maxval = static_cast<std::int16_t>(tokenNumber(token));
        } else if (key == "quantloc") {
            if (!value())
                break;
            info.quantloc = tokenNumber(token);
        } else if (key == "fadeinloc") {
            if (!value())
                break;
            info.fadeinloc = tokenNumber(token);
        } else if (key == "fadeoutloc") {
            if (!value())
                break;
            info.fadeoutloc = tokenNumber(token);
        } else if (key == "isregion") {
            if (!value())
                break;
            info.isregion = static_cast<std::int16_t>(tokenNumber(token));
        } else if (key == "logvol") {
            if (!value())
                break;
            info.logvol = tokenNumber(token);
        }
        // A quoted value is never a header: a name or path may begin with ".".
        if (token[0] == '.' && !scriptReader().quoted)
            break;
    }
    if (info.length < 0)
        info.length = 0;
    // The name found on disk is kept, so that later opens need no search.
    if (!info.path.empty())
        info.path = resolvePath(info.path);
    if (!rateSeen)
        info.rate = 48000;
    if (token[0] != '.')
        return SectionHeader::none;
    return sectionHeaderOf(token);
}

bool readCutterHeader(const std::string& path, SampleInfo& info)
{
    std::FILE* f = openFile(path, "r");
    if (!f)
        return false;
    TokenBuffer token = {};
    resetScriptReader();
    SampleInfo read;
    bool ok = readDataSection(f, read, token) != SectionHeader::none;
    std::fclose(f);
    read.path = resolvePath(pathAgainst(folderOf(absolutePath(path)), read.path));
    if (ok)
        info = read;
    return ok;
}

namespace {

struct SeqEntry {
    int labelKind = -1; // -1: no label
    std::string labelRest;
    std::int32_t ifloc = 0;
    std::int32_t setloc = 0;
    std::string name;
    bool open = false;
    bool close = false;
};

// Where the entries read so far have brought the sample's time: the entry
// before ends at previousSetloc in the data, at `running` in the sample.
struct SeqTimes {
    std::int32_t previousSetloc = 0;
    std::int64_t running = 0;
};

class CutterReader {
public:
    CutterReader(std::FILE* file, CutterFile& cutter, const std::string& path)
        : file_(file), cutter_(cutter), path_(path)
    {}

    void readDef();
    // Reads ".seq" entries; returns the header that ended them (token kept).
    void readSeq();
    void readVolumes();
    const char* token() const { return token_; }
    bool atEnd() const { return atEnd_; }
    bool next()
    {
        atEnd_ = readToken(file_, token_) == 0;
        if (atEnd_)
            token_[0] = '\0';
        return !atEnd_;
    }
    bool atHeader() const { return !atEnd_ && token_[0] == '.'; }
    TokenBuffer& buffer() { return token_; }

private:
    void error(const char* message)
    {
        showParserError(message, path_, scriptReader().lineNumber);
        ++scriptReader().parseErrors;
    }
    bool readPosition(std::int32_t& out, bool negativeIsNumber, const char* notFound);
    // The steps of an entry of ".seq": its label (a token "[X...]"), then
    // ifloc, name, an opening or closing brace and setloc, then the jump it
    // puts into the cut list. False at an error (the label: at the end of
    // the file).
    bool readLabel(SeqEntry& e);
    bool readLocations(SeqEntry& e);
    void readName(SeqEntry& e);
    bool placeEntry(const SeqEntry& e, SeqTimes& times);
    // Skips to the next section header or the end of the file.
    void skipToHeader()
    {
        while (!atHeader() && next()) {}
    }

    std::FILE* file_;
    CutterFile& cutter_;
    std::string path_;
    TokenBuffer token_ = {};
    bool atEnd_ = false;
    int previousLabelKind_ = 0;
};

void CutterReader::readDef()
{
    while (next()) {
        if (atHeader())
            return;
        std::string name = token_;
        lowerToken(name.data());
        if (!next())
            return;
        if (atHeader())
            return;
        if (!startsWithDigit(token_))
            error(" Not a number in .def part !");
        std::int32_t value = tokenNumber(token_);
        // Positions are frames: a negative one reads as 0, as anything else
        // that is no number does, so a sample kept anyway writes a file that
        // reads back without the error.
        if (name == "quantloc")
            cutter_.sampleInfo.quantloc = value;
        else
            cutter_.positions.add(name, value < 0 ? 0 : value);
    }
}

bool CutterReader::readPosition(std::int32_t& out, bool negativeIsNumber, const char* notFound)
{
    if (startsWithDigit(token_) || (negativeIsNumber && token_[0] == '-')) {
        out = tokenNumber(token_);
        return true;
    }
    const NamedPosition* p = cutter_.positions.find(token_);
    if (!p) {
        error(notFound);
        return false;
    }
    out = p->position;
    return true;
}

// The label kind a "[X...]" token names; an unknown letter repeats the label before it.
int labelKindOf(char kind, int previous)
{
    switch (kind) {
    case 'L': return labelLoopCopy;
    case 'D': return labelDeletion;
    case 'B': return labelLoop;
    case 'M': return labelMute;
    case 'N': return labelN;
    case 'C': return labelCopy;
    default: return previous;
    }
}

bool CutterReader::readLabel(SeqEntry& e)
{
    std::size_t len = std::strlen(token_);
    std::string label(token_, len > 0 ? len - 1 : 0); // the closing "]" is dropped
    char kind = label.size() > 1 ? label[1] : '\0';
    e.labelKind = labelKindOf(kind, previousLabelKind_);
    previousLabelKind_ = e.labelKind;
    e.labelRest = label.size() > 2 ? label.substr(2) : std::string();
    return next();
}

bool CutterReader::readLocations(SeqEntry& e)
{
    if (!equalsLowered(token_, "ifloc")) {
        error("Error in .seq part of cutterfile, no ifloc !");
        return false;
    }
    if (!next() || atHeader()) {
        error("Error in cutterfile: no setloc after ifloc !");
        return false;
    }
    if (!readPosition(e.ifloc, true, "Error in Cutterfile, label not found !\n"))
        return false;
    if (e.ifloc < 0)
        e.ifloc = 0;
    next();
    readName(e);
    if (std::strcmp(token_, "{") == 0) {
        e.open = true;
        next();
    } else if (std::strcmp(token_, "}") == 0) {
        e.close = true;
        next();
    }
    readName(e);
    if (atEnd() || !equalsLowered(token_, "setloc")) {
        error("Error in cutterfile: no setloc after ifloc !");
        return false;
    }
    if (!next() || atHeader()) {
        error("Error in cutterfile: no setloc after ifloc !");
        return false;
    }
    return readPosition(e.setloc, false, "Error in Cutterfile, label not found !");
}

void CutterReader::readName(SeqEntry& e)
{
    if (equalsLowered(token_, "name")) {
        next();
        e.name = token_;
        next();
    }
}

bool CutterReader::placeEntry(const SeqEntry& e, SeqTimes& times)
{
    if (e.ifloc < times.previousSetloc) {
        error("Error in cutterfile, ifloc value never reached !");
        return false;
    }
    std::int64_t time = static_cast<std::int64_t>(e.ifloc) + times.running - times.previousSetloc;
    if (time > INT32_MAX) {
        error("Error: ifloc out of range !");
        return false;
    }
    times.running = time;
    times.previousSetloc = e.setloc;
    CutNode* node = insertJump(cutter_, static_cast<std::int32_t>(time), e.setloc);
    if (!node) {
        error("Error: ifloc out of range !");
        return false;
    }
    recomputeTimesFrom(cutter_, node->prev);
    node->nodeType = nodeJump;
    node->count = 0;
    node->open = e.open ? 1 : 0;
    node->close = e.close ? 1 : 0;
    node->labelKind = labelPlain;
    node->name = e.name;
    if (e.labelKind >= 0) {
        node->labelKind = static_cast<std::int16_t>(e.labelKind);
        if (e.labelKind == labelLoopCopy)
            node->labelText = e.labelRest;
        else if (e.labelKind == labelLoop) {
            std::int32_t n = tokenNumber(e.labelRest.c_str());
            node->count = static_cast<std::int16_t>(n < 0 ? 0 : (n > 32767 ? 32767 : n));
        }
    }
    return true;
}

void CutterReader::readSeq()
{
    SeqTimes times;
    while (next()) {
        if (atHeader())
            return;
        SeqEntry e;
        if (token_[0] == '[' && !readLabel(e))
            return;
        if (!readLocations(e) || !placeEntry(e, times))
            break;
    }
    // An error ends the section: the rest of it is passed over.
    skipToHeader();
}

void CutterReader::readVolumes()
{
    int r = cutter_.volumes.readSection(file_, token_, cutter_.playedLength(), path_);
    atEnd_ = r == 0;
}

} // namespace

namespace {

// The data file of a sample with data must be a file (a folder reads as
// nothing) that holds at least the bytes "length" says; a sample kept anyway
// is only as long as its data. Each fault is a parse error.
void checkSampleData(SampleInfo& info, const std::string& path)
{
    if (info.length == 0)
        return;
    struct stat st;
    const bool isFile = !info.path.empty() && ::stat(resolvePath(info.path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (!isFile) {
        showWarning("The file " + path +
                    " does not have sampledata !\nPlease check the \"file = ...\" statement of that file.");
        ++scriptReader().parseErrors;
    } else if (st.st_size < info.length) {
        showWarning("The sample data of " + path + " hold " + std::to_string(st.st_size) + " bytes, not the " +
                    std::to_string(info.length) + " its \"length = ...\" statement says !");
        ++scriptReader().parseErrors;
        const std::int32_t frameBytes = info.stereo ? 4 : 2;
        info.length = static_cast<std::int32_t>(st.st_size / frameBytes * frameBytes);
    }
}

// The sections after ".data": positions, entries and the envelope, each
// after whichever header ended the sections before it, up to ".end".
void readSections(CutterReader& reader, SectionHeader after)
{
    if (after == SectionHeader::def)
        reader.readDef();
    if (after == SectionHeader::end || (reader.atHeader() && sectionHeaderOf(reader.token()) == SectionHeader::end))
        return;
    bool volumesNext = reader.atHeader() && equalsLowered(reader.token(), ".vol");
    if (!volumesNext && !reader.atEnd()) {
        reader.readSeq();
        volumesNext = reader.atHeader() && equalsLowered(reader.token(), ".vol");
    }
    if (volumesNext)
        reader.readVolumes();
}

// A fade (fadeinloc, fadeoutloc) inside the played sample becomes an
// envelope point at full gain, with the envelope's first or last point
// silent.
// One fade: a point at full gain where it ends, and the envelope's first
// (a fade in) or last point (a fade out) silent.
void addFade(VolumeList& vl, std::int32_t at, bool fadeIn)
{
    VolumePoint* p = vl.insertPoint(at);
    p->vol = p->gain = unityGain;
    p->type = 0;
    p->level = levelNotComputed;
    VolumePoint* silent = fadeIn ? vl.first() : vl.endPoint();
    silent->vol = silent->gain = 0;
    silent->level = levelNotComputed;
}

void fadesToEnvelope(CutterFile& cutter)
{
    const SampleInfo& si = cutter.sampleInfo;
    VolumeList& vl = cutter.volumes;
    if (si.fadeinloc > 0 && si.fadeinloc < cutter.playedLength())
        addFade(vl, si.fadeinloc, true);
    if (si.fadeoutloc > 0 && si.fadeoutloc < cutter.playedLength())
        addFade(vl, si.fadeoutloc, false);
    vl.clearCache();
}

// Reads the cutter file in `f` (closed here), whose name is `path`.
std::unique_ptr<CutterFile> readCutterStream(std::FILE* f, const std::string& path)
{
    TokenBuffer token = {};
    SampleInfo info;
    SectionHeader after = readDataSection(f, info, token);
    if (after == SectionHeader::none) {
        std::fclose(f);
        return nullptr;
    }
    // A relative data path (older or hand-written files) lies beside the cutter file.
    info.path = resolvePath(pathAgainst(folderOf(absolutePath(path)), info.path));
    checkSampleData(info, path);

    std::unique_ptr<CutterFile> cutter;
    try {
        cutter = std::make_unique<CutterFile>(frameCount(info));
    } catch (const std::bad_alloc&) {
        showError("No memory for cutlist !");
        std::fclose(f);
        return nullptr;
    }
    cutter->sampleInfo = info;
    cutter->sampleInfo.useCount = 0;
    cutter->sampleInfo.cutterPath = lowerCopy(absolutePath(path));

    CutterReader reader(f, *cutter, path);
    std::strcpy(reader.buffer(), token);
    readSections(reader, after);
    fadesToEnvelope(*cutter);

    linkGroups(*cutter);
    matchBrackets(*cutter);
    std::fclose(f);
    refreshMarkers(*cutter);

    if (scriptReader().parseErrors > 0 && !askQuestion("Errors occured while parsing !\nAdd sample anyway ?"))
        return nullptr;
    return cutter;
}

} // namespace

std::unique_ptr<CutterFile> readCutterFile(const std::string& path)
{
    // A commit of the sample that a killed program left half done is
    // finished (or undone) first.
    finishInterruptedCommit(commitJournalOf(path));
    // So is a take it was recording.
    offerInterruptedTake(path);
    resetScriptReader();
    std::FILE* f = openFile(path, "r");
    if (!f)
        return nullptr;
    return readCutterStream(f, path);
}

std::unique_ptr<CutterFile> readCutterFileText(const std::string& text, const std::string& path)
{
    resetScriptReader();
    std::FILE* f = text.empty() ? nullptr : ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (!f)
        return nullptr;
    return readCutterStream(f, path);
}

void CutterFile::takeContents(CutterFile& other)
{
    std::swap(head_, other.head_);
    std::swap(tail_, other.tail_);
    // What belongs to the sample in use, not to its description, stays.
    const SampleInfo kept = sampleInfo;
    sampleInfo = other.sampleInfo;
    sampleInfo.cutterPath = kept.cutterPath;
    sampleInfo.useCount = kept.useCount;
    sampleInfo.volScale = kept.volScale;
    sampleInfo.panScale = kept.panScale;
    sampleInfo.playedLength = playedLength();
    positions = other.positions;
    volumes.copyFrom(other.volumes);
    if (kept.volScale > 0)
        volumes.applyVolScale(kept.volScale);
}

// ---- writing ------------------------------------------------------------------

namespace {

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...)
{
    char buf[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < 0)
        return;
    if (static_cast<std::size_t>(n) < sizeof buf) {
        out.append(buf, static_cast<std::size_t>(n));
        return;
    }
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    out.append(big.data(), static_cast<std::size_t>(n));
}

// A name written in place of a number must read back as that name: one that
// starts like a number or a header, or holds a quote or a line end, is
// written as the number instead.
bool nameReadsBack(const std::string& name)
{
    if (name.empty() || (name[0] >= '0' && name[0] <= '9') || name[0] == '-')
        return false;
    return isValidPositionName(name);
}

} // namespace

namespace {

// The data file's name as the file stores it: absolute, without the
// extension that "stereo" restores.
std::string storedDataName(const SampleInfo& si)
{
    const std::string stored = absolutePath(si.path);
    return stored.size() >= 4 ? stored.substr(0, stored.size() - 4) : std::string();
}

} // namespace

namespace {

// The pieces of a cutter file's text, in the order the file has them: the
// ".data" section, the named positions of ".def" and the entries of ".seq".
// Texts that would not read back are refused by writeCutterFile before the
// text is made; here they are left out.
class CutterTextWriter {
public:
    CutterTextWriter(std::string& out, const NamedPositions& positions) : w_(out)
    {
        // The first name of each position value, for the entries.
        for (const auto& p : positions.list())
            if (nameReadsBack(p.name))
                names_.emplace(p.position, &p.name);
    }

    void data(const SampleInfo& si);
    void definitions(const NamedPositions& positions);
    void sequence(const CutterFile& cutter);

private:
    template <class... Values>
    void putf(const char* format, Values... values)
    {
        std::string piece;
        appendf(piece, format, values...);
        w_.put(piece);
    }
    void quoted(const std::string& text) { w_.putQuoted(text); }
    // A position by its first name where it has one, else as a number.
    void position(const char* prefix, std::int32_t value);
    void tabs(int depth)
    {
        if (depth > 0)
            w_.put(std::string(static_cast<std::size_t>(depth), '\t'));
    }
    void label(const CutNode& n, int& number);
    void entry(const CutNode& n, int& depth);

    ScriptWriter w_;
    std::unordered_map<std::int32_t, const std::string*> names_;
};

void CutterTextWriter::data(const SampleInfo& si)
{
    // The data file is written without its extension, which "stereo" restores;
    // the path stored is absolute.
    const std::string file = storedDataName(si);
    w_.put(".data\n");
    w_.put("  file   = ");
    quoted(file);
    w_.put("\n");
    putf("  length = %ld\n", static_cast<long>(si.length));
    putf("  stereo = %d\n", si.stereo);
    putf("  rate   = %ld\n", static_cast<long>(si.rate));
    putf("  maxval = %d\n", si.maxval);
    w_.put("  name   = ");
    quoted(si.name);
    w_.put("\n");
    putf("  quantloc = %ld\n", static_cast<long>(si.quantloc));
    putf("  isregion = %d\n", si.isregion);
    putf("  logvol   = %ld\n", static_cast<long>(si.logvol));
}

void CutterTextWriter::definitions(const NamedPositions& positions)
{
    w_.put(".def\n");
    for (const auto& p : positions.list()) {
        w_.put("  ");
        quoted(p.name);
        w_.put(" = ");
        putf("%ld\n", static_cast<long>(p.position));
    }
}

void CutterTextWriter::position(const char* prefix, std::int32_t value)
{
    if (*prefix)
        w_.put(prefix);
    auto it = names_.find(value);
    if (it != names_.end()) {
        quoted(*it->second);
        w_.put(" ");
    } else {
        putf("%ld ", static_cast<long>(value));
    }
}

// The label before an entry; deletions, copies, N labels and opened loops
// are numbered through the file.
void CutterTextWriter::label(const CutNode& n, int& number)
{
    switch (n.labelKind) {
    case labelLoopCopy:
        if (n.labelText)
            putf("[L%s]   ", n.labelText->c_str());
        break;
    case labelDeletion: putf("[D%.3d]   ", ++number); break;
    case labelCopy: putf("[C%.3d]   ", ++number); break;
    case labelN: putf("[N%.3d]   ", ++number); break;
    case labelMute: w_.put("[M]   "); break;
    case labelLoop:
        if (n.open) {
            ++number;
            putf("[B%d]   ", n.count);
        }
        break;
    default: break;
    }
}

// An entry after its label, indented by the brackets open around it.
void CutterTextWriter::entry(const CutNode& n, int& depth)
{
    w_.put("ifloc ");
    position("", n.ifloc);
    if (n.open) {
        ++depth;
        w_.put("\n");
        tabs(depth);
        w_.put("{\n");
    }
    if (!n.name.empty() && !n.close) {
        if (n.open)
            tabs(depth);
        w_.put("name = ");
        quoted(n.name);
        w_.put("\n");
    }
    if (n.close) {
        w_.put("\n");
        tabs(depth);
        w_.put("}\n");
        --depth;
    }
    if (n.open || n.close)
        tabs(depth);
    position("setloc ", n.setloc);
    w_.put("\n");
}

void CutterTextWriter::sequence(const CutterFile& cutter)
{
    w_.put(".seq\n");
    int depth = 1;
    int number = 0;
    for (const CutNode* n = cutter.head()->next; n && n != cutter.tail(); n = n->next) {
        tabs(depth);
        label(*n, number);
        entry(*n, depth);
    }
}

} // namespace

std::string cutterFileText(const CutterFile& cutter)
{
    std::string out;
    out.reserve(static_cast<std::size_t>(cutter.nodeCount()) * 48 + 512);
    CutterTextWriter text(out, cutter.positions);
    text.data(cutter.sampleInfo);
    text.definitions(cutter.positions);
    text.sequence(cutter);
    std::string volumes;
    cutter.volumes.appendSection(volumes, cutter.playedLength());
    out += volumes;
    out += ".end\n";
    return out;
}

std::optional<std::string> unwritableText(const CutterFile& cutter)
{
    const SampleInfo& si = cutter.sampleInfo;
    if (!readsBackQuoted(storedDataName(si)))
        return "the data file name " + si.path;
    if (!readsBackQuoted(si.name))
        return "the sample name " + si.name;
    for (const auto& p : cutter.positions.list())
        if (!readsBackQuoted(p.name))
            return "the position name " + p.name;
    for (const CutNode* n = cutter.head()->next; n && n != cutter.tail(); n = n->next) {
        if (!n->name.empty() && !n->close && !readsBackQuoted(n->name))
            return "the block name " + n->name;
        // "[L" text "]": a plain token, which must fit a line.
        if (n->labelKind == labelLoopCopy && n->labelText &&
            (n->labelText->size() + 3 > longestLine ||
             n->labelText->find_first_of(std::string_view(" \t=;\n\"\0", 7)) != std::string::npos))
            return "the loop label " + *n->labelText;
    }
    return std::nullopt;
}

int writeCutterFile(CutterFile& cutter, const std::string& path)
{
    if (auto text = unwritableText(cutter)) {
        showError("Cant create cutterfile !\n" + *text +
                  " holds a double quote or a line end, or is too long to be read back.");
        return resultCutterNotWritten;
    }
    removeMarkers(cutter);
    AtomicFile file(path);
    bool ok = file.open();
    if (ok) {
        cutter.sampleInfo.cutterPath = lowerCopy(absolutePath(path));
        ok = file.write(cutterFileText(cutter)) && file.commit();
    }
    // The display markers come back whatever happened.
    refreshMarkers(cutter);
    if (!ok) {
        showError("Cant create cutterfile !");
        return resultCutterNotWritten;
    }
    return 0;
}

// ---- cloning --------------------------------------------------------------------

std::unique_ptr<CutterFile> cloneCutterFile(const CutterFile& cutter, const std::string& newCutterPath)
{
    auto copy = std::make_unique<CutterFile>(cutter.frames());
    copy->sampleInfo = cutter.sampleInfo;
    copy->sampleInfo.useCount = 0;
    copy->sampleInfo.playedLength = 0;
    copy->sampleInfo.volScale = 0;
    copy->sampleInfo.panScale = 0;
    copy->sampleInfo.cutterPath = lowerCopy(absolutePath(newCutterPath));
    for (const CutNode* n = cutter.head()->next; n; n = n->next) {
        CutNode* target;
        if (n == cutter.tail()) {
            target = copy->tail();
        } else {
            target = new CutNode;
            copy->linkAfter(copy->tail()->prev, target);
        }
        target->nodeType = n->nodeType;
        target->ifloc = n->ifloc;
        target->setloc = n->setloc;
        target->time = n->time;
        target->labelText = n->labelText;
        target->name = n->name;
        target->count = n->count;
        target->open = n->open;
        target->close = n->close;
        target->labelKind = n->labelKind;
        target->partner = nullptr;
        target->groupLink = nullptr;
    }
    copy->positions = cutter.positions;
    copy->volumes.copyFrom(cutter.volumes);
    matchBrackets(*copy);
    linkGroups(*copy);
    return copy;
}

} // namespace kelvane
