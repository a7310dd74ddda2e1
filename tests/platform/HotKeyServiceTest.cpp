// The X11 hotkey service against a private Xvfb: grabs and their lock variants, refusals,
// a grab another client holds, presses through XTEST, an idle service that never wakes, a
// server that goes away, and the no-display rules.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/DiagLog.h"
#include "platform/HotKeyService.h"
#include "platform/PortalHotKeyService.h"
#include "platform/PortalShortcut.h"
#include "support/PortalBus.h"
#include "platform/XcbHotKeyService.h"
#include "support/XvfbServer.h"

#include <xcb/xtest.h>

namespace {

using platform::CXcbHotKeyService;
using testsupport::XClient;

constexpr uint32_t kKp1 = 0xffb1, kKp2 = 0xffb2, kF5 = 0xffc2, kF7 = 0xffc4, kLetterA = 0x61;
constexpr uint32_t kControlL = 0xffe3, kShiftL = 0xffe1, kAltL = 0xffe9;
constexpr uint32_t kNumLock = 0xff7f, kCapsLock = 0xffe5;

// One X server for the program, started by the first test that needs it.
std::unique_ptr<testsupport::XvfbServer> g_server;
testsupport::XvfbServer* SharedX() {
    if (!g_server) g_server = std::make_unique<testsupport::XvfbServer>();
    return g_server.get();
}

class XEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "hotkey_service_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override {
        app_.reset();
        g_server.reset();
    }

private:
    std::unique_ptr<QCoreApplication> app_;
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new XEnvironment);

void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (t.elapsed() < ms);
}

struct Press {
    int32_t id;
    uint32_t modifiers;
    uint32_t virtualKey;
};

class HotKeyServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::XvfbServer* x = SharedX();
        ASSERT_TRUE(x->Running()) << "Xvfb did not start";
        std::string error;
        service_ = CXcbHotKeyService::Connect(x->Display(), &error);
        ASSERT_TRUE(service_) << error;
        service_->SetPressSink([this](int32_t id, uint32_t m, uint32_t vk) { presses_.push_back({id, m, vk}); });
        other_ = std::make_unique<XClient>(x->Display());
        ASSERT_TRUE(other_->Ok());
    }
    void TearDown() override {
        if (other_) {
            other_->SetLock(kNumLock, service_ ? service_->NumLockMask() : 0, false);
            other_->SetLock(kCapsLock, XCB_MOD_MASK_LOCK, false);
        }
    }

    // Waits until `count` presses arrived (or the time is up).
    bool WaitPresses(size_t count, int ms = 2000) {
        QElapsedTimer t;
        t.start();
        while (presses_.size() < count && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return presses_.size() >= count;
    }

    std::unique_ptr<CXcbHotKeyService> service_;
    std::unique_ptr<XClient> other_;
    std::vector<Press> presses_;
};

TEST_F(HotKeyServiceTest, GrabsEachComboUnderEveryLockVariantAndReleasesThemAll) {
    const uint16_t num = service_->NumLockMask();
    ASSERT_NE(num, 0) << "Xvfb's keymap has NumLock on a modifier";
    struct Case {
        uint32_t modifiers, vk, keysym;
        uint16_t mask;
    };
    const Case cases[] = {
        {0, 0x61, kKp1, 0},                                                // Num 1
        {6, 0x74, kF5, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT},         // Ctrl+Shift+F5
        {1, 0x41, kLetterA, XCB_MOD_MASK_1},                               // Alt+A
    };
    int32_t id = 3600;
    for (const Case& c : cases) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(service_->RegisterHotKey(id, c.modifiers, c.vk));
        const xcb_keycode_t code = other_->Keycode(c.keysym);
        const std::vector<uint16_t> masks = {c.mask, uint16_t(c.mask | XCB_MOD_MASK_LOCK), uint16_t(c.mask | num),
                                             uint16_t(c.mask | num | XCB_MOD_MASK_LOCK)};
        std::vector<CXcbHotKeyService::Grab> expected;
        for (uint16_t m : masks) expected.push_back({code, m});
        EXPECT_EQ(service_->GrabsOf(id), expected);
        // The server really holds all four: another client is refused each one.
        for (uint16_t m : masks) EXPECT_FALSE(other_->GrabKey(code, m)) << "mask " << m;
        // And the combination without a lock bit but with another modifier is free.
        EXPECT_TRUE(other_->GrabKey(code, uint16_t(c.mask ^ XCB_MOD_MASK_SHIFT)));
        other_->UngrabKey(code, uint16_t(c.mask ^ XCB_MOD_MASK_SHIFT));

        ASSERT_TRUE(service_->UnregisterHotKey(id));
        EXPECT_TRUE(service_->GrabsOf(id).empty());
        for (uint16_t m : masks) {
            EXPECT_TRUE(other_->GrabKey(code, m)) << "released mask " << m;
            other_->UngrabKey(code, m);
        }
        ++id;
    }
}

