// The board's real windows on a private X desktop (Xvfb, openbox, trayer), in this process on
// Qt's xcb platform: how a dialog stacks over the board when the board comes back from the
// tray, what a window-by-window screenshot shows of a dialog and a menu over it, and how the
// translucent windows look with and without a compositing manager.

#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "app/MoodApp.h"
#include "board/CMainDlg.h"
#include "kit/Menu.h"
#include "kit/MessageBox.h"
#include "kit/Toolkit.h"
#include "support/Desktop.h"
#include "support/FreshMainDialog.h"
#include "support/TempDir.h"
#include "ui/CTipWnd.h"
#include "ui/ProgramFactories.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Desktop;

Desktop* g_desktop = nullptr;

class DesktopAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_desktop = new Desktop;
        if (!g_desktop->Ok()) return;
        ::setenv("DISPLAY", g_desktop->Display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::unsetenv("QT_QPA_PLATFORMTHEME");
        app_ = std::make_unique<QApplication>(argc_, argv_);
        KitSetup setup;
        setup.registerFactories = RegisterProgramFactories;
        ASSERT_TRUE(InitToolkit(setup));
    }
    void TearDown() override {
        if (app_) ShutdownToolkit();
        app_.reset();
        delete g_desktop;
        g_desktop = nullptr;
    }

private:
    int argc_ = 1;
    char name_[32] = "board_desktop_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new DesktopAppEnvironment);

// Runs the event loop until `done` holds; false after `timeout`.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

uint32_t XId(const QWidget* w) { return static_cast<uint32_t>(w->winId()); }

// The Chinese main window in fresh settings, not yet shown.
class Board : public testsupport::FreshMainDialog {
public:
    Board() : FreshMainDialog(false) {}
    CMainDlg* operator->() const { return Dialog(); }
};

SMessageBoxImpl* OpenBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = dynamic_cast<SMessageBoxImpl*>(w); box && box->IsModalRunning()) return box;
    return nullptr;
}

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(g_desktop && g_desktop->Ok()) << "no Xvfb/openbox/trayer desktop"; }
    void TearDown() override { CTipWnd::HideTip(); }
};

