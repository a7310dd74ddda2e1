// Loading an effect into the card through the real program on a private X desktop (Xvfb,
// openbox, trayer), as a user does it: a right click on an effect, "载入设备" › "按键B" in
// the menu, clicked where the items are drawn; the download window, its progress, and what
// the simulated card keeps. Also "--load" sent to the running board, the pro model's menu
// and a board without a card. No sound server: the card is loaded at full master volume.

#include <signal.h>

#include <QDir>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "download/DeviceImage.h"
#include "effects/EffectWaves.h"
#include "kit/Menu.h"
#include "kit/SProgress.h"
#include "kit/STabCtrl.h"
#include "kit/Toolkit.h"
#include "ui/SendWindow.h"
#include "ProgramRun.h"
#include "app/MoodApp.h"
#include "board/CMainDlg.h"
#include "settings/MoodSettings.h"
#include "support/Desktop.h"
#include "support/FreshMainDialog.h"
#include "support/OffscreenApp.h"
#include "support/TempDir.h"
#include "ui/ProgramFactories.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::Desktop;

constexpr char kTitle[] = "KORVANE RUVO";
constexpr int32_t kWhip = 4203;  // "rl_deg" on the fourth tab: short, so its transfer is quick
constexpr char16_t kWhipSource[] = u"rl_deg";
const QString kShotDir = QStringLiteral(BOARD_SHOT_DIR);

Desktop* g_desktop = nullptr;

// Where things are drawn, from the same layouts and menus built offscreen in this process.
struct Menu {
    QSize size;
    QRect loadItem;  // "载入设备"
    QSize keysSize;  // its submenu
    QRect keyB;
};
struct Points {
    QPoint tab, whip;  // the whip's tab header and button, in the main window
    Menu standard, pro;
    QRect progress;  // the bar in the download window
    QRect cancel;    // its "Cancel" button
};
Points g_points;

Menu MeasureMenu(const QString& name) {
    Menu m;
    SMenu menu;
    if (!menu.LoadMenu(name)) return m;
    QMenu* top = menu.Native();
    m.size = top->sizeHint();
    for (QAction* item : top->actions()) {
        if (!item->menu()) continue;
        m.loadItem = top->actionGeometry(item);
        QMenu* keys = item->menu();
        m.keysSize = keys->sizeHint();
        for (QAction* key : keys->actions())
            if (key->text().contains('B')) m.keyB = keys->actionGeometry(key);
    }
    return m;
}

Points MeasureLayout() {
    Points p;
    {
        testsupport::FreshMainDialog fresh;
        if (!fresh.Dialog()) return p;
        CMainDlg& dlg = *fresh.Dialog();
        MoodApp& app = fresh.App();
        testsupport::PumpEvents(10);
        // The tab header that shows the whip's page: found by clicking along the headers.
        auto* tabs = dlg.FindChildByName2<STabCtrl>("moodwndtab");
        if (!tabs) return p;
        for (int x = 2; x < tabs->width() && tabs->GetCurSel() != 3; x += 4) {
            QTest::mouseClick(tabs, Qt::LeftButton, {}, QPoint(x, 12));
            if (tabs->GetCurSel() == 3) p.tab = tabs->mapTo(&dlg, QPoint(x + 8, 12));
        }
        testsupport::PumpEvents(10);
        if (SWindow* whip = dlg.FindChildByID(kWhip); whip && whip->isVisibleTo(&dlg))
            p.whip = whip->mapTo(&dlg, whip->rect().center());
        // A fresh settings file gives the whip no hotkey: the menu without the hotkey items.
        const bool hotkey = app.settings.GetHotKey(kWhip) != 0;
        p.standard = MeasureMenu(hotkey ? "smenu:menu_mood_hotkey2" : "smenu:menu_mood_hotkey");
        p.pro = MeasureMenu(hotkey ? "smenu:menu_mood_hotkey2_pro" : "smenu:menu_mood_hotkey_pro");
    }

    SendWindow send(DownloadSource{}, DownloadSettings{});
    if (send.Create(nullptr)) {
        if (auto* bar = send.FindChildByName2<SProgress>(QString::fromLatin1(SendWindow::kProgressName)))
            p.progress = QRect(bar->mapTo(&send, QPoint(0, 0)), bar->size());
        if (SWindow* cancel = send.FindChildByName(QString::fromLatin1(SendWindow::kCancelName)))
            p.cancel = QRect(cancel->mapTo(&send, QPoint(0, 0)), cancel->size());
    }
    return p;
}