TEST_F(HotKeyServiceTest, RefusesWhatItCannotHoldAndKeepsTheBooks) {
    EXPECT_FALSE(service_->RegisterHotKey(3600, 0, 0));          // no key
    EXPECT_FALSE(service_->RegisterHotKey(3600, 0, 0x07));       // no such virtual key
    EXPECT_FALSE(service_->RegisterHotKey(3600, 0x10, 0x61));    // unknown modifier flag
    EXPECT_FALSE(service_->RegisterHotKey(3600, 0, 0x10061));    // key code past 16 bits
    EXPECT_FALSE(service_->RegisterHotKey(-1, 0, 0x61));         // ids outside 0..0xBFFF
    EXPECT_FALSE(service_->RegisterHotKey(0xC000, 0, 0x61));
    EXPECT_FALSE(service_->UnregisterHotKey(3600));              // never registered

    ASSERT_TRUE(service_->RegisterHotKey(3600, 0, 0x61));
    // The same combination under a second id: one combination, one id.
    EXPECT_FALSE(service_->RegisterHotKey(3601, 0, 0x61));
    EXPECT_FALSE(service_->UnregisterHotKey(3601));
    // The same key with a modifier is another combination.
    EXPECT_TRUE(service_->RegisterHotKey(3602, 2, 0x61));

    // Registering a held id again moves it to the new key; the old key is free again.
    ASSERT_TRUE(service_->RegisterHotKey(3600, 0, 0x62));
    EXPECT_TRUE(other_->GrabKey(other_->Keycode(kKp1), 0));
    other_->UngrabKey(other_->Keycode(kKp1), 0);
    EXPECT_FALSE(other_->GrabKey(other_->Keycode(kKp2), 0));
    EXPECT_TRUE(service_->UnregisterHotKey(3600));
    EXPECT_FALSE(service_->UnregisterHotKey(3600));
}

TEST_F(HotKeyServiceTest, AGrabAnotherClientHoldsFailsAndLeavesNothingBehind) {
    const xcb_keycode_t f7 = other_->Keycode(kF7);
    ASSERT_TRUE(other_->GrabKey(f7, XCB_MOD_MASK_CONTROL));
    EXPECT_FALSE(service_->RegisterHotKey(3605, 2, 0x76));  // Ctrl+F7
    EXPECT_TRUE(service_->GrabsOf(3605).empty());
    EXPECT_FALSE(service_->UnregisterHotKey(3605));
    // The lock variants the service did get were given back.
    const uint16_t lock = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_LOCK;
    EXPECT_TRUE(other_->GrabKey(f7, lock));
    other_->UngrabKey(f7, lock);
    // Other keys still register, and once the other client lets go the key can be had.
    EXPECT_TRUE(service_->RegisterHotKey(3606, 2, 0x75));
    other_->UngrabKey(f7, XCB_MOD_MASK_CONTROL);
    EXPECT_TRUE(service_->RegisterHotKey(3605, 2, 0x76));
}

