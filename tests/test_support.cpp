/*
 * Runs the tool through a shell and collects its exit status and both output streams for the
 * tests. Standard output arrives through the pipe, while standard error goes to stderr.txt in the
 * caller's temporary directory and is read once the process has ended. Another run with the same
 * directory overwrites that file, and the directory disappears with its TempDir.
 */
#include "tests/test_support.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace kelvane::test {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvane-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable copy that ends in NUL.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw std::runtime_error("cannot create a temporary directory");
    path_ = buf.data();
}

TempDir::~TempDir()
{
    // With an error_code, a file system error does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

namespace {
std::string shellQuote(const std::string& s)
{
    std::string q = "'";
    // A quote closes the string, is escaped and reopens it: it's becomes 'it'\''s'.
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}
} // namespace

ToolRun runTool(const TempDir& dir, const std::vector<std::string>& args, bool quiet)
{
    std::string cmd = shellQuote(KELVANE_TOOL_PATH) + " --home=" + shellQuote(dir.file("home"));
    if (quiet)
        cmd += " --quiet";
    for (const auto& a : args)
        cmd += " " + shellQuote(a);
    cmd += " 2>" + shellQuote(dir.file("stderr.txt"));
    ToolRun r;
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int status = ::pclose(p);
    // Anything but a normal exit becomes -1, the status also returned when popen fails.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = readFile(dir.file("stderr.txt"));
    return r;
}

std::vector<std::string> ScriptedTest::boxTexts() const
{
    std::vector<std::string> out;
    for (const auto& b : ui.boxes)
        out.push_back(b.request.text);
    return out;
}

} // namespace kelvane::test