// A message box raised while the board is hidden (in the tray, or started with -hide) comes
// up above the board when the tray icon or a second start shows it, holds the focus, and Esc
// closes it.
TEST_F(DesktopTest, ABoxRaisedWhileTheBoardIsHiddenStaysAboveItAndTakesEsc) {
    struct Case {
        const char* what;
        bool shownBefore;  // hidden to the tray after being shown, or never shown
        bool secondStart;  // shown by a second start, else by a left press on the tray icon
    };
    const Case cases[] = {
        {"hidden in the tray, tray press", true, false},
        {"started hidden, tray press", false, false},
        {"hidden in the tray, second start", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board board;
        ASSERT_NE(board.Dialog(), nullptr);
        if (c.shownBefore) {
            board->show();
            ASSERT_TRUE(PumpUntil([&] { return g_desktop->IsViewable(XId(board.Dialog())); }));
            board->ToggleFromTray();
            ASSERT_TRUE(PumpUntil([&] { return !g_desktop->IsViewable(XId(board.Dialog())); }));
        }
        bool checked = false;
        QTimer::singleShot(0, [&] {
            SMessageBoxImpl* box = OpenBox();
            ASSERT_NE(box, nullptr);
            // Whatever happens below, the box ends rather than hangs the test.
            QTimer::singleShot(20000, box, [box] {
                if (box->IsModalRunning()) box->EndDialog(-99);
            });
            const uint32_t boxId = XId(box);
            EXPECT_TRUE(PumpUntil([&] { return g_desktop->IsViewable(boxId); })) << "the box shows on its own";
            if (c.secondStart) board->ShowAndActivate();
            else board->ToggleFromTray();
            const uint32_t boardId = XId(board.Dialog());
            EXPECT_TRUE(PumpUntil([&] { return g_desktop->IsViewable(boardId); }));
            auto above = [&] {
                const std::vector<uint32_t> order = g_desktop->StackingOrder();
                const auto b = std::find(order.begin(), order.end(), boardId);
                const auto x = std::find(order.begin(), order.end(), boxId);
                return b != order.end() && x != order.end() && x > b;
            };
            EXPECT_TRUE(PumpUntil(above, 5s)) << "the box is beneath the board";
            EXPECT_EQ(g_desktop->TransientFor(boxId), boardId);
            EXPECT_TRUE(PumpUntil([&] { return g_desktop->ActiveWindow() == boxId; }, 5s))
                << "active " << g_desktop->ActiveWindow() << " box " << boxId << " board " << boardId;
            EXPECT_FALSE(board->isEnabled()) << "the board waits for its box";
            checked = true;
            g_desktop->Xdotool("key Escape");
        });
        const int code = SMessageBox(board.Dialog(), QStringLiteral("未找到声音资源"), QStringLiteral("错误"));
        EXPECT_TRUE(checked);
        EXPECT_EQ(code, kIdOk) << "Esc did not close the box";
        EXPECT_TRUE(board->isEnabled());
    }
}

// ---- what a screenshot shows over the board ---------------------------------------------

// The top-level window (a child of the root: the window manager's frame, or the window
// itself) that holds `window`.
uint32_t TopLevelOf(xcb_connection_t* c, uint32_t window) {
    for (;;) {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        if (!tree) return 0;
        const uint32_t parent = tree->parent, root = tree->root;
        std::free(tree);
        if (parent == root || parent == XCB_WINDOW_NONE) return window;
        window = parent;
    }
}

// The root's children, bottom to top, as the X server stacks them.
std::vector<uint32_t> RootStacking(xcb_connection_t* c, uint32_t root) {
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return {};
    const xcb_window_t* children = xcb_query_tree_children(tree);
    std::vector<uint32_t> order(children, children + xcb_query_tree_children_length(tree));
    std::free(tree);
    return order;
}

uint32_t BigEndian32(const std::string& data, size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(data.data() + at);
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

// The whole screen as xwd grabs it: with windows of several visuals, window by window.
QImage XwdShot() {
    const std::string file = testing::TempDir() + "board_desktop_" + std::to_string(::getpid()) + ".xwd";
    const std::string command =
        "xwd -root -silent -display " + g_desktop->Display() + " -out '" + file + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    std::ifstream in(file, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(file.c_str());
    if (status != 0) return {};
    if (data.size() < 100) return {};
    const uint32_t headerSize = BigEndian32(data, 0), width = BigEndian32(data, 16), height = BigEndian32(data, 20),
                   byteOrder = BigEndian32(data, 28), bitsPerPixel = BigEndian32(data, 44),
                   bytesPerLine = BigEndian32(data, 48), colours = BigEndian32(data, 76);
    const size_t pixels = size_t{headerSize} + size_t{colours} * 12;
    // Depth 24, least significant byte first: in 32-bit pixels, or in 24-bit ones when xwd
    // put the image together window by window.
    const uint32_t bytes = bitsPerPixel / 8;
    if ((bytes != 3 && bytes != 4) || byteOrder != 0 || bytesPerLine < width * bytes ||
        data.size() < pixels + size_t{bytesPerLine} * height)
        return {};
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
    for (uint32_t y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const uchar*>(data.data() + pixels + size_t{y} * bytesPerLine);
        for (uint32_t x = 0; x < width; ++x) {
            const uchar* p = line + size_t{x} * bytes;
            image.setPixel(static_cast<int>(x), static_cast<int>(y), qRgb(p[2], p[1], p[0]));
        }
    }
    return image;
}

// What `window` itself holds in `rect` (its own coordinates), whatever covers it on the screen.
QImage WindowContent(xcb_connection_t* c, uint32_t window, const QRect& rect) {
    auto* reply = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<int16_t>(rect.x()),
                      static_cast<int16_t>(rect.y()), static_cast<uint16_t>(rect.width()),
                      static_cast<uint16_t>(rect.height()), ~0u),
        nullptr);
    if (!reply) return {};
    QImage image;
    if (xcb_get_image_data_length(reply) >= rect.width() * rect.height() * 4)
        image = QImage(xcb_get_image_data(reply), rect.width(), rect.height(), rect.width() * 4, QImage::Format_RGB32)
                    .copy();
    std::free(reply);
    return image;
}

// Pixels where two shots of the same size differ.
int Differing(const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 24) ++n;
        }
    return n;
}

