#pragma once
// A busy machine for one test or benchmark: processes that only spin, as other programs
// would, killed when the object goes.

#include <sys/types.h>

#include <vector>

namespace testsupport {

class CpuHogs {
public:
    explicit CpuHogs(int count);
    ~CpuHogs();
    CpuHogs(const CpuHogs&) = delete;
    CpuHogs& operator=(const CpuHogs&) = delete;
    // One per online CPU.
    static int PerCpu();

private:
    std::vector<pid_t> pids_;
};

}  // namespace testsupport
