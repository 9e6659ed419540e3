/*
 * Picks the per-user folders in order of preference. The home folder comes from $HOME or the user
 * database. The data root comes from two environment variables, then the home folder, then the
 * private temporary folder. The log folder is made below that root.
 */
#include "core/app_data.h"

#include "core/private_temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <unistd.h>

std::string UserHomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // Holds the entry's strings; if too small, getpwuid_r fails and the result is empty.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return found->pw_dir;
    return {};
}

std::string HomelessFolder()
{
    return PrivateTempFolder();
}

std::string CommonAppDataRoot()
{
    if (const char* v = std::getenv("FENDRAKE_APPDATA"); v && *v) return v;
    if (const char* v = std::getenv("XDG_STATE_HOME"); v && *v) return v;
    const std::string home = UserHomeFolder();
    if (!home.empty()) return home + "/.local/state";
    const std::string own = HomelessFolder();
    return own.empty() ? std::string() : own + "/state";
}

std::string CommonLogFolder()
{
    const std::string root = CommonAppDataRoot();
    if (root.empty()) return {};
    const std::string path = root + "/Quorvane/log";
    std::error_code ec;
    // The error_code form never throws, so a failed creation still returns the path.
    std::filesystem::create_directories(path, ec);
    return path;
}
