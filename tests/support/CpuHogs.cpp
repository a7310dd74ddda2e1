#include "support/CpuHogs.h"

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace testsupport {
namespace {

bool PinTo(pid_t tid, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return ::sched_setaffinity(tid, sizeof set, &set) == 0;
}

}  // namespace

CpuHogs::CpuHogs(int count, std::optional<int> cpu) {
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (cpu) PinTo(0, *cpu);
            volatile uint64_t x = 0;
            while (true) x = x + 1;
        }
        if (pid > 0) pids_.push_back(pid);
    }
}

CpuHogs::~CpuHogs() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
}

int CpuHogs::PerCpu() { return static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN))); }

std::optional<pid_t> ThreadNamed(const std::string& name) {
    DIR* dir = ::opendir("/proc/self/task");
    std::optional<pid_t> found;
    while (dirent* e = dir ? ::readdir(dir) : nullptr) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) found = static_cast<pid_t>(std::atoi(e->d_name));
    }
    if (dir) ::closedir(dir);
    return found;
}

bool StarveThread(pid_t tid, int cpu) {
    return PinTo(tid, cpu) && ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19) == 0;
}

}  // namespace testsupport
