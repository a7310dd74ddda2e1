/*
 * Starts programs with posix_spawnp, polls them with waitpid and reads what they wrote from files.
 * SpawnProcess gives a pid that a ChildProcess then owns; Wait reaps it and keeps the status, and
 * Kill relies on Wait, as do destruction and move assignment through Kill. After reaping, exited_
 * bars further signals, because the system may give the pid to another process. Run combines these
 * steps for one command.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/TempDir.h"

extern char** environ;

namespace testsupport {

using namespace std::chrono_literals;

pid_t SpawnProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::filesystem::path& out, const std::filesystem::path& err, int passFd,
                   OutputFile mode) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_APPEND keeps every writer's lines when several processes share one log.
    const int flags = O_WRONLY | O_CREAT | (mode == OutputFile::Append ? O_APPEND : O_TRUNC);
    if (!out.empty()) posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), flags, 0600);
    // File actions run in the order added, so descriptor 1 is already open here. Duplicating it
    // gives both streams one file offset; opening the file twice without O_APPEND would let them
    // overwrite each other.
    if (!err.empty() && err == out) posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else if (!err.empty())
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), flags, 0600);
    if (passFd >= 0) posix_spawn_file_actions_adddup2(&actions, passFd, 3);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns an error number and may leave pid unspecified on failure, hence the
    // reset.
    if (posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

ChildProcess::ChildProcess(const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::filesystem::path& out,
                           const std::filesystem::path& err, OutputFile mode)
    : pid_(SpawnProcess(args, env, out, err, -1, mode)) {}

ChildProcess::~ChildProcess() { Kill(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), exited_(other.exited_), status_(other.status_) {
    // Leaves the source without a child, so its destructor cannot kill the one moved here.
    other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        Kill();
        pid_ = other.pid_;
        exited_ = other.exited_;
        status_ = other.status_;
        other.pid_ = -1;
    }
    return *this;
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!exited_) {
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
            exited_ = true;
            break;
        }
        // Checked after waitpid, so a timeout of 0 still notices a child that has already ended.
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
    // A child ended by SIGTERM (15) gives 128 + 15 = 143.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

int ChildProcess::TermSignal() const {
    return exited_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
}

void ChildProcess::Signal(int sig) const {
    if (pid_ > 0 && !exited_) ::kill(pid_, sig);
}

void ChildProcess::Kill() {
    if (pid_ <= 0 || exited_) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    // Wait reaps a child that ends in time and keeps its own status. SIGKILL cannot be caught, so
    // the wait after it needs no timeout.
    if (!Wait(2000ms)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        exited_ = true;
    }
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides) {
    // An entry without '=' counts as a name in full, as find then gives npos.
    const auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& o : overrides) replaced |= name(o) == name(entry);
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// The output goes to a file rather than a pipe: nothing to drain while waiting, and a
// grandchild that keeps the descriptor cannot hold the run open.
RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& env,
              std::chrono::milliseconds timeout) {
    TempDir dir;
    const auto output = dir / "output";
    ChildProcess child(args, env, output, output);
    // The code is taken before Kill, so a run that timed out keeps none even though Kill reaps the
    // child.
    RunResult result{child.Wait(timeout), {}};
    child.Kill();
    result.output = ReadText(output);
    return result;
}

bool WaitForPath(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened gives an empty string, just as an empty file does.
    s << in.rdbuf();
    return s.str();
}

}  // namespace testsupport
