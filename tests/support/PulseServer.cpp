/*
 * Runs a throwaway PulseAudio or PipeWire server as child processes and gives tests libpulse
 * clients to play into it, record from it and list its sources. The PulseServer constructor points
 * PULSE_SERVER at a socket in its temp folder before launching anything; the clients pass a null
 * server name and so connect there, which means the server object has to exist before them and
 * outlive them. Both launch paths append to servers_ through Launch and poll until the server
 * answers, and Stop empties that list. Player and recorder each run a blocking pa_simple stream on
 * their own thread and share results with the test under a mutex.
 */
#include "support/PulseServer.h"

#include <pulse/error.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace testsupport {

const char* ServerName(ServerKind kind) { return kind == ServerKind::PipeWire ? "PipeWire" : "PulseAudio"; }

// The braces group the chain so that the redirection silences all of it. One missing program is
// enough for a non-zero status, so a partly installed PipeWire counts as absent.
bool ServerInstalled(ServerKind kind) {
    const char* check = kind == ServerKind::PipeWire
                            ? "command -v pipewire && command -v wireplumber && command -v pipewire-pulse && "
                              "command -v dbus-daemon"
                            : "command -v pulseaudio";
    return std::system((std::string("{ ") + check + "; } >/dev/null 2>&1").c_str()) == 0;
}

std::vector<ServerKind> AllServerKinds() { return {ServerKind::PulseAudio, ServerKind::PipeWire}; }

