/*
 * Finds the user's home folder and, from it or XDG_DATA_HOME, the program's data folder, which it
 * creates on the way; an empty path means no home was found.
 */
#include "DataFolder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "DiagLog.h"

namespace platform {

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may give -1 when the system sets no size; 16384 bytes stand in.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result &&
        result->pw_dir && result->pw_dir[0] == '/')
        return result->pw_dir;
    return {};
}

std::filesystem::path ResolveDataFolder() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const std::string home = HomeFolder();
        if (home.empty()) return {};
        base = std::filesystem::path(home) / ".local" / "share";
    }

    std::error_code ec;
    if (!std::filesystem::is_directory(base, ec)) {
        std::filesystem::create_directories(base, ec);
        // Only a base made here gets mode 0700; an existing one keeps its mode.
        if (!ec) ::chmod(base.c_str(), 0700);
    }
    std::filesystem::path folder = base / kDataFolderName;
    // A failure is only logged: the path is returned even when the folder could not be made.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        DIAG_ERROR("cannot create %s: errno %d", folder.c_str(), errno);
    return folder;
}

}  // namespace platform
