#pragma once
// Shared pieces of the tests: a temporary directory that is removed afterwards,
// a scripted user interface installed for one test, and file helpers.

#include "platform/scripted_ui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

// kelvane-tool run as a user runs it, with its home in `dir`/home: exit
// status, standard output and standard error.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};
ToolRun runTool(const TempDir& dir, const std::vector<std::string>& args, bool quiet = false);

// A test with its own temporary directory and a scripted user interface.
class ScriptedTest : public ::testing::Test {
protected:
    ScriptedTest() : installed_(ui) {}
    TempDir dir;
    ScriptedUserInterface ui;

    // Texts of the boxes shown so far.
    std::vector<std::string> boxTexts() const;

private:
    ScopedUserInterface installed_;
};

} // namespace kelvane::test
