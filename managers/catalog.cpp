/*
 * Lists the arrangement or cutter files of a folder and supplies the file name and path helpers
 * this needs. listCatalog takes sorted names from entriesOf, filters them by extension and access,
 * and reads each file's header for the details shown. New names are checked for form by
 * checkNewFileName and for clashes by fileNameTaken, which ignores case. Nothing is cached: each
 * call looks at the disk again, and folders that cannot be read yield empty results instead of
 * exceptions.
 */
#include "managers/catalog.h"

#include "arrangement/arrangement.h"
#include "script/cutter_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <optional>
#include <system_error>

namespace kelvane {
namespace fs = std::filesystem;
namespace {

// The cast matters: std::tolower is undefined for negative values, which bytes above 127 become
// where char is signed.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string lowered(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = lower(c);
    return out;
}

// Names that differ only in case fall back to the exact comparison, so "Song" and "song" always
// sort the same way instead of counting as equal.
bool lessIgnoringCase(const std::string& a, const std::string& b)
{
    const std::string la = lowered(a), lb = lowered(b);
    return la != lb ? la < lb : a < b;
}

bool isRegularFile(const std::string& path)
{
    // stat follows symbolic links, so a link to a regular file counts as one; a missing path or
    // dangling link gives false.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names in a folder, hidden ones left out; nothing when it cannot be read.
std::vector<std::string> entriesOf(const std::string& directory)
{
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(directory, fs::directory_options::skip_permission_denied, ec);
    // Errors arrive in ec rather than as exceptions. A failure part way ends the loop and keeps
    // the names found so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.empty() && name[0] != '.')
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), lessIgnoringCase);
    return names;
}

} // namespace

const char* catalogExtension(CatalogKind kind) { return kind == CatalogKind::arrangements ? ".arg" : ".cut"; }

std::vector<CatalogEntry> listCatalog(const std::string& directory, CatalogKind kind)
{
    std::vector<CatalogEntry> out;
    const char* extension = catalogExtension(kind);
    for (const std::string& fileName : entriesOf(directory)) {
        if (!hasExtension(fileName, extension))
            continue;
        const std::string path = joinPath(directory, fileName);
        if (!isRegularFile(path) || ::access(path.c_str(), R_OK) != 0)
            continue;
        CatalogEntry entry;
        entry.fileName = fileName;
        if (kind == CatalogKind::arrangements) {
            // The header has to be readable for the file to be listed; a file with the right
            // extension but a bad header is silently left out.
            ArrangementGlobals globals;
            if (!readArrangementHeader(path, globals))
                continue;
            entry.name = globals.mtname;
            entry.rate = globals.mtfreq;
        } else {
            SampleInfo info;
            if (!readCutterHeader(path, info))
                continue;
            entry.name = info.name;
            entry.rate = info.rate;
            entry.stereo = info.stereo;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<std::string> listSubdirectories(const std::string& directory)
{
    std::vector<std::string> out;
    // The parent entry comes first, and is missing at the root, which has no parent. The directory
    // is normalised so that other spellings of the root, such as "/tmp/..", are recognised.
    if (normalDirectory(directory) != "/")
        out.push_back("..");
    for (const std::string& name : entriesOf(directory))
        if (isDirectory(joinPath(directory, name)))
            out.push_back(name);
    return out;
}

// The result includes the dot and points into fileName, so it must not outlive that text.
// "take.1.cut" gives ".cut", while ".cut" and "take" give nothing.
std::string_view extensionOf(std::string_view fileName)
{
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return fileName.substr(dot);
}

bool hasExtension(std::string_view fileName, std::string_view extension)
{
    return equalsIgnoringCase(extensionOf(fileName), extension);
}

std::string withoutExtension(std::string_view fileName)
{
    // Only the last extension goes: "take.1.cut" becomes "take.1", and ".cut" stays whole.
    return std::string(fileName.substr(0, fileName.size() - extensionOf(fileName).size()));
}

// Expects the name without its extension. A slash is not among the allowed characters, so an
// accepted name cannot lead into another folder.
FileNameProblem checkNewFileName(const std::string& name, std::string_view extension)
{
    if (name.empty())
        return FileNameProblem::empty;
    // entriesOf hides names with a leading dot, so such a file would never show up in the catalog.
    if (name[0] == '.')
        return FileNameProblem::invalidCharacters;
    for (unsigned char c : name) {
        // Bytes of UTF-8 letters beyond ASCII are letters too.
        if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.' || c >= 0x80))
            return FileNameProblem::invalidCharacters;
    }
    // The limit counts bytes, not letters. Where NAME_MAX is 255 and the extension is ".arg", 251
    // bytes still fit and 252 do not.
    if (name.size() + extension.size() > NAME_MAX)
        return FileNameProblem::tooLong;
    return FileNameProblem::none;
}

namespace {

// The entry's name on disk, or nothing.
std::optional<std::string> findEntry(const std::string& directory, const std::string& fileName)
{
    struct stat st {};
    // The exact spelling wins over one that differs in case. lstat does not follow links, so even
    // a dangling link occupies its name.
    if (::lstat(joinPath(directory, fileName).c_str(), &st) == 0)
        return fileName;
    std::error_code ec;
    fs::directory_iterator it(directory, fs::directory_options::skip_permission_denied, ec);
    // Reads the folder directly instead of through entriesOf, so hidden names are compared too.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (equalsIgnoringCase(name, fileName))
            return name;
    }
    return std::nullopt;
}

} // namespace

bool fileNameTaken(const std::string& directory, const std::string& fileName)
{
    return findEntry(directory, fileName).has_value();
}

std::string existingFileName(const std::string& directory, const std::string& fileName)
{
    // Gives the spelling on disk: asking for "song.arg" returns "Song.ARG" if that is what exists.
    // Without a match the requested name comes back unchanged.
    return findEntry(directory, fileName).value_or(fileName);
}

std::string joinPath(const std::string& directory, const std::string& name)
{
    if (directory.empty())
        return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// Makes the path absolute and tidies it as text only: "/a/b/../c/" becomes "/a/c". The folder need
// not exist, and symbolic links are not resolved.
std::string normalDirectory(const std::string& directory)
{
    std::error_code ec;
    fs::path p = directory.empty() ? fs::current_path(ec) : fs::path(directory);
    if (p.is_relative())
        p = fs::current_path(ec) / p;
    std::string s = p.lexically_normal().string();
    // Stops at one character so that the root keeps its slash.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s.empty() ? "/" : s;
}

std::string directoryOf(const std::string& path)
{
    // A bare file name belongs to the current folder, and "/song.arg" to the root, where cutting
    // at the slash would leave an empty string.
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return normalDirectory("");
    return normalDirectory(slash == 0 ? "/" : path.substr(0, slash));
}

std::string fileNameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    // The length test comes first so that a text shorter than the prefix is rejected; an empty
    // prefix matches every text.
    return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

} // namespace kelvane
