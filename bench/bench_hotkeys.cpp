// Global hotkeys on a private Xvfb, sound on a private PulseAudio null sink:
//  - HotKeyToSound: a Num 1 press (XTEST, straight into the X server) → the grab → WM_HOTKEY
//    through the message filters → PlayEffect → the first sample at the sink's monitor;
//  - PaplayPerPress: the same press, where the hotkey spawns `paplay` with the same sound
//    (what a desktop shortcut bound to a player command does); same start, same instrument;
//  - ...Xdotool: both again with the press made by `xdotool key KP_1` (its start-up counted);
//  - press_to_play_ms: the hotkey's own part, from the press to the play request;
//  - IdleWakeUps: how often the event loop wakes the hotkey service while no key is pressed.
// Latencies are manual times from the monitor's sample count (as in bench_player). Both sides
// play the same test tone, loud from its first sample and at full gain: the built-in effects
// open with ~20 ms below any sensible detection threshold, which would drown the difference.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <optional>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/CHotKeyRegistrar.h"
#include "board/HotKeyFilter.h"
#include "board/MoodCatalogue.h"
#include "kit/MessageLoop.h"
#include "platform/XcbHotKeyService.h"
#include "settings/MoodSettings.h"
#include "support/PulseServer.h"
#include "support/TempDir.h"
#include "support/TestWaves.h"
#include "support/XvfbServer.h"

extern char** environ;

using namespace std::chrono_literals;
using testsupport::MonitorRecorder;
using testsupport::PulseServer;

namespace {

constexpr uint32_t kKeypad1 = 0xffb1;

pid_t Spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Reap(std::vector<pid_t>& children, bool kill) {
    for (pid_t pid : children) {
        if (kill) ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    children.clear();
}

// One second of 440 Hz at half scale, 16-bit mono at 48 kHz, loud from its first sample;
// the built-in effect Num 1 plays in its place.
const std::vector<uint8_t>& ToneWave() {
    static const std::vector<uint8_t> wave =
        testsupport::MakeWave(testsupport::ToneSignal(PulseServer::kRate, 440.0, PulseServer::kRate, 0.5f),
                              PulseServer::kRate, 1, 16);
    return wave;
}
std::optional<std::span<const uint8_t>> ToneModule(std::u16string_view) { return std::span<const uint8_t>(ToneWave()); }

// The main window as far as a hotkey goes: the filter plays the effect.
struct Controller : IHotKeyFilterHost {
    MoodSettings& settings;
    std::function<void(int32_t)> play;
    explicit Controller(MoodSettings& s) : settings(s) {}
    bool PlayMood(int32_t id) override { return play(id), true; }
    void StopPlayback() override { settings.StopPlayback(); }
    bool HotKeysEnabled() const override { return settings.HotKeysEnabled() != 0; }
    const SHostWnd* MainWindow() const override { return nullptr; }
};

struct Rig {
    PulseServer pulse;
    testsupport::XvfbServer x;
    testsupport::TempDir folder;
    MoodSettings settings;
    std::unique_ptr<platform::CXcbHotKeyService> service;
    std::unique_ptr<CHotKeyRegistrar> registrar;
    Controller controller{settings};
    struct Filter : IMessageFilter {
        IHotKeyFilterHost& host;
        explicit Filter(IHotKeyFilterHost& h) : host(h) {}
        bool PreTranslateMessage(KitMessage& msg) override { return FilterMainWindowMessage(msg, host); }
    } filter{controller};
    bool pressed = false;
    std::chrono::steady_clock::time_point pressAt;
    std::vector<double> pressToPlayMs;  // the hotkey's own part: press to the play request

    Rig() {
        ::setenv("DISPLAY", x.Display().c_str(), 1);  // for xdotool
        settings.Load(folder.Path());
        settings.SetModule(&ToneModule);
        settings.SetPlaybackReporter([](std::u16string_view, std::u16string_view) {});
        settings.SetVolume(100);  // gain 1, as paplay plays it
        service = platform::CXcbHotKeyService::Connect(x.Display());
        if (!service) return;
        registrar = std::make_unique<CHotKeyRegistrar>(*service, nullptr);
        settings.SetHotKeyRegistrar(registrar.get());
        settings.RegisterAllHotKeys();
        SMessageLoop::Instance().AddMessageFilter(&filter);
    }
    ~Rig() {
        SMessageLoop::Instance().RemoveMessageFilter(&filter);
        settings.SetHotKeyRegistrar(nullptr);
        registrar.reset();
        service.reset();
    }
    bool Ok() const { return pulse.Running() && x.Running() && service; }
};

void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    } while (t.elapsed() < ms);
}

