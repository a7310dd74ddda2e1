// Global hotkeys on a private Xvfb, sound on a private PulseAudio null sink:
//  - HotKeyToSound: a Num 1 press (XTEST, straight into the X server) → the grab → WM_HOTKEY
//    through the message filters → PlayEffect → the first sample at the sink's monitor;
//  - PaplayPerPress: the same press, where the hotkey spawns `paplay` with the same sound
//    (what a desktop shortcut bound to a player command does); same start, same instrument;
//  - ...Xdotool: both again with the press made by `xdotool key KP_1` (its start-up counted);
//  - press_to_play_ms: the hotkey's own part, from the press to the play request;
//    play_effect_ms: the time inside PlayEffect (the stream flushed, refilled and uncorked);
//  - PortalActivatedToPlay: a GlobalShortcuts Activated signal from the stand-in portal on a
//    private session bus, from the moment it waits in this process's queue to the play
//    request (our own part: the portal's dispatch, the registrar, the filters); no sound;
//  - IdleWakeUps: how often the event loop wakes the hotkey service while no key is pressed;
//  - BoardAgainstShortcut: the real program started as a user starts it, on a desktop
//    (openbox), a key press through XTEST → the effect's first sample arriving from the
//    monitor, against the same press on a key that xbindkeys binds to `paplay` of the same
//    effect's file (a desktop shortcut); interleaved, same recorder, wall-clock arrival times
//    (2 ms fragments); also with the press made by `xdotool key`.
// Latencies are manual times from the press to the arrival of the first sample heard, from a
// monitor read in 2 ms fragments (as in bench_player). The in-process pairs play the same test
// tone, loud from its first sample and at full gain: most built-in effects open with ~20 ms
// below any sensible detection threshold, which would drown the difference; the real program
// plays mc_md, loud within its first 5 ms, and paplay the same effect's file.

#include <benchmark/benchmark.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <optional>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

#include "audio/EffectPlayer.h"
#include "board/CHotKeyRegistrar.h"
#include "board/HotKeyFilter.h"
#include "effects/EffectWaves.h"
#include "effects/MoodCatalogue.h"
#include "kit/MessageLoop.h"
#include "platform/LocalSocket.h"
#include "platform/PortalHotKeyService.h"
#include "platform/XcbHotKeyService.h"
#include "settings/MoodSettings.h"
#include "support/ChildProcess.h"
#include "support/Desktop.h"
#include "support/PortalBus.h"
#include "support/PulseServer.h"
#include "support/TempDir.h"
#include "support/TestWaves.h"
#include "support/XvfbServer.h"

using namespace std::chrono_literals;
using testsupport::MonitorRecorder;
using testsupport::PulseServer;

