/*
 * Tracks whether a compositing manager runs by watching who owns the X11 selection _NET_WM_CM_S
 * followed by the screen number. The first query or subscription sets up the watch on Qt's own
 * connection; after that the event filter passes owner changes to OwnerChanged, which updates the
 * cached state and tells the subscribers. Subscribing does not report the current state, so a
 * caller that needs it has to ask IsActive.
 */
#include "CompositorWatch.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "platform/DiagLog.h"

namespace {

// xcb allocates replies with malloc, so they are released with free and not delete.
template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T> Reply<T> Own(T* reply) { return Reply<T>(reply, &std::free); }

xcb_connection_t* QtConnection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The screen number of $DISPLAY (":0.1" → 1), the screen Qt opened.
int DefaultScreen() {
    const char* display = std::getenv("DISPLAY");
    if (!display) return 0;
    const std::string d(display);
    const size_t colon = d.rfind(':');
    // Searched from the last colon, so that a dot in a host name does not count: "pc.local:0.1"
    // gives 1 and "pc.local:0" gives 0.
    const size_t dot = d.find('.', colon == std::string::npos ? 0 : colon);
    return dot == std::string::npos ? 0 : std::atoi(d.c_str() + dot + 1);
}

}  // namespace

struct CompositorWatch::X11State : QAbstractNativeEventFilter {
    xcb_connection_t* c = nullptr;
    xcb_atom_t selection = XCB_ATOM_NONE;
    uint8_t notifyType = 0;  // the XFixes selection-notify event code, 0 without XFixes

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (notifyType == 0 || type != "xcb_generic_event_t") return false;
        const auto* ev = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks events sent by another client; it is masked off before the codes are
        // compared.
        if ((ev->response_type & 0x7F) != notifyType) return false;
        const auto* sel = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(ev);
        // Qt watches selections of its own through the same events: never consumed here.
        if (sel->selection == selection) CompositorWatch::Instance().OwnerChanged(sel->owner != XCB_WINDOW_NONE);
        return false;
    }
};

CompositorWatch& CompositorWatch::Instance() {
    static CompositorWatch watch;
    return watch;
}

void CompositorWatch::EnsureWatching() {
    xcb_connection_t* c = QtConnection();
    if (!c) {
        // Without an X11 connection there is no selection to ask about, so compositing is taken as
        // present. No state is stored, and the next call tries again.
        active_ = true;
        return;
    }
    if (x11_ && x11_->c == c) return;
    if (x11_ && qApp) qApp->removeNativeEventFilter(x11_);
    x11_ = new X11State;
    x11_->c = c;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen());
    // The 0 lets the server create the atom when it does not exist yet, so a manager that starts
    // later can still be noticed.
    auto atom = Own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()),
                                          nullptr));
    x11_->selection = atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (x11_->selection != XCB_ATOM_NONE && xfixes && xfixes->present) {
        // XFixes expects a client to negotiate the version before it sends other requests of the
        // extension.
        auto version = Own(xcb_xfixes_query_version_reply(
            c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
        if (version && version->major_version >= 1) {
            x11_->notifyType = static_cast<uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
            const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
            // Watches for a new owner and also for the owner's window or client going away, so
            // that a crashed manager is noticed too.
            xcb_xfixes_select_selection_input(c, screen->root, x11_->selection,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
            if (qApp) qApp->installNativeEventFilter(x11_);
        }
    }
    if (x11_->notifyType == 0) DIAG_WARN("no XFixes: a compositing manager starting or stopping goes unnoticed");
    // Asked after the watch is in place: a change in between is reported by both.
    auto owner = Own(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, x11_->selection), nullptr));
    // A failed query counts as no manager running.
    active_ = owner && owner->owner != XCB_WINDOW_NONE;
}

bool CompositorWatch::IsActive() {
    EnsureWatching();
    return active_;
}

int CompositorWatch::Subscribe(std::function<void(bool)> changed) {
    EnsureWatching();
    const int token = nextToken_++;
    subscribers_.emplace(token, std::move(changed));
    return token;
}

void CompositorWatch::Unsubscribe(int token) { subscribers_.erase(token); }

void CompositorWatch::OwnerChanged(bool owned) {
    // Drops repeats, such as a change already seen by the first owner query, or one manager
    // replacing another.
    if (owned == active_) return;
    active_ = owned;
    DIAG_INFO("compositing manager %s", owned ? "running" : "gone");
    // A subscriber may unsubscribe (or subscribe) while it is told.
    std::vector<int> tokens;
    // Iterates over a copy of the tokens, because changing the subscriptions during the calls
    // could invalidate an iterator. Those added meanwhile are not told of this change.
    for (const auto& [token, fn] : subscribers_) tokens.push_back(token);
    for (int token : tokens) {
        auto it = subscribers_.find(token);
        if (it == subscribers_.end()) continue;
        // Copied, so that a subscriber that removes itself does not destroy the function while it
        // runs.
        auto fn = it->second;
        fn(owned);
    }
}
