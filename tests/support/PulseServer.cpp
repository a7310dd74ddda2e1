#include "support/PulseServer.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>

extern char** environ;

namespace testsupport {
namespace {

std::vector<std::string> EnvWith(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& [k, v] : overrides) replaced |= entry.rfind(k + "=", 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& [k, v] : overrides) env.push_back(k + "=" + v);
    return env;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& logPath) {
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace

PulseServer::PulseServer() {
    if (const char* s = std::getenv("PULSE_SERVER")) savedServer_ = s;
    ::setenv("PULSE_SERVER", Address().c_str(), 1);
    std::filesystem::create_directories(dir_ / "runtime");
    std::filesystem::create_directories(dir_ / "home");
    Start();
}

PulseServer::~PulseServer() {
    Stop();
    if (savedServer_) {
        ::setenv("PULSE_SERVER", savedServer_->c_str(), 1);
    } else {
        ::unsetenv("PULSE_SERVER");
    }
}

std::string PulseServer::Address() const { return "unix:" + (dir_ / "native").string(); }

bool PulseServer::Start() {
    if (Running()) return true;
    std::error_code ec;
    std::filesystem::remove(dir_ / "native", ec);
    const auto rt = (dir_ / "runtime").string();
    // Running as root (CI) only draws a warning with these options; --system is not needed.
    const std::vector<std::string> args = {
        "pulseaudio", "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1", "--use-pid-file=no",
        "--disable-shm=no", "--log-target=stderr", "--log-level=error",
        "-L", std::string("module-null-sink sink_name=") + kSink + " rate=48000 channels=2",
        "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "native").string(),
    };
    const auto env = EnvWith({{"HOME", (dir_ / "home").string()},
                              {"XDG_RUNTIME_DIR", rt},
                              {"PULSE_RUNTIME_PATH", rt},
                              {"PULSE_STATE_PATH", (dir_ / "home").string()},
                              {"XDG_CONFIG_HOME", (dir_ / "home").string()},
                              {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}});
    pid_ = Spawn(args, env, (dir_ / "server.log").string());
    if (pid_ <= 0) return false;
    for (int i = 0; i < 100; ++i) {
        if (std::filesystem::exists(dir_ / "native") && Pactl("info >/dev/null 2>&1") == 0) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Stop();
    return false;
}

void PulseServer::Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

void PulseServer::Pause() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void PulseServer::Resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

int PulseServer::Pactl(const std::string& args) const {
    const std::string cmd = "PULSE_SERVER='" + Address() + "' pactl " + args;
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

MonitorRecorder::MonitorRecorder() {
    const pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32NE, PulseServer::kRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(5000, &sampleSpec));
    int error = 0;
    simple_ = pa_simple_new(nullptr, "test-recorder", PA_STREAM_RECORD, PulseServer::kMonitor, "monitor", &sampleSpec,
                            nullptr, &attr, &error);
    ok_ = simple_ != nullptr;
    if (ok_) thread_ = std::thread([this] { Run(); });
}

MonitorRecorder::~MonitorRecorder() { Finish(); }

void MonitorRecorder::Finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (simple_) pa_simple_free(static_cast<pa_simple*>(simple_));
    simple_ = nullptr;
}

void MonitorRecorder::Run() {
    std::vector<float> chunk(240);  // 5 ms
    while (!stop_) {
        int error = 0;
        if (pa_simple_read(static_cast<pa_simple*>(simple_), chunk.data(), chunk.size() * sizeof(float), &error) < 0)
            break;
        std::lock_guard lock(mutex_);
        samples_.insert(samples_.end(), chunk.begin(), chunk.end());
    }
}

size_t MonitorRecorder::Count() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

std::vector<float> MonitorRecorder::Samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
}

bool MonitorRecorder::WaitFor(size_t count, int timeoutMs) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Count() < count) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

size_t FirstSound(const std::vector<float>& s, float threshold, size_t from) {
    for (size_t i = from; i < s.size(); ++i)
        if (std::fabs(s[i]) > threshold) return i;
    return std::string::npos;
}

size_t LastSound(const std::vector<float>& s, float threshold) {
    for (size_t i = s.size(); i-- > 0;)
        if (std::fabs(s[i]) > threshold) return i;
    return std::string::npos;
}

}  // namespace testsupport

// libpulse is not built with ThreadSanitizer: its lock-free queues and pools look like races
// between the client threads. Nothing of ours is suppressed.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libpulsecommon-16.1.so\n"
           "race:libpulse.so.0\n";
}
