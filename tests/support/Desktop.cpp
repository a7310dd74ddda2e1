/*
 * Brings up a window manager and a tray on a private X server, then answers questions about the
 * windows there. The constructor starts each stage only once the one before it responds, and ok_
 * turns true only after the last. Queries are blocking round trips on the one connection c_, and a
 * failed query gives an empty or zero result rather than an error. Input goes through separate
 * xdotool processes, so its effects arrive asynchronously and callers poll for them with WaitUntil
 * or WaitForWindow.
 */
#include "Desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <xcb/xcb.h>

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// xcb hands out replies allocated with malloc and leaves freeing them to the caller; a null reply
// is simply not freed.
template <class T> using XcbReply = std::unique_ptr<T, decltype(&std::free)>;
template <class T> XcbReply<T> Own(T* reply) { return XcbReply<T>(reply, &std::free); }

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    // The 0 is only_if_exists: a name nobody has used yet gets an atom too, so a caller can look
    // it up before the program that will publish it is ready.
    auto reply = Own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name),
                                           nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_window_t Root(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

std::string Property(xcb_connection_t* c, uint32_t window, xcb_atom_t property, xcb_atom_t type) {
    // The length limit counts 32-bit units, so at most 4096 bytes come back.
    auto reply = Own(xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1024), nullptr));
    // A missing property has format 0 and ends here as well. The value is built by length because
    // it may contain NUL bytes, as WM_CLASS does.
    if (!reply || reply->format != 8) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

// Window managers put clients inside frame windows, so looking only at the root's direct children
// would miss them. The search goes down through every window, including those without the
// property.
void CollectClients(xcb_connection_t* c, xcb_window_t window, xcb_atom_t wmClass, std::vector<uint32_t>& out) {
    auto tree = Own(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    // A window can vanish between being listed by its parent and being queried.
    if (!tree) return;
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < n; ++i) {
        if (!Property(c, kids[i], wmClass, XCB_ATOM_STRING).empty()) out.push_back(kids[i]);
        CollectClients(c, kids[i], wmClass, out);
    }
}

}  // namespace

// ---- Desktop -----------------------------------------------------------------------------

Desktop::Desktop() {
    if (!x_.Running()) return;
    c_ = xcb_connect(Display().c_str(), nullptr);
    // xcb_connect gives a connection object even when it fails, so the error has to be asked for;
    // the destructor still has to release that object.
    if (!c_ || xcb_connection_has_error(c_)) return;
    windowManager_ =
        ChildProcess({"openbox", "--sm-disable"}, EnvironmentWith({"DISPLAY=" + Display()}),
                     "/dev/null", "/dev/null");
    if (!WaitForWindowManager()) return;
    trayHost_ =
        ChildProcess({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                      "--height", "24", "--transparent", "false", "--tint", "0x404040"},
                     EnvironmentWith({"DISPLAY=" + Display()}), "/dev/null", "/dev/null");
    ok_ = WaitForTrayHost();
}

Desktop::~Desktop() {
    // Both are clients of the X server, so they end here, before x_ stops it when the members are
    // destroyed.
    trayHost_.Kill();
    windowManager_.Kill();
    if (c_) xcb_disconnect(c_);
}

bool Desktop::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The condition comes before the clock, so it is tried at least once even with a timeout of 0.
    // A slow done() is not interrupted and can overrun the deadline.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

bool Desktop::WaitForWindowManager() const {
    const xcb_atom_t check = Atom(c_, "_NET_SUPPORTING_WM_CHECK");
    return WaitUntil(
        [&] {
            auto reply = Own(xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, Root(c_), check, XCB_ATOM_WINDOW, 0, 1), nullptr));
            // One window id is 4 bytes; until the window manager sets the property the length is
            // 0.
            return reply && xcb_get_property_value_length(reply.get()) == 4;
        },
        10s);
}

bool Desktop::WaitForTrayHost() const {
    const xcb_atom_t selection = Atom(c_, "_NET_SYSTEM_TRAY_S0");
    return WaitUntil(
        [&] {
            // A tray host announces itself by owning this selection, whose suffix 0 is the screen
            // number.
            auto reply = Own(xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection), nullptr));
            return reply && reply->owner != XCB_WINDOW_NONE;
        },
        10s);
}

std::vector<uint32_t> Desktop::ClientWindows() const {
    std::vector<uint32_t> out;
    if (c_) CollectClients(c_, Root(c_), XCB_ATOM_WM_CLASS, out);
    return out;
}

std::string Desktop::Title(uint32_t window) const {
    // The UTF-8 name is preferred; older clients set only WM_NAME, which is read here only when
    // its type is STRING.
    std::string title = Property(c_, window, Atom(c_, "_NET_WM_NAME"), Atom(c_, "UTF8_STRING"));
    return title.empty() ? Property(c_, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING) : title;
}