TEST_F(HotKeyServiceTest, PressesArriveWithTheirIdWhateverTheLockKeys) {
    ASSERT_TRUE(service_->RegisterHotKey(3600, 0, 0x61));
    ASSERT_TRUE(service_->RegisterHotKey(3601, 6, 0x74));
    Pump(20);

    other_->Tap(kKp1);
    ASSERT_TRUE(WaitPresses(1));
    EXPECT_EQ(presses_[0].id, 3600);
    EXPECT_EQ(presses_[0].modifiers, 0u);
    EXPECT_EQ(presses_[0].virtualKey, 0x61u);

    other_->Tap(kF5, {kControlL, kShiftL});
    ASSERT_TRUE(WaitPresses(2));
    EXPECT_EQ(presses_[1].id, 3601);
    EXPECT_EQ(presses_[1].modifiers, 6u);

    other_->SetLock(kNumLock, service_->NumLockMask(), true);
    ASSERT_NE(other_->ModifierState() & service_->NumLockMask(), 0) << "NumLock did not turn on";
    other_->Tap(kKp1);
    ASSERT_TRUE(WaitPresses(3));
    EXPECT_EQ(presses_[2].id, 3600);
    other_->SetLock(kCapsLock, XCB_MOD_MASK_LOCK, true);
    other_->Tap(kF5, {kControlL, kShiftL});
    ASSERT_TRUE(WaitPresses(4));
    EXPECT_EQ(presses_[3].id, 3601);

    // Other combinations of the same keys are not hotkeys.
    other_->Tap(kKp1, {kAltL});
    other_->Tap(kF5, {kControlL});
    other_->Tap(kKp2);
    ASSERT_TRUE(service_->UnregisterHotKey(3600));
    other_->Tap(kKp1);
    EXPECT_FALSE(WaitPresses(5, 300));
    EXPECT_EQ(presses_.size(), 4u);
}

TEST_F(HotKeyServiceTest, AnIdleServiceNeverWakesUp) {
    ASSERT_TRUE(service_->RegisterHotKey(3600, 0, 0x61));
    Pump(50);  // the registration's own follow-up has run
    const uint64_t before = service_->WakeUps();
    Pump(300);
    EXPECT_EQ(service_->WakeUps(), before);
    other_->Tap(kKp1);
    ASSERT_TRUE(WaitPresses(1));
    EXPECT_GT(service_->WakeUps(), before);
}

TEST_F(HotKeyServiceTest, AChangedKeymapIsFollowed) {
    // Another program puts KP_1 on a spare keycode too (xdotool does so for keys the map
    // lacks): the service reads the new map and grabs that key as well.
    ASSERT_TRUE(service_->RegisterHotKey(3600, 0, 0x61));
    const xcb_keycode_t spare = 250;
    auto map = [this, spare](xcb_keysym_t sym) {
        const xcb_keysym_t syms[2] = {sym, sym};
        xcb_change_keyboard_mapping(other_->Connection(), 1, spare, 2, syms);
        other_->Sync();
        Pump(100);
    };
    map(kKp1);
    const auto grabs = service_->GrabsOf(3600);
    EXPECT_EQ(grabs.size(), 8u);
    EXPECT_TRUE(std::any_of(grabs.begin(), grabs.end(), [](const auto& g) { return g.keycode == spare; }));
    xcb_test_fake_input(other_->Connection(), XCB_KEY_PRESS, spare, XCB_CURRENT_TIME, other_->Root(), 0, 0, 0);
    xcb_test_fake_input(other_->Connection(), XCB_KEY_RELEASE, spare, XCB_CURRENT_TIME, other_->Root(), 0, 0, 0);
    other_->Sync();
    ASSERT_TRUE(WaitPresses(1));
    EXPECT_EQ(presses_[0].id, 3600);
    map(0);
    EXPECT_EQ(service_->GrabsOf(3600).size(), 4u);
}

