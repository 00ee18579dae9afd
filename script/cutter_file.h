#pragma once
// A sample's description: the cutter file (.cut) and its in-memory CutterFile.
//
// The sample data file (.tds stereo, .tdm mono) is never changed by editing;
// the cut list says in which order its frames play and the volume list how
// loud. Two units are used: a *source frame* indexes the data file; a *time*
// is a frame in the order the cut list plays the sample. Named positions,
// `ifloc` and `setloc` are source frames; node times, block limits, loops,
// `quantloc` and the envelope are times.
//
// A node n plays source frames [n.setloc, n.next.ifloc) from time n.time, so
// n.next.time = n.time + n.next.ifloc - n.setloc. The list runs from a head
// (type 1, all zero) to a tail (type 3) whose time is the played length.

#include "script/script_reader.h"
#include "script/volume_list.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvane {

struct SampleInfo {
    std::string name;
    std::string path; // the sample data file, extension included
    std::int32_t rate = 0;
    std::int32_t length = 0; // bytes of sample data
    std::int16_t stereo = 0; // 1 stereo, 0 mono (normalised on reading)
    std::int16_t maxval = 0;
    std::int16_t useCount = 0;
    std::string cutterPath; // lower case
    std::int32_t quantloc = 0;
    std::int32_t fadeinloc = 0;
    std::int32_t fadeoutloc = -1;
    std::int16_t isregion = 0;
    std::int32_t logvol = 8192;
    std::int32_t playedLength = 0;
    std::int32_t volScale = 0;
    std::int32_t panScale = 0;
};

// A 64-bit sum of times or positions brought back into 32 bits: values read
// from files must never wrap.
inline std::int32_t saturateTime(std::int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(v));
}

// Source frames of the data: length / 4 for stereo, length / 2 for mono.
// The one place this is computed.
std::int32_t frameCount(const SampleInfo& info);

enum NodeType : std::int16_t { nodeHead = 1, nodeJump = 2, nodeTail = 3, nodeDoomed = 5, nodeMarker = 6 };

enum LabelKind : std::int16_t {
    labelPlain = 0,
    labelLoopCopy = 1, // [L]
    labelDeletion = 2, // [D]
    labelLoop = 3,     // [B]
    labelMarker = 4,   // display only
    labelMute = 5,     // [M]
    labelN = 6,        // [N]
    labelCopy = 7,     // [C]
};

struct CutNode {
    CutNode* next = nullptr;
    CutNode* prev = nullptr;
    std::int16_t nodeType = nodeJump;
    std::int32_t ifloc = 0;
    std::int32_t setloc = 0;
    std::int32_t time = 0;
    std::optional<std::string> labelText;
    std::string name;
    std::int16_t count = 0;
    std::int16_t open = 0;
    std::int16_t close = 0;
    CutNode* partner = nullptr;
    std::int16_t labelKind = labelPlain;
    CutNode* groupLink = nullptr;
};

struct NamedPosition {
    std::string name; // lower case
    std::int32_t position = 0;
};

// The ".def" entries in file order; names are unique (compared in lower case).
class NamedPositions {
public:
    // Refused (false) when the name exists.
    bool add(const std::string& name, std::int32_t position);
    const NamedPosition* find(const std::string& name) const;
    // -1 when unknown.
    std::int32_t positionOf(const std::string& name) const;
    // The first name whose position is `position`, or nullptr.
    const std::string* nameOf(std::int32_t position) const;
    bool remove(const std::string& name);
    const std::vector<NamedPosition>& list() const { return list_; }
    void clear()
    {
        list_.clear();
        index_.clear();
    }

private:
    std::vector<NamedPosition> list_;
    std::unordered_map<std::string, std::size_t> index_; // lower-case name -> place in list_
};

// A name the user may type for a marker or named position: not empty, no
// double quote, line end or NUL, short enough to be read back between quotes
// (at most 251 characters), not starting with "." (which would read back as
// a section header).
bool isValidPositionName(const std::string& name);
// A block's name: empty, or one that reads back between quotes.
bool isValidBlockName(const std::string& name);

class CutterFile {
public:
    // An empty CutterFile for `frames` source frames.
    explicit CutterFile(std::int32_t frames);
    ~CutterFile();
    CutterFile(const CutterFile&) = delete;
    CutterFile& operator=(const CutterFile&) = delete;

    SampleInfo sampleInfo;
    NamedPositions positions;
    VolumeList volumes;

    CutNode* head() const { return head_; }
    CutNode* tail() const { return tail_; }
    std::int32_t frames() const { return frameCount(sampleInfo); }
    std::int32_t playedLength() const { return tail_->time; }

    // t below 0 counts as 0; searching back from the node before the tail, the
    // last node whose time <= t (never the tail).
    CutNode* nodeAt(std::int32_t t) const;
    // The node before the first node whose time >= t (that node itself if it
    // is the head); nullptr if none qualifies.
    CutNode* nodeBefore(std::int32_t t) const;
    // The source frame played at t: a jump at exactly t counts as taken.
    std::int32_t sourceAt(std::int32_t t) const;
    // The same with a jump at exactly t not yet taken.
    std::int32_t sourceBefore(std::int32_t t) const;

    // Takes the cut list, envelope, positions and sample fields of `other`
    // (which gets this one's cut list); the cutter path and the use count stay.
    void takeContents(CutterFile& other);

    // List primitives for the editing operations.
    void linkAfter(CutNode* where, CutNode* node);
    void unlink(CutNode* node);
    int nodeCount() const; // head and tail included

private:
    CutNode* head_;
    CutNode* tail_;
};

// Reads a cutter file; nullptr when it cannot be opened, has no ".data"
// section, or the user declines to keep a sample whose file held errors.
std::unique_ptr<CutterFile> readCutterFile(const std::string& path);
// Reads a cutter file's text as readCutterFile reads the file `path`.
std::unique_ptr<CutterFile> readCutterFileText(const std::string& text, const std::string& path);
// Reads only the ".data" section into `info`.
bool readCutterHeader(const std::string& path, SampleInfo& info);
// The ".data" section: the header that followed it, or none.
SectionHeader readDataSection(std::FILE* file, SampleInfo& info, TokenBuffer& token);
// 0, or 5 after "Cant create cutterfile !" (also when a text of the file
// would not read back, unwritableText). Sets cutterPath to `path`, lowered.
int writeCutterFile(CutterFile& cutter, const std::string& path);
// The first text of the description that cannot be written so that it reads
// back as it is (a double quote, a line end, too long), described for a
// message; none when every text can.
std::optional<std::string> unwritableText(const CutterFile& cutter);
// The text writeCutterFile writes (display markers must have been removed).
std::string cutterFileText(const CutterFile& cutter);
// A deep copy whose cutterPath is `newCutterPath`, lowered.
std::unique_ptr<CutterFile> cloneCutterFile(const CutterFile& cutter, const std::string& newCutterPath);
// Releases the CutterFile when no placement uses it any more (true), else
// only counts one user down (false).
bool destroyCutterFile(CutterFile* cutter);

} // namespace kelvane
