// The real program on a private X desktop (Xvfb, openbox, trayer) with a private sound
// server: what a user sees, clicks and hears. One desktop and one sound server serve the
// whole program; each test starts the program in fresh data and runtime folders.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

#include "../audio/PlayerTestSupport.h"
#include "app/MoodApp.h"
#include "effects/EffectWaves.h"
#include "kit/SProgress.h"
#include "kit/Toolkit.h"
#include "platform/SingleInstance.h"
#include "skins/SkinImages.h"
#include "ProgramRun.h"
#include "audio/ZelAudio.h"
#include "board/CMainDlg.h"
#include "support/Desktop.h"
#include "support/FreshMainDialog.h"
#include "support/OffscreenApp.h"
#include "support/PortalBus.h"
#include "support/PulseServer.h"
#include "support/TempDir.h"
#include "support/TestWaves.h"
#include "ui/ProgramFactories.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::Desktop;

constexpr size_t kPerMs = testsupport::PulseServer::kRate / 1000;
constexpr char kTitle[] = "KORVANE RUVO";
const QString kShotDir = QStringLiteral(BOARD_SHOT_DIR);

Desktop* g_desktop = nullptr;
testsupport::PulseServer* g_pulse = nullptr;

// Where things are in the main window, from the same layout built offscreen in this process.
struct Points {
    QPoint effect3600, stop, volume, hotKeySwitch;
    QRect button3600, button3605;  // the effect buttons' boxes
    // Inside the first button's drawn face, where the next button's box lies over it.
    QPoint effect3600Overlap;
    int volumeAfterClick = -1;
    QRect background;  // "main_wnd"
};
Points g_points;

Points MeasureLayout() {
    Points p;
    testsupport::FreshMainDialog fresh;
    if (!fresh.Dialog()) return p;
    CMainDlg& dlg = *fresh.Dialog();
    testsupport::PumpEvents(10);
    auto at = [&](SWindow* w, QPoint local) { return w ? w->mapTo(&dlg, local) : QPoint(); };
    SWindow* effect = dlg.FindChildByID(3600);
    p.effect3600 = at(effect, effect ? effect->rect().center() : QPoint());
    p.effect3600Overlap = at(effect, QPoint(80, effect ? effect->height() / 2 : 0));
    if (effect) p.button3600 = QRect(at(effect, {0, 0}), effect->size());
    if (SWindow* next = dlg.FindChildByID(3605)) p.button3605 = QRect(at(next, {0, 0}), next->size());
    if (SWindow* sw = dlg.FindChildByID(7102)) p.hotKeySwitch = at(sw, QPoint(10, sw->height() / 2));
    SWindow* stop = dlg.FindChildByID(7101);
    p.stop = at(stop, stop ? stop->rect().center() : QPoint());
    auto* slider = dlg.FindChildByName2<SProgress>("slider_mood_volume");
    if (slider) {
        const QPoint local(slider->width() / 4, slider->height() / 2);
        p.volume = at(slider, local);
        QTest::mouseClick(slider, Qt::LeftButton, {}, local);
        p.volumeAfterClick = slider->GetValue();
    }
    SWindow* main = dlg.FindChildByName("main_wnd");
    if (main) p.background = QRect(at(main, {0, 0}), main->size());
    return p;
}

const bool g_env = testsupport::AddOffscreenApp(
    "board_e2e_tests",
    [] {
        KitSetup setup;
        setup.registerFactories = RegisterProgramFactories;
        ASSERT_TRUE(InitToolkit(setup));
        g_points = MeasureLayout();
        g_desktop = new Desktop;
        g_pulse = new testsupport::PulseServer;
    },
    [] {
        delete g_pulse;
        delete g_desktop;
        ShutdownToolkit();
    });

