// The folders of the program's per-user files: the XDG folders with the
// default home, one folder for a home that was asked for.

#include "platform/home.h"
#include "tests/sample_test_support.h"

#include <cstdlib>

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Sets (or, for nullptr, removes) an environment variable for a scope.
class ScopedVariable {
public:
    // Only the pointer to the name is kept, so the name must outlive the object; the string
    // literals used below do.
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        // The old value is copied because setenv may invalidate what getenv returned. had_ tells a
        // variable that was empty from one that was not set.
        if (const char* old = std::getenv(name))
            old_ = old, had_ = true;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Scopes nest: objects go in reverse order, so each puts back the value it found.
    ~ScopedVariable()
    {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

} // namespace

TEST(Home, TheDefaultHomeSplitsItsFilesByTheXdgFoldersAndAnAskedForHomeKeepsThemTogether)
{
    TempDir dir;
    ScopedVariable home("HOME", dir.file("user").c_str());
    // KELVANE_HOME takes precedence over the default home, so a value from the caller's
    // environment must not reach these checks.
    ScopedVariable kelvaneHome("KELVANE_HOME", nullptr);
    {
        ScopedVariable config("XDG_CONFIG_HOME", nullptr), data("XDG_DATA_HOME", nullptr),
            cache("XDG_CACHE_HOME", nullptr);
        const std::string h = defaultProgramDirectory();
        EXPECT_EQ(h, dir.file("user/.config/kelvane"));
        EXPECT_EQ(dataDirectory(h), dir.file("user/.local/share/kelvane"));
        EXPECT_EQ(cacheDirectory(h), dir.file("user/.cache/kelvane"));
        // A trailing slash must not make the default home look like one that was asked for.
        EXPECT_EQ(dataDirectory(h + "/"), dir.file("user/.local/share/kelvane"));
    }
    ScopedVariable config("XDG_CONFIG_HOME", dir.file("c").c_str()), data("XDG_DATA_HOME", dir.file("d").c_str()),
        cache("XDG_CACHE_HOME", dir.file("k").c_str());
    const std::string h = defaultProgramDirectory();
    EXPECT_EQ(h, dir.file("c/kelvane"));
    EXPECT_EQ(dataDirectory(h), dir.file("d/kelvane"));
    EXPECT_EQ(cacheDirectory(h), dir.file("k/kelvane"));
    // --home=DIR
    EXPECT_EQ(dataDirectory(dir.file("mine")), dir.file("mine"));
    EXPECT_EQ(cacheDirectory(dir.file("mine")), dir.file("mine"));
    {
        ScopedVariable kelvane("KELVANE_HOME", dir.file("mine").c_str());
        EXPECT_EQ(defaultProgramDirectory(), dir.file("mine"));
        EXPECT_EQ(dataDirectory(dir.file("mine")), dir.file("mine"));
        // With KELVANE_HOME set, even the folder that was the default a moment ago keeps its cache
        // within itself.
        EXPECT_EQ(cacheDirectory(dir.file("c/kelvane")), dir.file("c/kelvane"));
    }

    // The tool on the default home: dbhash.tab goes into the cache folder.
    int status = 0;
    // The tool inherits HOME and the XDG variables set above, while KELVANE_HOME is unset again
    // since the inner scope ended. It therefore works out the default home by itself.
    run(std::string(KELVANE_TOOL_PATH) + " --answer=yes db cached 100 >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(fileExists(dir.file("k/kelvane/dbhash.tab")));
    EXPECT_FALSE(fileExists(dir.file("c/kelvane/dbhash.tab")));
}
