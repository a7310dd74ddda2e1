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

// How a child's output files are opened: replaced, or appended to (a log that several
// processes, or several starts, write into).
enum class OutputFile { Replace, Append };

class ChildProcess {
public:
    ChildProcess() = default;
    // stdout goes to `out` and stderr to `err`; the same file for both keeps them together;
    // an empty path leaves that stream the test's own.
    ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::filesystem::path& out = {}, const std::filesystem::path& err = {},
                 OutputFile mode = OutputFile::Replace);
    // Takes over a child that SpawnProcess started.
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ~ChildProcess();  // ends it (SIGTERM, then SIGKILL) if still running
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Exit code (128 + signal when killed by one), or none if still running after the timeout;
    // the same code again once it has ended.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    // The signal that ended it; 0 when it exited by itself or has not ended. Tells a crash
    // from an exit with code 128 + signal.
    int TermSignal() const;
    void Signal(int sig) const;
    // SIGTERM (continued first, so that a stopped child sees it), SIGKILL after 2 s.
    void Kill();

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;  // as waitpid gives it, once exited_
};

// Starts `args` (found on PATH) with `env` and the output as above; `passFd`, when not -1,
// becomes the child's descriptor 3. -1 when it cannot be started.
pid_t SpawnProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::filesystem::path& out = {}, const std::filesystem::path& err = {},
                   int passFd = -1, OutputFile mode = OutputFile::Replace);

// This process's environment as it is now, with `overrides` ("NAME=value") in place of the
// entries of the same names.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides = {});

struct RunResult {
    std::optional<int> exitCode;  // as Wait gives it; none when it had to be killed
    std::string output;           // stdout and stderr together
};
// Runs `args` to its end with its output caught; killed when still running after `timeout`.
RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& env,
              std::chrono::milliseconds timeout);

bool WaitForPath(const std::filesystem::path& path, std::chrono::milliseconds timeout);
std::string ReadText(const std::filesystem::path& path);

}  // namespace testsupport
