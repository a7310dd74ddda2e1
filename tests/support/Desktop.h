#pragma once
// A private X desktop for end-to-end tests: Xvfb on a display it picks itself (-displayfd),
// the openbox window manager and the trayer notification area, all stopped at the end.
// Queries and screenshots go through an xcb connection of the test's own; input goes
// through xdotool, as a user's would.

#include <sys/types.h>

#include <QImage>
#include <QRect>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace testsupport {

// A child process with its own environment; killed (and reaped) if still running at the end.
class ChildProcess {
public:
    ChildProcess() = default;
    // `output`: where stdout and stderr go (appended); /dev/null when empty.
    ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::filesystem::path& output = {});
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Exit code (128 + signal when killed), or none while it runs after `timeout`.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    void Signal(int sig) const;
    void Kill();

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

class Desktop {
public:
    Desktop();
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Xvfb, the window manager and the tray host are all up.
    bool Ok() const { return ok_; }
    const std::string& Display() const { return display_; }

    // Client windows (the ones holding WM_CLASS) below the root, in stacking order.
    std::vector<uint32_t> ClientWindows() const;
    std::string Title(uint32_t window) const;
    std::string ClassName(uint32_t window) const;  // the class part of WM_CLASS
    bool IsViewable(uint32_t window) const;
    QRect Geometry(uint32_t window) const;  // in root coordinates
    std::vector<std::string> NetWmState(uint32_t window) const;
    uint32_t ActiveWindow() const;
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

    bool ok_ = false;
    std::string display_;
    pid_t xvfbPid_ = -1;  // stopped last
    ChildProcess windowManager_, trayHost_;
    xcb_connection_t* c_ = nullptr;
};

}  // namespace testsupport