// PULSE_SERVER is process-wide: instances that overlap must be destroyed in reverse order for the
// first value to come back. Start's result is dropped because a failed start leaves servers_
// empty, which Running() reports.
PulseServer::PulseServer(ServerKind kind, bool refuseModules) : kind_(kind), refuseModules_(refuseModules) {
    if (const char* s = std::getenv("PULSE_SERVER")) savedServer_ = s;
    ::setenv("PULSE_SERVER", Address().c_str(), 1);
    std::filesystem::create_directories(dir_ / "runtime");
    // XDG_RUNTIME_DIR is expected to be open to its owner alone, hence mode 0700.
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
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

// The PipeWire path follows from the runtime folder given in Environment(), while PulseAudio is
// told its path by StartPulseAudio. Both launch paths wait on these same sockets, so a change here
// has to be made there too.
std::string PulseServer::Address() const {
    return "unix:" + (kind_ == ServerKind::PipeWire ? dir_ / "runtime" / "pulse" / "native" : dir_ / "native").string();
}

// Home, config and state lie in the temp folder, so the user's own settings are neither read nor
// changed. PulseAudio gets a bus address that cannot be connected to, which keeps it off the
// desktop's session bus.
std::vector<std::string> PulseServer::Environment() const {
    const auto home = (dir_ / "home").string(), rt = (dir_ / "runtime").string();
    return EnvironmentWith(
        {"HOME=" + home, "XDG_RUNTIME_DIR=" + rt,
         "PULSE_RUNTIME_PATH=" + (kind_ == ServerKind::PipeWire ? rt + "/pulse" : rt),
         "PULSE_STATE_PATH=" + home, "XDG_CONFIG_HOME=" + home + "/config",
         "XDG_STATE_HOME=" + home + "/state", "PIPEWIRE_RUNTIME_DIR=" + rt,
         "DBUS_SESSION_BUS_ADDRESS=" + (kind_ == ServerKind::PipeWire
                                            ? "unix:path=" + (dir_ / "bus").string()
                                            : std::string("disabled:"))});
}

// PipeWire may have launched several processes before a later step fails, so a failed start is
// undone by Stop. Running() looks at the list alone: a process that died by itself still counts
// until Stop is called.
bool PulseServer::Start() {
    if (Running()) return true;
    const bool up = kind_ == ServerKind::PipeWire ? StartPipeWire() : StartPulseAudio();
    if (!up) Stop();
    return up;
}

// Until the server answers on its socket; false when the watched process died first.
bool PulseServer::WaitReady(const std::filesystem::path& socket, ChildProcess& watched) {
    // The socket file can exist before the server serves clients, so pactl has to get an answer as
    // well. The sleeps add up to 5 s (200 times 25 ms), plus the time the pactl runs take.
    for (int i = 0; i < 200; ++i) {
        if (std::filesystem::exists(socket) && Pactl("info >/dev/null 2>&1") == 0) return true;
        if (watched.Wait(std::chrono::milliseconds(0))) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// After a true return servers_.back() is the new process. The next Launch may reallocate the
// vector, so a reference into it must not be kept across calls.
bool PulseServer::Launch(const std::vector<std::string>& args) {
    // One log for all of them, kept across restarts.
    const auto log = dir_ / "server.log";
    ChildProcess server(args, Environment(), log, log, OutputFile::Append);
    if (!server.Started()) return false;
    servers_.push_back(std::move(server));
    return true;
}

bool PulseServer::StartPulseAudio() {
    std::error_code ec;
    // A killed server can leave its socket file behind; it is removed so that the new server
    // starts from a clear path. The error_code overload keeps a failed removal from throwing.
    std::filesystem::remove(dir_ / "native", ec);
    // Running as root (CI) only draws a warning with these options; --system is not needed.
    const std::vector<std::string> args = {
        "pulseaudio", "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1", "--use-pid-file=no",
        "--disable-shm=no", "--log-target=stderr", "--log-level=error",
        "-L", std::string("module-null-sink sink_name=") + kSink + " rate=48000 channels=2",
        "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "native").string(),
    };
    // The flag bars module loading after startup, so the two -L modules above still load.
    if (refuseModules_) {
        auto withRefusal = args;
        withRefusal.push_back("--disallow-module-loading");
        return Launch(withRefusal) && WaitReady(dir_ / "native", servers_.back());
    }
    return Launch(args) && WaitReady(dir_ / "native", servers_.back());
}

// PipeWire as a desktop session runs it: the daemon, the session manager and the
// PulseAudio server, on a session bus of their own. The session manager is kept away
// from real devices, so a developer's sound card is never opened by a test.
bool PulseServer::StartPipeWire() {
    const auto home = dir_ / "home", rt = dir_ / "runtime";
    std::error_code ec;
    // Sockets left from an earlier run would satisfy the waits below before the new processes had
    // made their own.
    std::filesystem::remove_all(rt, ec);
    std::filesystem::create_directories(rt);
    std::filesystem::permissions(rt, std::filesystem::perms::owner_all);
    // Environment() sets XDG_CONFIG_HOME to home/config, so these paths must stay below it for
    // WirePlumber to find the files.
    std::filesystem::create_directories(home / "config" / "wireplumber" / "main.lua.d");
    std::filesystem::create_directories(home / "config" / "wireplumber" / "bluetooth.lua.d");
    std::ofstream(home / "config" / "wireplumber" / "main.lua.d" / "51-test-no-devices.lua")
        << "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n";
    std::ofstream(home / "config" / "wireplumber" / "bluetooth.lua.d" / "51-test-no-devices.lua")
        << "bluez_monitor.enabled = false\n";
    // The bus socket lies outside the runtime folder and needs its own removal.
    std::filesystem::remove(dir_ / "bus", ec);

    // Waits up to about 2 s; the check after the loop catches a file that came during the last
    // sleep.
    const auto appears = [](const std::filesystem::path& p) {
        for (int i = 0; i < 200 && !std::filesystem::exists(p); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::filesystem::exists(p);
    };
    // The bus comes first because Environment() hands its address to the processes launched after
    // it.
    if (!Launch({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                 "--address=unix:path=" + (dir_ / "bus").string()}) ||
        !appears(dir_ / "bus"))
        return false;
    if (!Launch({"pipewire"}) || !appears(rt / "pipewire-0")) return false;
    // No socket is awaited here; readiness shows in the default sink loop below. This must stay
    // the third launch, since the session manager is signalled by its index.
    if (!Launch({"wireplumber"})) return false;  // servers_[kSessionManager]
    if (!Launch({"pipewire-pulse"}) || !WaitReady(rt / "pulse" / "native", servers_.back()))
        return false;
    if (Pactl(std::string("load-module module-null-sink sink_name=") + kSink +
              " rate=48000 channels=2 >/dev/null 2>&1") != 0)
        return false;
    // The session manager links new streams to the default sink once it knows the sink.
    for (int i = 0; i < 200; ++i) {
        // An accepted command is no proof that the default changed, so it is read back. The
        // pipeline's status is grep's, and -x wants the whole line to match.
        if (Pactl(std::string("set-default-sink ") + kSink + " >/dev/null 2>&1") == 0 &&
            Pactl(std::string("get-default-sink 2>/dev/null | grep -qx ") + kSink) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void PulseServer::Stop() {
    // All are told at once, last started first, so that they wind down together (a paused
    // one is continued first); any still there after 2 s is killed.
    for (auto it = servers_.rbegin(); it != servers_.rend(); ++it) {
        // SIGTERM would stay pending on a stopped process, which then could not wind down in time.
        it->Signal(SIGCONT);
        it->Signal(SIGTERM);
    }
    for (auto it = servers_.rbegin(); it != servers_.rend(); ++it) it->Kill();
    // An empty list makes Running() false and lets Start launch afresh; the temp folder and its
    // log stay.
    servers_.clear();
}

// The sockets stay open while the processes are frozen, so clients see no answer rather than a
// disconnect. Running() remains true.
void PulseServer::Pause() {
    for (const ChildProcess& server : servers_) server.Signal(SIGSTOP);
}

void PulseServer::Resume() {
    for (const ChildProcess& server : servers_) server.Signal(SIGCONT);
}

// Errors and the exit status are dropped, so a failed command and one that prints nothing both
// give an empty string.
std::string PulseServer::PactlOutput(const std::string& args) const {
    const std::string cmd = "PULSE_SERVER='" + Address() + "' pactl " + args + " 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::vector<SourceRow> ListSources() {
    std::vector<SourceRow> rows;
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "test-lister");
    bool done = false;
    // Without NOAUTOSPAWN libpulse could start a server of its own when none answers, which would
    // hide the failure.
    if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        pa_operation* op = nullptr;
        // libpulse takes a plain function pointer, so the lambda captures nothing and its state
        // travels through job. The callback runs inside pa_mainloop_iterate, while job is still
        // alive.
        struct Job {
            std::vector<SourceRow>* rows;
            bool* done;
        } job{&rows, &done};
        // The limit counts loop turns, not time: each turn blocks until there is something to do.
        // The op check sends the request once, when the context becomes ready.
        for (int i = 0; i < 1000 && !done; ++i) {
            const auto st = pa_context_get_state(ctx);
            if (!PA_CONTEXT_IS_GOOD(st)) break;
            if (st == PA_CONTEXT_READY && !op)
                op = pa_context_get_source_info_list(ctx, [](pa_context*, const pa_source_info* info, int eol, void* ud) {
                    auto* j = static_cast<Job*>(ud);
                    // eol is positive after the last source and negative on an error; either way
                    // no more rows follow.
                    if (eol != 0 || !info) {
                        *j->done = true;
                        return;
                    }
                    // A missing property or description arrives as null and becomes an empty
                    // string, as std::string cannot be built from null.
                    const char* cls = pa_proplist_gets(info->proplist, "device.class");
                    j->rows->push_back({info->name, info->description ? info->description : "", cls ? cls : "",
                                        info->monitor_of_sink != PA_INVALID_INDEX});
                }, &job);
            pa_mainloop_iterate(loop, 1, nullptr);
        }
        if (op) pa_operation_unref(op);
        pa_context_disconnect(ctx);
    }
    pa_context_unref(ctx);
    pa_mainloop_free(loop);
    return rows;
}

TonePlayer::TonePlayer(const std::string& sink, std::vector<float> samples) : samples_(std::move(samples)) {
    const pa_sample_spec toneFormat{PA_SAMPLE_FLOAT32NE, PulseServer::kRate, 1};
    pa_buffer_attr attr{};
    // A field of -1 leaves the choice to the server. The 20 ms target is 960 mono float samples,
    // or 3840 bytes, which keeps the playback buffer short.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(20000, &toneFormat));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    int error = 0;
    simple_ = pa_simple_new(nullptr, "test-tone", PA_STREAM_PLAYBACK, sink.c_str(), "tone", &toneFormat, nullptr, &attr, &error);
    ok_ = simple_ != nullptr;
    if (!ok_) return;
    thread_ = std::thread([this] {
        auto* s = static_cast<pa_simple*>(simple_);
        int err = 0;
        constexpr size_t kChunk = 480;
        // Writes 10 ms at a time: 1000 samples go out as 480, 480 and 40.
        for (size_t at = 0; at < samples_.size(); at += kChunk) {
            const size_t n = std::min(kChunk, samples_.size() - at);
            if (at == 0) {
                // The time is taken before the write, which may block. With no samples the loop is
                // skipped and started_ keeps its default value.
                std::lock_guard lock(mutex_);
                started_ = std::chrono::steady_clock::now();
            }
            if (pa_simple_write(s, samples_.data() + at, n * sizeof(float), &err) < 0) return;
        }
        // Waits until the server has played what is buffered, so that freeing the stream does not
        // cut off the end.
        pa_simple_drain(s, &err);
    });
}

TonePlayer::~TonePlayer() {
    // The thread uses the stream, so it is joined before the free; destruction therefore lasts
    // until the tone has played out or a write fails.
    if (thread_.joinable()) thread_.join();
    if (simple_) pa_simple_free(static_cast<pa_simple*>(simple_));
}

std::chrono::steady_clock::time_point TonePlayer::Started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

// The size check makes this do nothing after Stop, when the index would lie past the end.
void PulseServer::PauseSessionManager() {
    if (kind_ == ServerKind::PipeWire && servers_.size() > kSessionManager) servers_[kSessionManager].Signal(SIGSTOP);
}

void PulseServer::ResumeSessionManager() {
    if (kind_ == ServerKind::PipeWire && servers_.size() > kSessionManager) servers_[kSessionManager].Signal(SIGCONT);
}

std::string PulseServer::Log() const {
    std::ifstream in(dir_ / "server.log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The arguments reach the shell unquoted, so callers can add redirections and pipes. A pactl that
// is not found gives 127; -1 means that no normal exit took place.
int PulseServer::Pactl(const std::string& args) const {
    const std::string cmd = "PULSE_SERVER='" + Address() + "' pactl " + args;
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The monitor is recorded in stereo and its left channel kept: a mono effect reaches both
// channels at its own level on either server, while a downmix to mono would differ between
// them (PulseAudio averages, PipeWire adds at -3 dB).
MonitorRecorder::MonitorRecorder(uint32_t fragmentMs) : MonitorRecorder(PulseServer::kMonitor, fragmentMs) {}

MonitorRecorder::MonitorRecorder(const std::string& source, uint32_t fragmentMs) : fragmentMs_(fragmentMs) {
    const pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32NE, PulseServer::kRate, 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    // At 20 ms this is 960 stereo frames of 8 bytes, or 7680 bytes.
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(fragmentMs * 1000ull, &sampleSpec));
    // A server busy under a sanitizer (or PipeWire's session manager) may turn the first
    // tries away or let them time out: tried again until it is clearly not coming.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        int error = 0;
        simple_ = pa_simple_new(nullptr, "test-recorder", PA_STREAM_RECORD, source.c_str(), "monitor", &sampleSpec,
                                nullptr, &attr, &error);
        // The deadline is checked after a try, so there is at least one.
        if (simple_ || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ok_ = simple_ != nullptr;
    if (ok_) thread_ = std::thread([this] { Run(); });
}

MonitorRecorder::~MonitorRecorder() { Finish(); }

// May be called again, as the destructor does. The stream is freed after the join because Run
// reads from it; the recorded samples stay available.
void MonitorRecorder::Finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (simple_) pa_simple_free(static_cast<pa_simple*>(simple_));
    simple_ = nullptr;
}

void MonitorRecorder::Run() {
    // Two channels of 48 samples per ms, at most 5 ms per read: the default 20 ms fragment still
    // gives 480 floats, so stop_ is looked at often.
    std::vector<float> chunk(2 * 48 * std::min<uint32_t>(fragmentMs_, 5));
    while (!stop_) {
        int error = 0;
        if (pa_simple_read(static_cast<pa_simple*>(simple_), chunk.data(), chunk.size() * sizeof(float), &error) < 0)
            break;
        // Taken before the lock, so that waiting for a reader of samples_ does not shift the
        // arrival time.
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < chunk.size(); i += 2) samples_.push_back(chunk[i]);
        arrivals_.push_back({now, samples_.size()});
    }
}

std::optional<std::chrono::steady_clock::time_point> MonitorRecorder::ArrivalOf(size_t index) const {
    std::lock_guard lock(mutex_);
    // Finds the first arrival whose count exceeds the index. With counts 240 and 480, index 239
    // belongs to the first, 240 to the second, and 480 has not arrived.
    const auto it = std::upper_bound(arrivals_.begin(), arrivals_.end(), index,
                                     [](size_t i, const Arrival& a) { return i < a.count; });
    if (it == arrivals_.end()) return std::nullopt;
    return it->when;
}

size_t MonitorRecorder::Count() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

std::vector<float> MonitorRecorder::Samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
}

std::vector<float> MonitorRecorder::SamplesFrom(size_t from) const {
    std::lock_guard lock(mutex_);
    // Clamping makes a start past the end give an empty vector.
    return {samples_.begin() + static_cast<std::ptrdiff_t>(std::min(from, samples_.size())), samples_.end()};
}

bool MonitorRecorder::WaitFor(size_t count, int timeoutMs) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Count() holds the lock just briefly, so the recorder can go on adding. Once recording has
    // ended, a count not reached waits out the timeout.
    while (Count() < count) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool MonitorRecorder::WaitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // 200 ms makes a span of 9600 samples. The recording must be longer than the span, which also
    // keeps the subtraction below from wrapping.
    const size_t span = static_cast<size_t>(quiet.count()) * (PulseServer::kRate / 1000);
    while (std::chrono::steady_clock::now() < end) {
        const size_t count = Count();
        if (count > span && LastSound(SamplesFrom(count - span)) == std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

size_t FirstSound(const std::vector<float>& s, float threshold, size_t from) {
    for (size_t i = from; i < s.size(); ++i)
        if (std::fabs(s[i]) > threshold) return i;
    return std::string::npos;
}

size_t LastSound(const std::vector<float>& s, float threshold) {
    // The test comes before the decrement, so index 0 is still examined and an empty vector ends
    // at once.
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
