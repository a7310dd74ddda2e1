// The effect player on a private PulseAudio server with a null sink:
//  - PlayEffectCall: how long the UI thread spends in a play request;
//  - FirstSampleLatency: from the call to the effect's first sample at the sink's monitor
//    (manual time, from the monitor's sample count);
//  - PlayerThreadIdle / PlayerThreadPlaying: wake-ups of the player's thread while nothing
//    plays, and its CPU share of one core while an effect plays.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "board/EffectWaves.h"
#include "board/MoodCatalogue.h"
#include "settings/MoodSettings.h"
#include "support/PulseServer.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using testsupport::MonitorRecorder;
using testsupport::PulseServer;

namespace {

struct Rig {
    PulseServer server;
    testsupport::TempDir folder;
    MoodSettings settings;
    Rig() {
        settings.Load(folder.Path());
        settings.SetModule(&::FindEffectWave);
        settings.SetPlaybackReporter([](std::u16string_view, std::u16string_view) {});
    }
};

// The task id of the player's thread ("zelaudio").
pid_t PlayerThread() {
    DIR* dir = ::opendir("/proc/self/task");
    pid_t found = -1;
    while (dirent* e = dir ? ::readdir(dir) : nullptr) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "zelaudio") found = static_cast<pid_t>(std::atoi(e->d_name));
    }
    if (dir) ::closedir(dir);
    return found;
}

long Switches(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    long total = 0;
    while (std::getline(status, line))
        if (line.find("ctxt_switches:") != std::string::npos) total += std::atol(line.substr(line.find(':') + 1).c_str());
    return total;
}

double CpuSeconds(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) stime = std::atol(field.c_str());
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void PlayEffectCall(benchmark::State& state) {
    Rig rig;
    if (!rig.server.Running()) return state.SkipWithError("no pulseaudio");
    const MoodRecord effect = LookupMood(3600, {});
    for (auto _ : state) {
        if (!rig.settings.PlayEffect(effect)) return state.SkipWithError("play failed");
    }
    rig.settings.StopPlayback();
}
BENCHMARK(PlayEffectCall)->Unit(benchmark::kMillisecond)->Iterations(50);

void FirstSampleLatency(benchmark::State& state) {
    Rig rig;
    if (!rig.server.Running()) return state.SkipWithError("no pulseaudio");
    MonitorRecorder rec;
    if (!rec.Ok()) return state.SkipWithError("no monitor");
    const MoodRecord effect = LookupMood(3600, {});
    rec.WaitFor(50 * 48);
    std::vector<double> ms;
    for (auto _ : state) {
        rig.settings.StopPlayback();
        std::this_thread::sleep_for(60ms);  // the monitor is silent again
        const size_t from = rec.Count();
        if (!rig.settings.PlayEffect(effect)) return state.SkipWithError("play failed");
        size_t first = std::string::npos;
        while (first == std::string::npos) {
            rec.WaitFor(rec.Count() + 240, 2000);
            first = testsupport::FirstSound(rec.Samples(), 1e-4f, from);
        }
        state.SetIterationTime(static_cast<double>(first - from) / PulseServer::kRate);
        ms.push_back(1000.0 * static_cast<double>(first - from) / PulseServer::kRate);
    }
    rig.settings.StopPlayback();
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["max_ms"] = ms.back();
    }
}
BENCHMARK(FirstSampleLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void PlayerThreadIdle(benchmark::State& state) {
    Rig rig;
    if (!rig.server.Running()) return state.SkipWithError("no pulseaudio");
    {
        // A monitor reader keeps the null sink at low latency, as a real device runs.
        MonitorRecorder rec;
        rig.settings.PlayResource(u"mc_jchx");
        std::this_thread::sleep_for(std::chrono::milliseconds(rig.settings.playLengthMs + 300));
    }
    const pid_t tid = PlayerThread();
    if (tid < 0) return state.SkipWithError("no player thread");
    // Until the effect has been heard to its end (the null sink may start it late).
    for (int i = 0; i < 20; ++i) {
        const long before = Switches(tid);
        std::this_thread::sleep_for(300ms);
        if (Switches(tid) == before) break;
    }
    long wakeUps = 0;
    for (auto _ : state) {
        const long before = Switches(tid);
        std::this_thread::sleep_for(1s);
        wakeUps += Switches(tid) - before;
    }
    state.counters["wakeups_per_s"] = static_cast<double>(wakeUps) / static_cast<double>(state.iterations());
}
BENCHMARK(PlayerThreadIdle)->Unit(benchmark::kMillisecond)->Iterations(2);

void PlayerThreadPlaying(benchmark::State& state) {
    Rig rig;
    if (!rig.server.Running()) return state.SkipWithError("no pulseaudio");
    double cpu = 0, wall = 0;
    MonitorRecorder rec;
    for (auto _ : state) {
        rig.settings.PlayResource(u"zcr_hhjj");
        const pid_t tid = PlayerThread();
        const double before = CpuSeconds(tid);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(rig.settings.playLengthMs > 400 ? rig.settings.playLengthMs - 200 : 200));
        cpu += CpuSeconds(tid) - before;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
}
BENCHMARK(PlayerThreadPlaying)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
