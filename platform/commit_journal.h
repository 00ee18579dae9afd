#pragma once
// Two files that change together: a sample's data file and its cutter file.
//
// Both new files are written in full to temporary files first. Then a small
// journal, ".NAME.commit" beside the second file (the description), names
// both temporary files, both places and the identity of the new data; only
// then are the files renamed into place, the data first. A program killed at
// any moment leaves either the old pair or a journal from which the commit
// is finished (or, when the new data did not survive, undone), the next time
// the description is opened or its folder written: the pair is never left
// half old and half new.
//
// Journal lines: "kelvane commit", then "data NEW PLACE DEV INODE",
// "text NEW PLACE", "backup PATH" (or "backup -") with absolute paths.

#include <string>

namespace kelvane {

struct CommitFiles {
    std::string dataTemp; // the finished new data, beside dataTarget
    std::string dataTarget;
    std::string textTemp; // the finished new description, beside textTarget
    std::string textTarget;
};

// Puts both files in place. False (both places as before, the temporary
// files left to the caller) when a rename or the journal failed.
bool commitPair(const CommitFiles& files);

// The journal that belongs to the description `textTarget`.
std::string commitJournalOf(const std::string& textTarget);

// Writes a small file of the program's own (a journal) in full or not at
// all: through a temporary file beside it, flushed and renamed into place.
bool writeJournalFile(const std::string& path, const std::string& text);

// Finishes or undoes the commit the journal `journalPath` describes, when no
// live writer holds its description; does nothing without a journal.
void finishInterruptedCommit(const std::string& journalPath);

} // namespace kelvane
