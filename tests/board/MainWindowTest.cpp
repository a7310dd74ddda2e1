// The main window on the offscreen platform with the real layouts and skins: the effect pad's
// geometry, playing with the progress bar (through a private sound server), the context
// menus, the language switch, the tray toggles and the close sequence.

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "HidDevice/CDevicePresence.h"
#include "HidDevice/Simulated/SimulatedCardSource.h"
#include "board/CRuvoButton.h"
#include "board/EffectWaves.h"
#include "board/MoodCatalogue.h"
#include "download/SendWindow.h"
#include "HidDevice/Simulated/CSimulatedCard.h"
#include "kit/Controls.h"
#include "kit/MessageBox.h"
#include "kit/MessageLoop.h"
#include "kit/Skin.h"
#include "kit/Toolkit.h"
#include "platform/Tick.h"
#include "shell/MoodApp.h"
#include "support/OffscreenApp.h"
#include "support/PulseServer.h"
#include "support/TempDir.h"
#include "ui/CMainDlg.h"
#include "ui/ProgramFactories.h"

namespace {

testsupport::PulseServer* g_pulse = nullptr;

// Started by the tests that play: most of them need no sound, and none may reach the
// machine's own server.
testsupport::PulseServer& Pulse() {
    if (!g_pulse) g_pulse = new testsupport::PulseServer;
    return *g_pulse;
}

const bool g_env = testsupport::AddOffscreenApp(
    "board_window_tests",
    [] {
        ::setenv("PULSE_SERVER", "unix:/nonexistent/korvane-test", 1);
        KitSetup setup;
        setup.registerFactories = RegisterProgramFactories;
        ASSERT_TRUE(InitToolkit(setup));
    },
    [] {
        delete g_pulse;
        ShutdownToolkit();
    });

void Pump(int ms = 0) { testsupport::PumpEvents(ms); }

QString Q(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// What a registrar was asked, in order: +id for a registration, -id for its removal.
struct RecordingRegistrar : IHotKeyRegistrar {
    std::vector<int32_t> calls;
    bool RegisterHotKey(int32_t id, uint32_t, uint32_t) override { return calls.push_back(id), true; }
    bool UnregisterHotKey(int32_t id) override { return calls.push_back(-id), true; }
};

// A top-level popup or message box that shows up while `run` waits in its own loop.
struct Popup {
    std::vector<int> ids;
    std::vector<QString> texts;
    std::vector<int> subIds;  // of the first sub-menu
    int contextIdMeanwhile = -1;
    bool seen = false;
};

Popup InspectMenu(const std::function<void()>& run, CUIEventHandler* controller = nullptr) {
    Popup found;
    QTimer::singleShot(50, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        found.seen = true;
        for (QAction* a : menu->actions()) {
            found.ids.push_back(a->property("kitMenuId").toInt());
            found.texts.push_back(a->text());
            if (a->menu() && found.subIds.empty())
                for (QAction* s : a->menu()->actions()) found.subIds.push_back(s->property("kitMenuId").toInt());
        }
        if (controller) found.contextIdMeanwhile = controller->ContextId();
        menu->close();
    });
    run();
    return found;
}

void RightClick(QWidget* w) {
    const QPoint at(20, 20);
    QContextMenuEvent ev(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &ev);
}

// The text and caption of the message box that `run` shows; the box is closed.
std::pair<QString, QString> InspectMessageBox(const std::function<void()>& run) {
    std::pair<QString, QString> seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = dynamic_cast<SMessageBoxImpl*>(w);
            if (!box || !box->isVisible() || !box->IsModalRunning()) continue;
            if (SWindow* t = box->FindChildByName("msgtext")) seen.first = t->GetWindowText();
            if (SWindow* t = box->FindChildByName("msgtitle")) seen.second = t->GetWindowText();
            box->EndDialog(kIdOk);
            poll.stop();
        }
    });
    poll.start(10);
    run();
    return seen;
}

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", data.Path().c_str(), 1);
        app = std::make_unique<MoodApp>();
        app->settings.Load(app->dataFolder);
        app->settings.SetModule(&::FindEffectWave);
        app->settings.SetPlaybackReporter([this](std::u16string_view text, std::u16string_view) {
            reported.push_back(Q(text));
        });
    }
    void TearDown() override {
        dlg.reset();
        app->settings.StopPlayback();
        InstallLanguage(0);
    }

    CMainDlg& Open(int language = 0) {
        app->language = language;
        InstallLanguage(language);
        dlg = std::make_unique<CMainDlg>(*app, MainLayoutName(language));
        EXPECT_TRUE(dlg->Create());
        dlg->SendInitDialog();
        dlg->show();
        Pump();
        return *dlg;
    }
    CUIEventHandler& Controller() { return dlg->Controller(); }
    CRuvoButton* Button(int id) const { return dlg->FindChildByID2<CRuvoButton>(id); }
    // The pad item (the box around the button) in its view's coordinates.
    QRect Item(int id) const {
        CRuvoButton* b = Button(id);
        return b ? b->parentWidget()->geometry() : QRect();
    }
    SWindow* Caption(int id) const {
        CRuvoButton* b = Button(id);
        if (!b) return nullptr;
        const auto kids = static_cast<SWindow*>(b->parentWidget())->ChildElements();
        return kids.size() > 1 ? kids[1] : nullptr;
    }
    std::vector<SWindow*> Items(int tab) const { return Controller().TabView(tab)->ChildElements(); }
    SProgress* Bar() const { return dlg->FindChildByName2<SProgress>("progress_mood_play"); }
    std::string SettingsText() const {
        const auto bytes = testsupport::ReadBytes(app->settings.SettingsPath());
        std::string ascii;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) ascii.push_back(static_cast<char>(bytes[i]));
        return ascii;
    }
    CUIEventHandler& Controller() const { return dlg->Controller(); }

    testsupport::TempDir data;
    std::unique_ptr<MoodApp> app;
    std::unique_ptr<CMainDlg> dlg;
    std::vector<QString> reported;
};