// The settings file is UTF-16LE; its keys and numbers are ASCII.
std::string SettingsAscii(const std::filesystem::path& file) {
    const auto bytes = testsupport::ReadBytes(file);
    std::string ascii;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) ascii.push_back(static_cast<char>(bytes[i]));
    return ascii;
}

// One start of the real program on the test desktop and sound server.
class Board : public ProgramRun {
public:
    explicit Board(const std::vector<std::string>& args, std::vector<std::string> extraEnv = {})
        : ProgramRun(g_desktop->Display(), g_pulse->Address(), args, std::move(extraEnv)) {}
    std::string Log() const { return testsupport::ReadText(log) + testsupport::ReadText(secondLog); }

    std::optional<uint32_t> MainWindow(bool viewable, std::chrono::milliseconds timeout = 10s) const {
        return g_desktop->WaitForWindow(
            [&](uint32_t w) {
                return g_desktop->Title(w) == kTitle && g_desktop->Geometry(w).width() > 100 &&
                       (!viewable || g_desktop->IsViewable(w));
            },
            timeout);
    }
    std::optional<uint32_t> TrayIcon() const {
        return g_desktop->WaitForWindow(
            [&](uint32_t w) {
                const QRect g = g_desktop->Geometry(w);
                return QString::fromStdString(g_desktop->ClassName(w)).contains("korvane", Qt::CaseInsensitive) &&
                       g.width() <= 64 && g.height() <= 64 && g_desktop->IsViewable(w);
            },
            10s);
    }

    std::filesystem::path secondLog = data.Path() / "second-start.log";
};

QPoint Centre(const QRect& r) { return r.center(); }

bool LockIsFree(const std::filesystem::path& lock) {
    const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// Which of the two backgrounds the screenshot shows, judged where they differ.
int32_t ShownModel(const QImage& shot) {
    const QImage standard = skins::LoadSkinImage(u"image_bg_png", 1).convertToFormat(QImage::Format_RGB32);
    const QImage pro = skins::LoadSkinImage(u"image_pro_bg", 1).convertToFormat(QImage::Format_RGB32);
    auto distance = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
    };
    int votesStandard = 0, votesPro = 0;
    // The caption band left of the close button holds nothing but the background.
    for (int y = 4; y < 50; ++y)
        for (int x = 4; x < std::min(340, shot.width()); ++x) {
            const QRgb s = standard.pixel(x, y), p = pro.pixel(x, y), seen = shot.pixel(x, y);
            if (distance(s, p) < 60) continue;
            (distance(seen, s) < distance(seen, p) ? votesStandard : votesPro)++;
        }
    if (votesStandard > 4 * votesPro) return ModelStandard;
    if (votesPro > 4 * votesStandard) return ModelPro;
    return -1;
}

QImage Screenshot(uint32_t window, const QString& name) {
    const QRect g = g_desktop->Geometry(window);
    const QImage shot = g_desktop->Grab(g);
    QDir().mkpath(kShotDir);
    shot.save(kShotDir + "/" + name);
    return shot.copy(QRect(g_points.background.topLeft(), g_points.background.size()));
}

std::vector<float> EffectSamples(const char16_t* id) {
    const auto data = ::FindEffectWave(id);
    return data ? testsupport::WaveSamples16({data->begin(), data->end()}) : std::vector<float>{};
}

// The sink rewinds when a stream starts and mixes its opening in again, but its monitor has
// already passed on what it rendered first: a recording can lack up to the sink's latency
// (20 ms here) of the opening, though a device plays it. Recordings are compared from this
// far into the effect, placed by a search from `onset` on.
constexpr size_t kRewindSkip = 25 * kPerMs;

// `length` of `ref` from kRewindSkip after its first sound, at `gain`.
std::vector<float> PastTheOpening(const std::vector<float>& ref, double gain, size_t length) {
    const size_t first = testsupport::FirstSound(ref, static_cast<float>(1e-4 / gain));
    if (first == std::string::npos) return {};
    const size_t from = std::min(ref.size(), first + kRewindSkip);
    return {ref.begin() + static_cast<long>(from), ref.begin() + static_cast<long>(std::min(ref.size(), from + length))};
}

