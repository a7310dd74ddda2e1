#include "HotKeyService.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "DiagLog.h"
#include "XcbHotKeyService.h"

namespace platform {
namespace {


bool HasEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] != '\0';
}

// No X display: nothing can be grabbed. Says once how to get hotkeys all the same.
class CNoHotKeyService final : public IHotKeyService {
public:
    explicit CNoHotKeyService(std::string why) : why_(std::move(why)) {}
    bool RegisterHotKey(int32_t, uint32_t, uint32_t) override {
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

}  // namespace

std::unique_ptr<IHotKeyService> CreateHotKeyService(const std::string& display) {
    if (display.empty() && !HasEnv("DISPLAY"))
        return std::make_unique<CNoHotKeyService>(HasEnv("WAYLAND_DISPLAY") ? "a Wayland session without XWayland"
                                                                            : "no X11 display");
    std::string error;
    if (auto xcb = CXcbHotKeyService::Connect(display, &error)) {
        if (HasEnv("WAYLAND_DISPLAY"))
            DIAG_INFO("global hotkeys go through XWayland; where the compositor keeps keys from X11 "
                               "programs, bind `korvane-ruvo --play ID` in the desktop's shortcut settings");
        return xcb;
    }
    return std::make_unique<CNoHotKeyService>(error);
}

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
