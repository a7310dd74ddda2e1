#pragma once
// Child processes for tests that start real programs (the program itself, servers, tools).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A child process with its own environment; killed (and reaped) if still running at the end.
class ChildProcess {
public:
    ChildProcess() = default;
    // `output`: where stdout and stderr go (appended); this process's own when empty.
    ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::filesystem::path& output = {});
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Exit code (128 + signal when killed), or none while it runs after `timeout`.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    void Signal(int sig) const;
    void Kill();

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

// Starts `args` (found on PATH) with `env`; stdout and stderr go to `output` (appended), or
// stay this process's; `passFd`, when not -1, becomes the child's descriptor 3. -1 when it fails.
pid_t SpawnProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::filesystem::path& output = {}, int passFd = -1);

}  // namespace testsupport