// How well `part` (from PastTheOpening) matches a recording whose first sound is at `onset`.
Match HeardPastTheOpening(const std::vector<float>& rec, size_t onset, const std::vector<float>& part) {
    return BestMatch(rec, onset + 10 * kPerMs, part, 15 * kPerMs);
}

class BoardEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_desktop && g_desktop->Ok()) << "no Xvfb/openbox/trayer desktop";
        ASSERT_TRUE(g_pulse && g_pulse->Running()) << "no sound server";
        ASSERT_FALSE(g_points.background.isEmpty());
    }
};

// Start, the standard background, a click heard as its effect, stop, volume, and the tray
// menu's exit.
TEST_F(BoardEndToEnd, ClickPlaysStopSilencesVolumeSavesTrayExitQuits) {
    Board board({"--simulate-card=standard"});
    const auto main = board.MainWindow(true);
    ASSERT_TRUE(main) << board.Log();
    std::this_thread::sleep_for(300ms);  // first paint
    const QRect window = g_desktop->Geometry(*main);
    EXPECT_EQ(ShownModel(Screenshot(*main, "e2e_cn_standard.png")), ModelStandard);
    // Centred on the work area, and in front.
    const QRect area = g_desktop->WorkArea();
    EXPECT_LE((window.center() - area.center()).manhattanLength(), 2) << "window " << window.x() << "," << window.y();
    EXPECT_EQ(g_desktop->ActiveWindow(), *main);

    // A click on the first effect is heard as that effect, at the stored volume.
    const std::vector<float> ref = EffectSamples(u"zcr_ccyx");
    ASSERT_FALSE(ref.empty());
    testsupport::MonitorRecorder rec;
    ASSERT_TRUE(rec.Ok());
    rec.WaitFor(20 * kPerMs);
    g_desktop->Click(window.topLeft() + g_points.effect3600);
    ASSERT_TRUE(rec.WaitFor(rec.Count() + 1500 * kPerMs));
    std::vector<float> s = rec.Samples();
    const size_t first = testsupport::FirstSound(s);
    ASSERT_NE(first, std::string::npos) << "nothing heard\n" << board.Log();
    const double gain = ZelVolumeGain(MoodSettings::kDefaultVolume);
    const std::vector<float> body = PastTheOpening(ref, gain, 1000 * kPerMs);
    ASSERT_FALSE(body.empty());
    const Match m = HeardPastTheOpening(s, first, body);
    EXPECT_GE(m.correlation, 0.98);
    EXPECT_NEAR(20 * std::log10(m.gain / gain), 0.0, 0.5);

    // The stop button silences it.
    const size_t atStop = rec.Count();
    g_desktop->Click(window.topLeft() + g_points.stop);
    ASSERT_TRUE(rec.WaitFor(atStop + 600 * kPerMs));
    s = rec.Samples();
    const size_t last = testsupport::LastSound(s);
    ASSERT_NE(last, std::string::npos);
    EXPECT_LT(last, atStop + 400 * kPerMs) << "still sounding " << (last - atStop) / kPerMs << " ms after the stop click";
    EXPECT_GT(ref.size(), last - first + 500 * kPerMs) << "the effect was cut short, not played out";
    rec.Finish();

    // Where the overlapping neighbour's box covers the first button but not its face, a click
    // still plays the first effect: the button under the pointer is the one drawn there.
    {
        testsupport::MonitorRecorder again;
        ASSERT_TRUE(again.Ok());
        again.WaitFor(20 * kPerMs);
        g_desktop->Click(window.topLeft() + g_points.effect3600Overlap);
        ASSERT_TRUE(again.WaitFor(again.Count() + 800 * kPerMs));
        const std::vector<float> heard = again.Samples();
        const size_t onset = testsupport::FirstSound(heard);
        ASSERT_NE(onset, std::string::npos) << "nothing heard";
        EXPECT_GE(HeardPastTheOpening(heard, onset, PastTheOpening(ref, gain, 300 * kPerMs)).correlation, 0.98)
            << "not the first effect";
        g_desktop->Click(window.topLeft() + g_points.stop);
    }


    g_desktop->Click(window.topLeft() + g_points.volume);
    EXPECT_TRUE(g_desktop->WaitUntil(
        [&] {
            return SettingsAscii(board.Settings()).find("Volume=" + std::to_string(g_points.volumeAfterClick)) !=
                   std::string::npos;
        },
        3s))
        << SettingsAscii(board.Settings());

    // The tray menu's "退出" ends the program with 0 and frees the instance.
    const auto tray = board.TrayIcon();
    ASSERT_TRUE(tray) << "no tray icon\n" << board.Log();
    g_desktop->Click(Centre(g_desktop->Geometry(*tray)), 3);
    std::this_thread::sleep_for(300ms);
    // "退出" is the last item: Up from no item goes round to it.
    g_desktop->Xdotool("key Up Return");
    EXPECT_EQ(board.process.Wait(5s), 0) << board.Log();
    EXPECT_TRUE(LockIsFree(board.Lock()));
    EXPECT_FALSE(std::filesystem::exists(board.Socket()));
}

