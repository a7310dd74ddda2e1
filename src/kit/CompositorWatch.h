#pragma once
// Whether the desktop composites windows, followed as a compositing manager starts or stops.
// On X11 a compositing manager owns the selection _NET_WM_CM_S<screen>; without one the
// transparent pixels of a translucent window reach the screen as black, so hosts draw no
// shadow then. Other platforms (Wayland, offscreen) always composite.

#include <functional>
#include <map>

class CompositorWatch {
public:
    static CompositorWatch& Instance();

    bool IsActive();
    // `changed` runs on the UI thread with the new state whenever it changes. The token
    // unsubscribes.
    int Subscribe(std::function<void(bool active)> changed);
    void Unsubscribe(int token);

    // From the native event filter: a change of the selection's owner.
    void OwnerChanged(bool owned);

private:
    CompositorWatch() = default;
    void EnsureWatching();

    struct X11State;
    X11State* x11_ = nullptr;  // the connection watched; never freed, it lives as the process does
    bool active_ = true;
    int nextToken_ = 1;
    std::map<int, std::function<void(bool)>> subscribers_;
};
