#pragma once
// What the file dialogs list: the arrangements (.arg) or samples (.cut) of a
// folder by the names stored inside them, the folder's sub-folders, and the
// rules for a new file name. No Qt here, so the rules are testable alone.
//
// Paths and file names keep their case. A file's extension is what follows
// its last "."; it is compared without regard to case. Hidden entries (names
// starting with ".") are not listed, except "..". Only regular files are
// opened (a fifo or a device named like a sample is never read), and a file
// whose header cannot be read is left out.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

enum class CatalogKind { arrangements, samples };

struct CatalogEntry {
    std::string fileName;    // as on disk
    std::string name;        // mtname, or the sample's name
    std::int32_t rate = 0;   // mtfreq, or the sample's rate
    std::int16_t stereo = 0; // samples only
};

// ".arg" or ".cut".
const char* catalogExtension(CatalogKind kind);

// The listed files of `directory`, in the order of their file names
// (ignoring case).
std::vector<CatalogEntry> listCatalog(const std::string& directory, CatalogKind kind);

// The sub-folders of `directory` (not hidden ones), ".." first unless it is
// the root, then by name ignoring case.
std::vector<std::string> listSubdirectories(const std::string& directory);

// The extension of `fileName` from its last "." (".cut"), empty without one
// or for a name whose only "." is its first character.
std::string_view extensionOf(std::string_view fileName);
bool hasExtension(std::string_view fileName, std::string_view extension);
// The file name without its extension.
std::string withoutExtension(std::string_view fileName);

enum class FileNameProblem { none, empty, invalidCharacters, tooLong };
// A new file name as typed (without its extension): letters, digits, "-",
// "_" and "." only, not starting with "."; with `extension` appended it must
// fit the file system's limit for one name.
FileNameProblem checkNewFileName(const std::string& name, std::string_view extension);

// True when `directory` holds an entry named `fileName`, or one that differs
// from it only in case (the program opens files by either).
bool fileNameTaken(const std::string& directory, const std::string& fileName);
// The name on disk of that entry: `fileName` itself when it exists, else the
// first entry that differs only in case, else `fileName`. So a sample saved
// over "Take.CUT" keeps that file.
std::string existingFileName(const std::string& directory, const std::string& fileName);

// Joins a folder and a name with one "/"; the folder is absolute.
std::string joinPath(const std::string& directory, const std::string& name);
// The folder of `path` (its part up to the last "/"), made absolute against
// the current directory; the current directory when `path` has no folder.
std::string directoryOf(const std::string& path);
// The part after the last "/".
std::string fileNameOf(const std::string& path);
// `directory` made absolute and normal ("a/../b" is "b"), without a trailing
// "/" (except the root).
std::string normalDirectory(const std::string& directory);

// Case-insensitive comparisons of the lists.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);
bool equalsIgnoringCase(std::string_view a, std::string_view b);

} // namespace kelvane