// "-hide": only the tray icon; a left click shows the window on the pro background; a
// second start raises it (also from the tray) and exits 0.
TEST_F(BoardEndToEnd, HiddenStartTrayToggleAndSecondStart) {
    Board board({"-hide", "--simulate-card=pro"});
    const auto tray = board.TrayIcon();
    ASSERT_TRUE(tray) << board.Log();
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(board.MainWindow(true, 100ms)) << "-hide shows only the tray icon";

    // The trayer host hands Qt the press itself: the window shows before the button is up.
    const QPoint icon = Centre(g_desktop->Geometry(*tray));
    g_desktop->Xdotool("mousemove " + std::to_string(icon.x()) + " " + std::to_string(icon.y()) + " mousedown 1");
    const auto main = board.MainWindow(true, 5s);
    ASSERT_TRUE(main) << board.Log();
    g_desktop->Xdotool("mouseup 1");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(g_desktop->IsViewable(*main)) << "a release does nothing";
    EXPECT_EQ(ShownModel(Screenshot(*main, "e2e_cn_pro.png")), ModelPro);
    // The start pulse is over: a normal window, not kept above others.
    std::this_thread::sleep_for(600ms);
    for (const auto& state : g_desktop->NetWmState(*main)) EXPECT_NE(state, "_NET_WM_STATE_ABOVE");

    // A second press hides it again; a double click toggles it once, through its first press.
    g_desktop->Click(icon);
    EXPECT_TRUE(g_desktop->WaitUntil([&] { return !g_desktop->IsViewable(*main); }, 3s));
    g_desktop->Xdotool("click --repeat 2 --delay 60 1");
    EXPECT_TRUE(g_desktop->WaitUntil([&] { return g_desktop->IsViewable(*main); }, 3s));
    std::this_thread::sleep_for(500ms);  // past the double-click interval
    EXPECT_TRUE(g_desktop->IsViewable(*main));
    g_desktop->Click(icon);
    EXPECT_TRUE(g_desktop->WaitUntil([&] { return !g_desktop->IsViewable(*main); }, 3s));

    // A second start brings it back in front, active, and exits 0.
    ChildProcess second({KORVANE_EXE}, board.Env(), board.secondLog, board.secondLog);
    EXPECT_EQ(second.Wait(10s), 0);
    EXPECT_TRUE(g_desktop->WaitUntil([&] { return g_desktop->IsViewable(*main); }, 3s));
    EXPECT_TRUE(g_desktop->WaitUntil([&] { return g_desktop->ActiveWindow() == *main; }, 3s))
        << "active " << g_desktop->ActiveWindow() << " main " << *main;

    board.process.Signal(SIGTERM);
    EXPECT_EQ(board.process.Wait(5s), 0) << board.Log();
    EXPECT_TRUE(LockIsFree(board.Lock()));
}