// ---- pad geometry --------------------------------------------------------------------------

TEST_F(BoardTest, ChineseGridOverlapsFiveColumnsAndEndsTheLongTabsWithASpacer) {
    Open(0);
    const MoodItemLayout& layout = Controller().ItemLayout();
    EXPECT_EQ(layout.columns, 5);
    EXPECT_EQ(layout.columnGap, -27);
    EXPECT_EQ(layout.buttonClass, "cls_moodbtn_chinese");
    EXPECT_EQ(layout.hotkeyButtonClass, "cls_moodbtn_hk_chinese");
    // Tab 1 has no hotkeys: every row is 47 high, each item 27 pixels into its neighbour.
    for (int i = 0; i < 24; ++i) {
        const QRect r = Item(3800 + i);
        EXPECT_EQ(r.topLeft(), QPoint((i % 5) * 74, (i / 5) * 47)) << i;
        EXPECT_EQ(r.size(), QSize(101, 47)) << i;
    }
    // The spacer: full width, 20 high, right under the last row.
    for (int tab : {0, 1, 2, 3, 4}) {
        const auto items = Items(tab);
        const int count = MoodTabs()[static_cast<size_t>(tab)].entries;
        ASSERT_EQ(static_cast<int>(items.size()), count + (count >= 24 ? 1 : 0)) << "tab " << tab;
        if (count < 24) continue;
        const QRect spacer = items.back()->geometry();
        EXPECT_EQ(spacer.height(), 20);
        EXPECT_EQ(spacer.width(), Controller().TabView(tab)->ContainerWidget()->width());
        int lowest = 0;
        for (size_t i = 0; i + 1 < items.size(); ++i) lowest = std::max(lowest, items[i]->geometry().bottom() + 1);
        EXPECT_EQ(spacer.top(), lowest) << "tab " << tab;
    }
    EXPECT_EQ(Item(4421).topLeft(), QPoint(74, 4 * 47));  // tab 3 has 22 effects
}

TEST_F(BoardTest, EnglishGridIsTwoColumnsTwentyApart) {
    Open(1);
    EXPECT_EQ(Controller().ItemLayout().columns, 2);
    EXPECT_EQ(Controller().MaxNameLength(), 21);
    // The worked example: 0,0 then 190 on the same top, then under the second item.
    EXPECT_EQ(Item(3800).topLeft(), QPoint(0, 0));
    EXPECT_EQ(Item(3801).topLeft(), QPoint(190, 0));
    EXPECT_EQ(Item(3802).topLeft(), QPoint(0, 47));
    EXPECT_EQ(Item(3823).topLeft(), QPoint(190, 11 * 47));
    EXPECT_EQ(Item(3800).size(), QSize(170, 47));
    EXPECT_EQ(Button(3800)->GetWindowText(), Q(MoodCatalogue()[24].englishText));
}

