/*
 * Chooses the folders for per-user files by reading the environment afresh at each call, so a
 * changed variable shows in the next answer. defaultProgramDirectory gives the home; dataDirectory
 * and cacheDirectory take a home back and answer with separate folders only when isXdgHome
 * recognises it. These only compute paths, while ensureDirectory is what touches the disk.
 */
#include "platform/home.h"

#include "platform/file_io.h"

#include <cstdlib>
#include <filesystem>

namespace kelvane {
namespace {

const char* environment(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// $VARIABLE/kelvane, else ~/FALLBACK/kelvane.
std::string xdgFolder(const char* variable, const char* fallback)
{
    if (const char* xdg = environment(variable))
        return joinPath(xdg, "kelvane");
    if (const char* home = environment("HOME"))
        return joinPath(joinPath(home, fallback), "kelvane");
    return ".";
}

std::filesystem::path normal(const std::string& path)
{
    // Works on the text alone, so links are not resolved. "/a/b/" has an empty file name and
    // becomes "/a/b", which lets a trailing slash compare equal.
    std::filesystem::path p = std::filesystem::path(path).lexically_normal();
    return p.has_filename() ? p : p.parent_path();
}

// The home is the XDG one: no folder was asked for.
bool isXdgHome(const std::string& home)
{
    if (environment("KELVANE_HOME"))
        return false;
    const std::string config = xdgFolder("XDG_CONFIG_HOME", ".config");
    return config != "." && normal(home) == normal(config);
}

} // namespace

std::string defaultProgramDirectory()
{
    if (const char* home = environment("KELVANE_HOME"))
        return home;
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

std::string dataDirectory(const std::string& home)
{
    return isXdgHome(home) ? xdgFolder("XDG_DATA_HOME", ".local/share") : home;
}

std::string cacheDirectory(const std::string& home)
{
    return isXdgHome(home) ? xdgFolder("XDG_CACHE_HOME", ".cache") : home;
}

bool ensureDirectory(const std::string& path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return true;
    // create_directories also returns false when the folder already exists, so the second test
    // accepts one that another program made meanwhile.
    return std::filesystem::create_directories(path, ec) || std::filesystem::is_directory(path, ec);
}

} // namespace kelvane