// ---- global hotkeys ------------------------------------------------------------------------

constexpr uint32_t kKeysymKp2 = 0xffb2, kKeysymNumLock = 0xff7f;
constexpr uint16_t kNumLockMask = 0x10;  // Mod2, where Xvfb's keymap puts NumLock

// Another program's window, holding the keyboard focus.
class OtherProgram {
public:
    OtherProgram() {
        process_ = ChildProcess({"xmessage", "-geometry", "+20+20", "another program has the focus"},
                                {"DISPLAY=" + g_desktop->Display(), "PATH=/usr/bin:/bin"}, "/dev/null", "/dev/null");
        const auto found = g_desktop->WaitForWindow(
            [](uint32_t w) { return g_desktop->ClassName(w) == "Xmessage" && g_desktop->IsViewable(w); }, 5s);
        if (found) window_ = *found;
    }
    // Takes the focus back (a new main window takes it when it shows).
    bool Focus() const {
        if (!window_) return false;
        g_desktop->Xdotool("windowactivate --sync " + std::to_string(window_));
        g_desktop->Xdotool("mousemove 1000 10");  // no hover on the board
        return g_desktop->WaitUntil([&] { return g_desktop->ActiveWindow() == window_; }, 3s);
    }
    uint32_t Window() const { return window_; }

private:
    ChildProcess process_;
    uint32_t window_ = 0;
};

// Pixels that differ between two pictures of the same place.
int Changed(const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 30) ++n;
        }
    return n;
}

class HotKeyEndToEnd : public BoardEndToEnd {
protected:
    void SetUp() override {
        BoardEndToEnd::SetUp();
        keyboard = std::make_unique<testsupport::XClient>(g_desktop->Display());
        ASSERT_TRUE(keyboard->Ok());
        opening = PastTheOpening(EffectSamples(u"zcr_ccyx"), ZelVolumeGain(MoodSettings::kDefaultVolume), 300 * kPerMs);
        ASSERT_FALSE(opening.empty());
    }
    struct Heard {
        bool anything = false;
        double correlation = 0;  // with the opening of Num 1's effect
        double afterMs = 0;      // from the press to the first sound
        // Which effect it is; how faithfully it plays is the click test's to judge (here a
        // machine under load may leave a gap in the opening).
        bool Num1() const { return anything && correlation >= 0.8; }
    };
    // The Num 1 key with NumLock on or off. The lock is set first: xdotool would otherwise
    // toggle it around the key itself, and now and then loses the key doing so.
    Heard PressNum1(bool numLock) {
        keyboard->SetLock(kKeysymNumLock, kNumLockMask, numLock);
        return Press(numLock ? "KP_1" : "KP_End");
    }
    // `keys` pressed with xdotool, and what the sink played in the second after.
    Heard Press(const std::string& keys) {
        return HearAfter([&] { g_desktop->Xdotool("key " + keys); });
    }
    // What the sink played in the second after `act`.
    Heard HearAfter(const std::function<void()>& act) {
        Heard h;
        testsupport::MonitorRecorder rec;
        if (!rec.Ok()) return h;
        // The sink quiet for 100 ms first: a stopped effect's last period may still be on
        // its way out.
        for (int i = 0; i < 100; ++i) {
            rec.WaitFor(rec.Count() + 20 * kPerMs);
            const std::vector<float> s = rec.Samples();
            if (s.size() >= 100 * kPerMs && testsupport::FirstSound(s, 1e-4f, s.size() - 100 * kPerMs) == std::string::npos)
                break;
        }
        const size_t from = rec.Count();
        act();
        // A hotkey sounds within a few milliseconds; a second of silence is a key that did
        // nothing. Once it sounds, its opening is enough to tell the effect.
        size_t onset = std::string::npos;
        while (onset == std::string::npos && rec.Count() < from + 1000 * kPerMs) {
            if (!rec.WaitFor(rec.Count() + 20 * kPerMs)) return h;
            onset = testsupport::FirstSound(rec.SamplesFrom(from), 1e-4f);
            if (onset != std::string::npos) onset += from;
        }
        if (onset == std::string::npos) return h;
        rec.WaitFor(onset + kRewindSkip + opening.size() + 20 * kPerMs);
        const std::vector<float> s = rec.Samples();
        h.anything = true;
        h.afterMs = static_cast<double>(onset - from) / kPerMs;
        h.correlation = HeardPastTheOpening(s, onset, opening).correlation;
        return h;
    }
    // Quiet again, through the running instance.
    static void Stop(const Board& board) {
        ChildProcess stop({KORVANE_EXE, "--stop"}, board.Env(), "/dev/null", "/dev/null");
        stop.Wait(5s);
    }