namespace {

constexpr uint32_t kKeypad1 = 0xffb1;
// Far beyond the few milliseconds xdotool takes: only a hung one is ended.
constexpr auto kXdotoolEnds = 30s;

// A helper program (xdotool, paplay) with this process's environment, as it is now, and its
// output dropped.
testsupport::ChildProcess Spawn(const std::vector<std::string>& args) {
    return testsupport::ChildProcess(args, testsupport::EnvironmentWith(), "/dev/null",
                                     "/dev/null");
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
    EffectPlayer& player;
    std::function<void(int32_t)> play;
    Controller(MoodSettings& s, EffectPlayer& p) : settings(s), player(p) {}
    bool PlayMood(int32_t id) override { return play(id), true; }
    void StopPlayback() override { player.StopPlayback(); }
    bool HotKeysEnabled() const override { return settings.HotKeysEnabled() != 0; }
    const SHostWnd* MainWindow() const override { return nullptr; }
};

struct Rig {
    PulseServer pulse;
    testsupport::XvfbServer x;
    testsupport::TempDir folder;
    MoodSettings settings;
    EffectPlayer player;
    std::unique_ptr<platform::CXcbHotKeyService> service;
    std::unique_ptr<CHotKeyRegistrar> registrar;
    Controller controller{settings, player};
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
        settings.SetVolumeObserver([&p = player](int32_t v) { p.SetVolume(v); });
        settings.Load(folder.Path());
        player.SetModule(&ToneModule);
        player.SetPlaybackReporter([](std::u16string_view, std::u16string_view) {});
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
double PressToSound(Rig& rig, MonitorRecorder& rec,
                    std::vector<testsupport::ChildProcess>& children, testsupport::XClient* xtest) {
    rig.player.StopPlayback();
    children.clear();  // ends the last press's players
    // Until the monitor has been silent for 30 ms, so nothing of the last sound is counted.
    for (int i = 0; i < 100; ++i) {
        Pump(10);
        const auto heard = rec.Samples();
        if (heard.size() > 1440 && testsupport::FirstSound(heard, 1e-3f, heard.size() - 1440) == std::string::npos) break;
    }
    const size_t from = rec.Count();
    rig.pressAt = std::chrono::steady_clock::now();
    testsupport::ChildProcess xdotool;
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
    xdotool.Wait(kXdotoolEnds);
    if (first == std::string::npos) return -1;
    // When the sample arrived, not how many samples came after the press: the monitor hands
    // over what the sink rendered a fragment late, so a count taken at the press lags.
    const auto heard = rec.ArrivalOf(first);
    if (!heard) return -1;
    return std::chrono::duration<double, std::milli>(*heard - rig.pressAt).count();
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
    MonitorRecorder rec(2);
    if (!rec.Ok()) return state.SkipWithError("no monitor");
    rec.WaitFor(50 * 48);
    std::vector<testsupport::ChildProcess> children;
    testsupport::TempDir files;
    const std::string path = (files.Path() / "tone.wav").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(ToneWave().data()), static_cast<std::streamsize>(ToneWave().size()));
    std::vector<double> playMs;  // inside PlayEffect: the player's own part
    rig.controller.play = [&](int32_t id) {
        rig.pressed = true;
        rig.pressToPlayMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - rig.pressAt).count());
        if (viaPaplay) {
            children.push_back(Spawn({"paplay", "--device=" + std::string(PulseServer::kSink), path}));
        } else {
            const auto t0 = std::chrono::steady_clock::now();
            rig.player.PlayEffect(LookupMood(id, {}));
            playMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
    };
    std::vector<double> ms;
    for (auto _ : state) {
        const double latency = PressToSound(rig, rec, children, viaXdotool ? nullptr : &keyboard);
        if (latency < 0) return state.SkipWithError("nothing was heard");
        state.SetIterationTime(latency / 1000.0);
        ms.push_back(latency);
    }
    rig.player.StopPlayback();
    children.clear();
    Report(state, ms);
    std::sort(rig.pressToPlayMs.begin(), rig.pressToPlayMs.end());
    if (!rig.pressToPlayMs.empty()) state.counters["press_to_play_ms"] = rig.pressToPlayMs[rig.pressToPlayMs.size() / 2];
    std::sort(playMs.begin(), playMs.end());
    if (!playMs.empty()) state.counters["play_effect_ms"] = playMs[playMs.size() / 2];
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

void PortalActivatedToPlay(benchmark::State& state) {
    testsupport::PortalBus bus;
    if (!bus.Running() || !bus.StartPortal(1)) return state.SkipWithError("no private bus or stand-in portal");
    testsupport::TempDir folder;
    MoodSettings settings;
    settings.Load(folder.Path());
    platform::CPortalHotKeyService service(bus.Connect(QStringLiteral("bench-portal")), 1, platform::kAppId, {});
    CHotKeyRegistrar registrar(service, nullptr);
    settings.SetHotKeyRegistrar(&registrar);
    settings.RegisterAllHotKeys();
    std::chrono::steady_clock::time_point playAt;
    bool played = false;
    struct Host : IHotKeyFilterHost {
        std::function<void()> onPlay;
        bool PlayMood(int32_t) override { return onPlay(), true; }
        void StopPlayback() override {}
        bool HotKeysEnabled() const override { return true; }
        const SHostWnd* MainWindow() const override { return nullptr; }
    } host;
    host.onPlay = [&] {
        playAt = std::chrono::steady_clock::now();
        played = true;
    };
    struct Filter : IMessageFilter {
        IHotKeyFilterHost& host;
        explicit Filter(IHotKeyFilterHost& h) : host(h) {}
        bool PreTranslateMessage(KitMessage& msg) override { return FilterMainWindowMessage(msg, host); }
    } filter{host};
    SMessageLoop::Instance().AddMessageFilter(&filter);
    QElapsedTimer waited;
    waited.start();
    while (service.SessionHandle().isEmpty() && waited.elapsed() < 30000) Pump(5);
    if (service.SessionHandle().isEmpty()) {
        SMessageLoop::Instance().RemoveMessageFilter(&filter);
        settings.SetHotKeyRegistrar(nullptr);
        return state.SkipWithError("the stand-in portal bound nothing");
    }
    std::vector<double> ms;
    for (auto _ : state) {
        played = false;
        // The stand-in sends Activated before it answers: once the answer is here, the signal
        // waits in this process for the event loop.
        bus.Control(QStringLiteral("Activate"), {QStringLiteral("3600")});
        const auto queuedAt = std::chrono::steady_clock::now();
        QElapsedTimer t;
        t.start();
        while (!played && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!played) {
            state.SkipWithError("Activated never played");
            break;
        }
        const double elapsed = std::chrono::duration<double, std::milli>(playAt - queuedAt).count();
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000.0);
    }
    SMessageLoop::Instance().RemoveMessageFilter(&filter);
    settings.SetHotKeyRegistrar(nullptr);
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["activated_to_play_ms"] = ms[ms.size() / 2];
    state.counters["activated_to_play_max_ms"] = ms.back();
}
BENCHMARK(PortalActivatedToPlay)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// ---- the real program against a desktop shortcut ----------------------------------------------

