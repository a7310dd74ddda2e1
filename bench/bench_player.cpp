// The effect player on a private sound server with a null sink, PulseAudio and PipeWire:
//  - TriggerToFirstSample: from the trigger to the effect's first sample at the sink's
//    monitor, one recorder for every contender in the same run, taking turns: PlayEffect on
//    this thread (as a click or hotkey does), spawning `paplay` (and `pw-play` on PipeWire),
//    and `korvane-ruvo --play` answered by a running instance, whole process included.
//    Measured to the moment the recorder receives the first sample (2 ms fragments), the
//    same instrument for every contender. PipeWire's PulseAudio server delivers a monitor
//    only in whole fragments and runs its graph at no longer a period than a client asks
//    for, so there the recorder sets a 5.3 ms period for every contender.
//  - PlaysUnderLoad: 200 custom MP3 effects played whole while every core is kept busy;
//    counts the player's underflows, the breaks heard in the recording and plays whose end
//    was not heard; then the same effect (as WAVE) 200 times through paplay under the same
//    load, for what the server loses by itself.
//  - PlayEffectCall: how long the UI thread spends in a play request.
//  - PlayerThreadIdle / PlayerThreadPlaying: wake-ups of the player's thread while nothing
//    plays, and its CPU share of one core while an effect plays.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "audio/EffectPlayer.h"
#include "audio/ZelAudio.h"
#include "effects/EffectWaves.h"
#include "effects/MoodCatalogue.h"
#include "platform/LocalSocket.h"
#include "platform/TextUtil.h"
#include "settings/MoodSettings.h"
#include "support/ChildProcess.h"
#include "support/HeardAudio.h"
#include "support/PulseServer.h"
#include "support/TempDir.h"
#include "support/TestWaves.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::EnvironmentWith;
using testsupport::MonitorRecorder;
using testsupport::PulseServer;
using testsupport::ServerKind;

namespace {

constexpr size_t kPerMs = PulseServer::kRate / 1000;
constexpr char kInstanceSocket[] = "{264F6D43-436A-43F4-BB0E-E0B1FD683E75}.sock";

struct Rig {
    explicit Rig(ServerKind kind) : server(kind) {
        settings.SetVolumeObserver([&p = player](int32_t v) { p.SetVolume(v); });
        settings.Load(folder.Path());
        player.SetModule(&::FindEffectWave);
        player.SetPlaybackReporter([](std::u16string_view, std::u16string_view) {});
    }
    PulseServer server;
    testsupport::TempDir folder;
    MoodSettings settings;
    EffectPlayer player;
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double P90(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() * 9 / 10];
}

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

// One way of playing an effect: starts it, and silences it again.
struct Contender {
    std::string name;
    std::function<void()> trigger;
    std::function<void()> stop;
    std::vector<double> ms;
};

void TriggerToFirstSample(benchmark::State& state, ServerKind kind) {
    Rig rig(kind);
    if (!rig.server.Running()) return state.SkipWithError("no sound server");
    testsupport::TempDir data, runtime;
    std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
    const auto env = EnvironmentWith(
        {"XDG_DATA_HOME=" + data.Path().string(), "XDG_RUNTIME_DIR=" + runtime.Path().string(),
         "HOME=" + data.Path().string(), "PULSE_SERVER=" + rig.server.Address(),
         "QT_QPA_PLATFORM=offscreen"});
    const auto clientEnv =
        EnvironmentWith({"PULSE_SERVER=" + rig.server.Address(),
                         "PIPEWIRE_RUNTIME_DIR=" + rig.server.RuntimeDir().string()});
    const auto wave = ::FindEffectWave(u"mc_md");  // loud within its first 5 ms
    const auto wavPath = rig.folder.Path() / "mc_md.wav";
    std::ofstream(wavPath, std::ios::binary).write(reinterpret_cast<const char*>(wave->data()),
                                                   static_cast<std::streamsize>(wave->size()));
    const MoodRecord effect = LookupMood(3816, {});  // mc_md

    ChildProcess instance({KORVANE_EXE, "-hide"}, env);
    const auto socket = runtime.Path() / kInstanceSocket;
    if (!testsupport::WaitForPath(socket, 20s)) return state.SkipWithError("the instance did not start");

    std::unique_ptr<ChildProcess> child;
    const auto spawn = [&](std::vector<std::string> args, const std::vector<std::string>& e) {
        child = std::make_unique<ChildProcess>(args, e);
    };
    const auto endChild = [&] {
        if (!child) return;
        child->Signal(SIGTERM);
        child->Wait(5s);
        child.reset();
    };
    std::vector<Contender> contenders = {
        {"program", [&] { rig.player.PlayEffect(effect); }, [&] { rig.player.StopPlayback(); }, {}},
        {"paplay", [&] { spawn({"/usr/bin/paplay", wavPath.string()}, clientEnv); }, endChild, {}},
        {"command_line", [&] { spawn({KORVANE_EXE, "--play", "mc_md"}, env); },
         [&] {
             if (child) child->Wait(5s);
             child.reset();
             platform::AskLocal(socket, "stop", 2000);
         },
         {}},
    };
    if (kind == ServerKind::PipeWire)
        contenders.push_back({"pw_play", [&] { spawn({"/usr/bin/pw-play", wavPath.string()}, clientEnv); }, endChild, {}});

    MonitorRecorder rec(2);
    if (!rec.Ok()) return state.SkipWithError("no monitor");
    // The idle null sink's monitor must deliver steadily before the first trigger.
    rec.WaitFor(50 * kPerMs, 10000);
    std::this_thread::sleep_for(500ms);

    const int rounds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int round = -1; round < rounds; ++round) {  // round -1 warms every contender up
            for (size_t k = 0; k < contenders.size(); ++k) {
                Contender& c = contenders[(k + static_cast<size_t>(std::max(round, 0))) % contenders.size()];
                if (!rec.WaitForQuiet(150ms, 5s)) return state.SkipWithError("the sink does not fall silent");
                const size_t searchFrom = rec.Count() - 50 * kPerMs;  // silence: the sink was quiet
                const auto t0 = std::chrono::steady_clock::now();
                c.trigger();
                size_t first = std::string::npos;
                for (int i = 0; i < 400 && first == std::string::npos; ++i) {
                    rec.WaitFor(rec.Count() + 5 * kPerMs, 100);
                    const size_t at = testsupport::FirstSound(rec.SamplesFrom(searchFrom));
                    if (at != std::string::npos) first = searchFrom + at;
                }
                c.stop();
                if (first == std::string::npos) return state.SkipWithError(("no sound from " + c.name).c_str());
                const auto heard = rec.ArrivalOf(first);
                if (round >= 0 && heard) c.ms.push_back(std::chrono::duration<double, std::milli>(*heard - t0).count());
            }
        }
    }
    instance.Signal(SIGTERM);
    instance.Wait(10s);
    for (const Contender& c : contenders) {
        state.counters[c.name + "_median_ms"] = Median(c.ms);
        state.counters[c.name + "_p90_ms"] = P90(c.ms);
    }
    const double paplay = Median(contenders[1].ms);
    if (paplay > 0) {
        state.counters["program_over_paplay"] = Median(contenders[0].ms) / paplay;
        state.counters["command_line_over_paplay"] = Median(contenders[2].ms) / paplay;
    }
}
BENCHMARK_CAPTURE(TriggerToFirstSample, PulseAudio, ServerKind::PulseAudio)->Arg(25)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TriggerToFirstSample, PipeWire, ServerKind::PipeWire)->Arg(25)->Iterations(1)->Unit(benchmark::kMillisecond);

