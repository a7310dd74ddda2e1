// The board's hotkeys through the GlobalShortcuts portal: a stand-in portal on a private
// session bus, the board in this process (offscreen), the X11 grabs on a private Xvfb and the
// sound at a private sound server's monitor. What gets bound and in which order, presses that
// play and stop, rebinding after each kind of change, and the ways the portal can fail.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "app/MoodApp.h"
#include "board/CMainDlg.h"
#include "effects/EffectWaves.h"
#include "effects/MoodCatalogue.h"
#include "kit/Menu.h"
#include "kit/Toolkit.h"
#include "kit/Translator.h"
#include "platform/DiagLog.h"
#include "platform/HotKeyCode.h"
#include "platform/PortalHotKeyService.h"
#include "support/OffscreenApp.h"
#include "support/PortalBus.h"
#include "support/PulseServer.h"
#include "support/TempDir.h"
#include "support/XvfbServer.h"
#include "ui/CTipWnd.h"
#include "ui/ProgramFactories.h"

namespace {

using platform::CPortalHotKeyService;
using platform::HotKeyWay;

testsupport::PulseServer* g_pulse = nullptr;
testsupport::XvfbServer* g_x = nullptr;

const bool g_env = testsupport::AddOffscreenApp(
    "board_portal_hotkey_tests",
    [] {
        ::setenv("PULSE_SERVER", "unix:/nonexistent/korvane-test", 1);
        g_pulse = new testsupport::PulseServer;  // points PULSE_SERVER at itself
        g_x = new testsupport::XvfbServer;
        KitSetup setup;
        setup.registerFactories = RegisterProgramFactories;
        ASSERT_TRUE(InitToolkit(setup));
    },
    [] {
        ShutdownToolkit();
        delete g_x;
        delete g_pulse;
    });

constexpr uint32_t kKp1 = 0xffb1;
constexpr int kDeadlineMs = 30000;

bool WaitFor(const std::function<bool()>& done, int ms = kDeadlineMs) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

QString Q(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// The name of an effect as the board shows it in the language installed now.
QString NameOf(int32_t id) { return STranslatorMgr::Instance().Tr(Q(LookupMood(id, {}).Name())); }

// Entries of the last "BindShortcuts SESSION entries" line.
struct Bound {
    QString session;
    QStringList entries;
};
std::optional<Bound> LastBind(const QStringList& log) {
    for (qsizetype i = log.size() - 1; i >= 0; --i) {
        if (!log[i].startsWith(QLatin1String("BindShortcuts "))) continue;
        const QStringList parts = log[i].split(QLatin1Char(' '));
        return Bound{parts.value(1), log[i].section(QLatin1Char(' '), 2).split(QLatin1Char(';'))};
    }
    return std::nullopt;
}
qsizetype CountOf(const QStringList& log, const QString& prefix) {
    qsizetype n = 0;
    for (const QString& line : log) n += line.startsWith(prefix) ? 1 : 0;
    return n;
}

class PortalBoardTest : public ::testing::TestWithParam<uint32_t> {
protected:
    virtual uint32_t Version() const { return GetParam(); }
    void SetUp() override {
        ASSERT_TRUE(g_pulse->Running());
        ASSERT_TRUE(g_x->Running());
        ASSERT_TRUE(bus_.Running());
        ASSERT_TRUE(bus_.StartPortal(Version())) << bus_.PortalOutput();
        ::setenv("XDG_DATA_HOME", data_.Path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", data_.Path().c_str(), 1);
        app_ = std::make_unique<MoodApp>();
        app_->settings.Load(app_->dataFolder);  // fresh: Num 1..8 on 3600..3607, hotkeys on
        app_->player.SetModule(&::FindEffectWave);
        other_ = std::make_unique<testsupport::XClient>(g_x->Display());
        ASSERT_TRUE(other_->Ok());
    }
    void TearDown() override {
        CloseBoard();
        app_->player.StopPlayback();
        app_->hotKeyService.reset();
        app_.reset();
        InstallLanguage(0);
        CTipWnd::HideTip();
    }

    // The service as a start in a Wayland session makes it, on this test's bus and X server.
    void MakeService() {
        const char* saved = std::getenv("WAYLAND_DISPLAY");
        const std::string was = saved ? saved : "";
        ::setenv("WAYLAND_DISPLAY", "wayland-korvane-test", 1);
        app_->hotKeyService = platform::CreateHotKeyService(g_x->Display(), bus_.Address());
        saved ? ::setenv("WAYLAND_DISPLAY", was.c_str(), 1) : ::unsetenv("WAYLAND_DISPLAY");
    }
    CPortalHotKeyService* Portal() const { return dynamic_cast<CPortalHotKeyService*>(app_->hotKeyService.get()); }

    CMainDlg& OpenBoard(int language = 0) {
        app_->language = language;
        InstallLanguage(language);
        dlg_ = std::make_unique<CMainDlg>(*app_, MainLayoutName(language));
        EXPECT_TRUE(dlg_->Create());
        dlg_->SendInitDialog();
        dlg_->show();
        return *dlg_;
    }
    void CloseBoard() {
        if (!dlg_) return;
        dlg_->Controller().OnClosing();
        dlg_->DestroyWindow();
        dlg_.reset();
    }
    // Waits until the service has bound what the board registered (or stopped trying).
    bool Settled() {
        return WaitFor([&] { return Portal() && Portal()->Settled(); });
    }
    bool BoundInPortal() {
        return WaitFor([&] { return Portal() && Portal()->Settled() && !Portal()->SessionHandle().isEmpty(); });
    }
    QString CaptionOf(int id) const {
        SWindow* b = dlg_->FindChildByID(id);
        const auto kids = b ? b->ParentElement()->ChildElements() : std::vector<SWindow*>{};
        return kids.size() > 1 ? kids[1]->GetWindowText() : QString();
    }
    // Whether a second X client can have Num 1: nothing of ours holds it.
    bool OtherClientGetsNum1() {
        const xcb_keycode_t kp1 = other_->Keycode(kKp1);
        if (!other_->GrabKey(kp1, 0)) return false;
        other_->UngrabKey(kp1, 0);
        other_->Sync();
        return true;
    }
    void SetDialogKey(uint32_t code) {
        CUIEventHandler::Dialogs d = CUIEventHandler::RealDialogs();
        d.hotKey = [code](QWidget*, uint32_t) -> std::optional<uint32_t> { return code; };
        dlg_->Controller().SetDialogs(d);
    }

    testsupport::PortalBus bus_;
    testsupport::TempDir data_;
    std::unique_ptr<MoodApp> app_;
    std::unique_ptr<CMainDlg> dlg_;
    std::unique_ptr<testsupport::XClient> other_;
};

// The default table and "stop" are bound after the registration, a press plays (heard at
// the monitor) and "stop" stops; no X11 grab meanwhile; the captions show the desktop's keys.
TEST_P(PortalBoardTest, BindsTheTableAndStopThenPlaysAndStops) {
    diag::Capture capture;
    MakeService();
    ASSERT_NE(Portal(), nullptr) << "the portal was not chosen";
    EXPECT_TRUE(capture.Contains("global hotkeys go through the desktop's GlobalShortcuts portal"));
    OpenBoard(0);
    ASSERT_TRUE(BoundInPortal()) << bus_.Log().join('\n').toStdString();

    const QStringList log = bus_.Log();
    ASSERT_GE(log.size(), 3);
    EXPECT_EQ(log[0], "Register invalid.korvane_ruvo.Board");
    EXPECT_TRUE(log[1].startsWith("CreateSession ")) << log[1].toStdString();
    const auto bound = LastBind(log);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->session, Portal()->SessionHandle());
    QStringList expected;
    for (int k = 0; k < 8; ++k)
        expected << QStringLiteral("%1|%2|KP_%3").arg(3600 + k).arg(NameOf(3600 + k)).arg(k + 1);
    expected << QStringLiteral("stop|停止|");
    EXPECT_EQ(bound->entries, expected);
    EXPECT_EQ(CountOf(log, "CreateSession"), 1) << "one binding for the whole table";

    EXPECT_EQ(CaptionOf(3600), "desk:KP_1");
    EXPECT_EQ(CaptionOf(3607), "desk:KP_8");
    EXPECT_TRUE(OtherClientGetsNum1()) << "Num 1 is grabbed although the portal has it";

    // Activated plays the effect as the X11 hotkey does, heard at the monitor.
    testsupport::MonitorRecorder rec;
    ASSERT_TRUE(rec.Ok());
    const size_t before = rec.Count();
    ASSERT_EQ(bus_.Control("Activate", {QStringLiteral("3600")}).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(WaitFor([&] { return app_->player.playLengthMs != 0; }));
    EXPECT_EQ(dlg_->Controller().Current().Source(), u"zcr_ccyx");
    ASSERT_TRUE(WaitFor([&] {
        return testsupport::FirstSound(rec.SamplesFrom(before), 1e-3f) != std::string::npos;
    })) << "nothing heard";

    bus_.Control("Activate", {QStringLiteral("stop")});
    ASSERT_TRUE(WaitFor([&] { return app_->player.playLengthMs == 0; }));
    EXPECT_TRUE(rec.WaitForQuiet(std::chrono::milliseconds(300), std::chrono::milliseconds(kDeadlineMs)));

    // A key the user changed in the desktop's settings shows at once.
    bus_.Control("ChangeTrigger", {QStringLiteral("3601"), QStringLiteral("desk:Shift+F1")});
    EXPECT_TRUE(WaitFor([&] { return CaptionOf(3601) == "desk:Shift+F1"; })) << CaptionOf(3601).toStdString();
}

// A key the desktop gives no trigger, at the binding or later by leaving it out of its
// changes, does nothing when pressed: its caption keeps the stored key, marked and tipped as
// a key another program holds; a trigger given again takes the mark away.
TEST_P(PortalBoardTest, KeysTheDesktopGivesNoTriggerAreMarkedAsNotWorking) {
    ASSERT_EQ(bus_.Control("SetNoTrigger", {QStringLiteral("3602")}).type(), QDBusMessage::ReplyMessage);
    MakeService();
    ASSERT_NE(Portal(), nullptr);
    OpenBoard(0);
    ASSERT_TRUE(BoundInPortal());
    const auto problem = [&](int id) {
        SWindow* b = dlg_->FindChildByID(id);
        const auto kids = b ? b->ParentElement()->ChildElements() : std::vector<SWindow*>{};
        return kids.size() > 1 ? static_cast<HotKeyProblem>(kids[1]->property(CUIEventHandler::kCaptionProblemProperty).toInt())
                               : HotKeyProblem::None;
    };
    const auto tip = [&](int id) {
        const auto kids = dlg_->FindChildByID(id)->ParentElement()->ChildElements();
        return kids[1]->toolTip();
    };
    EXPECT_EQ(CaptionOf(3602), "Num 3");
    EXPECT_EQ(problem(3602), HotKeyProblem::HeldElsewhere);
    EXPECT_EQ(tip(3602), CUIEventHandler::HeldElsewhereText("Num 3"));
    EXPECT_EQ(problem(3600), HotKeyProblem::None);
    EXPECT_EQ(CaptionOf(3600), "desk:KP_1");

    ASSERT_EQ(bus_.Control("Withdraw", {QStringLiteral("3601")}).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(WaitFor([&] { return problem(3601) == HotKeyProblem::HeldElsewhere; }));
    EXPECT_EQ(CaptionOf(3601), "Num 2");
    EXPECT_EQ(tip(3601), CUIEventHandler::HeldElsewhereText("Num 2"));

    ASSERT_EQ(bus_.Control("ChangeTrigger", {QStringLiteral("3602"), QStringLiteral("desk:F9")}).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_TRUE(WaitFor([&] { return CaptionOf(3602) == "desk:F9"; })) << CaptionOf(3602).toStdString();
    EXPECT_EQ(problem(3602), HotKeyProblem::None);
    EXPECT_EQ(problem(3601), HotKeyProblem::HeldElsewhere) << "still left out";
    EXPECT_EQ(problem(3603), HotKeyProblem::None);
}

// A hotkey changed, deleted or added, the switch off and on, and another language each
// bind a new session and close the old one; version 2 offers the desktop's settings.
TEST_P(PortalBoardTest, EveryChangeBindsANewSessionAndClosesTheOld) {
    MakeService();
    ASSERT_NE(Portal(), nullptr);
    CMainDlg& dlg = OpenBoard(0);
    CUIEventHandler& c = dlg.Controller();
    ASSERT_TRUE(BoundInPortal());
    QString session = Portal()->SessionHandle();

    auto expectRebound = [&](const char* what, const std::function<bool(const QStringList&)>& entriesOk) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(BoundInPortal());
        const QStringList log = bus_.Log();
        EXPECT_NE(Portal()->SessionHandle(), session);
        EXPECT_TRUE(log.contains("Close " + session)) << log.join('\n').toStdString();
        const auto bound = LastBind(log);
        ASSERT_TRUE(bound);
        EXPECT_EQ(bound->session, Portal()->SessionHandle());
        EXPECT_TRUE(entriesOk(bound->entries)) << bound->entries.join(';').toStdString();
        session = Portal()->SessionHandle();
    };

    // Added: Ctrl+Alt+A on 3610.
    SetDialogKey(MakeHotKeyCode(kModCtrl | kModAlt, 0x41));
    c.EditHotKey(3610);
    expectRebound("added", [](const QStringList& e) {
        return e.contains(QStringLiteral("3610|%1|CTRL+ALT+a").arg(NameOf(3610)));
    });
    // Changed: Super+F5 on 3600.
    SetDialogKey(MakeHotKeyCode(kModWin, 0x74));
    c.EditHotKey(3600);
    expectRebound("changed", [](const QStringList& e) {
        return e.contains(QStringLiteral("3600|%1|LOGO+F5").arg(NameOf(3600)));
    });
    // Deleted.
    c.DeleteHotKey(3601);
    expectRebound("deleted", [](const QStringList& e) { return !e.join(';').contains("3601|"); });
    // The stop key.
    SetDialogKey(MakeHotKeyCode(kModCtrl, 0x7B));
    c.EditHotKey(kStopHotKeyId);
    expectRebound("stop key", [](const QStringList& e) { return e.contains("stop|停止|CTRL+F12"); });

    // The switch: off closes the session and binds nothing; on binds again.
    SWindow* sw = dlg.FindChildByID(CUIEventHandler::kIdHotKeySwitch);
    const qsizetype binds = CountOf(bus_.Log(), "BindShortcuts");
    sw->OnClick();
    ASSERT_EQ(app_->settings.HotKeysEnabled(), 0);
    ASSERT_TRUE(WaitFor([&] { return bus_.Log().contains("Close " + session); }));
    ASSERT_TRUE(Settled());
    EXPECT_EQ(CountOf(bus_.Log(), "BindShortcuts"), binds);
    EXPECT_EQ(CaptionOf(3602), "Num 3") << "the stored key while nothing is bound";
    sw->OnClick();
    ASSERT_TRUE(BoundInPortal());
    EXPECT_EQ(CountOf(bus_.Log(), "BindShortcuts"), binds + 1);
    session = Portal()->SessionHandle();

    // The desktop's own settings: in the menu with version 2 only.
    SMenu menu;
    ASSERT_TRUE(c.LoadSettingsMenu(menu));
    bool offered = false;
    for (int i = 0; i < menu.ItemCount(); ++i)
        if (menu.ItemId(i) == CUIEventHandler::kCmdDesktopShortcuts) {
            offered = true;
            EXPECT_EQ(menu.ItemText(i), "桌面快捷键设置…");
            EXPECT_EQ(menu.ItemId(i - 1), CUIEventHandler::kCmdAutostart);
        }
    EXPECT_EQ(offered, GetParam() >= 2);
    if (offered) {
        c.OnCommand(CUIEventHandler::kCmdDesktopShortcuts, 0);
        EXPECT_TRUE(WaitFor([&] { return bus_.Log().contains("ConfigureShortcuts " + session + " \"\""); }));
    }

    // Another language: the window is rebuilt, and the new one binds the English names.
    c.ChooseLanguage(1);
    CloseBoard();
    OpenBoard(1);
    ASSERT_TRUE(BoundInPortal());
    const auto bound = LastBind(bus_.Log());
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->session, Portal()->SessionHandle());
    EXPECT_NE(NameOf(3602), Q(LookupMood(3602, {}).Name())) << "no English name to compare with";
    EXPECT_TRUE(bound->entries.contains(QStringLiteral("3602|%1|KP_3").arg(NameOf(3602))))
        << bound->entries.join(';').toStdString();
    EXPECT_TRUE(bound->entries.contains("stop|Stop|CTRL+F12")) << bound->entries.join(';').toStdString();
    EXPECT_TRUE(bus_.Log().contains("Close " + session));
    if (offered) {
        SMenu english;
        ASSERT_TRUE(dlg_->Controller().LoadSettingsMenu(english));
        bool found = false;
        for (int i = 0; i < english.ItemCount(); ++i)
            found |= english.ItemText(i) == "Desktop shortcut settings…";
        EXPECT_TRUE(found);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, PortalBoardTest, ::testing::Values(1u, 2u),
                         [](const ::testing::TestParamInfo<uint32_t>& p) { return "V" + std::to_string(p.param); });

class PortalFailureTest : public PortalBoardTest {
protected:
    uint32_t Version() const override { return 1; }
};

// Refused, silent or gone: one diagnostic line and a tip, and the keys go to the X11 grabs;
// a portal that comes back binds them again and the grabs go.
TEST_P(PortalFailureTest, TheGrabsStandInUntilThePortalComesBack) {
    enum Kind { Refused, Silent, Gone };
    const Kind kind = static_cast<Kind>(GetParam());
    if (kind == Refused) bus_.Control("SetBindResponse", {2u});
    if (kind == Silent) bus_.Control("SetSilent", {true});
    MakeService();
    ASSERT_NE(Portal(), nullptr);
    diag::Capture capture;
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    OpenBoard(0);
    if (kind == Gone) {
        ASSERT_TRUE(BoundInPortal());
        EXPECT_TRUE(OtherClientGetsNum1());
        bus_.StopPortal();
    }
    ASSERT_TRUE(WaitFor([&] { return Portal()->Way() == HotKeyWay::X11; }))
        << capture.Texts().size() << " lines; portal: " << bus_.PortalOutput();
    if (kind == Silent) {
        EXPECT_GE(sinceOpen.elapsed(), CPortalHotKeyService::kReplyTimeoutMs - 100);
    }
    const std::string expectedWhy = kind == Refused ? "refused to bind the shortcuts (response 2)"
                                    : kind == Silent ? "did not answer CreateSession within 5 s"
                                                     : "went away";
    size_t failures = 0;
    for (const std::string& t : capture.Texts()) {
        if (t.find("global shortcuts portal") == std::string::npos) continue;
        ++failures;
        EXPECT_NE(t.find(expectedWhy), std::string::npos) << t;
        EXPECT_NE(t.find("X11 key grabs"), std::string::npos) << t;
    }
    EXPECT_EQ(failures, 1u);
    ASSERT_NE(CTipWnd::Current(), nullptr) << "no tip in the board";
    EXPECT_EQ(CTipWnd::Current()->FindChildByName("txt_tip")->GetWindowText(),
              "桌面的快捷键服务出错，热键改用X11按键抓取，在部分桌面上可能无效。");
    EXPECT_FALSE(OtherClientGetsNum1()) << "the board should hold Num 1 now";
    EXPECT_EQ(CaptionOf(3600), "Num 1");
    // Presses on the grabs play.
    other_->Tap(kKp1);
    EXPECT_TRUE(WaitFor([&] { return app_->player.playLengthMs != 0; }));
    app_->player.StopPlayback();

    if (kind != Gone) return;
    // It comes back: bound again, the grabs released.
    ASSERT_TRUE(bus_.StartPortal(1));
    ASSERT_TRUE(WaitFor([&] { return Portal()->Way() == HotKeyWay::Portal; }));
    ASSERT_TRUE(BoundInPortal());
    const QStringList log = bus_.Log();
    ASSERT_GE(log.size(), 3);
    EXPECT_TRUE(log[0].startsWith("Register ")) << log.join('\n').toStdString();
    EXPECT_TRUE(log[1].startsWith("CreateSession "));
    EXPECT_TRUE(LastBind(log)->entries.contains(QStringLiteral("3600|%1|KP_1").arg(NameOf(3600))));
    EXPECT_TRUE(OtherClientGetsNum1()) << "the grabs stayed";
    EXPECT_TRUE(WaitFor([&] { return CaptionOf(3600) == "desk:KP_1"; }));
}

INSTANTIATE_TEST_SUITE_P(Ways, PortalFailureTest, ::testing::Values(0u, 1u, 2u),
                         [](const ::testing::TestParamInfo<uint32_t>& p) {
                             return std::string(p.param == 0 ? "Refused" : p.param == 1 ? "Silent" : "Gone");
                         });

}  // namespace
