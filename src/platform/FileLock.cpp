/*
 * Holds an exclusive flock on a file through one open descriptor, where fd_ >= 0 means held.
 */
#include "FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "DiagLog.h"

namespace platform {

bool FileLock::TryLock(const std::filesystem::path& path) {
    // A lock already held counts as success, whatever path is given.
    if (fd_ >= 0) return true;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        DIAG_ERROR("cannot open %s: errno %d", path.c_str(), errno);
        return false;
    }
    // LOCK_NB makes a held lock fail at once.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void FileLock::Unlock() {
    if (fd_ < 0) return;
    ::close(fd_);  // drops the flock
    fd_ = -1;
}

}  // namespace platform