    std::unique_ptr<testsupport::XClient> keyboard;  // locks, and the key another program holds
    std::vector<float> opening;  // of Num 1's effect
};

// Num 1 plays while another program has the focus, with NumLock either way, and lights its
// button; a key another program grabbed first is skipped with a trace line.
TEST_F(HotKeyEndToEnd, PlaysWhileAnotherProgramHasTheFocusWhateverNumLockSays) {
    const xcb_keycode_t kp2 = keyboard->Keycode(kKeysymKp2);
    ASSERT_TRUE(keyboard->GrabKey(kp2, 0)) << "Num 2 is held by another program before the board starts";

    Board board({});
    const auto main = board.MainWindow(true);
    ASSERT_TRUE(main) << board.Log();
    EXPECT_TRUE(g_desktop->WaitUntil(
        [&] { return board.Log().find("RegisterHotKey failed. id=3601") != std::string::npos; }, 3s))
        << board.Log();
    EXPECT_EQ(board.Log().find("RegisterHotKey failed. id=3600"), std::string::npos);

    OtherProgram other;
    ASSERT_TRUE(other.Focus());
    std::this_thread::sleep_for(300ms);  // the board repainted as inactive
    const QRect window = g_desktop->Geometry(*main);
    const QImage idle3600 = g_desktop->Grab(g_points.button3600.translated(window.topLeft()));
    const QImage idle3605 = g_desktop->Grab(g_points.button3605.translated(window.topLeft()));

    const Heard off = PressNum1(false);
    EXPECT_TRUE(off.Num1()) << off.anything << " " << off.correlation << " " << off.afterMs << " ms" << "\n" << board.Log();
    EXPECT_EQ(g_desktop->ActiveWindow(), other.Window()) << "the focus stays where it was";
    const QImage lit = g_desktop->Grab(g_points.button3600.translated(window.topLeft()));
    EXPECT_GT(Changed(idle3600, lit), 50) << "the button of the effect is marked";
    EXPECT_LT(Changed(idle3605, g_desktop->Grab(g_points.button3605.translated(window.topLeft()))), 5);
    lit.save(kShotDir + "/e2e_hotkey_marked_3600.png");
    Stop(board);

    const Heard on = PressNum1(true);
    EXPECT_TRUE(on.Num1()) << "with NumLock on " << on.anything << " " << on.correlation << " " << on.afterMs << " ms";
    Stop(board);

    // Num 2 belongs to the other program: the board plays nothing for it.
    keyboard->SetLock(kKeysymNumLock, kNumLockMask, false);
    EXPECT_FALSE(Press("KP_Down").anything);
    keyboard->UngrabKey(kp2, 0);

    board.process.Signal(SIGTERM);
    EXPECT_EQ(board.process.Wait(5s), 0) << board.Log();
}

