/*
 * Gives top-level X11 windows with a non-root visual their own colormap for as long as their
 * native surface exists. An event filter on the application sees each surface come and go, calls
 * Give or Take, and records which colormap belongs to which window.
 */
#include "WindowColormaps.h"

#include <QGuiApplication>
#include <QHash>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QWindow>
#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

namespace {

xcb_connection_t* QtConnection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

class ColormapGiver : public QObject {
public:
    explicit ColormapGiver(QObject* parent) : QObject(parent) {}

    // Only observes: every path returns false, so the event still reaches its window.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::PlatformSurface) return false;
        auto* window = qobject_cast<QWindow*>(watched);
        if (!window) return false;
        const auto stage = static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType();
        if (stage == QPlatformSurfaceEvent::SurfaceCreated) Give(window);
        else Take(window);
        return false;
    }

private:
    void Give(QWindow* window) {
        xcb_connection_t* c = QtConnection();
        if (!c || window->parent() || colormaps_.contains(window)) return;
        const auto id = static_cast<xcb_window_t>(window->winId());
        // Waits for the server's answer. xcb allocates the reply with malloc, hence the free
        // deleter.
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attrs(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr), &std::free);
        if (!attrs) return;
        // A window using the root visual of any screen is left alone.
        for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it))
            if (attrs->visual == it.data->root_visual) return;
        const xcb_colormap_t colormap = xcb_generate_id(c);
        // The colormap must be made for the window's own visual, or the server refuses to attach
        // it.
        xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, id, attrs->visual);  // on the window's screen
        const uint32_t value = colormap;
        xcb_change_window_attributes(c, id, XCB_CW_COLORMAP, &value);
        // xcb buffers requests; without the flush they could wait until something else is sent.
        xcb_flush(c);
        colormaps_.insert(window, colormap);
    }

    void Take(QWindow* window) {
        const auto it = colormaps_.constFind(window);
        if (it == colormaps_.constEnd()) return;
        if (xcb_connection_t* c = QtConnection()) xcb_free_colormap(c, it.value());
        // Dropped even without a connection, since a later QWindow may get the same address.
        colormaps_.erase(it);
    }

    QHash<QWindow*, xcb_colormap_t> colormaps_;
};

}  // namespace

void InstallWindowColormaps() {
    static QPointer<QObject> installed;  // goes with the application that owns it
    if (installed || !qGuiApp || !QtConnection()) return;
    installed = new ColormapGiver(qGuiApp);
    qGuiApp->installEventFilter(installed);
}
