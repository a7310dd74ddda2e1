#pragma once
// A program started for a test, with its own environment and its output in files.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
public:
    // Output goes to the files when given (replaced), else to the test's own.
    ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::filesystem::path& out = {}, const std::filesystem::path& err = {});
    ~ChildProcess();  // kills it if still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    // Exit code (128 + signal when killed by one), or none if still running after the timeout.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    void Signal(int sig);

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

bool WaitForPath(const std::filesystem::path& path, std::chrono::milliseconds timeout);
std::string ReadText(const std::filesystem::path& path);

}  // namespace testsupport
