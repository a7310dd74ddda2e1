/*
 * Creates and removes the temporary files of a download; the caller owns the returned descriptor
 * and the file on disk, and has to close one and remove the other.
 */
#include "download/TempFiles.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/DiagLog.h"

namespace download {
namespace {
}

std::filesystem::path TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    return dir && dir[0] ? std::filesystem::path(dir) : std::filesystem::path("/tmp");
}

std::optional<TempFile> MakeTempFile() {
    std::string name = (TempFolder() / kTempPrefix).string() + "XXXXXX";
    // Replaces the six X characters inside `name` itself, so `name` holds the real path only after
    // this call.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        DIAG_ERROR("cannot create a temporary file %s: %s", name.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    return TempFile{fd, name};
}

void RemoveTempFile(const std::filesystem::path& path) {
    if (path.empty()) return;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        DIAG_WARN("cannot remove %s: %s", path.c_str(), std::strerror(errno));
}

}  // namespace download
