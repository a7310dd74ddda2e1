// Hotkeys as the main window sees them: the filter's rules (effect ids play, ids from 7000
// are swallowed, Space stops only in the main window), and presses on a private X server
// reaching the filters as WM_HOTKEY through the settings' registrar.

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QMenu>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

#include "../ui/UiTestEnv.h"
#include "board/BoardContext.h"
#include "board/CHotKeyRegistrar.h"
#include "board/CMainDlg.h"
#include "board/HotKeyFilter.h"
#include "kit/MessageLoop.h"
#include "kit/SRichEdit.h"
#include "platform/DiagLog.h"
#include "platform/XcbHotKeyService.h"
#include "support/TempDir.h"
#include "support/XvfbServer.h"
#include "ui/CTipWnd.h"
#include "ui/SDlgInput.h"

namespace {

constexpr uint32_t kKp1 = 0xffb1, kKp2 = 0xffb2, kKp3 = 0xffb3;

class Host : public SHostWnd {
public:
    using SHostWnd::SHostWnd;
    std::vector<KitMessage> messages;
    bool OnMessage(KitMessage& msg) override {
        messages.push_back(msg);
        return SHostWnd::OnMessage(msg);
    }
};

// Stands in for the main window controller.
struct FakeController : IHotKeyFilterHost {
    std::vector<int32_t> played;
    int stops = 0;
    bool enabled = true;
    const SHostWnd* main = nullptr;
    bool PlayMood(int32_t id) override { return played.push_back(id), true; }
    void StopPlayback() override { ++stops; }
    bool HotKeysEnabled() const override { return enabled; }
    const SHostWnd* MainWindow() const override { return main; }
};

// The controller's rules in the UI thread's filters, as the main window installs them.
struct FilterInstall : IMessageFilter {
    IHotKeyFilterHost& host;
    explicit FilterInstall(IHotKeyFilterHost& h) : host(h) { SMessageLoop::Instance().AddMessageFilter(this); }
    ~FilterInstall() override { SMessageLoop::Instance().RemoveMessageFilter(this); }
    bool PreTranslateMessage(KitMessage& msg) override { return FilterMainWindowMessage(msg, host); }
};

TEST(HotKeyFilterTest, EffectIdsPlayLaterIdsAreSwallowedSpaceAndEscStopInTheMainWindowOnly) {
    SHostWnd main("LAYOUT:XML_MAINWND_CHINSES"), dialog("LAYOUT:XML_INPUTDLG");
    FakeController c;
    c.main = &main;
    struct Case {
        KitMessage msg;
        bool enabled;
        bool consumed;
        int32_t played;  // 0: none
        int stops;
    };
    const Case cases[] = {
        {{&main, kMsgHotKey, 3600, 0x610000}, true, true, 3600, 0},
        {{&main, kMsgHotKey, 6999, 0}, true, true, 6999, 0},
        {{nullptr, kMsgHotKey, 6000, 0}, true, true, 6000, 0},   // a thread message still plays
        {{&main, kMsgHotKey, 4000, 0}, false, true, 4000, 0},    // the switch is the registration's
        {{&main, kMsgHotKey, 7101, 0}, true, true, 0, 1},       // the stop key
        {{&main, kMsgHotKey, 7101, 0}, false, true, 0, 1},
        {{&main, kMsgHotKey, 7000, 0}, true, true, 0, 0},
        {{&main, kMsgHotKey, 0xBFFF, 0}, true, true, 0, 0},
        {{&main, kMsgHotKey, 3599, 0}, true, false, 0, 0},
        {{&main, kMsgKeyDown, 0x20, 0}, true, true, 0, 1},
        {{&main, kMsgKeyDown, 0x20, 0}, false, true, 0, 1},      // the window's key, not a hotkey
        {{&main, kMsgKeyDown, 0x1B, 0}, true, true, 0, 1},       // Esc stops too
        {{&main, kMsgKeyDown, 0x1B, 0}, false, true, 0, 1},
        {{&dialog, kMsgKeyDown, 0x20, 0}, true, false, 0, 0},    // a space typed into a dialog
        {{&dialog, kMsgKeyDown, 0x1B, 0}, true, false, 0, 0},    // Esc cancels a dialog
        {{nullptr, kMsgKeyDown, 0x20, 0}, true, false, 0, 0},    // a menu or another window
        {{&main, kMsgKeyDown, 0x0D, 0}, true, false, 0, 0},
        {{&main, kMsgCommand, 0x20, 0}, true, false, 0, 0},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(n++);
        c.played.clear();
        c.stops = 0;
        c.enabled = k.enabled;
        KitMessage msg = k.msg;
        EXPECT_EQ(FilterMainWindowMessage(msg, c), k.consumed);
        EXPECT_EQ(c.played, k.played ? std::vector<int32_t>{k.played} : std::vector<int32_t>{});
        EXPECT_EQ(c.stops, k.stops);
    }
}

TEST(HotKeyFilterTest, SpaceTypedIntoTheNameDialogStaysASpace) {
    Host main("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(main.Create());
    main.show();
    uitest::Pump(1);
    FakeController c;
    c.main = &main;
    FilterInstall install(c);

    // In the main window (focus on one of its controls) Space stops and goes no further.
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    SWindow* check = main.FindChildByID(7102);
    ASSERT_NE(check, nullptr);
    check->setFocus();
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &main, Qt::Key_Space);
    EXPECT_EQ(c.stops, 1);
    EXPECT_FALSE(check->IsChecked());

    // In the name dialog it is part of the name.
    SDlgInput dlg("ab", 21);
    QTimer::singleShot(0, [&] {
        // The offscreen platform has no window manager: make the dialog the active window, as
        // a desktop does when it opens.
        QApplication::setActiveWindow(&dlg);
        QLineEdit* edit = dlg.Edit()->LineEdit();
        edit->setFocus();
        EXPECT_EQ(QApplication::focusWidget(), edit);
        edit->end(false);
        QTest::keyClicks(edit, " c");
        EXPECT_EQ(edit->text(), "ab c");
        dlg.OnOk();
    });
    EXPECT_EQ(dlg.DoModal(), kIdOk);
    EXPECT_EQ(dlg.Text(), "ab c");
    EXPECT_EQ(c.stops, 1);
}

// Presses go to the newest registrar, also while the one before it still exists.
TEST(HotKeyRegistrarSink, TheNewestWindowGetsThePressesAndOutlivesItsPredecessor) {
    struct Service : platform::IHotKeyService {
        PressSink sink;
        bool RegisterHotKey(int32_t, uint32_t, uint32_t) override { return true; }
        bool UnregisterHotKey(int32_t) override { return true; }
        void SetPressSink(PressSink s) override { sink = std::move(s); }
    } service;
    Host first("LAYOUT:XML_MAINWND_CHINSES"), second("LAYOUT:XML_MAINWND_CHINSES");
    auto old = std::make_unique<CHotKeyRegistrar>(service, &first);
    CHotKeyRegistrar current(service, &second);
    old.reset();
    ASSERT_TRUE(service.sink);
    service.sink(3603, 6, 0x74);
    EXPECT_TRUE(first.messages.empty());
    ASSERT_EQ(second.messages.size(), 1u);
    EXPECT_EQ(second.messages[0].wParam, 3603u);
    EXPECT_EQ(second.messages[0].lParam, 0x740006);
}

// One X server for the program, started by the first test that needs it; the widgets stay
// on the offscreen platform, only the grabs go to this server.
testsupport::XvfbServer& SharedX() {
    static testsupport::XvfbServer server;
    return server;
}

class HotKeyRegistrarTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SharedX().Running());
        service_ = platform::CXcbHotKeyService::Connect(SharedX().Display());
        ASSERT_TRUE(service_);
        other_ = std::make_unique<testsupport::XClient>(SharedX().Display());
        ASSERT_TRUE(other_->Ok());
        settings_.Load(dir_.Path());  // a fresh file: Num 1..8 on 3600..3607, hotkeys on
        ASSERT_EQ(settings_.HotKeysEnabled(), 1);
    }
    void TearDown() override { settings_.SetHotKeyRegistrar(nullptr); }

    template <class Pred> static bool WaitFor(Pred pred, int ms = 2000) {
        QElapsedTimer t;
        t.start();
        while (!pred() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return pred();
    }

    testsupport::TempDir dir_;
    MoodSettings settings_;
    std::unique_ptr<platform::CXcbHotKeyService> service_;
    std::unique_ptr<testsupport::XClient> other_;
};