const bool g_env = testsupport::AddOffscreenApp(
    "load_e2e_tests",
    [] {
        KitSetup setup;
        setup.registerFactories = RegisterProgramFactories;
        ASSERT_TRUE(InitToolkit(setup));
        g_points = MeasureLayout();
        g_desktop = new Desktop;
    },
    [] {
        delete g_desktop;
        ShutdownToolkit();
    });

// One start of the real program on the test desktop, without a sound server.
class Board : public ProgramRun {
public:
    explicit Board(const std::vector<std::string>& args) : ProgramRun(g_desktop->Display(), "", args) {}
    std::filesystem::path Saved(char key) const {
        return DataFolder() / "simulated-card" / (std::string("key-") + key + ".wav");
    }

    // The main window, shown, with the whip's tab open.
    std::optional<QRect> OpenWhipTab() const {
        const auto main = g_desktop->WaitForWindow(
            [&](uint32_t w) {
                return g_desktop->Title(w) == kTitle && g_desktop->Geometry(w).width() > 100 && g_desktop->IsViewable(w);
            },
            10s);
        if (!main) return std::nullopt;
        std::this_thread::sleep_for(300ms);  // first paint
        const QRect window = g_desktop->Geometry(*main);
        g_desktop->Click(window.topLeft() + g_points.tab);
        std::this_thread::sleep_for(200ms);
        return window;
    }
};

std::set<uint32_t> Viewable() {
    std::set<uint32_t> shown;
    for (uint32_t w : g_desktop->ClientWindows())
        if (g_desktop->IsViewable(w)) shown.insert(w);
    return shown;
}

// A window shown since `before` for which `match` holds.
std::optional<uint32_t> NewWindow(const std::set<uint32_t>& before, const std::function<bool(const QRect&)>& match,
                                  std::chrono::milliseconds timeout = 3s) {
    return g_desktop->WaitForWindow(
        [&](uint32_t w) { return !before.count(w) && g_desktop->IsViewable(w) && match(g_desktop->Geometry(w)); },
        timeout);
}

bool IsSendWindow(const QRect& g) { return g.size() == QSize(352, 152); }

// Right click on the whip, then "载入设备" in its menu; the key submenu's geometry.
std::optional<QRect> OpenKeyMenu(const QRect& window, const Menu& expected) {
    auto shown = Viewable();
    g_desktop->Click(window.topLeft() + g_points.whip, 3);
    const auto menu = NewWindow(shown, [&](const QRect& g) { return g.size() == expected.size; });
    if (!menu) return std::nullopt;
    const QRect menuRect = g_desktop->Geometry(*menu);
    shown = Viewable();
    g_desktop->Click(menuRect.topLeft() + expected.loadItem.center());
    const auto keys = NewWindow(shown, [](const QRect& g) { return g.width() > 20 && g.height() > 20; });
    if (!keys) return std::nullopt;
    return g_desktop->Geometry(*keys);
}

QImage Bar(const QRect& sendWindow) {
    return g_desktop->Grab(QRect(sendWindow.topLeft() + g_points.progress.topLeft(), g_points.progress.size()));
}

std::vector<uint8_t> WhipImage() {
    const auto wave = ::FindEffectWave(kWhipSource);
    if (!wave) return {};
    // A fresh settings file's volume; no sound server, so the master volume counts as 100 %.
    const auto image = BuildBuiltinImage(*wave, MoodSettings::kDefaultVolume);
    return image ? std::vector<uint8_t>(image->begin(), image->end()) : std::vector<uint8_t>{};
}

// keyloads.ini as plain text (it is UTF-16, as the settings file is).
std::string KeyLoadsText(const Board& board) {
    const auto bytes = testsupport::ReadBytes(board.DataFolder() / "keyloads.ini");
    std::string ascii;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) ascii.push_back(bytes[i + 1] ? '?' : static_cast<char>(bytes[i]));
    return ascii;
}

std::vector<uint8_t> Bytes(const std::filesystem::path& file) {
    const auto bytes = testsupport::ReadBytes(file);
    return {bytes.begin(), bytes.end()};
}

class LoadEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_desktop && g_desktop->Ok()) << "no Xvfb/openbox/trayer desktop";
        ASSERT_FALSE(g_points.tab.isNull() || g_points.whip.isNull() || g_points.standard.keyB.isEmpty() ||
                     g_points.pro.keyB.isEmpty() || g_points.progress.isEmpty() || g_points.cancel.isEmpty())
            << "the layout or the menus were not measured";
        QDir().mkpath(kShotDir);
    }
};

