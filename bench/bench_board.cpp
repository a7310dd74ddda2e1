// The real program on a private X desktop (Xvfb, openbox, trayer) with a private sound server
// and a null sink, measured as a user meets it:
//  - click on an effect button -> the effect's first sample at the sink's monitor, against
//    spawning `paplay` on the same effect's WAV file per press, same recorder, same run
//    (both with the recorder's delivery delay in them, which is the same for both);
//  - start -> main window shown (warm: the settings file exists);
//  - hidden in the tray and idle: context switches of every thread over 10 s, and the
//    resident memory.
// Usage: bench_board [clicks (40)] [starts (10)] [idle seconds (10)]

#include <dirent.h>
#include <signal.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "app/MoodApp.h"
#include "audio/ZelAudio.h"
#include "board/CMainDlg.h"
#include "effects/EffectWaves.h"
#include "kit/Toolkit.h"
#include "support/Desktop.h"
#include "support/FreshMainDialog.h"
#include "support/PulseServer.h"
#include "support/TempDir.h"
#include "support/TestWaves.h"
#include "ui/ProgramFactories.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::ChildProcess;
using testsupport::Desktop;
using testsupport::MonitorRecorder;

namespace {

constexpr size_t kPerMs = testsupport::PulseServer::kRate / 1000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
    double median = 0, min = 0, max = 0;
    size_t n = 0;
};
Stats Summarise(std::vector<double> v) {
    Stats s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.n = v.size();
    s.min = v.front();
    s.max = v.back();
    s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    return s;
}

// Where the first effect button and the stop button are, from the layout built offscreen.
struct Points {
    QPoint effect, stop;
};
Points MeasureLayout() {
    testsupport::FreshMainDialog fresh;
    Points p;
    CMainDlg* dlg = fresh.Dialog();
    if (!dlg) return p;
    if (SWindow* b = dlg->FindChildByID(3600)) p.effect = b->mapTo(dlg, b->rect().center());
    if (SWindow* b = dlg->FindChildByID(7101)) p.stop = b->mapTo(dlg, b->rect().center());
    return p;
}

class Program {
public:
    Program(const Desktop& desktop, const testsupport::PulseServer& pulse, const testsupport::TempDir& data,
            const testsupport::TempDir& runtime)
        : env_{"DISPLAY=" + desktop.Display(),
               "PULSE_SERVER=" + pulse.Address(),
               "XDG_DATA_HOME=" + data.Path().string(),
               "XDG_RUNTIME_DIR=" + runtime.Path().string(),
               "HOME=" + data.Path().string(),
               "QT_QPA_PLATFORM=xcb"} {}
    ChildProcess Start(const std::vector<std::string>& extra) const {
        std::vector<std::string> args{KORVANE_EXE};
        args.insert(args.end(), extra.begin(), extra.end());
        return ChildProcess(args, env_);
    }

private:
    std::vector<std::string> env_;
};

std::optional<uint32_t> MainWindow(const Desktop& d, std::chrono::milliseconds timeout) {
    return d.WaitForWindow(
        [&](uint32_t w) { return d.Title(w) == "KORVANE RUVO" && d.Geometry(w).width() > 100 && d.IsViewable(w); },
        timeout);
}

// A click as the X server would see a user's: press and release through XTEST.
class Clicker {
public:
    explicit Clicker(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {}
    ~Clicker() { xcb_disconnect(c_); }
    void MoveTo(QPoint p) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, static_cast<int16_t>(p.x()),
                            static_cast<int16_t>(p.y()), 0);
        Sync();
    }
    void Press() {
        xcb_test_fake_input(c_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        Sync();
    }
    void Release() {
        xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c_);
    }
    void Sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

private:
    xcb_connection_t* c_;
};

