// `korvane-ruvo --add` with many long files into a board that runs in this process (offscreen,
// the Chinese main window showing its custom tab, answering on a private instance socket as
// the program does): how long the UI thread is ever away while the command runs.
//  - stalls: the gaps between the ticks of a 1 ms timer on the UI thread, less the 1 ms, in
//    wall time (which counts the time other processes had the CPU: the machine is shared)
//    and in the UI thread's own CPU time (the work it did in the gap);
//  - clicks: an event posted every 20 ms (as a click arrives), and how long it waits to be
//    handled.
// Target: no UI-thread work over 16 ms. Usage: bench_add [files (100)] [seconds each (180)]

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <ctime>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/CMainDlg.h"
#include "board/CustomFileAdder.h"
#include "download/Mp3Fixtures.h"
#include "effects/MoodCatalogue.h"
#include "kit/STabCtrl.h"
#include "kit/Toolkit.h"
#include "platform/InstanceName.h"
#include "platform/SingleInstance.h"
#include "shell/AddCommand.h"
#include "support/ChildProcess.h"
#include "support/FreshMainDialog.h"
#include "support/TempDir.h"
#include "ui/ProgramFactories.h"

using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// This thread's CPU time.
double ThreadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Summary {
    double median = 0, p99 = 0, max = 0;
    size_t over16 = 0, n = 0;
};
Summary Summarise(std::vector<double> v) {
    Summary s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.n = v.size();
    s.median = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    s.max = v.back();
    s.over16 = static_cast<size_t>(v.end() - std::upper_bound(v.begin(), v.end(), 16.0));
    return s;
}

// A stand-in click: handled when the loop gets to it.
class ClickTarget : public QObject {
public:
    static constexpr QEvent::Type kClick = static_cast<QEvent::Type>(QEvent::User + 7);
    struct Click : QEvent {
        Click() : QEvent(kClick), posted(Clock::now()) {}
        Clock::time_point posted;
    };
    std::vector<double> waits;
    bool event(QEvent* e) override {
        if (e->type() != kClick) return QObject::event(e);
        waits.push_back(Ms(Clock::now() - static_cast<Click*>(e)->posted));
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 100;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 180;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qargc = 1;
    QApplication qapp(qargc, argv);
    KitSetup setup;
    setup.registerFactories = RegisterProgramFactories;
    if (!InitToolkit(setup)) return 1;

    testsupport::TempDir sounds, runtime, clientData;
    std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
    if (!dltest::HaveLame()) {
        std::fprintf(stderr, "lame is needed to make the files\n");
        return 1;
    }
    const auto take = dltest::MakeMp3(sounds.Path(), "take.mp3", seconds);
    if (take.empty()) return 1;
    std::vector<std::string> args = {KORVANE_EXE, "--add"};
    for (int i = 0; i < files; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "Effect %03d.mp3", i);
        // Links of one file: as many paths as wanted, each read in full by the checks.
        std::filesystem::create_hard_link(take, sounds / name);
        args.push_back((sounds / name).string());
    }
    std::printf("%d files of %d s, %.1f MB each\n", files, seconds,
                static_cast<double>(std::filesystem::file_size(take)) / 1e6);

    auto* board = new testsupport::FreshMainDialog;
    MoodApp& app = board->App();
    CMainDlg* dlg = board->Dialog();
    if (!dlg) return 1;
    dlg->FindChildByName2<STabCtrl>("moodwndtab")->SetCurSel(kCustomTab);
    QCoreApplication::processEvents();

    platform::SingleInstance instance(kInstanceMutexName, runtime.Path());
    if (!instance.Claim()) return 1;
    instance.SetHandler([](const QByteArray&) { return QByteArray("unknown"); });
    instance.SetLongHandler([&app](const QByteArray& r, std::shared_ptr<platform::PendingReply> reply) {
        return AnswerAddRequestLater(app, r, [reply](const QByteArray& answer) { reply->Finish(answer); });
    });

    ClickTarget clicks;
    std::vector<double> stalls, work;
    Clock::time_point last = Clock::now();
    double lastCpu = ThreadCpuMs();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        const double cpu = ThreadCpuMs();
        stalls.push_back(std::max(0.0, Ms(now - last) - 1.0));
        work.push_back(cpu - lastCpu);
        last = now;
        lastCpu = cpu;
    });
    QTimer click;
    QObject::connect(&click, &QTimer::timeout, [&] { QCoreApplication::postEvent(&clicks, new ClickTarget::Click); });

    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime.Path().string(),
                                          "XDG_DATA_HOME=" + clientData.Path().string(),
                                          "HOME=" + clientData.Path().string(), "LANG=C"};
    const Clock::time_point start = Clock::now();
    testsupport::ChildProcess command(args, env, clientData / "out", clientData / "err");
    std::optional<int> code;
    last = Clock::now();
    lastCpu = ThreadCpuMs();
    tick.start(1);
    click.start(20);
    // Not the application's loop: quitting that closes the windows.
    QEventLoop wait;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!code) code = command.Wait(std::chrono::milliseconds(0));
        if (code) wait.quit();
    });
    poll.start(50);
    wait.exec();
    const double total = Ms(Clock::now() - start);
    tick.stop();
    click.stop();

    const Summary s = Summarise(stalls), w = Summarise(work), c = Summarise(clicks.waits);
    std::printf("--add exit %d, %zu custom effects, %.1f s in all (%.0f ms a file)\n", code.value_or(-1),
                app.settings.CustomEffects().size(), total / 1000, total / files);
    std::printf("UI stalls (1 ms ticks, %zu): median %.2f ms, p99 %.2f ms, longest %.2f ms, %zu over 16 ms\n", s.n,
                s.median, s.p99, s.max, s.over16);
    std::printf("UI-thread CPU between ticks: median %.2f ms, p99 %.2f ms, longest %.2f ms, %zu over 16 ms\n", w.median,
                w.p99, w.max, w.over16);
    std::printf("clicks (every 20 ms, %zu): waited median %.2f ms, p99 %.2f ms, longest %.2f ms, %zu over 16 ms\n", c.n,
                c.median, c.p99, c.max, c.over16);
    // The UI thread's parts of one more file, with the list as it is now.
    std::vector<double> fills, appends, saves;
    for (int i = 0; i < 10; ++i) {
        MoodRecord one;
        one.kind = kMoodCustom;
        one.SetName(u"more");
        one.SetSource(u"/music/more" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u".mp3");
        app.settings.AddCustomEffect(one, [](bool) {});
        app.settings.FlushSaves();
        Clock::time_point t = Clock::now();
        dlg->Controller().AppendCustomItems();
        dlg->repaint();
        appends.push_back(Ms(Clock::now() - t));
        t = Clock::now();
        dlg->Controller().FillTab(kCustomTab);
        dlg->repaint();
        fills.push_back(Ms(Clock::now() - t));
        t = Clock::now();
        app.settings.SaveAll();
        saves.push_back(Ms(Clock::now() - t));
    }
    std::printf("with %zu effects, medians: one item added to the custom tab and painted %.2f ms (the whole tab "
                "rebuilt instead %.2f ms); the settings file written and synced %.2f ms (off the UI thread)\n",
                app.settings.CustomEffects().size(), Summarise(appends).median, Summarise(fills).median,
                Summarise(saves).median);
    if (code != 0) std::printf("stderr:\n%s\n", testsupport::ReadText(clientData / "err").c_str());
    delete board;
    ShutdownToolkit();
    return 0;
}
