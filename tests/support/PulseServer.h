#pragma once
// A private sound server speaking the PulseAudio protocol for one test: PulseAudio itself,
// or PipeWire with its PulseAudio server (as Debian's desktops run it), each with a null
// sink "test_sink" at 48 kHz stereo and its sockets, session bus and state in a temp
// folder. While it lives, PULSE_SERVER points this process at it, so the machine's own
// server is never touched. Stopped (and the folder removed) at the end.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace testsupport {

enum class ServerKind { PulseAudio, PipeWire };
const char* ServerName(ServerKind kind);
// Whether the server's programs are installed.
bool ServerInstalled(ServerKind kind);
// Both servers, for tests that run against each (gtest parameter values), and the test
// name suffix for each.
std::vector<ServerKind> AllServerKinds();
inline std::string ServerTestName(const ::testing::TestParamInfo<ServerKind>& p) { return ServerName(p.param); }
// For HeardOptions::lostPeriod: PipeWire without real-time scheduling misses graph cycles
// under load and loses whole periods (a power of two of at least 256 samples here) on every
// monitor, its own streams' too; PulseAudio loses none. Losses of ours show as underflows.
inline size_t LostPeriodGrain(ServerKind kind) { return kind == ServerKind::PipeWire ? 256 : 0; }

class PulseServer {
public:
    static constexpr char kSink[] = "test_sink";
    static constexpr char kMonitor[] = "test_sink.monitor";
    static constexpr uint32_t kRate = 48000;

    // Starts the server; Running() tells whether it came up. `refuseModules`: clients may
    // not load modules (PulseAudio's --disallow-module-loading).
    explicit PulseServer(ServerKind kind = ServerKind::PulseAudio, bool refuseModules = false);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool Start();
    void Stop();
    // Freezes and thaws the server process: a server that no longer answers.
    void Pause();
    void Resume();
    // Freezes and thaws only PipeWire's session manager, which links new streams to the
    // sink (a busy session manager on a loaded desktop); PulseAudio has none.
    void PauseSessionManager();
    void ResumeSessionManager();
    bool Running() const { return !servers_.empty(); }
    ServerKind Kind() const { return kind_; }
    std::string Address() const;
    // The server's runtime folder (PipeWire's own clients find it through
    // PIPEWIRE_RUNTIME_DIR).
    std::filesystem::path RuntimeDir() const { return dir_ / "runtime"; }
    // Runs pactl against this server; its exit status.
    int Pactl(const std::string& args) const;
    // The server's own log lines (for a failing test's message).
    std::string Log() const;
    // Runs pactl and returns what it printed (trimmed of the last newline).
    std::string PactlOutput(const std::string& args) const;

private:
    bool StartPulseAudio();
    bool StartPipeWire();
    // Starts one of the server's processes (last in servers_), its output in the server's log.
    bool Launch(const std::vector<std::string>& args);
    bool WaitReady(const std::filesystem::path& socket, ChildProcess& watched);
    std::vector<std::string> Environment() const;

    // PipeWire's processes in start order: the session bus, the daemon, the session manager.
    static constexpr size_t kSessionManager = 2;
    ServerKind kind_;
    bool refuseModules_ = false;
    TempDir dir_;
    std::vector<ChildProcess> servers_;  // in start order; stopped in reverse
    std::optional<std::string> savedServer_;
};

// Records the test sink's monitor (its left channel) as float at 48 kHz on a thread of its
// own, in fragments of `fragmentMs`: 20 ms by default, which leaves the sink's latency (on
// PipeWire the graph period) to the streams played, as on a desktop; shorter fragments
// time arrivals more finely.
class MonitorRecorder {
public:
    explicit MonitorRecorder(uint32_t fragmentMs = 20);  // Ok() false when the monitor cannot be opened
    // Records any source by name (a virtual microphone, another sink's monitor).
    explicit MonitorRecorder(const std::string& source, uint32_t fragmentMs = 20);
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    bool Ok() const { return ok_; }
    size_t Count() const;
    std::vector<float> Samples() const;
    // The recording from `from` on (a long recording need not be copied whole).
    std::vector<float> SamplesFrom(size_t from) const;
    // Waits until at least `count` samples are in.
    bool WaitFor(size_t count, int timeoutMs = 5000) const;
    // Waits until the last `quiet` of the recording holds no sound; false after `timeout`.
    bool WaitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) const;
    // When the sample at `index` reached this process; none while it has not.
    std::optional<std::chrono::steady_clock::time_point> ArrivalOf(size_t index) const;
    void Finish();

private:
    struct Arrival {
        std::chrono::steady_clock::time_point when;
        size_t count;  // samples in after this arrival
    };
    void Run();
    uint32_t fragmentMs_;
    void* simple_ = nullptr;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<Arrival> arrivals_;
    std::thread thread_;
};

// A source as a client listing capture devices sees it.
struct SourceRow {
    std::string name;
    std::string description;
    std::string deviceClass;  // its "device.class" property
    bool monitor = false;     // the monitor of a sink (clients that hide monitors skip it)
};
// The sources of the server PULSE_SERVER points at, through libpulse; empty on failure.
std::vector<SourceRow> ListSources();

// Plays `samples` (mono float at 48 kHz) into sink `sink` through libpulse, on a thread of
// its own; joined by the destructor.
class TonePlayer {
public:
    TonePlayer(const std::string& sink, std::vector<float> samples);
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;
    bool Ok() const { return ok_; }
    // When the first sample was handed to the server.
    std::chrono::steady_clock::time_point Started() const;

private:
    void* simple_ = nullptr;
    bool ok_ = false;
    std::vector<float> samples_;
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point started_{};
    std::thread thread_;
};

// Index of the first sample whose magnitude passes `threshold`, or npos.
size_t FirstSound(const std::vector<float>& s, float threshold = 1e-4f, size_t from = 0);
size_t LastSound(const std::vector<float>& s, float threshold = 1e-4f);

}  // namespace testsupport
