// The main window's run loop in this process, on the offscreen platform (which has no
// notification area): "-hide" still shows the window, a restart builds a new window in the
// current language, the raise pulse ends, card changes reach the open window, and a failed
// play shows in a bubble that blocks nothing.

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <vector>

#include "HidDevice/CDevicePresence.h"
#include "HidDevice/Simulated/CSimulatedCard.h"
#include "app/MoodApp.h"
#include "board/CMainDlg.h"
#include "effects/EffectWaves.h"
#include "effects/MoodCatalogue.h"
#include "kit/MessageBox.h"
#include "kit/Skin.h"
#include "kit/Toolkit.h"
#include "platform/DiagLog.h"
#include "shell/LoadCommand.h"
#include "shell/MainWindowLoop.h"
#include "support/OffscreenApp.h"
#include "support/TempDir.h"
#include "ui/ProgramFactories.h"
#include "ui/CTipWnd.h"
#include "ui/SendWindow.h"

namespace {

using namespace std::chrono_literals;

const bool g_env = testsupport::AddOffscreenApp(
    "shell_window_tests",
    [] {
        KitSetup setup;
        setup.registerFactories = RegisterProgramFactories;
        ASSERT_TRUE(InitToolkit(setup));
    },
    [] { ShutdownToolkit(); });

// Cards that can be plugged and unplugged, each answering as the simulated card.
class Cards : public IDeviceSource {
public:
    struct Node {
        std::string path;
        const KnownDevice* row;
    };
    int32_t EnumDevices(CHidBase::PathArray* paths, uint16_t vendorId,
                        uint16_t productId) override {
        int32_t n = 0;
        for (const Node& node : plugged)
            if (node.row->vendorId == vendorId && node.row->productId == productId) {
                if (paths && n < 10) (*paths)[static_cast<size_t>(n)] = node.path;
                ++n;
            }
        return n;
    }
    std::unique_ptr<ICommunicateDevice> CreateDevice(const std::string&) override {
        return std::make_unique<CSimulatedCard>(CSimulatedCard::Options{});
    }
    std::vector<Node> plugged;
};

// Runs the events until `done` holds; false when it did not within the time.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

const ISkin* Background(MoodApp& app) {
    return app.mainDialog ? app.mainDialog->FindChildByName("main_wnd")->Skin() : nullptr;
}

// Private data folder and no sound server, for the MoodApp constructed next.
void UseFolders(const testsupport::TempDir& data) {
    ::setenv("XDG_DATA_HOME", data.Path().c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + (data.Path() / "no-server").string()).c_str(), 1);
}

// Settings, and a standard card found as at start-up; the cards, or none on failure.
Cards* PlugStandardCard(MoodApp& app) {
    app.settings.Load(app.dataFolder);
    app.player.SetModule(&::FindEffectWave);
    auto source = std::make_unique<Cards>();
    Cards* cards = source.get();
    cards->plugged = {{"/dev/hidraw2", &KnownDevices[0]}};
    app.deviceBuilder = std::make_unique<CHidDeviceBuilder>(std::move(source));
    if (!app.deviceBuilder->Init(&app.parameterController)) return nullptr;
    app.device = app.deviceBuilder->Manager();
    DevicePresenceHooks hooks;
    hooks.setIdentity = [&app](const KnownDevice& row) { app.deviceModel = row.model; };
    hooks.wait = [](std::chrono::milliseconds ms, std::function<void()> then) {
        QTimer::singleShot(ms, qApp, std::move(then));
    };
    app.devicePresence = std::make_unique<CDevicePresence>(*app.deviceBuilder, hooks);
    if (!app.devicePresence->DiscoverAtStartup() || app.deviceModel != ModelStandard) return nullptr;
    return cards;
}