// Keeps every core busy in processes of their own, as other programs would.
class CpuLoad {
public:
    CpuLoad() {
        const long cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
        for (long i = 0; i < cores; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                volatile uint64_t x = 0;
                while (true) x = x + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~CpuLoad() {
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

private:
    std::vector<pid_t> pids_;
};

void PlaysUnderLoad(benchmark::State& state, ServerKind kind) {
    Rig rig(kind);
    if (!rig.server.Running()) return state.SkipWithError("no sound server");
    if (std::system("command -v lame >/dev/null 2>&1") != 0) return state.SkipWithError("lame not installed");
    constexpr uint32_t kRate = 44100, kFrames = kRate * 3 / 5;  // 0.6 s
    const auto original = testsupport::PatternedNoise(kFrames, kRate, 9, 0.4f);
    const auto wav = rig.folder.Path() / "effect.wav", mp3 = rig.folder.Path() / "effect.mp3";
    const auto bytes = testsupport::MakeWave(original, kRate, 1, 16);
    testsupport::WriteBytes(wav, {bytes.begin(), bytes.end()});
    if (std::system(("lame --quiet -V 2 '" + wav.string() + "' '" + mp3.string() + "'").c_str()) != 0)
        return state.SkipWithError("lame failed");
    MoodRecord effect;
    effect.kind = kMoodCustom;
    effect.SetSource(text::FromUtf8(mp3.string()));

    MonitorRecorder rec(40);  // leaves the period (PipeWire's graph) to the players
    if (!rec.Ok()) return state.SkipWithError("no monitor");
    rec.WaitFor(50 * kPerMs, 10000);
    const int plays = static_cast<int>(state.range(0));
    const auto reference = testsupport::Resample(original, kRate, PulseServer::kRate);
    const double gain = ZelVolumeGain(rig.settings.Volume());
    int broken = 0, missingEnds = 0;
    double gapMs = 0;
    uint32_t underflowsBefore = 0;
    for (auto _ : state) {
        CpuLoad load;
        std::this_thread::sleep_for(200ms);
        for (int i = 0; i < plays; ++i) {
            if (!rec.WaitForQuiet(100ms, 5s)) return state.SkipWithError("the sink does not fall silent");
            const size_t from = rec.Count() - 50 * kPerMs;
            if (i == 0) {
                if (!rig.player.EnsurePlayer()) return state.SkipWithError("no player");
                underflowsBefore = rig.player.Player()->Underflows();
            }
            if (!rig.player.PlayEffect(effect)) return state.SkipWithError("play failed");
            rec.WaitFor(rec.Count() + (kFrames * 1000 / kRate + 150) * kPerMs, 10000);
            rec.WaitForQuiet(100ms, 3s);
            const auto s = rec.SamplesFrom(from);
            const size_t first = testsupport::FirstSound(s), last = testsupport::LastSound(s);
            if (first == std::string::npos || last < first) {
                ++missingEnds;
                continue;
            }
            const auto gaps = testsupport::SilentGaps(s, first, last + 1, kPerMs / 2);
            double ms = 0;
            for (const auto& g : gaps) ms += static_cast<double>(g.length) / kPerMs;
            // The end must be heard, where the effect's shape places it.
            const auto heard = testsupport::JudgeHeard(s, reference, {.gain = gain, .sampleExact = false});
            if (!heard.found || last + 10 * kPerMs < heard.startAt + reference.size()) ++missingEnds;
            if (!gaps.empty()) ++broken;
            gapMs += ms;
        }
    }
    // The same under the same load through paplay (its own default buffer): what the server
    // and the recorder lose by themselves on this machine.
    int paplayBroken = 0, paplayHeard = 0;
    const int paplayPlays = plays;
    {
        CpuLoad load;
        const auto env = EnvironmentWith({"PULSE_SERVER=" + rig.server.Address()});
        for (int i = 0; i < paplayPlays; ++i) {
            if (!rec.WaitForQuiet(100ms, 5s)) return state.SkipWithError("the sink does not fall silent");
            const size_t from = rec.Count() - 50 * kPerMs;
            ChildProcess({"/usr/bin/paplay", wav.string()}, env).Wait(10s);
            rec.WaitForQuiet(100ms, 3s);
            const auto s = rec.SamplesFrom(from);
            const size_t first = testsupport::FirstSound(s), last = testsupport::LastSound(s);
            if (first == std::string::npos || last <= first) continue;
            ++paplayHeard;
            if (!testsupport::SilentGaps(s, first, last + 1, kPerMs / 2).empty()) ++paplayBroken;
        }
    }
    state.counters["plays"] = plays;
    state.counters["paplay_plays"] = paplayPlays;
    state.counters["paplay_plays_heard"] = paplayHeard;
    state.counters["paplay_plays_with_breaks"] = paplayBroken;
    state.counters["player_underflows"] = rig.player.Player()->Underflows() - underflowsBefore;
    state.counters["plays_with_breaks"] = broken;
    state.counters["break_ms_total"] = gapMs;
    state.counters["plays_missing_end"] = missingEnds;
}
BENCHMARK_CAPTURE(PlaysUnderLoad, PulseAudio, ServerKind::PulseAudio)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlaysUnderLoad, PipeWire, ServerKind::PipeWire)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

void PlayEffectCall(benchmark::State& state, ServerKind kind) {
    Rig rig(kind);
    if (!rig.server.Running()) return state.SkipWithError("no sound server");
    const MoodRecord effect = LookupMood(3600, {});
    for (auto _ : state) {
        if (!rig.player.PlayEffect(effect)) return state.SkipWithError("play failed");
    }
    rig.player.StopPlayback();
}
BENCHMARK_CAPTURE(PlayEffectCall, PulseAudio, ServerKind::PulseAudio)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK_CAPTURE(PlayEffectCall, PipeWire, ServerKind::PipeWire)->Unit(benchmark::kMillisecond)->Iterations(50);

void PlayerThreadIdle(benchmark::State& state, ServerKind kind) {
    Rig rig(kind);
    if (!rig.server.Running()) return state.SkipWithError("no sound server");
    {
        // A monitor reader keeps the null sink running, as a real device runs.
        MonitorRecorder rec;
        rig.player.PlayResource(u"mc_md");
        std::this_thread::sleep_for(std::chrono::milliseconds(rig.player.playLengthMs + 300));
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
BENCHMARK_CAPTURE(PlayerThreadIdle, PulseAudio, ServerKind::PulseAudio)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(PlayerThreadIdle, PipeWire, ServerKind::PipeWire)->Unit(benchmark::kMillisecond)->Iterations(2);

void PlayerThreadPlaying(benchmark::State& state, ServerKind kind) {
    Rig rig(kind);
    if (!rig.server.Running()) return state.SkipWithError("no sound server");
    double cpu = 0, wall = 0;
    MonitorRecorder rec;
    for (auto _ : state) {
        rig.player.PlayResource(u"zcr_hhjj");
        const pid_t tid = PlayerThread();
        const double before = CpuSeconds(tid);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(rig.player.playLengthMs > 400 ? rig.player.playLengthMs - 200 : 200));
        cpu += CpuSeconds(tid) - before;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
}
BENCHMARK_CAPTURE(PlayerThreadPlaying, PulseAudio, ServerKind::PulseAudio)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(PlayerThreadPlaying, PipeWire, ServerKind::PipeWire)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