// A fresh install gives 3600-3607 the hotkeys Num 1 to Num 8: their captions sit under the
// buttons in the pad's text colour, and the row after 3605-3607 starts below their captions.
TEST_F(BoardTest, HotkeyCaptionsAreReadableAndNeverCovered) {
    Open(0);
    SWindow* caption = Caption(3605);
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->GetWindowText(), "Num 6");
    EXPECT_EQ(caption->TextColor(), QColor(0xc0, 0xc0, 0xc0));
    EXPECT_EQ(Caption(3608), nullptr);
    const int captioned = Item(3600).height();
    EXPECT_GT(captioned, 47);
    EXPECT_EQ(Item(3605).top(), captioned);
    EXPECT_EQ(Item(3609).top(), captioned);  // same row, no caption
    // Row 3 starts under the lowest item of row 2, not under its last (uncaptioned) item.
    EXPECT_EQ(Item(3610).top(), Item(3605).bottom() + 1);
    for (int id : {3605, 3606, 3607}) {
        const QRect cap = Caption(id)->geometry().translated(Item(id).topLeft());
        EXPECT_LE(cap.bottom(), Item(3610).top() - 1) << id;
    }
    // Rows without captions keep the plain 47-pixel step.
    EXPECT_EQ(Item(3615).top(), Item(3610).top() + 47);

    // Deleting the hotkey and rebuilding drops the caption.
    app->settings.SetHotKey(3605, 0);
    Controller().FillTab(0);
    EXPECT_EQ(Caption(3605), nullptr);
    EXPECT_EQ(Item(3605).height(), 47);
}

TEST_F(BoardTest, CustomTabEndsWithThePlusButtonAndEveryNameShowsAsTyped) {
    Open(0);
    // Empty: only "+" at the grid's first place, with the hotkey button class's size.
    ASSERT_EQ(Items(5).size(), 1u);
    EXPECT_EQ(Item(10000), QRect(0, 0, 101, 47));
    EXPECT_EQ(Button(10000)->GetWindowText(), "+");

    auto add = [&](const std::u16string& name) {
        MoodRecord r;
        r.kind = kMoodCustom;
        ASSERT_TRUE(r.SetName(name));
        ASSERT_TRUE(r.SetSource(u"/music/" + name + u".mp3"));
        app->settings.AddCustomEffect(r);
    };
    for (const char16_t* name : {u"a<b", u"Tom & Jerry", u"say \"hi\"", u"x>y'z%1"}) add(name);
    Controller().FillTab(5);
    EXPECT_EQ(Button(6000)->GetWindowText(), "a<b");
    EXPECT_EQ(Button(6001)->GetWindowText(), "Tom & Jerry");
    EXPECT_EQ(Button(6002)->GetWindowText(), "say \"hi\"");
    EXPECT_EQ(Button(6003)->GetWindowText(), "x>y'z%1");

    while (app->settings.CustomEffects().size() < 23) add(u"e" + std::u16string(1, u'a' + app->settings.CustomEffects().size()));
    Controller().FillTab(5);
    EXPECT_EQ(Items(5).size(), 24u) << "23 effects and the + button, no spacer";
    EXPECT_EQ(Item(10000).topLeft(), QPoint(3 * 74, 4 * 47));
    add(u"last");
    Controller().FillTab(5);
    const auto items = Items(5);
    ASSERT_EQ(items.size(), 26u) << "24 effects, the + button and the spacer";
    EXPECT_EQ(Item(6023).topLeft(), QPoint(3 * 74, 4 * 47));
    EXPECT_EQ(Item(10000).topLeft(), QPoint(4 * 74, 4 * 47));
    EXPECT_EQ(items.back()->geometry().top(), 5 * 47);
    EXPECT_EQ(items.back()->geometry().height(), 20);
}

