#pragma once
// A program started by a test with an environment of its own; killed if the test leaves
// it running.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& env);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Exit code (128 + signal when killed), or none if still running after the timeout.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    void Signal(int sig);

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

// Waits until `path` exists.
bool WaitForPath(const std::filesystem::path& path, std::chrono::milliseconds timeout);

}  // namespace testsupport
