#pragma once
// A private PulseAudio server for one test: a null sink "test_sink" at 48 kHz stereo and a
// native socket in a temp folder. While it lives, PULSE_SERVER points this process at it,
// so the machine's own server is never touched. Stopped (and the folder removed) at the end.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"

namespace testsupport {

class PulseServer {
public:
    static constexpr char kSink[] = "test_sink";
    static constexpr char kMonitor[] = "test_sink.monitor";
    static constexpr uint32_t kRate = 48000;

    PulseServer();  // starts the server; Running() tells whether it came up
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool Start();
    void Stop();
    // Freezes and thaws the server process: a server that no longer answers.
    void Pause();
    void Resume();
    bool Running() const { return pid_ > 0; }
    std::string Address() const;
    // Runs pactl against this server; its exit status.
    int Pactl(const std::string& args) const;

private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::optional<std::string> savedServer_;
};

// Records the test sink's monitor as mono float at 48 kHz on a thread of its own.
class MonitorRecorder {
public:
    MonitorRecorder();  // Ok() false when the monitor cannot be opened
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    bool Ok() const { return ok_; }
    size_t Count() const;
    std::vector<float> Samples() const;
    // Waits until at least `count` samples are in.
    bool WaitFor(size_t count, int timeoutMs = 5000) const;
    void Finish();

private:
    void Run();
    void* simple_ = nullptr;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<float> samples_;
    std::thread thread_;
};

// Index of the first sample whose magnitude passes `threshold`, or npos.
size_t FirstSound(const std::vector<float>& s, float threshold = 1e-4f, size_t from = 0);
size_t LastSound(const std::vector<float>& s, float threshold = 1e-4f);

}  // namespace testsupport
