#pragma once
// System-wide hotkeys: a key combination (Windows virtual-key code and the modifier flags
// 1 Alt, 2 Ctrl, 4 Shift, 8 Win, as the settings file stores them) registered under an id;
// each press comes back on the UI thread with that id. In a Wayland session whose desktop
// offers the global shortcuts portal, the portal binds them; otherwise X11 grabs through xcb
// where a display answers; elsewhere every registration fails.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "AppId.h"

namespace platform {

inline constexpr uint32_t kHotKeyModAlt = 1;
inline constexpr uint32_t kHotKeyModCtrl = 2;
inline constexpr uint32_t kHotKeyModShift = 4;
inline constexpr uint32_t kHotKeyModWin = 8;
// Ids a hotkey can be registered under (the range Windows gives applications).
inline constexpr int32_t kHotKeyMaxId = 0xBFFF;

// Which way presses reach the program.
enum class HotKeyWay { None, X11, Portal };

// What a shortcut is called where the desktop lists it (the portal way): the portal's id and
// a description in the user's language.
struct ShortcutName {
    std::string id;
    std::string description;
};

// What changed on the service's side, told to the change sink on the UI thread.
enum class HotKeyChange {
    Triggers,      // the desktop reported the keys it assigned (TriggerText)
    PortalFailed,  // the portal refused or failed: now X11 grabs, or nothing
    PortalBack,    // the portal came back and binds again
};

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

    // The portal way; the X11 grabs ignore these.
    virtual HotKeyWay Way() const { return HotKeyWay::X11; }
    // Names the shortcuts the desktop lists; asked at each binding.
    virtual void SetShortcutNamer(std::function<ShortcutName(int32_t id)>) {}
    // The key the desktop says triggers the id (UTF-8), empty when it said none.
    virtual std::string TriggerText(int32_t) const { return {}; }
    // True when the desktop took the id with its key but reports nothing that triggers it
    // (another shortcut of the desktop holds the key, or the user cleared it): pressing the
    // key does nothing.
    virtual bool Untriggered(int32_t) const { return false; }
    virtual void SetChangeSink(std::function<void(HotKeyChange)>) {}
    // Whether an id may be registered without a key (virtualKey 0): the desktop lets the user
    // pick one.
    virtual bool TakesKeylessShortcuts() const { return false; }
    // The desktop's own settings for these shortcuts (portal version 2).
    virtual bool CanConfigure() const { return false; }
    virtual void Configure() {}
};

// The service for this session: in a Wayland session (WAYLAND_DISPLAY, or XDG_SESSION_TYPE
// wayland) whose session bus (`busAddress`, empty: the session bus) has the global shortcuts
// portal, the portal; else X11 on `display` (empty: $DISPLAY) when it answers; else one whose
// registrations all fail, after one diagnostic line that names the way out. One diagnostic
// line says which way and why. Needs the Qt application object (its event loop).
std::unique_ptr<IHotKeyService> CreateHotKeyService(const std::string& display = {},
                                                    const std::string& busAddress = {});

// Before the Qt application object exists: in a Wayland session that has XWayland, run Qt on
// xcb so the window and the grabs live on the same X server, unless the user chose a
// platform (QT_QPA_PLATFORM or -platform). True when it chose xcb.
bool PreferXcbPlatform(int argc, char** argv);

}  // namespace platform
