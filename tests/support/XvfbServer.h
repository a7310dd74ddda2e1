#pragma once
// A private X server for one test program: Xvfb on a display number it picks itself
// (-displayfd), so parallel tests never collide; stopped at the end. XClient is a second X
// client beside the program under test: it grabs keys, and presses them through XTEST.

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace testsupport {

class XvfbServer {
public:
    XvfbServer();  // starts the server; Running() tells whether it came up
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool Running() const { return !display_.empty(); }
    const std::string& Display() const { return display_; }  // ":N"
    void Stop();

private:
    ChildProcess server_;
    std::string display_;
};

class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool Ok() const { return connection_ != nullptr; }
    xcb_connection_t* Connection() const { return connection_; }
    xcb_window_t Root() const { return root_; }

    // First keycode that carries the keysym, 0 when none.
    xcb_keycode_t Keycode(uint32_t keysym) const;
    // A passive grab on the root window; false when the server refused it (BadAccess).
    bool GrabKey(xcb_keycode_t keycode, uint16_t mask);
    void UngrabKey(xcb_keycode_t keycode, uint16_t mask);
    // Presses and releases the keysym's key through XTEST, with the modifier keys given by
    // keysym held around it.
    void Tap(uint32_t keysym, const std::vector<uint32_t>& modifierKeysyms = {});
    // Current lock state, and a tap on NumLock or CapsLock until it is as asked.
    uint16_t ModifierState() const;
    void SetLock(uint32_t lockKeysym, uint16_t lockMask, bool on);
    void Sync() const;  // a round trip: every request before it has reached the server

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_keycode_t minKeycode_ = 0;
    uint8_t perKeycode_ = 0;
    std::vector<xcb_keysym_t> keysyms_;
};

}  // namespace testsupport