// The menu on the standard model: the download window shows its progress, refuses Alt+F4,
// closes at the end, and the key holds the image. "--load" sent to the board shows it too.
TEST_F(LoadEndToEnd, MenuAndCommandLineLoadThroughTheDownloadWindow) {
    Board board({"--simulate-card=standard"});
    const auto window = board.OpenWhipTab();
    ASSERT_TRUE(window) << board.Log();
    const auto keys = OpenKeyMenu(*window, g_points.standard);
    ASSERT_TRUE(keys) << "no key menu\n" << board.Log();
    EXPECT_EQ(keys->size(), g_points.standard.keysSize) << "three keys";

    auto shown = Viewable();
    g_desktop->Click(keys->topLeft() + g_points.standard.keyB.center());
    const auto send = NewWindow(shown, IsSendWindow);
    ASSERT_TRUE(send) << "no download window\n" << board.Log();
    const QRect sendRect = g_desktop->Geometry(*send);
    EXPECT_TRUE(window->contains(sendRect.center())) << "centred on the main window, its owner";
    const QImage early = Bar(sendRect);
    ASSERT_TRUE(g_desktop->WaitUntil([&] { return g_desktop->ActiveWindow() == *send; }, 2s));
    g_desktop->Xdotool("key alt+F4");
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(g_desktop->IsViewable(*send)) << "Alt+F4 closed the download window";
    const QImage later = Bar(sendRect);
    g_desktop->Grab(sendRect).save(kShotDir + "/e2e_download_progress.png");
    EXPECT_NE(early, later) << "the progress bar did not move";
    EXPECT_TRUE(g_desktop->WaitUntil([&] { return !g_desktop->IsViewable(*send); }, 10s)) << "still open";

    const auto image = WhipImage();
    ASSERT_FALSE(image.empty());
    ASSERT_TRUE(g_desktop->WaitUntil([&] { return std::filesystem::exists(board.Saved('B')); }, 2s));
    EXPECT_EQ(Bytes(board.Saved('B')), image);

    // From the command line: the board shows its download window; the command reports.
    shown = Viewable();
    const auto out = board.data.Path() / "load.out";
    ChildProcess load({KORVANE_EXE, "--load", "rl_deg", "--key", "A"}, board.Env(), out, out);
    EXPECT_TRUE(NewWindow(shown, IsSendWindow, 5s)) << "no download window for --load";
    EXPECT_EQ(load.Wait(10s), 0) << testsupport::ReadText(out);
    EXPECT_NE(testsupport::ReadText(out).find("key A: done"), std::string::npos) << testsupport::ReadText(out);
    EXPECT_EQ(Bytes(board.Saved('A')), image);

    // Both keys remember the whip, whichever way it was loaded, for the key menu.
    const std::string loads = KeyLoadsText(board);
    for (const char* section : {"[KeyA]", "[KeyB]"}) EXPECT_NE(loads.find(section), std::string::npos) << loads;
    EXPECT_EQ(loads.find("[KeyC]"), std::string::npos) << loads;
    EXPECT_NE(loads.find("Effect=4203"), std::string::npos) << loads;

    board.process.Signal(SIGTERM);
    EXPECT_EQ(board.process.Wait(5s), 0) << board.Log();
}

// "--load" of an effect over a key's capacity, sent to the shown board: the 15-second
// notice reaches the command's stderr and the transfer starts without anyone clicking OK.
// The window's Cancel then stops it: the command ends with 1 and says the key is
// incomplete, the window closes, and the key menu's record says so too.
TEST_F(LoadEndToEnd, ACommandLineLoadWaitsForNoClickAndCanBeCancelled) {
    Board board({"--simulate-card=standard"});
    const auto window = board.OpenWhipTab();
    ASSERT_TRUE(window) << board.Log();
    auto shown = Viewable();
    const auto out = board.data.Path() / "load.out", err = board.data.Path() / "load.err";
    ChildProcess load({KORVANE_EXE, "--load", "zcr_kq", "--key", "C"}, board.Env(), out, err);
    const auto send = NewWindow(shown, IsSendWindow, 10s);
    ASSERT_TRUE(send) << "no download window\n" << board.Log();
    // The transfer runs: nobody has clicked the notice away.
    ASSERT_TRUE(g_desktop->WaitUntil([&] { return testsupport::ReadText(out).find("key C: 10%") != std::string::npos; }, 60s))
        << testsupport::ReadText(out) << testsupport::ReadText(err) << board.Log();
    EXPECT_NE(testsupport::ReadText(err).find("korvane-ruvo: a key of the sound card holds 15 seconds"), std::string::npos)
        << testsupport::ReadText(err);
    const QRect sendRect = g_desktop->Geometry(*send);
    shown = Viewable();
    g_desktop->Click(sendRect.topLeft() + g_points.cancel.center());
    EXPECT_EQ(load.Wait(20s), 1) << testsupport::ReadText(err);
    EXPECT_NE(testsupport::ReadText(err).find("korvane-ruvo: cancelled; the key holds an incomplete effect"),
              std::string::npos)
        << testsupport::ReadText(err);
    EXPECT_TRUE(g_desktop->WaitUntil([&] { return !g_desktop->IsViewable(*send); }, 5s)) << "still open";
    EXPECT_FALSE(g_desktop->WaitForWindow(
        [&](uint32_t w) { return !shown.count(w) && g_desktop->IsViewable(w) && g_desktop->Title(w) == "提示"; }, 500ms))
        << "a message box waits for a click";
    EXPECT_FALSE(std::filesystem::exists(board.Saved('C'))) << "the card never finished the key";
    const std::string loads = KeyLoadsText(board);
    EXPECT_NE(loads.find("[KeyC]"), std::string::npos) << loads;
    EXPECT_NE(loads.find("Complete=0"), std::string::npos) << loads;

    board.process.Signal(SIGTERM);
    EXPECT_EQ(board.process.Wait(5s), 0) << board.Log();
}