// Presses Num 1 (with xdotool, or straight into the X server through XTEST) and returns
// the milliseconds to the first sample heard.
double PressToSound(Rig& rig, MonitorRecorder& rec, std::vector<pid_t>& children, testsupport::XClient* xtest) {
    rig.settings.StopPlayback();
    Reap(children, true);
    // Until the monitor has been silent for 30 ms, so nothing of the last sound is counted.
    for (int i = 0; i < 100; ++i) {
        Pump(10);
        const auto heard = rec.Samples();
        if (heard.size() > 1440 && testsupport::FirstSound(heard, 1e-3f, heard.size() - 1440) == std::string::npos) break;
    }
    const size_t from = rec.Count();
    rig.pressAt = std::chrono::steady_clock::now();
    pid_t xdotool = -1;
    if (xtest) {
        xtest->Tap(kKeypad1);
    } else {
        xdotool = Spawn({"xdotool", "key", "KP_1"});
    }
    // The event loop sleeps until the press arrives; then the monitor is read as it fills.
    QElapsedTimer waited;
    waited.start();
    while (!rig.pressed && waited.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    rig.pressed = false;
    size_t first = std::string::npos;
    while (first == std::string::npos && waited.elapsed() < 3000) {
        rec.WaitFor(rec.Count() + 96, 500);
        first = testsupport::FirstSound(rec.Samples(), 1e-3f, from);
    }
    // xdotool ends by itself once it has released the key; never cut it short.
    if (xdotool > 0) ::waitpid(xdotool, nullptr, 0);
    if (first == std::string::npos) return -1;
    return 1000.0 * static_cast<double>(first - from) / PulseServer::kRate;
}

void Report(benchmark::State& state, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return;
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
}

void Measure(benchmark::State& state, bool viaPaplay, bool viaXdotool) {
    Rig rig;
    if (!rig.Ok()) return state.SkipWithError("no pulseaudio, Xvfb or grabs");
    testsupport::XClient keyboard(rig.x.Display());
    MonitorRecorder rec;
    if (!rec.Ok()) return state.SkipWithError("no monitor");
    rec.WaitFor(50 * 48);
    std::vector<pid_t> children;
    testsupport::TempDir files;
    const std::string path = (files.Path() / "tone.wav").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(ToneWave().data()), static_cast<std::streamsize>(ToneWave().size()));
    rig.controller.play = [&](int32_t id) {
        rig.pressed = true;
        rig.pressToPlayMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - rig.pressAt).count());
        if (viaPaplay) {
            children.push_back(Spawn({"paplay", "--device=" + std::string(PulseServer::kSink), path}));
        } else {
            rig.settings.PlayEffect(LookupMood(id, {}));
        }
    };
    std::vector<double> ms;
    for (auto _ : state) {
        const double latency = PressToSound(rig, rec, children, viaXdotool ? nullptr : &keyboard);
        if (latency < 0) return state.SkipWithError("nothing was heard");
        state.SetIterationTime(latency / 1000.0);
        ms.push_back(latency);
    }
    rig.settings.StopPlayback();
    Reap(children, true);
    Report(state, ms);
    std::sort(rig.pressToPlayMs.begin(), rig.pressToPlayMs.end());
    if (!rig.pressToPlayMs.empty()) state.counters["press_to_play_ms"] = rig.pressToPlayMs[rig.pressToPlayMs.size() / 2];
}

// The press as the X server sees it: from the key event to the sound.
void HotKeyToSound(benchmark::State& state) { Measure(state, false, false); }
BENCHMARK(HotKeyToSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
void PaplayPerPress(benchmark::State& state) { Measure(state, true, false); }
BENCHMARK(PaplayPerPress)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
// The same with the press made by a new xdotool process each time (its start-up on both sides).
void HotKeyToSoundXdotool(benchmark::State& state) { Measure(state, false, true); }
BENCHMARK(HotKeyToSoundXdotool)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
void PaplayPerPressXdotool(benchmark::State& state) { Measure(state, true, true); }
BENCHMARK(PaplayPerPressXdotool)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void IdleWakeUps(benchmark::State& state) {
    Rig rig;
    if (!rig.Ok()) return state.SkipWithError("no Xvfb or grabs");
    Pump(100);
    uint64_t wakeUps = 0;
    for (auto _ : state) {
        const uint64_t before = rig.service->WakeUps();
        Pump(1000);
        wakeUps += rig.service->WakeUps() - before;
    }
    state.counters["wakeups_per_s"] = static_cast<double>(wakeUps) / static_cast<double>(state.iterations());
    state.counters["hotkeys"] = static_cast<double>(rig.settings.HotKeys().size());
}
BENCHMARK(IdleWakeUps)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    // One application object for every benchmark: the message loop outlives each rig.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