TEST(MoodItemLayoutTest, FieldRules) {
    struct Case {
        const char* value;
        std::array<int, 5> numbers;
        const char* buttonClass;
    };
    const Case cases[] = {
        {"0@5@5@-27@0@cls_moodbtn_chinese@cls_btn_add@cls_moodbtn_hk_chinese@cls_mood_hk_txt_chinese",
         {0, 5, 5, -27, 0}, "cls_moodbtn_chinese"},
        {"0@5@2@20@0@cls_moodbtn_english@cls_btn_add@cls_moodbtn_hk_english@cls_mood_hk_txt_english",
         {0, 5, 2, 20, 0}, "cls_moodbtn_english"},
        {"0@@5@5@-27@0", {0, 5, 5, -27, 0}, ""},    // a doubled separator is one
        {"@1@2@3@4@5@", {1, 2, 3, 4, 5}, ""},       // separators at both ends
        {"1@2@3@4", {3, 3, 3, 3, 3}, ""},           // fewer than five: defaults
        {"", {3, 3, 3, 3, 3}, ""},
        {"+7x@-3@ 4@abc@-@a@b@c", {7, -3, 4, 0, 0}, ""},  // eight fields: numbers only
        {"1@2@3@4@5@k@l@m@n@extra", {1, 2, 3, 4, 5}, "k"},
        {"99999999999@-99999999999@0@0@0", {2147483647, -2147483647 - 1, 0, 0, 0}, ""},
    };
    for (const Case& c : cases) {
        const MoodItemLayout l = ParseMoodItemLayout(QString::fromUtf8(c.value));
        EXPECT_EQ((std::array<int, 5>{l.firstColumnX, l.field2, l.columns, l.columnGap, l.rowGap}), c.numbers)
            << c.value;
        EXPECT_EQ(l.buttonClass, QString::fromUtf8(c.buttonClass)) << c.value;
    }
    EXPECT_EQ(ParseMoodItemLayout("1@2@3@4@5@" + QString(80, 'c') + "@b@c@d").buttonClass.size(), 63);
    EXPECT_EQ(ReadMoodItemLayoutAttribute("LAYOUT:XML_MAINWND_ENGLISH"),
              "0@5@2@20@0@cls_moodbtn_english@cls_btn_add@cls_moodbtn_hk_english@cls_mood_hk_txt_english");
    EXPECT_EQ(ReadMoodItemLayoutAttribute("LAYOUT:XML_NO_SUCH"), "");
}

// ---- playing and the progress bar ---------------------------------------------------------

TEST_F(BoardTest, PlayMarksTheButtonAndTheBarEndsFullThenEmpty) {
    ASSERT_TRUE(Pulse().Running());
    Open(0);
    CUIEventHandler& c = Controller();
    MoodSettings& s = app->settings;
    uint32_t now = 0;
    c.SetTickSource([&] { return now; });

    ASSERT_TRUE(c.PlayMood(3600));
    EXPECT_EQ(c.Highlighted(), Button(3600));
    EXPECT_EQ(Button(3600)->Marked(), 1);
    EXPECT_TRUE(dlg->HasTimer(CUIEventHandler::kProgressTimer));
    EXPECT_EQ(c.Current().Source(), u"zcr_ccyx");
    const uint32_t length = s.playLengthMs;
    now = s.playStartTick + 900;
    EXPECT_TRUE(c.OnTimer(CUIEventHandler::kProgressTimer));
    int lo = -1, hi = -1;
    Bar()->GetRange(&lo, &hi);
    EXPECT_EQ(hi, static_cast<int>(length));
    EXPECT_EQ(Bar()->GetValue(), 900);

    // A second effect moves the mark and restarts the bar.
    ASSERT_TRUE(c.PlayMood(3601));
    EXPECT_EQ(Button(3600)->Marked(), 0);
    EXPECT_EQ(Button(3601)->Marked(), 1);
    now = s.playStartTick + 10;
    c.OnTimer(CUIEventHandler::kProgressTimer);
    EXPECT_EQ(Bar()->GetValue(), 10);

    // Stop: full at the next tick, empty and unmarked at the one after.
    dlg->FindChildByID(CUIEventHandler::kIdStop)->FireCommand();
    EXPECT_EQ(s.playLengthMs, 0u);
    c.OnTimer(CUIEventHandler::kProgressTimer);
    Bar()->GetRange(&lo, &hi);
    EXPECT_EQ(Bar()->GetValue(), hi);
    EXPECT_EQ(Button(3601)->Marked(), 1);
    EXPECT_TRUE(dlg->HasTimer(CUIEventHandler::kProgressTimer));
    c.OnTimer(CUIEventHandler::kProgressTimer);
    EXPECT_EQ(Bar()->GetValue(), 0);
    EXPECT_EQ(Button(3601)->Marked(), 0);
    EXPECT_FALSE(dlg->HasTimer(CUIEventHandler::kProgressTimer));
    // Stop again with nothing playing: nothing changes.
    dlg->FindChildByID(CUIEventHandler::kIdStop)->FireCommand();
    EXPECT_EQ(Bar()->GetValue(), 0);
    EXPECT_FALSE(dlg->HasTimer(CUIEventHandler::kProgressTimer));

    // An effect that ends by itself: full for one tick, with the clock cleared.
    ASSERT_TRUE(c.PlayMood(3602));
    now = s.playStartTick + s.playLengthMs;
    c.OnTimer(CUIEventHandler::kProgressTimer);
    Bar()->GetRange(&lo, &hi);
    EXPECT_EQ(Bar()->GetValue(), hi);
    EXPECT_EQ(s.playLengthMs, 0u);
    c.OnTimer(CUIEventHandler::kProgressTimer);
    EXPECT_EQ(Bar()->GetValue(), 0);
    EXPECT_EQ(c.Highlighted(), Button(3602)) << "the pointer stays, the mark goes";
    EXPECT_EQ(Button(3602)->Marked(), 0);
    EXPECT_TRUE(reported.empty());
}