// After a restart (commands 51 and 52) the new window's hotkeys work; the switch turns them off.
TEST_F(HotKeyEndToEnd, KeepWorkingAfterARestartAndStopWithTheSwitch) {
    Board board({});
    auto main = board.MainWindow(true);
    ASSERT_TRUE(main) << board.Log();
    OtherProgram other;
    for (const char* command : {"command 51", "command 52"}) {
        const uint32_t before = *main;
        const auto answer = platform::SingleInstance::Ask(kInstanceMutexName, board.runtime.Path(), command);
        ASSERT_TRUE(answer) << command;
        EXPECT_EQ(*answer, "ok");
        ASSERT_TRUE(g_desktop->WaitUntil(
            [&] {
                main = board.MainWindow(true, 100ms);
                return main && *main != before;
            },
            10s))
            << command << "\n" << board.Log();
        ASSERT_TRUE(other.Focus());
        EXPECT_TRUE(PressNum1(false).Num1()) << command << "\n" << board.Log();
        Stop(board);
    }
    EXPECT_EQ(board.Log().find("RegisterHotKey failed"), std::string::npos) << board.Log();

    // The switch off: nothing plays, and the setting is kept.
    const QRect window = g_desktop->Geometry(*main);
    g_desktop->Click(window.topLeft() + g_points.hotKeySwitch);
    EXPECT_TRUE(g_desktop->WaitUntil(
        [&] { return SettingsAscii(board.Settings()).find("EnableHotKey=0") != std::string::npos; }, 3s));
    ASSERT_TRUE(other.Focus());
    EXPECT_FALSE(PressNum1(false).anything) << "a hotkey with the switch off";

    board.process.Signal(SIGTERM);
    EXPECT_EQ(board.process.Wait(5s), 0) << board.Log();
}

// In a Wayland session whose bus has the desktop's GlobalShortcuts portal, the program binds
// its keys there after registering its application id, grabs none, and plays what the portal
// activates as it plays Num 1.
TEST_F(HotKeyEndToEnd, InAWaylandSessionThePortalHasTheKeys) {
    testsupport::PortalBus bus;
    ASSERT_TRUE(bus.Running());
    ASSERT_TRUE(bus.StartPortal(2)) << bus.PortalOutput();
    Board board({}, {"WAYLAND_DISPLAY=wayland-korvane-test", "DBUS_SESSION_BUS_ADDRESS=" + bus.Address()});
    ASSERT_TRUE(board.MainWindow(true)) << board.Log();
    ASSERT_TRUE(g_desktop->WaitUntil([&] { return bus.Log().join('\n').contains("BindShortcuts"); }, 30s))
        << board.Log() << bus.PortalOutput();
    const QStringList log = bus.Log();
    EXPECT_EQ(log.value(0), "Register invalid.korvane_ruvo.Board");
    EXPECT_TRUE(log.value(2).contains("3600|出场音效|KP_1;")) << log.value(2).toStdString();
    EXPECT_NE(board.Log().find("global hotkeys go through the desktop's GlobalShortcuts portal"), std::string::npos)
        << board.Log();
    const xcb_keycode_t kp1 = keyboard->Keycode(0xffb1);
    EXPECT_TRUE(keyboard->GrabKey(kp1, 0)) << "the board grabbed Num 1 beside the portal";
    keyboard->UngrabKey(kp1, 0);

    const Heard heard = HearAfter([&] { bus.Control(QStringLiteral("Activate"), {QStringLiteral("3600")}); });
    EXPECT_TRUE(heard.Num1()) << heard.anything << " " << heard.correlation << "\n" << board.Log();
    Stop(board);
    board.process.Signal(SIGTERM);
    EXPECT_EQ(board.process.Wait(10s), 0) << board.Log();
}

}  // namespace
