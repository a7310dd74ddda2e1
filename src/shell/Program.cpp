#include "Program.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "AddCommand.h"
#include "CliText.h"
#include "CommandLine.h"
#include "ListCommand.h"
#include "Usage.h"
#include "HidDevice/Simulated/SimulatedCardSource.h"
#include "MainWindowLoop.h"
#include "LoadCommand.h"
#include "PlayCommand.h"
#include "SoundCommand.h"
#include "board/LayoutPreview.h"
#include "effects/EffectWaves.h"
#include "kit/Toolkit.h"
#include "platform/DiagLog.h"
#include "platform/HotKeyService.h"
#include "platform/TextUtil.h"
#include "ui/ProgramFactories.h"

namespace {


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
void QuitOnSignals(QCoreApplication& qapp, MoodApp& app) {
    if (CatchQuitSignals() < 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &qapp);
    QObject::connect(notifier, &QSocketNotifier::activated, &qapp, [&app] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        // Every loop ends, also a dialog's or a menu's; the main window then closes itself.
        app.restartRequested = 0;
        QCoreApplication::exit(0);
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
    // The window's restart commands, which no menu sends (scripts and tests).
    if (request == "command 51" || request == "command 52") {
        if (!app.postCommand) return "no-window";
        app.postCommand(request.endsWith("51") ? 51 : 52);
        return "ok";
    }
    return "unknown";
}

void TakeEffectModule(MoodApp& app) { app.player.SetModule(&::FindEffectWave); }

// The `korvane-ruvo` command beside this program (a build folder) or in the installed
// bin folder; this program itself when there is none.
std::filesystem::path ProgramCommand() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    for (const char* relative : {KORVANE_LAUNCHER_IN_BUILD, KORVANE_LAUNCHER_INSTALLED}) {
        const std::filesystem::path candidate = (self.parent_path() / relative).lexically_normal();
        if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return self;
}

// A window needs a display; without one a start can still hand over to a running copy.
bool HaveDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char* v = std::getenv(name); v && *v) return true;
    return false;
}

// The lock is held. A board answers "show" and this start is done (its exit code). A load
// running without a window has no board to show: wait until it has ended and become the
// instance (none), so that the board opens. Loads queued meanwhile run first.
std::optional<int> WaitForWindowlessLoad(MoodApp& app, bool haveDisplay) {
    const auto dir = platform::SingleInstance::DefaultRuntimeDir();
    bool told = false;
    int silent = 0;
    for (;;) {
        const auto reply = platform::SingleInstance::Ask(app.mutexName, dir, "show");
        if (reply && *reply == kLoadBusyReply && haveDisplay) {
            silent = 0;
        } else if (!reply && told && ++silent < 5) {
            // Between the load's end and the lock's release; or another load taking it.
        } else {
            if (!reply || *reply != kLoadBusyReply) return 0;
            cli::Error(CLI_TR("no display to show the window on (DISPLAY is not set)", "没有可以显示窗口的桌面（未设置 DISPLAY）"));
            return 1;
        }
        if (!told) {
            cli::Error(CLI_TR("waiting for the load into the card to end", "正在等待载入声卡结束"));
            told = true;
        }
        pollfd quit{g_signalPipe[0], POLLIN, 0};
        if (::poll(&quit, g_signalPipe[0] >= 0 ? 1 : 0, 200) > 0) return 1;
        if (app.instanceMutex->Claim()) return std::nullopt;
    }
}

