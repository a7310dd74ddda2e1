/*
 * Picks how global hotkeys reach the program and builds the matching service. A Wayland session is
 * first asked for the portal; without it, X11 grabs are tried, and when these fail too a service
 * that refuses each registration takes their place. The caller therefore gets an object to call on
 * each of these paths. PreferXcbPlatform is a separate, earlier step that sets an environment
 * variable Qt reads at start.
 */
#include "HotKeyService.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include <QDBusConnection>

#include "DiagLog.h"
#include "PortalHotKeyService.h"
#include "XcbHotKeyService.h"

namespace platform {
namespace {


bool HasEnv(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset.
    return value && value[0] != '\0';
}

// No X display: nothing can be grabbed. Says once how to get hotkeys all the same.
class CNoHotKeyService final : public IHotKeyService {
public:
    explicit CNoHotKeyService(std::string why) : why_(std::move(why)) {}
    bool RegisterHotKey(int32_t, uint32_t, uint32_t) override {
        // Several hotkeys may be registered in a row; told_ keeps the advice to one line for each
        // service object.
        if (!told_) {
            told_ = true;
            DIAG_ERROR("global hotkeys are unavailable (%s); bind `korvane-ruvo --play ID` to keys in the "
                       "desktop's own shortcut settings",
                       why_.c_str());
        }
        return false;
    }
    bool UnregisterHotKey(int32_t) override { return false; }
    void SetPressSink(PressSink) override {}

private:
    std::string why_;
    bool told_ = false;
};

bool WaylandSession() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return HasEnv("WAYLAND_DISPLAY") || (type && std::string_view(type) == "wayland");
}

}  // namespace

std::unique_ptr<IHotKeyService> CreateHotKeyService(const std::string& display, const std::string& busAddress) {
    const bool wayland = WaylandSession();
    const bool haveDisplay = !display.empty() || HasEnv("DISPLAY");
    // The X11 service, for the session or for when the portal fails.
    auto connectX = [display, haveDisplay](std::string* error) -> std::unique_ptr<CXcbHotKeyService> {
        if (!haveDisplay) {
            if (error) *error = "no X11 display";
            return nullptr;
        }
        return CXcbHotKeyService::Connect(display, error);
    };
    // Holds the reason the portal was not used, for the messages further down.
    std::string noPortal;
    if (wayland) {
        // A bus named by address gets a connection of its own each time (tests make several).
        static int connections = 0;
        QDBusConnection bus = busAddress.empty()
                                  ? QDBusConnection::sessionBus()
                                  : QDBusConnection::connectToBus(QString::fromStdString(busAddress),
                                                                  QStringLiteral("korvane-hotkeys-%1").arg(++connections));
        if (const auto version = CPortalHotKeyService::ProbeVersion(bus, &noPortal)) {
            DIAG_INFO("global hotkeys go through the desktop's GlobalShortcuts portal (a Wayland session; "
                      "portal version %u)",
                      *version);
            // The fallback lambda copies connectX, and with it the display name, because it may
            // run long after this function has returned. It passes no error string and may give
            // back null when there is no display.
            return std::make_unique<CPortalHotKeyService>(bus, *version, kAppId, [connectX]() -> std::unique_ptr<IHotKeyService> {
                return connectX(nullptr);
            });
        }
    }
    if (!haveDisplay)
        return std::make_unique<CNoHotKeyService>(wayland ? "a Wayland session without XWayland, and " + noPortal
                                                          : std::string("no X11 display"));
    std::string error;
    if (auto xcb = connectX(&error)) {
        if (wayland)
            DIAG_INFO("global hotkeys go through X11 key grabs on XWayland (%s); where the compositor keeps keys "
                      "from X11 programs, bind `korvane-ruvo --play ID` in the desktop's shortcut settings",
                      noPortal.c_str());
        else
            DIAG_INFO("global hotkeys go through X11 key grabs (not a Wayland session)");
        return xcb;
    }
    // A display was named but could not be used, so its error becomes the reason told at the first
    // registration.
    return std::make_unique<CNoHotKeyService>(error);
}

// Must run before Qt reads its platform choice. Both WAYLAND_DISPLAY and DISPLAY must be set,
// since xcb needs an X server to connect to. A QT_QPA_PLATFORM that is set but empty passes the
// first check, which is why setenv overwrites.
bool PreferXcbPlatform(int argc, char** argv) {
    if (HasEnv("QT_QPA_PLATFORM")) return false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-platform" || arg == "--platform" || arg.starts_with("-platform=") ||
            arg.starts_with("--platform="))
            return false;
    }
    if (!HasEnv("WAYLAND_DISPLAY") || !HasEnv("DISPLAY")) return false;
    // Wayland stays the fallback should the xcb plugin be missing.
    ::setenv("QT_QPA_PLATFORM", "xcb;wayland", 1);
    return true;
}

}  // namespace platform