// A message box of the board and a menu popped up over it, both wholly inside the board, with
// no compositing manager: each is above the board's frame in the X server's stacking, and a
// window-by-window screenshot (xwd) shows them as the screen does, not the board beneath.
TEST_F(DesktopTest, ADialogAndAMenuOverTheBoardAreAboveItInTheServerAndInAScreenshot) {
    testsupport::XClient x(g_desktop->Display());
    ASSERT_TRUE(x.Ok());
    Board board;
    ASSERT_NE(board.Dialog(), nullptr);
    board->move(200, 150);
    board->show();
    const uint32_t boardId = XId(board.Dialog());
    ASSERT_TRUE(PumpUntil([&] { return g_desktop->IsViewable(boardId); }));

    bool checked = false;
    QTimer::singleShot(0, [&] {
        SMessageBoxImpl* box = OpenBox();
        ASSERT_NE(box, nullptr);
        QTimer::singleShot(60000, box, [box] {
            if (box->IsModalRunning()) box->EndDialog(-99);
        });
        const uint32_t boxId = XId(box);
        EXPECT_TRUE(PumpUntil([&] { return g_desktop->IsViewable(boxId); }, 20s));
        SMenu menu;
        ASSERT_TRUE(menu.LoadMenu(QStringLiteral("smenu:menu_mood_hotkey")));
        QTimer::singleShot(0, [&] {
            QMenu* popup = menu.Native();
            QTimer::singleShot(60000, popup, [popup] { popup->close(); });
            EXPECT_TRUE(PumpUntil([&] { return popup->isVisible() && g_desktop->IsViewable(XId(popup)); }, 20s));
            const uint32_t menuId = XId(popup);
            const QRect boardBox = g_desktop->Geometry(boardId);
            struct Shown {
                const char* what;
                uint32_t id;
                QRect body;  // where it draws opaquely, in root coordinates
            } shown[] = {
                // The box's body is at 5,3,-5,-7 in its shadow margin; the menu's corners are round.
                {"message box", boxId, g_desktop->Geometry(boxId).adjusted(5, 3, -5, -7)},
                {"menu", menuId, g_desktop->Geometry(menuId).adjusted(4, 4, -4, -4)},
            };
            for (const Shown& s : shown) {
                SCOPED_TRACE(s.what);
                EXPECT_TRUE(boardBox.contains(s.body)) << "it does not lie inside the board";
                auto above = [&] {
                    const std::vector<uint32_t> order = RootStacking(x.Connection(), x.Root());
                    const auto b = std::find(order.begin(), order.end(), TopLevelOf(x.Connection(), boardId));
                    const auto w = std::find(order.begin(), order.end(), TopLevelOf(x.Connection(), s.id));
                    return b != order.end() && w != order.end() && w > b;
                };
                EXPECT_TRUE(PumpUntil(above, 20s)) << "beneath the board's frame";
                const QRect frame = g_desktop->Geometry(s.id);
                const QImage own = WindowContent(x.Connection(), s.id, s.body.translated(-frame.topLeft()));
                ASSERT_FALSE(own.isNull());
                const int area = s.body.width() * s.body.height();
                int onScreen = -1, inShot = -1;
                // The screen shows the window itself, and so does the screenshot.
                EXPECT_TRUE(PumpUntil([&] { return (onScreen = Differing(own, g_desktop->Grab(s.body))) * 50 < area; }, 20s))
                    << onScreen << " of " << area << " pixels on the screen are not the window's";
                QImage xwd;
                EXPECT_TRUE(PumpUntil(
                    [&] {
                        xwd = XwdShot();
                        if (xwd.isNull() || !xwd.rect().contains(s.body)) return false;
                        return (inShot = Differing(own, xwd.copy(s.body))) * 50 < area;
                    },
                    20s))
                    << inShot << " of " << area << " pixels in the screenshot are not the window's (xwd "
                    << (xwd.isNull() ? "failed" : "ran") << ")";
            }
            checked = true;
            popup->close();
        });
        menu.TrackPopupMenu(g_desktop->Geometry(boardId).topLeft() + QPoint(60, 120), board.Dialog(), 0);
        box->EndDialog(kIdOk);
    });
    SMessageBox(board.Dialog(), QStringLiteral("未找到声音资源"), QStringLiteral("错误"));
    EXPECT_TRUE(checked);
}

// ---- compositing -------------------------------------------------------------------------

// A stand-in compositing manager: a client that owns the _NET_WM_CM_S0 selection, which is
// what tells a desktop that one runs. It paints nothing.
class CompositorStandIn {
public:
    explicit CompositorStandIn(const std::string& display) {
        c_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c_)) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const char name[] = "_NET_WM_CM_S0";
        auto* atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
        if (!atom) return;
        xcb_set_selection_owner(c_, window_, atom->atom, XCB_CURRENT_TIME);
        auto* owner = xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, atom->atom), nullptr);
        ok_ = owner && owner->owner == window_;
        std::free(owner);
        std::free(atom);
    }
    ~CompositorStandIn() { Stop(); }
    bool Ok() const { return ok_; }
    // The manager goes away: its window, and with it the selection.
    void Stop() {
        if (!c_) return;
        xcb_disconnect(c_);
        c_ = nullptr;
    }