TEST(MainWindowLoop, HiddenWithoutTrayRestartPulseCardAndMessages) {
    testsupport::TempDir data;
    UseFolders(data);
    MoodApp app;
    Cards* cards = PlugStandardCard(app);
    ASSERT_NE(cards, nullptr);

    diag::Capture log;
    std::vector<CMainDlg*> windows;
    bool respondedDuringPause = false;
    QString boxText;
    bool pulseRunning = false;
    const std::vector<std::function<void()>> steps = {
        [&] {
            // First window: "-hide" asked, but with nowhere to hide it is shown.
            ASSERT_NE(app.mainDialog, nullptr);
            windows.push_back(app.mainDialog);
            EXPECT_TRUE(app.mainDialog->isVisible());
            EXPECT_TRUE(log.Contains("no notification area"));
            EXPECT_TRUE(app.showMainWindow && app.playMood && app.stopPlayback);
            EXPECT_EQ(Background(app), SSkinPool::Instance().Get("image_bg_bg_png"));
            // The raise pulse ran, then let the window be a normal one.
            EXPECT_TRUE(pulseRunning);
            EXPECT_FALSE(app.mainDialog->HasTimer(CUIEventHandler::kRaiseTimer));
        },
        [&] {
            // The card goes and another model comes in its place: the open window follows
            // after the pause, and keeps working during it.
            cards->plugged = {{"/dev/hidraw7", &KnownDevices[1]}};
            app.devicePresence->OnDeviceRemoved("/dev/hidraw2");
            EXPECT_TRUE(app.devicePresence->IsPausing());
            QTimer::singleShot(50, qApp,
                               [&] { respondedDuringPause = app.devicePresence->IsPausing(); });
        },
        [&] {
            EXPECT_TRUE(respondedDuringPause);
            EXPECT_FALSE(app.devicePresence->IsPausing());
            EXPECT_EQ(app.deviceModel, ModelPro);
            EXPECT_EQ(Background(app), SSkinPool::Instance().Get("image_pro_bg"));
            // A failed play: asked at once, the message comes back later in a bubble that
            // blocks nothing; a failure after it replaces it.
            QByteArray answer;
            EXPECT_TRUE(app.playMood(3650, [&](const PlayOutcome& o) { answer = o.kind == PlayOutcome::Failed ? "failed" : "ok"; }));
            EXPECT_TRUE(answer.isEmpty()) << "answered only once the player has tried";
            ASSERT_TRUE(WaitUntil([&] { return !answer.isEmpty(); }));
            EXPECT_EQ(answer, "failed");
            ASSERT_NE(CTipWnd::Current(), nullptr);
            boxText = CTipWnd::Current()->FindChildByName("txt_tip")->GetWindowText();
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
            for (QWidget* w : QApplication::topLevelWidgets())
                EXPECT_EQ(dynamic_cast<SMessageBoxImpl*>(w), nullptr) << "no box waits for a click";
            app.playMood(3600, {});  // no sound server here either
            ASSERT_TRUE(WaitUntil([&] {
                return CTipWnd::Current() &&
                       CTipWnd::Current()->FindChildByName("txt_tip")->GetWindowText() != boxText;
            }));
            int bubbles = 0;
            for (QWidget* w : QApplication::topLevelWidgets())
                bubbles += dynamic_cast<CTipWnd*>(w) && w->isVisible();
            EXPECT_EQ(bubbles, 1);
        },
        [&] {
            EXPECT_EQ(boxText, "播放失败，未找到资源！");
            // A restart: a new window in the language now current.
            app.language = 1;
            InstallLanguage(1);
            app.mainDialog->Controller().OnCommand(CUIEventHandler::kCmdRestart1, 0);
        },
        [&] {
            ASSERT_NE(app.mainDialog, nullptr);
            windows.push_back(app.mainDialog);
            EXPECT_EQ(app.mainDialog->LayoutName(), "LAYOUT:XML_MAINWND_ENGLISH");
            EXPECT_TRUE(app.mainDialog->isVisible()) << "a rebuilt window is always shown";
            EXPECT_EQ(Background(app), SSkinPool::Instance().Get("image_pro_bg"));
            // A failure in the window's language, naming the file of the user's effect.
            MoodRecord gone;
            gone.kind = kMoodCustom;
            gone.SetName(u"gone");
            const std::string path = (data.Path() / "gone.mp3").string();
            gone.SetSource(std::u16string(QString::fromStdString(path).toStdU16String()));
            ASSERT_TRUE(app.settings.AddCustomEffect(gone));
            bool failed = false;
            app.playMood(kCustomMoodIdBase, [&](const PlayOutcome& o) { failed = o.kind == PlayOutcome::Failed; });
            ASSERT_TRUE(WaitUntil([&] { return failed && CTipWnd::Current(); }));
            EXPECT_EQ(CTipWnd::Current()->FindChildByName("txt_tip")->GetWindowText(),
                      "The music file has been lost\n" + QString::fromStdString(path));
            app.mainDialog->FindChildByName("btn_close")->FireCommand();
        },
    };
    // The steps run one after the other on the run loop, from the moment it runs.
    constexpr auto kGap = 560ms;
    QObject stepsAlive;  // a step still due when the test ends never runs
    std::function<void(size_t)> run = [&](size_t i) {
        if (i >= steps.size()) return;
        steps[i]();
        QTimer::singleShot(kGap, &stepsAlive, [&run, i] { run(i + 1); });
    };
    QTimer::singleShot(0, qApp, [&] {
        QTimer::singleShot(100, qApp, [&] {
            pulseRunning = app.mainDialog && app.mainDialog->HasTimer(CUIEventHandler::kRaiseTimer);
        });
        QTimer::singleShot(kGap, qApp, [&] { run(0); });
    });
    RunWindowLoop(app, true);

    EXPECT_EQ(windows.size(), 2u);
    EXPECT_EQ(app.mainDialog, nullptr);
    EXPECT_FALSE(app.showMainWindow || app.playMood || app.stopPlayback);
    EXPECT_EQ(app.restartRequested, 0);
    app.language = 0;
    InstallLanguage(0);
    app.ShutdownApplication();
}