// Samples from `from` until the first sound, as milliseconds; -1 when none came in time.
double WaitForSound(const MonitorRecorder& rec, size_t from, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        const size_t first = testsupport::FirstSound(rec.Samples(), 1e-4f, from);
        if (first != std::string::npos) return static_cast<double>(first - from) / kPerMs;
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

// A fresh 150 ms without sound after now: the next click never follows the last sound closely.
void WaitForSilence(const MonitorRecorder& rec) {
    for (int i = 0; i < 100; ++i) {
        const size_t now = rec.Count();
        rec.WaitFor(now + 150 * kPerMs, 2000);
        if (testsupport::FirstSound(rec.Samples(), 1e-4f, now) == std::string::npos) return;
    }
}

struct ThreadCounts {
    std::string name;
    long long switches = 0;
};
std::map<std::string, ThreadCounts> ReadThreads(pid_t pid) {
    std::map<std::string, ThreadCounts> out;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(base.c_str());
    while (dirent* e = dir ? ::readdir(dir) : nullptr) {
        if (e->d_name[0] == '.') continue;
        ThreadCounts t;
        std::ifstream comm(base + "/" + e->d_name + "/comm");
        std::getline(comm, t.name);
        std::ifstream status(base + "/" + e->d_name + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                t.switches += std::stoll(line.substr(line.find(':') + 1));
        out[e->d_name] = t;
    }
    if (dir) ::closedir(dir);
    return out;
}

long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int clicks = argc > 1 ? std::atoi(argv[1]) : 40;
    const int starts = argc > 2 ? std::atoi(argv[2]) : 10;
    const int idleSeconds = argc > 3 ? std::atoi(argv[3]) : 10;

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    KitSetup setup;
    setup.registerFactories = RegisterProgramFactories;
    if (!InitToolkit(setup)) return 1;
    const Points points = MeasureLayout();

    Desktop desktop;
    testsupport::PulseServer pulse;
    if (!desktop.Ok() || !pulse.Running()) {
        std::fprintf(stderr, "no desktop or no sound server\n");
        return 1;
    }
    testsupport::TempDir data, runtime;
    std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
    const Program program(desktop, pulse, data, runtime);

    // ---- start -> window shown ----
    std::vector<double> startMs;
    for (int i = 0; i <= starts; ++i) {
        const auto t0 = Clock::now();
        ChildProcess p = program.Start({});
        const auto w = MainWindow(desktop, 10s);
        const double ms = Ms(Clock::now() - t0);
        if (!w) {
            std::fprintf(stderr, "the window never showed\n");
            return 1;
        }
        if (i > 0) startMs.push_back(ms);  // the first start writes the settings file
        p.Signal(SIGTERM);
        p.Wait(5s);
    }

    // ---- click -> first sample, against paplay ----
    ChildProcess board = program.Start({});
    const auto main = MainWindow(desktop, 10s);
    if (!main) return 1;
    std::this_thread::sleep_for(500ms);
    const long rssShown = ResidentKb(board.Pid());
    const QPoint origin = desktop.Geometry(*main).topLeft();
    MonitorRecorder rec;
    rec.WaitFor(50 * kPerMs);
    Clicker clicker(desktop.Display());
    std::vector<double> clickMs, paplayMs;
    const auto wave = ::FindEffectWave(u"zcr_ccyx");
    // The effect opens with a quiet lead-in: its first sample is where its first sound is
    // found, less the lead-in at the gain it is played with (the program plays at the
    // stored effect volume, paplay at full scale).
    const std::vector<float> ref = testsupport::WaveSamples16({wave->begin(), wave->end()});
    const double gain = ZelVolumeGain(MoodSettings::kDefaultVolume);
    const double leadInProgram = static_cast<double>(testsupport::FirstSound(ref, static_cast<float>(1e-4 / gain))) / kPerMs;
    const double leadInPaplay = static_cast<double>(testsupport::FirstSound(ref, 1e-4f)) / kPerMs;
    const std::filesystem::path wavFile = data.Path() / "zcr_ccyx.wav";
    std::ofstream(wavFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(wave->data()), static_cast<std::streamsize>(wave->size()));
    for (int i = 0; i < clicks; ++i) {
        clicker.MoveTo(origin + points.effect);
        clicker.Press();
        std::this_thread::sleep_for(30ms);
        const size_t from = rec.Count();
        clicker.Release();
        clickMs.push_back(WaitForSound(rec, from, 3s) - leadInProgram);
        clicker.MoveTo(origin + points.stop);
        clicker.Press();
        clicker.Release();
        WaitForSilence(rec);

        const size_t from2 = rec.Count();
        ChildProcess paplay({"paplay", wavFile.string()}, {"PULSE_SERVER=" + pulse.Address(), "PATH=/usr/bin:/bin"});
        paplayMs.push_back(WaitForSound(rec, from2, 3s) - leadInPaplay);
        paplay.Kill();
        WaitForSilence(rec);
    }
    rec.Finish();
    board.Signal(SIGTERM);
    board.Wait(5s);

    // ---- idle in the tray ----
    ChildProcess hidden = program.Start({"-hide"});
    desktop.WaitForWindow(
        [&](uint32_t w) {
            const QRect g = desktop.Geometry(w);
            return desktop.ClassName(w).find("orvane") != std::string::npos && g.width() <= 64 && desktop.IsViewable(w);
        },
        10s);
    std::this_thread::sleep_for(2s);
    const long rssHidden = ResidentKb(hidden.Pid());
    const auto before = ReadThreads(hidden.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const auto after = ReadThreads(hidden.Pid());

    const Stats click = Summarise(clickMs), play = Summarise(paplayMs), start = Summarise(startMs);
    std::printf("click -> first sample at the monitor (ms, n=%zu): program median %.1f (min %.1f, max %.1f); "
                "paplay per press median %.1f (min %.1f, max %.1f); ratio %.2f\n",
                click.n, click.median, click.min, click.max, play.median, play.min, play.max,
                play.median > 0 ? click.median / play.median : 0.0);
    std::printf("start -> window shown (ms, warm, n=%zu): median %.1f (min %.1f, max %.1f)\n", start.n, start.median,
                start.min, start.max);
    std::printf("resident after start: window shown %.1f MB, hidden in the tray %.1f MB\n", rssShown / 1024.0,
                rssHidden / 1024.0);
    std::printf("hidden in the tray and idle: context switches over %d s per thread:\n", idleSeconds);
    long long total = 0;
    for (const auto& [tid, t] : after) {
        const auto it = before.find(tid);
        const long long delta = t.switches - (it == before.end() ? 0 : it->second.switches);
        total += delta;
        std::printf("  %-16s %lld\n", t.name.c_str(), delta);
    }
    std::printf("  total            %lld\n", total);
    hidden.Signal(SIGTERM);
    hidden.Wait(5s);
    ShutdownToolkit();
    return 0;
}