TEST(HotKeyServiceLifetime, AServerThatGoesAwayTurnsHotkeysOffWithoutSpinning) {
    testsupport::XvfbServer own;
    ASSERT_TRUE(own.Running());
    auto service = CXcbHotKeyService::Connect(own.Display());
    ASSERT_TRUE(service);
    ASSERT_TRUE(service->RegisterHotKey(3600, 0, 0x61));
    diag::Capture capture;
    own.Stop();
    Pump(300);
    EXPECT_LT(service->WakeUps(), 5u);  // the dead socket stopped being watched
    EXPECT_EQ(capture.Count("the X connection of the global hotkeys broke (xcb error 1); hotkeys are off"), 1u);
    EXPECT_FALSE(service->RegisterHotKey(3601, 0, 0x62));
    EXPECT_TRUE(service->UnregisterHotKey(3600));  // the books still close
    service.reset();
}

class EnvGuard {
public:
    explicit EnvGuard(std::initializer_list<const char*> names) {
        for (const char* n : names) {
            const char* v = std::getenv(n);
            saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    ~EnvGuard() {
        for (const auto& [n, v] : saved_) v ? ::setenv(n.c_str(), v->c_str(), 1) : ::unsetenv(n.c_str());
    }
    static void Set(const char* name, const char* value) { value ? ::setenv(name, value, 1) : ::unsetenv(name); }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(HotKeyServiceNoDisplay, EveryRegistrationFailsAfterOneLineNamingThePlayCommand) {
    struct Case {
        const char* wayland;
        const char* why;
    };
    for (const Case& c : {Case{nullptr, "no X11 display"}, Case{"wayland-0", "a Wayland session without XWayland"}}) {
        EnvGuard guard{"DISPLAY", "WAYLAND_DISPLAY"};
        EnvGuard::Set("DISPLAY", nullptr);
        EnvGuard::Set("WAYLAND_DISPLAY", c.wayland);
        diag::Capture capture;
        auto service = platform::CreateHotKeyService();
        for (int32_t id = 3600; id < 3608; ++id) EXPECT_FALSE(service->RegisterHotKey(id, 0, 0x61 + (id - 3600)));
        EXPECT_FALSE(service->UnregisterHotKey(3600));
        const auto texts = capture.Texts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find(c.why), std::string::npos) << texts[0];
        EXPECT_NE(texts[0].find("`korvane-ruvo --play ID`"), std::string::npos) << texts[0];
        EXPECT_NE(texts[0].find("shortcut settings"), std::string::npos) << texts[0];
    }
    // A display that does not answer counts as none.
    std::string error;
    EXPECT_FALSE(CXcbHotKeyService::Connect(":9999", &error));
    EXPECT_NE(error.find("cannot connect"), std::string::npos) << error;
}

TEST(HotKeyServiceNoDisplay, QtRunsOnXcbUnderWaylandOnlyWhenXWaylandIsThereAndNobodyChose) {
    struct Case {
        const char* wayland;
        const char* display;
        const char* chosen;        // QT_QPA_PLATFORM before
        const char* argument;      // an extra command-line argument
        const char* expected;      // QT_QPA_PLATFORM after
    };
    const Case cases[] = {
        {"wayland-0", ":0", nullptr, nullptr, "xcb;wayland"},
        {"wayland-0", nullptr, nullptr, nullptr, nullptr},          // no XWayland
        {nullptr, ":0", nullptr, nullptr, nullptr},                 // plain X11: Qt picks xcb itself
        {"wayland-0", ":0", "wayland", nullptr, "wayland"},         // the user's choice stands
        {"wayland-0", ":0", nullptr, "-platform", nullptr},
        {"wayland-0", ":0", nullptr, "--platform=wayland", nullptr},
    };
    for (const Case& c : cases) {
        EnvGuard guard{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
        EnvGuard::Set("WAYLAND_DISPLAY", c.wayland);
        EnvGuard::Set("DISPLAY", c.display);
        EnvGuard::Set("QT_QPA_PLATFORM", c.chosen);
        char prog[] = "korvane-ruvo";
        std::string arg = c.argument ? c.argument : "-hide";
        char* argv[] = {prog, arg.data(), nullptr};
        EXPECT_EQ(platform::PreferXcbPlatform(2, argv), c.expected && !c.chosen);
        const char* now = std::getenv("QT_QPA_PLATFORM");
        EXPECT_EQ(now ? std::string(now) : "", c.expected ? c.expected : "")
            << (c.wayland ? c.wayland : "-") << " " << (c.display ? c.display : "-") << " " << arg;
    }
}

// The portal's preferred triggers in the XDG shortcut format, from the stored keys.
TEST(PortalTrigger, KeysBecomeXdgShortcutTriggers) {
    using platform::XdgTriggerOf;
    struct Case {
        uint32_t modifiers, vk;
        const char* trigger;
    };
    const Case cases[] = {
        {0, 0x61, "KP_1"},
        {0, 0x60, "KP_0"},
        {platform::kHotKeyModCtrl | platform::kHotKeyModAlt, 0x41, "CTRL+ALT+a"},
        {platform::kHotKeyModWin, 0x74, "LOGO+F5"},
        {platform::kHotKeyModShift, 0x87, "SHIFT+F24"},
        {platform::kHotKeyModCtrl | platform::kHotKeyModShift | platform::kHotKeyModAlt | platform::kHotKeyModWin, 0x35,
         "CTRL+ALT+SHIFT+LOGO+5"},
        {platform::kHotKeyModCtrl, 0x22, "CTRL+Page_Down"},
        {0, 0x6B, "KP_Add"},
        {platform::kHotKeyModAlt, 0xBF, "ALT+slash"},
        {0, 0x2E, "Delete"},
        {0, 0x0C, ""},  // no keysym name here
    };
    for (const Case& c : cases) EXPECT_EQ(XdgTriggerOf(c.modifiers, c.vk), c.trigger) << c.trigger;
}

// Which way: the portal only in a Wayland session (either variable says so) whose bus has
// GlobalShortcuts, else the X11 grabs; one diagnostic line says which and why.
TEST(HotKeyServiceWay, ThePortalInAWaylandSessionWhoseBusHasItElseTheGrabs) {
    testsupport::XvfbServer* x = SharedX();
    ASSERT_TRUE(x->Running());
    testsupport::PortalBus withPortal, without;
    ASSERT_TRUE(withPortal.Running() && without.Running());
    ASSERT_TRUE(withPortal.StartPortal(2)) << withPortal.PortalOutput();
    struct Case {
        const char* wayland;
        const char* sessionType;
        bool portalOnBus;
        platform::HotKeyWay way;
        const char* line;
    };
    const Case cases[] = {
        {"wayland-0", nullptr, true, platform::HotKeyWay::Portal, "GlobalShortcuts portal (a Wayland session; portal version 2)"},
        {nullptr, "wayland", true, platform::HotKeyWay::Portal, "GlobalShortcuts portal"},
        {nullptr, "x11", true, platform::HotKeyWay::X11, "X11 key grabs (not a Wayland session)"},
        {"wayland-0", nullptr, false, platform::HotKeyWay::X11,
         "X11 key grabs on XWayland (the session bus has no GlobalShortcuts portal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wayland ? c.wayland : "-") + " " + (c.sessionType ? c.sessionType : "-"));
        EnvGuard guard{"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"};
        EnvGuard::Set("WAYLAND_DISPLAY", c.wayland);
        EnvGuard::Set("XDG_SESSION_TYPE", c.sessionType);
        diag::Capture capture;
        auto service = platform::CreateHotKeyService(x->Display(), (c.portalOnBus ? withPortal : without).Address());
        ASSERT_TRUE(service);
        EXPECT_EQ(service->Way(), c.way);
        EXPECT_EQ(dynamic_cast<platform::CPortalHotKeyService*>(service.get()) != nullptr,
                  c.way == platform::HotKeyWay::Portal);
        const auto texts = capture.Texts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find(c.line), std::string::npos) << texts[0];
    }
    // Nothing was registered with the stand-in: choosing the way binds nothing.
    EXPECT_TRUE(withPortal.Log().isEmpty()) << withPortal.Log().join(';').toStdString();
}

}  // namespace
