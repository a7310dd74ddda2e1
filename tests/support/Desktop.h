#pragma once
// A private X desktop for end-to-end tests: Xvfb on a display it picks itself (-displayfd),
// the openbox window manager and the trayer notification area, all stopped at the end.
// Queries and screenshots go through an xcb connection of the test's own; input goes
// through xdotool, as a user's would.

#include <QImage>
#include <QRect>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/XvfbServer.h"

struct xcb_connection_t;

namespace testsupport {

class Desktop {
public:
    Desktop();
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Xvfb, the window manager and the tray host are all up.
    bool Ok() const { return ok_; }
    const std::string& Display() const { return x_.Display(); }

    // Client windows (the ones holding WM_CLASS) below the root, in stacking order.
    std::vector<uint32_t> ClientWindows() const;
    std::string Title(uint32_t window) const;
    std::string ClassName(uint32_t window) const;  // the class part of WM_CLASS
    bool IsViewable(uint32_t window) const;
    QRect Geometry(uint32_t window) const;  // in root coordinates
    std::vector<std::string> NetWmState(uint32_t window) const;
    uint32_t ActiveWindow() const;
    // The window manager's client list, bottom to top (_NET_CLIENT_LIST_STACKING).
    std::vector<uint32_t> StackingOrder() const;
    // WM_TRANSIENT_FOR of a client window, 0 when it has none.
    uint32_t TransientFor(uint32_t window) const;
    // Fills the root window with one colour, so that what a window leaves out shows as it.
    void SetRootColour(uint32_t rgb) const;
    // The window manager's work area (_NET_WORKAREA of the first desktop).
    QRect WorkArea() const;
    // The first client window for which `match` holds, waiting up to `timeout`.
    std::optional<uint32_t> WaitForWindow(const std::function<bool(uint32_t)>& match,
                                          std::chrono::milliseconds timeout) const;
    bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;

    // A screenshot of part of the screen.
    QImage Grab(const QRect& rect) const;

    // xdotool with these arguments on this display; its exit status.
    int Xdotool(const std::string& args) const;
    void Click(QPoint at, int button = 1) const;

private:
    bool WaitForWindowManager() const;
    bool WaitForTrayHost() const;

    XvfbServer x_;  // stopped last
    bool ok_ = false;
    ChildProcess windowManager_, trayHost_;
    xcb_connection_t* c_ = nullptr;
};

}  // namespace testsupport
