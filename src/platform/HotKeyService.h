#pragma once
// System-wide hotkeys: a key combination (Windows virtual-key code and the modifier flags
// 1 Alt, 2 Ctrl, 4 Shift, 8 Win, as the settings file stores them) registered under an id;
// each press comes back on the UI thread with that id. X11 grabs through xcb where a display
// answers; elsewhere every registration fails.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

inline constexpr uint32_t kHotKeyModAlt = 1;
inline constexpr uint32_t kHotKeyModCtrl = 2;
inline constexpr uint32_t kHotKeyModShift = 4;
inline constexpr uint32_t kHotKeyModWin = 8;
// Ids a hotkey can be registered under (the range Windows gives applications).
inline constexpr int32_t kHotKeyMaxId = 0xBFFF;

// Why the last registration failed.
enum class HotKeyRefusal {
    None,
    HeldElsewhere,  // another program holds the combination
    Unavailable,    // anything else: unknown key or flags, no display, a duplicate here
};

class IHotKeyService {
public:
    // A press of a registered combination: its id and what was registered.
    using PressSink = std::function<void(int32_t id, uint32_t modifiers, uint32_t virtualKey)>;

    virtual ~IHotKeyService() = default;
    // False when the key cannot be had: unknown key or flags, an id outside 0..kHotKeyMaxId,
    // a combination another id of this service holds, one another program grabbed first, or
    // no display. Registering a held id again replaces its key.
    virtual bool RegisterHotKey(int32_t id, uint32_t modifiers, uint32_t virtualKey) = 0;
    // After a RegisterHotKey that returned false: why.
    virtual HotKeyRefusal LastRefusal() const { return HotKeyRefusal::Unavailable; }
    // False when the id holds no key.
    virtual bool UnregisterHotKey(int32_t id) = 0;
    // Where presses go (UI thread, from the event loop).
    virtual void SetPressSink(PressSink sink) = 0;
};

// The service for this session: X11 on `display` (empty: $DISPLAY) when it answers, else one
// whose registrations all fail, after one diagnostic line that names the way out. Needs the
// Qt application object (its event loop watches the connection).
std::unique_ptr<IHotKeyService> CreateHotKeyService(const std::string& display = {});

// Before the Qt application object exists: in a Wayland session that has XWayland, run Qt on
// xcb so the window and the grabs live on the same X server, unless the user chose a
// platform (QT_QPA_PLATFORM or -platform). True when it chose xcb.
bool PreferXcbPlatform(int argc, char** argv);

}  // namespace platform