TEST_F(HotKeyRegistrarTest, APressReachesTheFiltersAsWmHotkeyAndThenTheWindow) {
    Host main("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(main.Create());
    CHotKeyRegistrar registrar(*service_, &main);
    settings_.SetHotKeyRegistrar(&registrar);
    settings_.RegisterAllHotKeys();

    // Nobody consumes it: the window gets the message itself.
    other_->Tap(kKp1);
    ASSERT_TRUE(WaitFor([&] { return !main.messages.empty(); }));
    EXPECT_EQ(main.messages[0].message, kMsgHotKey);
    EXPECT_EQ(main.messages[0].wParam, 3600u);
    EXPECT_EQ(main.messages[0].lParam, 0x610000);

    // The main window's filter plays it.
    FakeController c;
    c.main = &main;
    FilterInstall install(c);
    other_->Tap(kKp3);
    ASSERT_TRUE(WaitFor([&] { return !c.played.empty(); }));
    EXPECT_EQ(c.played, std::vector<int32_t>{3602});
    EXPECT_EQ(main.messages.size(), 1u);

    // Unregistered: the keys are free again and nothing arrives.
    settings_.UnregisterAllHotKeys();
    EXPECT_TRUE(other_->GrabKey(other_->Keycode(kKp1), 0));
    other_->UngrabKey(other_->Keycode(kKp1), 0);
    other_->Tap(kKp3);
    EXPECT_FALSE(WaitFor([&] { return c.played.size() > 1; }, 200));
}

TEST_F(HotKeyRegistrarTest, AKeyAnotherProgramHoldsIsSkippedWithATraceLine) {
    const xcb_keycode_t kp2 = other_->Keycode(kKp2);
    ASSERT_TRUE(other_->GrabKey(kp2, 0));
    settings_.SetHotKeysEnabled(0);
    CHotKeyRegistrar registrar(*service_, nullptr);
    settings_.SetHotKeyRegistrar(&registrar);
    diag::Capture capture;
    settings_.SetHotKeysEnabled(1);  // registers the whole table
    EXPECT_EQ(capture.Count("RegisterHotKey failed. id=3601\n"), 1u);
    EXPECT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(settings_.GetHotKey(3601), 0x62u);  // the entry stays

    // The others work, delivered as thread messages while no window is named.
    FakeController c;
    FilterInstall install(c);
    other_->Tap(kKp3);
    ASSERT_TRUE(WaitFor([&] { return !c.played.empty(); }));
    EXPECT_EQ(c.played, std::vector<int32_t>{3602});
    other_->UngrabKey(kp2, 0);

    settings_.SetHotKeysEnabled(0);
    EXPECT_EQ(capture.Count("UnregisterHotKey failed. id=3601\n"), 1u);
}

// The board on a desktop where another program grabbed Num 2 and F5 first: the X server's
// refusal reaches the pad, whose captions for those keys are marked and name them; setting
// a held key tells at once. The other keys play as before.
TEST_F(HotKeyRegistrarTest, TheBoardMarksTheCaptionsOfKeysAnotherProgramHolds) {
    const xcb_keycode_t kp2 = other_->Keycode(kKp2), f5 = other_->Keycode(0xffc2);
    ASSERT_TRUE(other_->GrabKey(kp2, 0));
    ASSERT_TRUE(other_->GrabKey(f5, 0));
    EXPECT_FALSE(service_->RegisterHotKey(1, 0, 0x62));
    EXPECT_EQ(service_->LastRefusal(), platform::HotKeyRefusal::HeldElsewhere);
    EXPECT_FALSE(service_->RegisterHotKey(1, 0, 0xFFFF));  // no such key
    EXPECT_EQ(service_->LastRefusal(), platform::HotKeyRefusal::Unavailable);

    testsupport::TempDir data;
    BoardContext app;
    app.settings.Load(data.Path());
    app.hotKeyService = std::move(service_);
    CMainDlg dlg(app, QStringLiteral("LAYOUT:XML_MAINWND_CHINSES"));
    ASSERT_TRUE(dlg.Create());
    dlg.SendInitDialog();
    auto caption = [&](int id) -> SWindow* {
        auto* b = dlg.FindChildByID(id);
        const auto kids = b ? b->ParentElement()->ChildElements() : std::vector<SWindow*>{};
        return kids.size() > 1 ? kids[1] : nullptr;
    };
    auto problem = [&](int id) { return caption(id)->property(CUIEventHandler::kCaptionProblemProperty).toInt(); };
    ASSERT_NE(caption(3601), nullptr);
    EXPECT_EQ(problem(3601), static_cast<int>(HotKeyProblem::HeldElsewhere));
    EXPECT_EQ(caption(3601)->toolTip(), CUIEventHandler::HeldElsewhereText("Num 2"));
    EXPECT_EQ(caption(3601)->GetWindowText(), "Num 2") << "the caption still says which key";
    for (int id : {3600, 3602, 3607}) EXPECT_EQ(problem(id), static_cast<int>(HotKeyProblem::None)) << id;

    // F5 for effect 3610: set, and marked with a tip that names it.
    CUIEventHandler::Dialogs dialogs = CUIEventHandler::RealDialogs();
    dialogs.hotKey = [](QWidget*, uint32_t) -> std::optional<uint32_t> { return 0x74; };
    dlg.Controller().SetDialogs(dialogs);
    dlg.Controller().EditHotKey(3610);
    EXPECT_EQ(app.settings.GetHotKey(3610), 0x74u);
    EXPECT_EQ(problem(3610), static_cast<int>(HotKeyProblem::HeldElsewhere));
    ASSERT_NE(CTipWnd::Current(), nullptr);
    SWindow* tipText = CTipWnd::Current()->FindChildByName("txt_tip");
    EXPECT_EQ(tipText->GetWindowText(), "热键“F5”已被其他程序占用，按下它不会播放此特效！");
    CTipWnd::HideTip();

    // The other program lets go; turning the switch off and on takes the keys and clears the marks.
    other_->UngrabKey(kp2, 0);
    other_->UngrabKey(f5, 0);
    other_->Sync();
    SWindow* sw = dlg.FindChildByID(CUIEventHandler::kIdHotKeySwitch);
    sw->OnClick();
    sw->OnClick();
    ASSERT_EQ(app.settings.HotKeysEnabled(), 1);
    EXPECT_EQ(problem(3601), static_cast<int>(HotKeyProblem::None));
    EXPECT_EQ(problem(3610), static_cast<int>(HotKeyProblem::None));
    EXPECT_FALSE(other_->GrabKey(kp2, 0)) << "the board holds Num 2 now";
    dlg.Controller().OnClosing();
    dlg.DestroyWindow();
    app.settings.SetHotKeyRegistrar(nullptr);
}

// The stop key on X11: set from the stop button's menu with the hotkey dialog, grabbed with
// the table, a press stops what plays; the effects' conflict rules hold both ways.
TEST_F(HotKeyRegistrarTest, TheStopKeyFromTheStopButtonsMenuStopsPlayback) {
    testsupport::TempDir data;
    BoardContext app;
    app.settings.Load(data.Path());
    app.hotKeyService = std::move(service_);
    CMainDlg dlg(app, QStringLiteral("LAYOUT:XML_MAINWND_CHINSES"));
    ASSERT_TRUE(dlg.Create());
    dlg.SendInitDialog();
    SWindow* stop = dlg.FindChildByID(CUIEventHandler::kIdStop);
    ASSERT_NE(stop, nullptr);

    // Its menu offers to set a key, and the chosen item edits the stop key.
    std::vector<int> offered;
    uint32_t dialogKey = 0x78;  // F9
    int32_t asked = -1;
    CUIEventHandler::Dialogs dialogs = CUIEventHandler::RealDialogs();
    dialogs.hotKey = [&](QWidget*, uint32_t) -> std::optional<uint32_t> { return dialogKey; };
    dlg.Controller().SetDialogs(dialogs);
    auto rightClick = [&] {
        offered.clear();
        QTimer::singleShot(50, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction* a : menu->actions()) offered.push_back(a->property("kitMenuId").toInt());
            asked = dlg.Controller().ContextId();
            menu->close();
        });
        const QPoint at(5, 5);
        QContextMenuEvent ev(QContextMenuEvent::Mouse, at, stop->mapToGlobal(at));
        QApplication::sendEvent(stop, &ev);
    };
    rightClick();
    EXPECT_EQ(offered, std::vector<int>{CUIEventHandler::kCmdEditHotKey});
    EXPECT_EQ(asked, kStopHotKeyId);
    EXPECT_EQ(stop->toolTip(), "停止");
    dlg.Controller().EditHotKey(kStopHotKeyId);
    EXPECT_EQ(app.settings.GetHotKey(kStopHotKeyId), 0x78u);
    // The key shows in the stop button's tip, in the board's language.
    EXPECT_EQ(stop->toolTip(), "停止（热键：F9）");
    dlg.Controller().SwitchLanguage(CUIEventHandler::kCmdEnglish);
    EXPECT_EQ(stop->toolTip(), "Stop (hotkey: F9)");
    dlg.Controller().SwitchLanguage(CUIEventHandler::kCmdChinese);
    EXPECT_EQ(stop->toolTip(), "停止（热键：F9）");
    rightClick();
    EXPECT_EQ(offered, (std::vector<int>{CUIEventHandler::kCmdEditHotKey, CUIEventHandler::kCmdDeleteHotKey}));

    // Grabbed: another program cannot have F9, and a press stops playback (the player's
    // clock, as a stop on the player's own thread clears it; no sound server here).
    const xcb_keycode_t f9 = other_->Keycode(0xffc6);
    EXPECT_FALSE(other_->GrabKey(f9, 0));
    app.player.RunRequestsAside([](std::function<void()> f) {
        QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection);
    });
    app.player.playLengthMs = 60000;
    other_->Tap(0xffc6);
    EXPECT_TRUE(WaitFor([&] { return app.player.playLengthMs == 0; }, 10000));

    // An effect cannot take it, and it cannot take an effect's key.
    dialogKey = 0x78;
    dlg.Controller().EditHotKey(3610);
    EXPECT_EQ(app.settings.GetHotKey(3610), 0u);
    ASSERT_NE(CTipWnd::Current(), nullptr);
    EXPECT_EQ(CTipWnd::Current()->FindChildByName("txt_tip")->GetWindowText(), "热键已经被特效“停止”占用，设置热键失败！");
    CTipWnd::HideTip();
    dialogKey = 0x61;
    dlg.Controller().EditHotKey(kStopHotKeyId);
    EXPECT_EQ(app.settings.GetHotKey(kStopHotKeyId), 0x78u);
    CTipWnd::HideTip();

    // A key another program holds: the tip says pressing it does nothing.
    const xcb_keycode_t f10 = other_->Keycode(0xffc7);
    ASSERT_TRUE(other_->GrabKey(f10, 0));
    other_->Sync();
    dialogKey = 0x79;
    dlg.Controller().EditHotKey(kStopHotKeyId);
    EXPECT_EQ(stop->toolTip(), "停止（热键“F10”已被其他程序占用，按下它不会停止播放）");
    CTipWnd::HideTip();
    other_->UngrabKey(f10, 0);
    other_->Sync();

    // Deleted: the key is free again.
    dlg.Controller().DeleteHotKey(kStopHotKeyId);
    EXPECT_EQ(app.settings.GetHotKey(kStopHotKeyId), 0u);
    EXPECT_EQ(stop->toolTip(), "停止");
    EXPECT_TRUE(other_->GrabKey(f9, 0));
    other_->UngrabKey(f9, 0);
    dlg.Controller().OnClosing();
    dlg.DestroyWindow();
    app.settings.SetHotKeyRegistrar(nullptr);
}

}  // namespace