TEST_F(BoardTest, AFailedPlayIsReportedAndMarkedWithoutProgress) {
    MoodRecord lost;
    lost.kind = kMoodCustom;
    lost.SetName(u"gone");
    lost.SetSource((data.Path() / "gone.mp3").u16string());
    app->settings.AddCustomEffect(lost);
    Open(0);
    EXPECT_FALSE(Controller().PlayMood(6000));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], "播放的文件已经丢失");
    EXPECT_EQ(Button(6000)->Marked(), 1);
    EXPECT_EQ(Controller().Current().Name(), u"gone");
    EXPECT_FALSE(dlg->HasTimer(CUIEventHandler::kProgressTimer));
}

TEST_F(BoardTest, ANewWindowResumesTheBarOfARunningEffect) {
    MoodSettings& s = app->settings;
    s.playLengthMs = 5000;
    s.playStartTick = platform::TickCount() - 2000;
    Open(0);
    int lo = -1, hi = -1;
    Bar()->GetRange(&lo, &hi);
    EXPECT_EQ(hi, 5000);
    EXPECT_GE(Bar()->GetValue(), 2000);
    EXPECT_LT(Bar()->GetValue(), 2500);
    EXPECT_TRUE(dlg->HasTimer(CUIEventHandler::kProgressTimer));
    dlg.reset();

    // Ended meanwhile: the bar starts empty and the clock is cleared.
    s.playLengthMs = 1000;
    s.playStartTick = platform::TickCount() - 2000;
    Open(1);
    EXPECT_EQ(Bar()->GetValue(), 0);
    EXPECT_EQ(s.playLengthMs, 0u);
    EXPECT_FALSE(dlg->HasTimer(CUIEventHandler::kProgressTimer));
}

// Hotkey messages and Space go through the controller's message filter.
TEST_F(BoardTest, HotkeyMessagesPlayAndSpaceStopsInTheMainWindow) {
    ASSERT_TRUE(Pulse().Running());
    app->settings.SetHotKeysEnabled(1);
    Open(0);
    SMessageLoop::Instance().PostMessage(dlg.get(), kMsgHotKey, 4405);
    SMessageLoop::Instance().PostMessage(dlg.get(), kMsgHotKey, 7000);  // outside the effect ids
    Pump(20);
    EXPECT_EQ(Controller().Highlighted(), Button(4405)) << "an effect on a tab that is not showing";
    EXPECT_NE(app->settings.playLengthMs, 0u);
    EXPECT_TRUE(dlg->SendKitMessage(kMsgKeyDown, 0x20));
    EXPECT_EQ(app->settings.playLengthMs, 0u);
    app->settings.SetHotKeysEnabled(0);
    EXPECT_FALSE(dlg->SendKitMessage(kMsgKeyDown, 0x20)) << "Space is the focus control's with hotkeys off";
}

