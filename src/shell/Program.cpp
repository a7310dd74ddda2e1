#include "Program.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>

#include "CommandLine.h"
#include "HidDevice/DeviceManager/ICommDeviceMgmt.h"
#include "HidDevice/Simulated/SimulatedCardSource.h"
#include "LoadCommand.h"
#include "PlayCommand.h"
#include "kit/LayoutPreview.h"
#include "ui/ProgramFactories.h"
#include "platform/DiagLog.h"
#include "platform/TextUtil.h"
#include "board/EffectWaves.h"

namespace {

constexpr char kSource[] = "shell\\Program";

int g_signalPipe[2] = {-1, -1};

void OnQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM only write to a pipe, which the run loop (or a command-line play)
// watches; the read end, or -1.
int CatchQuitSignals() {
    if (g_signalPipe[0] >= 0) return g_signalPipe[0];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return -1;
    struct sigaction sa{};
    sa.sa_handler = OnQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    return g_signalPipe[0];
}

// SIGINT and SIGTERM end the run loop the normal way, so the instance lock is released.
void QuitOnSignals(QCoreApplication& qapp) {
    if (CatchQuitSignals() < 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &qapp);
    QObject::connect(notifier, &QSocketNotifier::activated, &qapp, [&qapp] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        qapp.quit();
    });
}

QByteArray HandleRequest(MoodApp& app, const QByteArray& request) {
    if (auto answer = AnswerPlayRequest(app, request)) return *answer;
    if (request == "show") {
        if (app.showMainWindow) {
            app.showMainWindow();
            return "ok";
        }
        return "no-window";
    }
    return "unknown";
}

void TakeEffectModule(MoodApp& app) { app.settings.SetModule(&::FindEffectWave); }

// Everything between the single-instance check and the first main window. A missing or
// unopenable card is not a failure; a builder that cannot start its manager is.
bool InitApplication(MoodApp& app, const StartOptions& options) {
    app.settings.Load(app.dataFolder);
    TakeEffectModule(app);

    std::unique_ptr<IDeviceSource> source;
    // The simulated card keeps what it receives in the data folder, to be listened to.
    if (!options.simulateCard.empty())
        source = MakeSimulatedCardSource(options.simulateCard,
                                         app.dataFolder.empty() ? app.dataFolder : app.dataFolder / "simulated-card");
    app.deviceBuilder = std::make_unique<CHidDeviceBuilder>(std::move(source));
    if (!app.deviceBuilder->Init(&app.parameterController)) {
        DIAG_ERROR(kSource, "the device manager could not be created");
        return false;
    }
    app.device = app.deviceBuilder->Manager();

    DevicePresenceHooks hooks;
    hooks.setIdentity = [&app](const KnownDevice& row) {
        app.deviceVid = row.vendorId;
        app.devicePid = row.productId;
        app.deviceModel = row.model;
    };
    app.devicePresence = std::make_unique<CDevicePresence>(*app.deviceBuilder, std::move(hooks));
    app.devicePresence->DiscoverAtStartup();
    // A simulated card never comes or goes: nothing to watch.
    if (options.simulateCard.empty()) {
        app.presenceWatch = CHidPresenceWatch::For(*app.devicePresence);
        if (app.presenceWatch && !app.presenceWatch->Start()) app.presenceWatch.reset();
    }
    return true;
}

}  // namespace

int RunProgram(MoodApp& app, int argc, char** argv) {
    // "--preview LAYOUT:NAME [--lang en] [--screenshot FILE.png]": a designer's view of one
    // layout; it needs no instance lock, settings or card.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) != "--preview") continue;
        QStringList args;
        for (int k = i + 1; k < argc; ++k) args << QString::fromLocal8Bit(argv[k]);
        return RunLayoutPreview(args, &RegisterProgramFactories);
    }

    // "--play ID" / "--stop" need no Qt application: handed over in a socket round trip, or
    // played here.
    if (const PlayCommand play = ParsePlayCommand(argc, argv); play.kind != PlayCommand::None) {
        TakeEffectModule(app);
        return RunPlayCommand(app, play, platform::SingleInstance::DefaultRuntimeDir(), CatchQuitSignals());
    }

    QCoreApplication qapp(argc, argv);
    QuitOnSignals(qapp);  // early, so a signal during start-up still ends the loop cleanly
    const std::string commandLine = JoinCommandLine(argc, argv);

    if (const LoadCommand load = ParseLoadCommand(argc, argv); load.kind != LoadCommand::None) {
        TakeEffectModule(app);
        StartOptions options = ParseStartOptions(commandLine);
        if (std::string error; !ParseArguments(argc, argv, options, error)) {
            std::fprintf(stderr, "korvane-ruvo: %s\n", error.c_str());
            return kLoadExitBad;
        }
        return RunLoadCommand(app, load, platform::SingleInstance::DefaultRuntimeDir(), g_signalPipe[0],
                              [&] { return InitApplication(app, options); });
    }

    app.instanceMutex = std::make_unique<platform::SingleInstance>(app.mutexName);
    if (app.mutexName.empty() || !app.instanceMutex->Claim()) {
        const auto dir = platform::SingleInstance::DefaultRuntimeDir();
        platform::SingleInstance::Ask(app.mutexName, dir, "show");
        app.instanceMutex.reset();
        return 0;
    }
    app.instanceMutex->SetHandler([&app](const QByteArray& r) { return HandleRequest(app, r); });
    StopCommandLinePlayer(platform::SingleInstance::DefaultRuntimeDir(), app.mutexName);  // one effect at a time

    StartOptions options = ParseStartOptions(commandLine);
    if (std::string error; !ParseArguments(argc, argv, options, error)) {
        std::fprintf(stderr, "korvane-ruvo: %s\n", error.c_str());
        app.instanceMutex->Release();
        return 2;
    }

    if (!InitApplication(app, options)) {
        app.ShutdownApplication();
        app.instanceMutex.reset();
        return -1;
    }

    // Until the main window exists the program waits in its event loop, reachable by a
    // second start, and quits on SIGINT or SIGTERM.
    const MoodSettings& s = app.settings;
    const bool cardOpen = app.device && app.device->IsOpen();
    std::fprintf(stderr,
                 "KORVANE RUVO: settings %s, %zu custom effects, %zu hotkeys (%s), volume %d, "
                 "card %s%s; no main window yet, waiting (Ctrl+C quits)\n",
                 s.SettingsPath().c_str(), s.CustomEffects().size(), s.HotKeys().size(),
                 s.HotKeysEnabled() ? "on" : "off", s.Volume(),
                 !cardOpen ? "none" : app.deviceModel == ModelStandard ? "standard" : "pro",
                 options.hide ? ", hidden" : "");
    // "--load" from other starts: one load at a time, answered when it has ended.
    auto loads = std::make_unique<LoadService>(app);
    app.instanceMutex->SetLongHandler([&loads](const QByteArray& r, std::shared_ptr<platform::PendingReply> reply) {
        return loads && loads->TakeRequest(r, std::move(reply));
    });

    app.restartRequested = 0;
    const int result = qapp.exec();
    DIAG_INFO(kSource, "run loop ended with %d", result);

    loads.reset();  // ends a load still running while the card is still there
    if (app.instanceMutex) app.instanceMutex->Release();
    app.ShutdownApplication();
    return 0;
}
