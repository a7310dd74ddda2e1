/*
 * Forks children that count without end, and has the destructor kill and reap them.
 */
#include "support/CpuHogs.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace testsupport {

CpuHogs::CpuHogs(int count) {
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            volatile uint64_t x = 0;
            while (true) x = x + 1;
        }
        if (pid > 0) pids_.push_back(pid);
    }
}

CpuHogs::~CpuHogs() {
    // All are signalled before the first wait, so they end together.
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
}

// At least 1, even when sysconf fails with -1.
int CpuHogs::PerCpu() { return static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN))); }

}  // namespace testsupport
