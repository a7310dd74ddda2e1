#pragma once
// A busy machine for one test or benchmark: processes that only spin, as other programs
// would, killed when the object goes. Optionally all on one CPU, beside a thread of this
// process that is pinned there too and made to yield to them.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class CpuHogs {
public:
    // `count` spinning processes; with `cpu`, each is kept on that CPU.
    explicit CpuHogs(int count, std::optional<int> cpu = std::nullopt);
    ~CpuHogs();
    CpuHogs(const CpuHogs&) = delete;
    CpuHogs& operator=(const CpuHogs&) = delete;
    // One per online CPU.
    static int PerCpu();

private:
    std::vector<pid_t> pids_;
};

// The task id of this process's thread called `name`; none when there is none.
std::optional<pid_t> ThreadNamed(const std::string& name);
// Keeps thread `tid` of this process on `cpu` at the lowest priority (nice 19): in
// competition with hogs there it gets a sliver of that CPU. False when the system refuses.
bool StarveThread(pid_t tid, int cpu);

}  // namespace testsupport