// Everything between the single-instance check and the first main window, once the settings
// are loaded. A missing or unopenable card is not a failure; a builder that cannot start its
// manager is, and so is a toolkit without its resources.
bool InitApplication(MoodApp& app, const StartOptions& options) {
    // A windowless start (a load from the command line) has no toolkit to set up.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        KitSetup kit;
        kit.language = app.language;
        kit.registerFactories = &RegisterProgramFactories;
        if (!InitToolkit(kit)) {
            DIAG_ERROR("the window toolkit could not be set up");
            return false;
        }
    }
    std::unique_ptr<IDeviceSource> source;
    // The simulated card keeps what it receives in the data folder, to be listened to.
    if (!options.simulateCard.empty())
        source = MakeSimulatedCardSource(options.simulateCard,
                                         app.dataFolder.empty() ? app.dataFolder : app.dataFolder / "simulated-card");
    app.deviceBuilder = std::make_unique<CHidDeviceBuilder>(std::move(source));
    if (!app.deviceBuilder->Init(&app.parameterController)) {
        DIAG_ERROR("the device manager could not be created");
        return false;
    }
    app.device = app.deviceBuilder->Manager();

    DevicePresenceHooks hooks;
    hooks.setIdentity = [&app](const KnownDevice& row) {
        app.deviceVid = row.vendorId;
        app.devicePid = row.productId;
        app.deviceModel = row.model;
    };
    // The pause after a removal runs on a timer: the window stays responsive meanwhile.
    hooks.wait = [](std::chrono::milliseconds ms, std::function<void()> then) {
        QTimer::singleShot(ms, QCoreApplication::instance(), std::move(then));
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
    // Before any Qt application object: under Wayland, the window joins the hotkey grabs on
    // XWayland.
    platform::PreferXcbPlatform(argc, argv);
    // "--preview LAYOUT:NAME [--lang en] [--screenshot FILE.png]": a designer's view of one
    // layout; it needs no instance lock, settings or card.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) != "--preview") continue;
        QStringList args;
        for (int k = i + 1; k < argc; ++k) args << QString::fromLocal8Bit(argv[k]);
        return RunLayoutPreview(args, &RegisterProgramFactories);
    }

    // "--list" reads the settings as they are: no lock, no window, no card.
    if (usage::HasOption(argc, argv, "--list")) return RunListCommand(app.dataFolder, stdout);

    // "--add FILE...": a socket round trip per file to the board, or checked and saved here.
    if (const AddCommand add = ParseAddCommand(argc, argv); add.asked) return RunAddCommand(app, add);

    const std::string commandLine = JoinCommandLine(argc, argv);

    if (const LoadCommand load = ParseLoadCommand(argc, argv); load.kind != LoadCommand::None) {
        QCoreApplication qapp(argc, argv);
        QuitOnSignals(qapp, app);
        TakeEffectModule(app);
        StartOptions options = ParseStartOptions(commandLine);
        if (std::string error; !ParseArguments(argc, argv, options, error)) {
            cli::Error("%s", error.c_str());
            return kLoadExitBad;
        }
        return RunLoadCommand(app, load, platform::SingleInstance::DefaultRuntimeDir(), g_signalPipe[0],
                              [&] { return InitApplication(app, options); });
    }
    // "--output" / "--virtual-mic": a socket round trip to the board, or checked and saved.
    if (const SoundCommand sound = ParseSoundCommand(argc, argv); sound.Any()) return RunSoundCommand(app, sound);
    // "--play ID" / "--stop" need no Qt application: handed over in a socket round trip, or
    // played here.
    if (const PlayCommand play = ParsePlayCommand(argc, argv); play.kind != PlayCommand::None) {
        TakeEffectModule(app);
        return RunPlayCommand(app, play, platform::SingleInstance::DefaultRuntimeDir(), CatchQuitSignals());
    }

    std::unique_ptr<QCoreApplication> qapp;
    if (HaveDisplay()) {
        auto gui = std::make_unique<QApplication>(argc, argv);
        // Hidden in the tray is still running; only the main window's loop ends the program.
        gui->setQuitOnLastWindowClosed(false);
        qapp = std::move(gui);
    } else {
        qapp = std::make_unique<QCoreApplication>(argc, argv);
    }
    QuitOnSignals(*qapp, app);  // early, so a signal during start-up still ends the loop cleanly

    app.instanceMutex = std::make_unique<platform::SingleInstance>(app.mutexName);
    if (app.mutexName.empty() || !app.instanceMutex->Claim()) {
        if (const auto code = WaitForWindowlessLoad(app, HaveDisplay())) {
            app.instanceMutex.reset();
            return *code;
        }
    }
    app.instanceMutex->SetHandler([&app](const QByteArray& r) { return HandleRequest(app, r); });
    if (!qobject_cast<QApplication*>(qapp.get())) {
        cli::Error(CLI_TR("no display to show the window on (DISPLAY is not set)", "没有可以显示窗口的桌面（未设置 DISPLAY）"));
        app.instanceMutex->Release();
        return 1;
    }
    StopCommandLinePlayer(platform::SingleInstance::DefaultRuntimeDir(), app.mutexName);  // one effect at a time

    StartOptions options = ParseStartOptions(commandLine);
    if (std::string error; !ParseArguments(argc, argv, options, error)) {
        cli::Error("%s", error.c_str());
        app.instanceMutex->Release();
        return 2;
    }

    app.settings.Load(app.dataFolder);
    app.loudness.Start(app.dataFolder);  // the custom effects the settings hold are measured now
    app.language = app.settings.Language();  // the window and its translator follow it
    app.programCommand = ProgramCommand();
    TakeEffectModule(app);
    if (!InitApplication(app, options)) {
        ShutdownToolkit();
        app.ShutdownApplication();
        app.instanceMutex.reset();
        return -1;
    }

    // "--load" from other starts: one load at a time, answered when it has ended.
    auto loads = std::make_unique<LoadService>(app);
    app.instanceMutex->SetLongHandler([&loads, &app](const QByteArray& r, std::shared_ptr<platform::PendingReply> reply) {
        if (loads && loads->TakeRequest(r, reply)) return true;
        if (AnswerSoundRequestLater(app, r, reply)) return true;
        if (AnswerAddRequestLater(app, r, [reply](const QByteArray& answer) { reply->Finish(answer); })) return true;
        // A play is answered once it has started or failed; the board goes on meanwhile.
        return AnswerPlayRequestLater(app, r, [reply](const QByteArray& answer) { reply->Finish(answer); });
    });

    // Effects to the chosen output and the virtual microphone, on a thread of its own.
    app.soundRouting = std::make_unique<SoundRouting>(app.player);
    app.soundRouting->SetCards(CardIdentities());
    app.soundRouting->SetMicDescription(SoundRouting::MicDescriptionIn(app.language));
    if (!app.soundRouting->Start(SoundChoices::Load(app.dataFolder))) {
        DIAG_ERROR("the sound routing could not be started; effects play to the default output");
        app.soundRouting.reset();
    }

    app.hotKeyService = platform::CreateHotKeyService();
    RunWindowLoop(app, options.hide);
    DIAG_INFO("the main window is closed; the program ends");

    loads.reset();  // ends a load still running while the card is still there
    if (app.instanceMutex) app.instanceMutex->Release();
    ShutdownToolkit();
    app.ShutdownApplication();
    return 0;
}