// ---- controls --------------------------------------------------------------------------

TEST_F(BoardTest, VolumeSliderAndHotkeySwitchWriteTheSettings) {
    RecordingRegistrar registrar;
    app->settings.SetHotKeyRegistrar(&registrar);
    Open(0);
    auto* slider = dlg->FindChildByName2<SProgress>("slider_mood_volume");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->GetValue(), 76);
    for (int i = 0; i < 3; ++i) QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(app->settings.Volume(), 79);
    EXPECT_NE(SettingsText().find("Volume=79"), std::string::npos);

    // A fresh install has hotkeys on: the switch shows it and the window registered them.
    SWindow* hotkeys = dlg->FindChildByID(CUIEventHandler::kIdHotKeySwitch);
    ASSERT_NE(hotkeys, nullptr);
    const std::vector<int32_t> all{3600, 3601, 3602, 3603, 3604, 3605, 3606, 3607};
    EXPECT_TRUE(hotkeys->IsChecked());
    EXPECT_EQ(registrar.calls, all);
    registrar.calls.clear();
    QTest::mouseClick(hotkeys, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(hotkeys->IsChecked());
    EXPECT_EQ(app->settings.HotKeysEnabled(), 0);
    EXPECT_NE(SettingsText().find("EnableHotKey=0"), std::string::npos);
    EXPECT_EQ(registrar.calls.size(), 8u);
    registrar.calls.clear();
    QTest::mouseClick(hotkeys, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(app->settings.HotKeysEnabled(), 1);
    EXPECT_NE(SettingsText().find("EnableHotKey=1"), std::string::npos);
    EXPECT_EQ(registrar.calls, all);

    // Closing takes the registrations away.
    registrar.calls.clear();
    dlg->CloseSequence();
    EXPECT_EQ(registrar.calls.size(), 8u);
    EXPECT_EQ(registrar.calls.front(), -3600);
    app->settings.SetHotKeyRegistrar(nullptr);
}

// ---- menus ------------------------------------------------------------------------------

TEST_F(BoardTest, ContextMenusFollowModelHotkeyAndKind) {
    MoodRecord custom;
    custom.kind = kMoodCustom;
    custom.SetName(u"mine");
    custom.SetSource(u"/music/mine.mp3");
    app->settings.AddCustomEffect(custom);
    app->settings.AddCustomEffect(custom);
    app->settings.SetHotKey(6001, 0x20075);  // Ctrl+F6
    Open(0);
    auto rightClick = [&](int id) {
        return InspectMenu([&] { RightClick(Button(id)); }, &Controller());
    };
    struct Case {
        int32_t model;
        int id;
        std::vector<int> top;
        std::vector<int> keys;
    };
    const std::vector<Case> cases = {
        {ModelPro, 3610, {5243, 5222}, {100, 101}},
        {ModelStandard, 3610, {5243, 5222}, {100, 101, 102}},
        {ModelPro, 3600, {5243, 5222, 5223}, {100, 101}},
        {ModelStandard, 6000, {5243, 5222, 5230, 5231}, {100, 101, 102}},
        {ModelPro, 6001, {5243, 5222, 5223, 5230, 5231}, {100, 101}},
    };
    for (const Case& c : cases) {
        app->deviceModel = c.model;
        const Popup menu = rightClick(c.id);
        ASSERT_TRUE(menu.seen) << c.id;
        EXPECT_EQ(menu.ids, c.top) << c.id;
        EXPECT_EQ(menu.subIds, c.keys) << c.id;
        EXPECT_EQ(menu.contextIdMeanwhile, c.id);
        EXPECT_EQ(Controller().ContextId(), 0);
        EXPECT_EQ(Controller().DeviceContextId(), c.id);
    }
    const Popup custom5 = rightClick(6001);
    EXPECT_EQ(custom5.texts, (std::vector<QString>{"载入设备", "修改热键", "删除热键", "重命名", "删除文件"}));
    // The "+" button has no menu.
    const Popup plus = rightClick(10000);
    EXPECT_FALSE(plus.seen);
}

// One simulated card, reachable by the test while the builder owns it.
class OneCard : public IDeviceSource {
public:
    int32_t EnumDevices(CHidBase::PathArray* paths, uint16_t vendorId, uint16_t productId) override {
        if (vendorId != KnownDevices[0].vendorId || productId != KnownDevices[0].productId) return 0;
        if (paths) (*paths)[0] = "/dev/hidraw4";
        return 1;
    }
    std::unique_ptr<ICommunicateDevice> CreateDevice(const std::string&) override {
        auto card = std::make_unique<CSimulatedCard>(CSimulatedCard::Options{});
        last = card.get();
        return card;
    }
    CSimulatedCard* last = nullptr;
};

TEST_F(BoardTest, LoadingIntoTheCardChecksThenRunsTheDownloadWindow) {
    Open(0);
    auto [text, caption] = InspectMessageBox([&] { Controller().OnCommand(101, 0); });
    EXPECT_EQ(text, "未连接设备");
    EXPECT_EQ(caption, "提示");

    // With a card: the chosen effect goes into the chosen key through the download window
    // (here the card is pulled out early, which the window reports).
    auto source = std::make_unique<OneCard>();
    OneCard* cards = source.get();
    app->deviceBuilder = std::make_unique<CHidDeviceBuilder>(std::move(source));
    ASSERT_TRUE(app->deviceBuilder->Init(&app->parameterController));
    app->device = app->deviceBuilder->Manager();
    app->deviceModel = ModelStandard;
    CDevicePresence presence(*app->deviceBuilder, {});
    ASSERT_TRUE(presence.DiscoverAtStartup());
    ASSERT_NE(cards->last, nullptr);
    cards->last->UnplugAfterWrites(20);
    InspectMenu([&] { RightClick(Button(3601)); });
    bool windowSeen = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dynamic_cast<SendWindow*>(w) && w->isVisible()) windowSeen = true;
    });
    watch.start(5);
    std::tie(text, caption) = InspectMessageBox([&] { Controller().OnCommand(102, 0); });
    watch.stop();
    EXPECT_TRUE(windowSeen);
    EXPECT_EQ(text, "下载特效失败");
    EXPECT_GT(cards->last->Writes(), 0);
    presence.Shutdown();
    app->device = nullptr;
    app->deviceBuilder.reset();
}

