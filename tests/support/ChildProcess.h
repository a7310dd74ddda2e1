#pragma once
// Programs started for a test (the program itself, servers, tools), each with its own
// environment and its output in files or in the test's own.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
public:
    ChildProcess() = default;
    // stdout goes to `out` and stderr to `err` (each replaced); the same file for both keeps
    // them together; an empty path leaves that stream the test's own.
    ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::filesystem::path& out = {}, const std::filesystem::path& err = {});
    ~ChildProcess();  // ends it (SIGTERM, then SIGKILL) if still running
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Exit code (128 + signal when killed by one), or none if still running after the timeout.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    void Signal(int sig) const;
    void Kill();

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

// Starts `args` (found on PATH) with `env` and the output as above; `passFd`, when not -1,
// becomes the child's descriptor 3. -1 when it cannot be started.
pid_t SpawnProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::filesystem::path& out = {}, const std::filesystem::path& err = {}, int passFd = -1);

bool WaitForPath(const std::filesystem::path& path, std::chrono::milliseconds timeout);
std::string ReadText(const std::filesystem::path& path);

}  // namespace testsupport
