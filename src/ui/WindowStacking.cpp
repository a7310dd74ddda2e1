#include "WindowStacking.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <cstring>
#include <memory>
#include <vector>

#include <xcb/xcb.h>

namespace {

xcb_connection_t* X11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c, cookie, nullptr),
                                                                         &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_window_t RootOf(xcb_connection_t* c) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    return screen ? screen->root : xcb_window_t{XCB_WINDOW_NONE};
}

// A request to the window manager about one of our windows, as the window-manager protocol
// defines it: a client message sent to the root window.
void SendToWindowManager(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type, uint32_t d0, uint32_t d1,
                         uint32_t d2) {
    xcb_client_message_event_t ev;
    std::memset(&ev, 0, sizeof ev);
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = type;
    ev.data.data32[0] = d0;
    ev.data.data32[1] = d1;
    ev.data.data32[2] = d2;
    ev.data.data32[3] = 1;  // source: a normal application
    xcb_send_event(c, 0, RootOf(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
}

// The shown top-level windows `window` owns (its dialogs, their message boxes...), each
// before the ones it owns.
void CollectOwned(QWidget* window, std::vector<QWidget*>& owned) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = w->windowType();
        if (w != window && w->parentWidget() == window && w->isVisible() && type != Qt::Popup && type != Qt::ToolTip) {
            owned.push_back(w);
            CollectOwned(w, owned);
        }
    }
}

// Tells the window manager again that `dialog` belongs to `owner`. One raised while its owner
// was unmapped names a window the manager did not know then, and would stay beneath it.
void ReassertTransientFor(xcb_connection_t* c, QWidget* dialog, QWidget* owner) {
    if (!c || !dialog->windowHandle() || !owner->windowHandle()) return;
    const auto ownerId = static_cast<xcb_window_t>(owner->winId());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(dialog->winId()), XCB_ATOM_WM_TRANSIENT_FOR,
                        XCB_ATOM_WINDOW, 32, 1, &ownerId);
    xcb_flush(c);
}

}  // namespace

namespace winstack {

void ShowNormal(QWidget* window, bool activate) {
    if (!window) return;
    const bool wasQuiet = window->testAttribute(Qt::WA_ShowWithoutActivating);
    if (!activate) window->setAttribute(Qt::WA_ShowWithoutActivating, true);
    if (window->isMinimized()) window->showNormal();
    else window->show();
    if (!activate) window->setAttribute(Qt::WA_ShowWithoutActivating, wasQuiet);
    else window->raise();
    // Its dialogs come up with it and stay above it; the last of them takes the focus, since
    // a window with a dialog open takes no input itself.
    QWidget* focus = window;
    std::vector<QWidget*> owned;
    CollectOwned(window, owned);
    for (QWidget* dialog : owned) {
        ReassertTransientFor(X11Connection(), dialog, window);
        dialog->raise();
        focus = dialog;
    }
    if (activate) focus->activateWindow();
}

void SetKeepAbove(QWidget* window, bool above) {
    xcb_connection_t* c = X11Connection();
    if (!window || !c) {
        if (window && above) window->raise();
        return;
    }
    const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
    const xcb_atom_t aboveAtom = Atom(c, "_NET_WM_STATE_ABOVE");
    if (state == XCB_ATOM_NONE || aboveAtom == XCB_ATOM_NONE) return;
    SendToWindowManager(c, static_cast<xcb_window_t>(window->winId()), state, above ? 1 : 0, aboveAtom, 0);
}

void SetStaysOnTop(QWidget* window, bool on) {
    if (!window) return;
    Qt::WindowFlags flags = window->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, on);
    // The widget's own flag change would re-create (and hide) a created window: the widget
    // only records it, the native window is told directly (on X11 as _NET_WM_STATE_ABOVE).
    window->overrideWindowFlags(flags);
    if (QWindow* native = window->windowHandle()) native->setFlags(flags);
}

}  // namespace winstack
