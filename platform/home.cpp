#include "platform/home.h"

#include "platform/file_io.h"

#include <cstdlib>
#include <filesystem>

namespace kelvane {

std::string defaultProgramDirectory()
{
    if (const char* home = std::getenv("KELVANE_HOME"); home && *home)
        return home;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return joinPath(xdg, "kelvane");
    if (const char* home = std::getenv("HOME"); home && *home)
        return joinPath(joinPath(home, ".config"), "kelvane");
    return ".";
}

bool ensureDirectory(const std::string& path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return true;
    return std::filesystem::create_directories(path, ec) || std::filesystem::is_directory(path, ec);
}

} // namespace kelvane