private:
    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = 0;
    bool ok_ = false;
};

constexpr QRgb kBackdrop = 0x00C000;  // the root's colour, shown wherever a window leaves out

bool IsBackdrop(QRgb p) { return std::abs(qRed(p)) < 8 && std::abs(qGreen(p) - 0xC0) < 8 && qBlue(p) < 8; }
bool IsBlack(QRgb p) { return qRed(p) + qGreen(p) + qBlue(p) < 12; }

struct Seen {
    int margin = 0;          // pixels in the shadow margin
    int marginBackdrop = 0;  // of them, showing the root behind the window
    int black = 0;           // black pixels anywhere in the window's box
};

// The window on the screen. `body` is where it draws opaquely, in its own coordinates; the
// rest of its box is its margin.
Seen Look(const QWidget* w, const QRect& body) {
    const QRect box = g_desktop->Geometry(XId(w));
    const QImage shot = g_desktop->Grab(box);
    Seen s;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y);
            if (IsBlack(p)) ++s.black;
            if (body.contains(x, y)) continue;
            ++s.margin;
            if (IsBackdrop(p)) ++s.marginBackdrop;
        }
    return s;
}

// The main window, a message box and a tip bubble: without a compositing manager no shadow
// and nothing black around them; once one starts they draw their shadow margin, and when it
// stops they leave it out again.
TEST_F(DesktopTest, ShadowMarginsFollowTheCompositingManager) {
    g_desktop->SetRootColour(kBackdrop);
    Board board;
    ASSERT_NE(board.Dialog(), nullptr);
    board->move(40, 40);
    board->show();
    SMessageBoxImpl box;
    ASSERT_TRUE(box.Prepare(QStringLiteral("自定义特效已经存在"), QStringLiteral("提示"), kMbOk));
    box.move(560, 60);
    box.show();
    ASSERT_NE(CTipWnd::ShowTip(600, 400, QStringLiteral("热键已经被其他特效占用，设置热键失败！"), 600000), 0);
    CTipWnd* tip = CTipWnd::Current();
    ASSERT_NE(tip, nullptr);
    const struct {
        const char* what;
        SHostWnd* w;
        QRect body;
    } windows[] = {
        // Every dialog layout puts its body at 5,3,-5,-7 in its shadow.
        {"main window", board.Dialog(), board->rect().adjusted(5, 3, -5, -7)},
        {"message box", &box, box.rect().adjusted(5, 3, -5, -7)},
        {"tip bubble", tip, tip->rect()},
    };
    for (const auto& w : windows) ASSERT_TRUE(PumpUntil([&] { return g_desktop->IsViewable(XId(w.w)); })) << w.what;

    auto bare = [&](const char* phase) {
        for (const auto& w : windows) {
            SCOPED_TRACE(std::string(phase) + ": " + w.what);
            EXPECT_FALSE(w.w->IsComposited());
            Seen s;
            EXPECT_TRUE(PumpUntil(
                [&] {
                    s = Look(w.w, w.body);
                    return s.black == 0 && s.marginBackdrop == s.margin;
                },
                5s))
                << s.black << " black pixels, " << s.margin - s.marginBackdrop << " of " << s.margin
                << " margin pixels drawn";
        }
    };
    bare("no compositor");

    {
        CompositorStandIn compositor(g_desktop->Display());
        ASSERT_TRUE(compositor.Ok());
        for (const auto& w : windows) {
            SCOPED_TRACE(std::string("compositor: ") + w.what);
            EXPECT_TRUE(PumpUntil([&] { return w.w->IsComposited(); }));
            EXPECT_TRUE(w.w->mask().isEmpty()) << "the whole box is the window's";
        }
        // The margins hold the shadow now (black here, as nothing composites it on Xvfb).
        for (const auto& w : {windows[0], windows[1]}) {
            SCOPED_TRACE(std::string("compositor: ") + w.what);
            Seen s;
            EXPECT_TRUE(PumpUntil(
                [&] {
                    s = Look(w.w, w.body);
                    return s.marginBackdrop == 0;
                },
                5s))
                << s.marginBackdrop << " of " << s.margin << " margin pixels still left out";
        }
        compositor.Stop();
        for (const auto& w : windows) EXPECT_TRUE(PumpUntil([&] { return !w.w->IsComposited(); })) << w.what;
    }
    bare("compositor gone");
}

}  // namespace