// ---- language, model, screenshots ----------------------------------------------------------

TEST_F(BoardTest, LanguageSwitchRetranslatesTheOpenWindow) {
    Open(0);
    auto* tabs = dlg->FindChildByName2<STabCtrl>("moodwndtab");
    ASSERT_NE(tabs, nullptr);
    SWindow* hotkeys = dlg->FindChildByID(CUIEventHandler::kIdHotKeySwitch);
    EXPECT_EQ(tabs->Pages()[0]->Title(), "主持专用");
    EXPECT_EQ(Button(3600)->GetWindowText(), "出场音效");
    EXPECT_EQ(hotkeys->GetWindowText(), "热键");
    Controller().OnCommand(CUIEventHandler::kCmdEnglish, 0);
    EXPECT_EQ(app->language, 1);
    EXPECT_EQ(tabs->Pages()[0]->Title(), "Host");
    EXPECT_EQ(tabs->Pages()[5]->Title(), "Custom");
    EXPECT_EQ(Button(3600)->GetWindowText(), "Come to the stage");
    EXPECT_EQ(hotkeys->GetWindowText(), "Hotkey");
    EXPECT_EQ(Controller().ItemLayout().columns, 5) << "the grid stays until a new window";
    EXPECT_EQ(Controller().MaxNameLength(), 5);
    Controller().OnCommand(CUIEventHandler::kCmdChinese, 0);
    EXPECT_EQ(tabs->Pages()[0]->Title(), "主持专用");
    EXPECT_EQ(Button(3600)->GetWindowText(), "出场音效");
    Controller().OnCommand(CUIEventHandler::kCmdEnglish, 7);  // not a menu command
    EXPECT_EQ(app->language, 0);
}

