#pragma once
// The X11 back end of the hotkey service: passive key grabs on the root window, on an xcb
// connection of its own that the Qt event loop watches (no thread, no timer). Each
// combination is grabbed for every keycode that carries its keysym, and also under NumLock,
// CapsLock and both, so the lock keys never stop a hotkey. UI thread only.

#include <xcb/xcb.h>

#include <QObject>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HotKeyService.h"

class QSocketNotifier;

namespace platform {

class CXcbHotKeyService final : public QObject, public IHotKeyService {
public:
    // None when the display does not answer (`error` says why).
    static std::unique_ptr<CXcbHotKeyService> Connect(const std::string& display, std::string* error = nullptr);
    ~CXcbHotKeyService() override;  // releases every grab

    bool RegisterHotKey(int32_t id, uint32_t modifiers, uint32_t virtualKey) override;
    HotKeyRefusal LastRefusal() const override { return lastRefusal_; }
    bool UnregisterHotKey(int32_t id) override;
    void SetPressSink(PressSink sink) override { sink_ = std::move(sink); }

    struct Grab {
        xcb_keycode_t keycode;
        uint16_t mask;  // X modifier mask, lock bits included
        bool operator==(const Grab&) const = default;
    };
    // What the X server holds for an id (empty when none).
    std::vector<Grab> GrabsOf(int32_t id) const;
    uint16_t NumLockMask() const { return numLockMask_; }
    // Times the event loop woke the service up.
    uint64_t WakeUps() const { return wakeUps_; }

private:
    struct Registration {
        uint32_t modifiers = 0;
        uint32_t virtualKey = 0;
        uint16_t mask = 0;
        std::vector<xcb_keycode_t> keycodes;
    };

    explicit CXcbHotKeyService(xcb_connection_t* connection);
    bool LoadKeyboard();
    std::vector<xcb_keycode_t> KeycodesOf(uint32_t keysym) const;
    bool ModifierMask(uint32_t modifiers, uint16_t* mask) const;
    std::vector<uint16_t> LockVariants() const;
    void Ungrab(const Registration& reg, bool wait = true);
    bool Alive();
    void OnReadable();
    void DrainLater();
    void Dispatch(xcb_generic_event_t* event);

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    bool drainPosted_ = false;
    bool deadReported_ = false;
    HotKeyRefusal lastRefusal_ = HotKeyRefusal::None;
    PressSink sink_;
    std::map<int32_t, Registration> registered_;
    uint64_t wakeUps_ = 0;

    // Keyboard mapping and the modifier bits that stand for NumLock, Alt and Super.
    xcb_keycode_t minKeycode_ = 0;
    uint8_t keysymsPerKeycode_ = 0;
    std::vector<xcb_keysym_t> keysyms_;
    uint16_t numLockMask_ = 0;
    uint16_t altMask_ = XCB_MOD_MASK_1;
    uint16_t superMask_ = XCB_MOD_MASK_4;
};

}  // namespace platform