// A board hidden in the tray still shows the download window for "--load".
TEST_F(LoadEndToEnd, HiddenBoardShowsTheDownloadWindowForALoad) {
    Board board({"-hide", "--simulate-card=pro"});
    ASSERT_TRUE(testsupport::WaitForPath(board.runtime / "{264F6D43-436A-43F4-BB0E-E0B1FD683E75}.sock", 10s));
    std::this_thread::sleep_for(300ms);
    const auto shown = Viewable();
    const auto out = board.data.Path() / "load.out";
    ChildProcess load({KORVANE_EXE, "--load", "rl_deg", "--key", "B"}, board.Env(), out, out);
    EXPECT_TRUE(NewWindow(shown, IsSendWindow, 5s)) << "no download window\n" << board.Log();
    EXPECT_EQ(load.Wait(10s), 0) << testsupport::ReadText(out);
    EXPECT_EQ(Bytes(board.Saved('B')), WhipImage());
    board.process.Signal(SIGTERM);
    EXPECT_EQ(board.process.Wait(5s), 0) << board.Log();
}

// The pro model's key menu has no "按键C"; without a card the choice shows "未连接设备"
// (caption "提示") and no download window.
TEST_F(LoadEndToEnd, ProMenuHasTwoKeysAndNoCardNoWindow) {
    ASSERT_LT(g_points.pro.keysSize.height(), g_points.standard.keysSize.height());
    {
        Board pro({"--simulate-card=pro"});
        const auto window = pro.OpenWhipTab();
        ASSERT_TRUE(window) << pro.Log();
        const auto keys = OpenKeyMenu(*window, g_points.pro);
        ASSERT_TRUE(keys) << pro.Log();
        EXPECT_EQ(keys->size(), g_points.pro.keysSize) << "two keys";
        g_desktop->Xdotool("key Escape Escape");
        pro.process.Signal(SIGTERM);
        EXPECT_EQ(pro.process.Wait(5s), 0) << pro.Log();
    }
    Board board({});
    const auto window = board.OpenWhipTab();
    ASSERT_TRUE(window) << board.Log();
    const auto keys = OpenKeyMenu(*window, g_points.pro);  // no card: the pro menu
    ASSERT_TRUE(keys) << board.Log();
    const auto shown = Viewable();
    g_desktop->Click(keys->topLeft() + g_points.pro.keyB.center());
    const auto box = NewWindow(shown, [](const QRect& g) { return !IsSendWindow(g) && g.width() > 100; });
    ASSERT_TRUE(box) << "no message\n" << board.Log();
    EXPECT_EQ(g_desktop->Title(*box), "提示");
    g_desktop->Grab(g_desktop->Geometry(*box)).save(kShotDir + "/e2e_load_no_card.png");
    EXPECT_FALSE(NewWindow(shown, IsSendWindow, 300ms)) << "a download window without a card";
    g_desktop->Xdotool("key Return");
    EXPECT_TRUE(g_desktop->WaitUntil([&] { return !g_desktop->IsViewable(*box); }, 2s));
    EXPECT_FALSE(std::filesystem::exists(board.data.Path() / "KorvaneRuvo" / "simulated-card"));
    board.process.Signal(SIGTERM);
    EXPECT_EQ(board.process.Wait(5s), 0) << board.Log();
}

}  // namespace
