// Runs a stretch of a test with no file descriptor left to this process: the soft open-file
// limit is lowered to the lowest free descriptor number, so the next socket(), accept() or
// open() fails with EMFILE. Restored when it goes.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace testsupport {

class NoDescriptorsLeft {
public:
    NoDescriptorsLeft() {
        if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
        const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowest < 0) return;
        ::close(lowest);
        rlimit none = saved_;
        none.rlim_cur = static_cast<rlim_t>(lowest);
        active_ = ::setrlimit(RLIMIT_NOFILE, &none) == 0;
    }
    ~NoDescriptorsLeft() { Restore(); }
    NoDescriptorsLeft(const NoDescriptorsLeft&) = delete;
    NoDescriptorsLeft& operator=(const NoDescriptorsLeft&) = delete;

    bool Active() const { return active_; }
    void Restore() {
        if (active_) ::setrlimit(RLIMIT_NOFILE, &saved_);
        active_ = false;
    }

private:
    rlimit saved_{};
    bool active_ = false;
};

}  // namespace testsupport
