/*
 * Starts an Xvfb child process and learns its display through a pipe, then speaks to a display as
 * a separate xcb client. The server's constructor blocks until the number arrives, and a failed
 * start leaves the display string empty. A client reads the root window and keyboard table once
 * when it connects; key lookup and faked presses then rest on that copy. Requests that must take
 * effect before a method returns end in a round trip.
 */
#include "support/XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace testsupport {
namespace {

// xcb hands replies over in malloc'ed memory that the caller must release with free, not delete.
template <class T> struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};

}  // namespace

XvfbServer::XvfbServer() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // KORVANE_TEST_XVFB_LOG keeps the server's complaints on the test's stderr.
    const bool keepLog = std::getenv("KORVANE_TEST_XVFB_LOG") != nullptr;
    const pid_t pid = SpawnProcess(
        {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "1024x768x24"},
        EnvironmentWith(), "/dev/null", keepLog ? std::filesystem::path() : "/dev/null", fds[1]);
    ::close(fds[1]);
    if (pid <= 0) {
        ::close(fds[0]);
        return;
    }
    server_ = ChildProcess(pid);
    // The server writes its display number and a line feed once it accepts clients.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // Waiting in 200 ms slices lets the loop recheck its 20 s deadline while the server is
        // silent.
        if (::poll(&p, 1, 200) <= 0) continue;
        char c;
        // A read of 0 means every write end is closed; this process has closed its own, so a
        // server that dies early ends the wait at once.
        if (::read(fds[0], &c, 1) != 1) break;
        if (c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
        Stop();
        return;
    }
    display_ = ":" + number;
}

XvfbServer::~XvfbServer() { Stop(); }

void XvfbServer::Stop() {
    server_.Kill();
    display_.clear();
}

XClient::XClient(const std::string& display) {
    int screen = 0;
    xcb_connection_t* c = xcb_connect(display.c_str(), &screen);
    // xcb_connect returns an object even on failure, and that object still has to be disconnected;
    // connection_ stays null, so Ok() is false.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    connection_ = c;
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen; ++i) xcb_screen_next(&it);
    root_ = it.data->root;
    minKeycode_ = setup->min_keycode;
    const auto cookie = xcb_get_keyboard_mapping(c, setup->min_keycode,
                                                 static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1));
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, FreeDeleter<xcb_get_keyboard_mapping_reply_t>> map(
        xcb_get_keyboard_mapping_reply(c, cookie, nullptr));
    // Without a map perKeycode_ stays 0, which Keycode checks before dividing by it.
    if (!map) return;
    perKeycode_ = map->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map.get()));
}

XClient::~XClient() {
    if (connection_) xcb_disconnect(connection_);
}

// The table holds perKeycode_ entries for each keycode in turn: with 7 per key and a minimum of 8,
// index 15 is column 1 of keycode 10. Only the first two columns, plain and shifted, count.
xcb_keycode_t XClient::Keycode(uint32_t keysym) const {
    if (perKeycode_ == 0) return 0;
    for (size_t i = 0; i < keysyms_.size(); ++i)
        if (keysyms_[i] == keysym && i % perKeycode_ < 2) return static_cast<xcb_keycode_t>(minKeycode_ + i / perKeycode_);
    return 0;
}

bool XClient::GrabKey(xcb_keycode_t keycode, uint16_t mask) {
    // The checked form returns a refusal to this call instead of leaving it in the event queue.
    const auto cookie = xcb_grab_key_checked(connection_, 1, root_, mask, keycode, XCB_GRAB_MODE_ASYNC,
                                             XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    std::free(error);
    return error == nullptr;
}

void XClient::UngrabKey(xcb_keycode_t keycode, uint16_t mask) {
    xcb_ungrab_key(connection_, keycode, root_, mask);
    Sync();
}

void XClient::Tap(uint32_t keysym, const std::vector<uint32_t>& modifierKeysyms) {
    auto fake = [this](uint8_t type, uint32_t sym) {
        xcb_test_fake_input(connection_, type, Keycode(sym), XCB_CURRENT_TIME, root_, 0, 0, 0);
    };
    for (uint32_t m : modifierKeysyms) fake(XCB_KEY_PRESS, m);
    fake(XCB_KEY_PRESS, keysym);
    fake(XCB_KEY_RELEASE, keysym);
    // Modifiers come up in reverse order, so Ctrl, Shift down becomes Shift, Ctrl up.
    for (auto it = modifierKeysyms.rbegin(); it != modifierKeysyms.rend(); ++it) fake(XCB_KEY_RELEASE, *it);
    Sync();
}

uint16_t XClient::ModifierState() const {
    const auto cookie = xcb_query_pointer(connection_, root_);
    std::unique_ptr<xcb_query_pointer_reply_t, FreeDeleter<xcb_query_pointer_reply_t>> reply(
        xcb_query_pointer_reply(connection_, cookie, nullptr));
    return reply ? reply->mask : 0;
}

void XClient::SetLock(uint32_t lockKeysym, uint16_t lockMask, bool on) {
    // A lock key toggles, so it is tapped only when the state differs from the one asked for.
    if (((ModifierState() & lockMask) != 0) != on) Tap(lockKeysym);
}

void XClient::Sync() const {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

}  // namespace testsupport