std::string Desktop::ClassName(uint32_t window) const {
    const std::string both = Property(c_, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    // WM_CLASS holds two NUL-terminated strings, instance then class. For "xterm\0XTerm\0" the
    // split is at 5, the rest is "XTerm\0", and dropping the last NUL leaves "XTerm".
    const size_t split = both.find('\0');
    if (split == std::string::npos) return both;
    std::string cls = both.substr(split + 1);
    if (!cls.empty() && cls.back() == '\0') cls.pop_back();
    return cls;
}

bool Desktop::IsViewable(uint32_t window) const {
    auto reply = Own(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr));
    // Viewable means that the window and all its ancestors are mapped, so a mapped client in an
    // unmapped frame does not count.
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

QRect Desktop::Geometry(uint32_t window) const {
    auto geometry = Own(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr));
    // The position in the geometry reply is relative to the parent, often a frame. Translating the
    // window's own (0, 0) gives root coordinates: a client at (1, 20) in a borderless frame at
    // (100, 50) gives (101, 70).
    auto origin = Own(xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, Root(c_), 0, 0), nullptr));
    if (!geometry || !origin) return {};
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

std::vector<std::string> Desktop::NetWmState(uint32_t window) const {
    std::vector<std::string> names;
    auto reply = Own(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, window, Atom(c_, "_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64), nullptr));
    if (!reply || reply->format != 32) return names;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes and each atom takes 4, so 8 bytes give two names.
    for (int i = 0; i < xcb_get_property_value_length(reply.get()) / 4; ++i) {
        auto name = Own(xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, atoms[i]), nullptr));
        if (name)
            names.emplace_back(xcb_get_atom_name_name(name.get()),
                               static_cast<size_t>(xcb_get_atom_name_name_length(name.get())));
    }
    return names;
}

uint32_t Desktop::ActiveWindow() const {
    auto reply = Own(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, Root(c_), Atom(c_, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1), nullptr));
    // 0 stands both for a missing property and for a window manager that reports no active window.
    if (!reply || xcb_get_property_value_length(reply.get()) != 4) return 0;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
}

std::vector<uint32_t> Desktop::StackingOrder() const {
    auto reply = Own(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, Root(c_), Atom(c_, "_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 0, 1024),
        nullptr));
    if (!reply || reply->format != 32) return {};
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // The vector copies the ids out, since the reply is freed on return.
    return std::vector<uint32_t>(v, v + xcb_get_property_value_length(reply.get()) / 4);
}

uint32_t Desktop::TransientFor(uint32_t window) const {
    auto reply = Own(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!reply || xcb_get_property_value_length(reply.get()) != 4) return 0;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
}

void Desktop::SetRootColour(uint32_t rgb) const {
    const uint32_t pixel = rgb & 0xFFFFFF;  // depth 24 TrueColor, as Xvfb's screen is set up
    xcb_change_window_attributes(c_, Root(c_), XCB_CW_BACK_PIXEL, &pixel);
    // A new background pixel does not repaint what is already shown, so the root is cleared. Width
    // and height 0 extend the area to the window's far edges.
    xcb_clear_area(c_, 0, Root(c_), 0, 0, 0, 0);
    // The answer itself is not needed: asking for it flushes the requests above, and its arrival
    // means the server has processed them.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

QRect Desktop::WorkArea() const {
    auto reply = Own(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, Root(c_), Atom(c_, "_NET_WORKAREA"), XCB_ATOM_CARDINAL, 0, 4), nullptr));
    // The property holds x, y, width and height for each desktop. Reading 4 units gives the first
    // desktop's, and all 16 bytes must be there.
    if (!reply || xcb_get_property_value_length(reply.get()) < 16) return {};
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return QRect(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]));
}

std::optional<uint32_t> Desktop::WaitForWindow(const std::function<bool(uint32_t)>& match,
                                               std::chrono::milliseconds timeout) const {
    std::optional<uint32_t> found;
    WaitUntil(
        [&] {
            // The windows are listed afresh on each try, so one that appears during the wait is
            // found.
            for (uint32_t w : ClientWindows())
                if (match(w)) {
                    found = w;
                    return true;
                }
            return false;
        },
        timeout);
    return found;
}

QImage Desktop::Grab(const QRect& rect) const {
    // The rectangle has to lie within the screen; otherwise the server answers with an error and
    // the image comes back null. The mask ~0u asks for all planes.
    auto reply = Own(xcb_get_image_reply(
        c_,
        xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, Root(c_), static_cast<int16_t>(rect.x()),
                      static_cast<int16_t>(rect.y()), static_cast<uint16_t>(rect.width()),
                      static_cast<uint16_t>(rect.height()), ~0u),
        nullptr));
    if (!reply) return {};
    // Depth 24 in 32-bit pixels, as Xvfb's screen is set up.
    const QImage view(xcb_get_image_data(reply.get()), rect.width(), rect.height(), rect.width() * 4,
                      QImage::Format_RGB32);
    // The view only points into the reply, which is freed on return, so the pixels must be copied.
    return view.copy();
}

int Desktop::Xdotool(const std::string& args) const {
    // A shell parses this line, so callers must quote arguments that contain spaces or special
    // characters.
    const std::string command = "DISPLAY=" + Display() + " xdotool " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // std::system gives a wait status, not an exit code; -1 here means that the shell did not exit
    // normally or could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Desktop::Click(QPoint at, int button) const {
    // Moving and clicking in one xdotool call keeps the two in order.
    Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click " + std::to_string(button));
}

}  // namespace testsupport