TEST_F(BoardTest, BackgroundFollowsTheCardModel) {
    app->deviceModel = ModelStandard;
    Open(0);
    SWindow* main = dlg->FindChildByName("main_wnd");
    EXPECT_EQ(main->Skin(), SSkinPool::Instance().Get("image_bg_bg_png"));
    app->deviceModel = ModelPro;
    Controller().ApplyDeviceModel();
    EXPECT_EQ(main->Skin(), SSkinPool::Instance().Get("image_pro_bg"));
}

// Both languages on both models, for a reviewer's eye (build/board-shots/).
TEST_F(BoardTest, Screenshots) {
    const QString dir = QStringLiteral(BOARD_SHOT_DIR);
    QDir().mkpath(dir);
    for (int language : {0, 1})
        for (int32_t model : {ModelStandard, ModelPro}) {
            app->deviceModel = model;
            Open(language);
            if (model == ModelStandard) {
                app->settings.playLengthMs = 4000;
                app->settings.playStartTick = platform::TickCount() - 1500;
                Controller().OnTimer(CUIEventHandler::kProgressTimer);
                Button(3602)->SetMarked(1);
            }
            Pump();
            const QImage shot = dlg->grab().toImage();
            const QString name = QStringLiteral("%1/main_%2_%3.png")
                                     .arg(dir, language ? "en" : "cn", model == ModelStandard ? "standard" : "pro");
            EXPECT_TRUE(shot.save(name));
            app->settings.playLengthMs = 0;
            dlg.reset();
        }
}

// ---- tray and closing ------------------------------------------------------------------

TEST_F(BoardTest, TrayPressesToggleAndTheTrayMenuShowsOrCloses) {
    Open(0);
    auto press = [&](int64_t mouse) { dlg->SendKitMessage(kMsgTrayNotify, kTrayIconId, mouse); };
    press(kTrayLButtonDown);
    EXPECT_FALSE(dlg->isVisible());
    press(kTrayLButtonDblClk);  // the second press of a double click
    EXPECT_FALSE(dlg->isVisible());
    press(kTrayLButtonDown);
    EXPECT_TRUE(dlg->isVisible());
    dlg->showMinimized();
    press(kTrayLButtonDown);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(dlg->isMinimized());

    dlg->hide();
    Controller().OnCommand(CUIEventHandler::kCmdShowWindow, 0);
    EXPECT_TRUE(dlg->isVisible());
    const Popup tray = InspectMenu([&] {
        press(kTrayRButtonDown);
        Pump(200);
    });
    EXPECT_EQ(tray.ids, (std::vector<int>{7, 10}));
    EXPECT_EQ(tray.texts, (std::vector<QString>{"显示窗口", "退出"}));

    bool destroyed = false;
    dlg->SetDestroyHandler([&] { destroyed = true; });
    Controller().OnCommand(CUIEventHandler::kCmdExit, 0);
    Pump(20);
    EXPECT_TRUE(destroyed);
}

TEST_F(BoardTest, ClosingReleasesTheInstanceUnlessARestartFollows) {
    testsupport::TempDir runtime;
    auto claim = [&] {
        app->instanceMutex = std::make_unique<platform::SingleInstance>("board-test", runtime.Path());
        ASSERT_TRUE(app->instanceMutex->Claim());
    };
    claim();
    Open(0);
    bool destroyed = false;
    dlg->SetDestroyHandler([&] { destroyed = true; });
    Controller().OnCommand(CUIEventHandler::kCmdRestart1, 0);
    EXPECT_EQ(app->restartRequested, 1);
    Pump(20);
    EXPECT_TRUE(destroyed);
    ASSERT_TRUE(app->instanceMutex);
    EXPECT_TRUE(app->instanceMutex->IsHeld()) << "the next window belongs to the same instance";

    app->restartRequested = 0;
    Open(0);
    destroyed = false;
    dlg->SetDestroyHandler([&] { destroyed = true; });
    dlg->FindChildByName("btn_close")->FireCommand();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(app->instanceMutex, nullptr);
    EXPECT_EQ(app->mainDialog, dlg.get()) << "cleared by the run loop, after destruction";
    // The filter left with the window: a hotkey message no longer plays.
    SMessageLoop::Instance().PostMessage(nullptr, kMsgHotKey, 3600);
    Pump(20);
    EXPECT_EQ(app->settings.playLengthMs, 0u);
}

}  // namespace