constexpr size_t kPerMs = PulseServer::kRate / 1000;
constexpr uint32_t kKeysymF9 = 0xffc6, kKeysymF10 = 0xffc7;
constexpr uint32_t kCodeF9 = 0x78;
constexpr int32_t kMcMd = 3816;  // loud within its first 5 ms
constexpr char kInstanceSocket[] = "{264F6D43-436A-43F4-BB0E-E0B1FD683E75}.sock";

// Ends the processes below `root` (the players a shortcut daemon started), by their ids.
void EndDescendants(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parentOf;  // pid, ppid
    DIR* dir = ::opendir("/proc");
    while (dirent* e = dir ? ::readdir(dir) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        parentOf.emplace_back(pid, ppid);
    }
    if (dir) ::closedir(dir);
    std::vector<pid_t> below{root};
    for (size_t i = 0; i < below.size(); ++i)
        for (const auto& [pid, ppid] : parentOf)
            if (ppid == below[i]) below.push_back(pid);
    for (size_t i = 1; i < below.size(); ++i) ::kill(below[i], SIGTERM);
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BoardAgainstShortcut(benchmark::State& state) {
    testsupport::Desktop desktop;
    PulseServer pulse;
    if (!desktop.Ok() || !pulse.Running()) return state.SkipWithError("no desktop or no sound server");
    testsupport::TempDir data, runtime;
    std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
    // The user's settings: the effect on F9, at full volume (gain 1, as paplay plays it).
    {
        const auto folder = data.Path() / "KorvaneRuvo";
        std::filesystem::create_directories(folder);
        MoodSettings s;
        s.Load(folder);
        s.SetVolume(100);
        s.SetHotKey(kMcMd, kCodeF9);
    }
    // The shortcut: F10 runs paplay on the same effect's file.
    const auto wave = ::FindEffectWave(u"mc_md");
    if (!wave) return state.SkipWithError("no effect mc_md");
    const auto wavPath = data.Path() / "mc_md.wav";
    std::ofstream(wavPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(wave->data()), static_cast<std::streamsize>(wave->size()));
    const auto rc = data.Path() / "xbindkeysrc";
    std::ofstream(rc) << "\"paplay " << wavPath.string() << "\"\n  F10\n";

    const std::vector<std::string> env{"DISPLAY=" + desktop.Display(),
                                       "PULSE_SERVER=" + pulse.Address(),
                                       "XDG_DATA_HOME=" + data.Path().string(),
                                       "XDG_RUNTIME_DIR=" + runtime.Path().string(),
                                       "HOME=" + data.Path().string(),
                                       "PATH=/usr/bin:/bin",
                                       "QT_QPA_PLATFORM=xcb"};
    testsupport::ChildProcess board({KORVANE_EXE}, env);
    const auto window = desktop.WaitForWindow(
        [&](uint32_t w) { return desktop.Title(w) == "KORVANE RUVO" && desktop.IsViewable(w); }, 20s);
    if (!window) return state.SkipWithError("the program's window never showed");
    testsupport::ChildProcess shortcuts({"xbindkeys", "-n", "-f", rc.string()}, env);
    std::this_thread::sleep_for(1s);  // its grab in place

    testsupport::XClient keyboard(desktop.Display());
    MonitorRecorder rec(2);
    if (!keyboard.Ok() || !rec.Ok()) return state.SkipWithError("no keyboard or no monitor");
    rec.WaitFor(50 * kPerMs, 10000);
    std::this_thread::sleep_for(500ms);

    struct Contender {
        const char* name;
        uint32_t keysym;
        std::function<void()> stop;
        std::vector<double> ms;
    };
    const auto socket = runtime.Path() / kInstanceSocket;
    Contender contenders[] = {
        {"program", kKeysymF9, [&] { platform::AskLocal(socket, "stop", 2000); }, {}},
        {"shortcut_paplay", kKeysymF10, [&] { EndDescendants(shortcuts.Pid()); }, {}},
    };
    const int rounds = static_cast<int>(state.range(0));
    const bool viaXdotool = state.range(1) != 0;
    ::setenv("DISPLAY", desktop.Display().c_str(), 1);  // for xdotool
    for (auto _ : state) {
        for (int round = -1; round < rounds; ++round) {  // round -1 warms both up
            for (size_t k = 0; k < 2; ++k) {
                Contender& c = contenders[(k + static_cast<size_t>(std::max(round, 0))) % 2];
                if (!rec.WaitForQuiet(150ms, 5s)) return state.SkipWithError("the sink does not fall silent");
                const size_t searchFrom = rec.Count() - 50 * kPerMs;
                const auto t0 = std::chrono::steady_clock::now();
                testsupport::ChildProcess xdotool;
                if (viaXdotool)
                    xdotool = Spawn({"xdotool", "key", c.keysym == kKeysymF9 ? "F9" : "F10"});
                else
                    keyboard.Tap(c.keysym);
                size_t first = std::string::npos;
                for (int i = 0; i < 400 && first == std::string::npos; ++i) {
                    rec.WaitFor(rec.Count() + 5 * kPerMs, 100);
                    const size_t at = testsupport::FirstSound(rec.SamplesFrom(searchFrom));
                    if (at != std::string::npos) first = searchFrom + at;
                }
                xdotool.Wait(kXdotoolEnds);
                c.stop();
                if (first == std::string::npos) return state.SkipWithError((std::string("no sound from ") + c.name).c_str());
                const auto heard = rec.ArrivalOf(first);
                if (round >= 0 && heard) c.ms.push_back(std::chrono::duration<double, std::milli>(*heard - t0).count());
            }
        }
    }
    board.Signal(SIGTERM);
    board.Wait(10s);
    for (const Contender& c : contenders) {
        state.counters[std::string(c.name) + "_median_ms"] = Median(c.ms);
        std::vector<double> sorted = c.ms;
        std::sort(sorted.begin(), sorted.end());
        if (!sorted.empty()) state.counters[std::string(c.name) + "_p90_ms"] = sorted[sorted.size() * 9 / 10];
    }
    const double paplay = Median(contenders[1].ms);
    if (paplay > 0) state.counters["program_over_shortcut"] = Median(contenders[0].ms) / paplay;
}
// Rounds; the press through XTEST (0) or by a new xdotool process each time (1, its start-up
// on both sides).
BENCHMARK(BoardAgainstShortcut)->Args({30, 0})->Args({30, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // One application object for every benchmark: the message loop outlives each rig.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