// The window opens where it was when it closed, while that place is whole on a screen.
TEST(MainWindowLoop, TheWindowOpensWhereItWasLeft) {
    testsupport::TempDir data;
    UseFolders(data);
    MoodApp app;
    app.settings.Load(app.dataFolder);
    app.player.SetModule(&::FindEffectWave);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const auto runOnce = [&](const std::function<void()>& then) {
        QPoint at;
        QTimer::singleShot(200, qApp, [&] {
            ASSERT_NE(app.mainDialog, nullptr);
            at = app.mainDialog->pos();
            then();
            app.mainDialog->FindChildByName("btn_close")->FireCommand();
        });
        RunWindowLoop(app, false);
        return at;
    };
    const QPoint centred = runOnce([&] { app.mainDialog->move(area.topLeft() + QPoint(7, 9)); });
    EXPECT_EQ(runOnce([] {}), area.topLeft() + QPoint(7, 9));
    {
        std::ofstream(app.dataFolder / "window-place") << "-5000 -5000\n";  // a screen that has gone
    }
    EXPECT_EQ(runOnce([] {}), centred);
    app.ShutdownApplication();
}

}  // namespace

namespace {

SendWindow* ShownSendWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* s = dynamic_cast<SendWindow*>(w); s && s->isVisible()) return s;
    return nullptr;
}

// "--load" reaching a running board: the download window shows, owned by the main window
// (disabled meanwhile) as the board's own menu opens it; a load asked for while a dialog of
// the main window is open waits for it to close.
TEST(MainWindowLoop, LoadsFromTheCommandLineShowTheDownloadWindow) {
    testsupport::TempDir data;
    UseFolders(data);
    MoodApp app;
    ASSERT_NE(PlugStandardCard(app), nullptr);

    struct Seen {
        std::vector<std::string> lines;
        bool ownedByMain = false;
        bool ownerEnabled = true;
    };
    Seen first, second;
    auto loads = std::make_unique<LoadService>(app);
    const auto sinkFor = [&app](Seen& seen) {
        return [&app, &seen](const QByteArray& line, bool) {
            seen.lines.push_back(line.toStdString());
            if (line.startsWith("started")) {
                SendWindow* window = ShownSendWindow();
                seen.ownedByMain = window && app.mainDialog && window->parentWidget() == app.mainDialog;
                seen.ownerEnabled = app.mainDialog && app.mainDialog->isEnabled();
            }
        };
    };
    bool waitedForDialog = false;
    QTimer::singleShot(300, qApp, [&] {
        ASSERT_TRUE(app.mainDialog && app.downloadOwner);
        // A dialog of the board is open (it disables the main window): the load waits.
        app.mainDialog->setEnabled(false);
        loads->Enqueue("rl_deg", 2, sinkFor(first));
        loads->Enqueue("4203", 3, sinkFor(second));
        QTimer::singleShot(400, qApp, [&] {
            waitedForDialog = first.lines.size() == 1 && first.lines[0] == std::string("notice ") + kNoticeDialogOpen &&
                              !ShownSendWindow();
            app.mainDialog->setEnabled(true);
        });
        // Closed once both have ended, or after 10 s.
        auto* poll = new QTimer(app.mainDialog);
        QObject::connect(poll, &QTimer::timeout, qApp, [&, poll, started = std::chrono::steady_clock::now()] {
            if (!waitedForDialog && std::chrono::steady_clock::now() - started < 10s) return;
            if (!loads->Idle() && std::chrono::steady_clock::now() - started < 10s) return;
            poll->stop();
            app.mainDialog->FindChildByName("btn_close")->FireCommand();
        });
        poll->start(50);
    });
    RunWindowLoop(app, false);
    EXPECT_FALSE(app.downloadOwner);

    EXPECT_TRUE(waitedForDialog);
    for (const Seen* seen : {&first, &second}) {
        ASSERT_FALSE(seen->lines.empty());
        EXPECT_EQ(seen->lines.back(), "ok");
        EXPECT_TRUE(seen->ownedByMain) << "the download window shows, owned by the main window";
        EXPECT_FALSE(seen->ownerEnabled) << "the main window is disabled while it runs";
    }
    EXPECT_EQ(second.lines.front(), "queued");
    EXPECT_TRUE(loads->Idle());
    loads.reset();
    app.ShutdownApplication();
}

}  // namespace
