/*
 * Grabs key combinations on the X root window and hands each matching press to the sink. Connect
 * builds the service, and RegisterHotKey turns modifiers and a virtual key into an X mask and
 * keycodes through the tables that LoadKeyboard fills. Events arrive by the socket notifier, or by
 * the drain that DrainLater queues after a round trip; both lead to OnReadable and Dispatch.
 * LockVariants must give the same list for a grab and its release, so a new keymap is loaded only
 * after the old grabs are given up. Once the connection breaks, Alive turns registrations and
 * events away.
 */
#include "XcbHotKeyService.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <algorithm>
#include <cstdlib>

#include "DiagLog.h"
#include "VirtualKeys.h"

namespace platform {
namespace {


constexpr uint32_t kKeysymNumLock = 0xff7f;
constexpr uint32_t kKeysymAltL = 0xffe9, kKeysymAltR = 0xffea;
constexpr uint32_t kKeysymSuperL = 0xffeb, kKeysymSuperR = 0xffec;
constexpr uint32_t kKnownModifiers = kHotKeyModAlt | kHotKeyModCtrl | kHotKeyModShift | kHotKeyModWin;
// Bits of a key event's state that say nothing about the combination: mouse buttons.
constexpr uint16_t kKeyModifierBits = 0xff;

template <class T> struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <class T> using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

}  // namespace

std::unique_ptr<CXcbHotKeyService> CXcbHotKeyService::Connect(const std::string& display, std::string* error) {
    auto fail = [error](std::string why) {
        if (error) *error = std::move(why);
        return nullptr;
    };
    if (!QCoreApplication::instance()) return fail("no Qt application object to watch the connection");
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    if (const int code = xcb_connection_has_error(connection); code != 0) {
        xcb_disconnect(connection);
        return fail("cannot connect to the X display (xcb error " + std::to_string(code) + ")");
    }
    // From here the service owns the connection, so the later failures close it through the
    // destructor.
    std::unique_ptr<CXcbHotKeyService> service(new CXcbHotKeyService(connection));
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem > 0 && i < screenNumber; ++i) xcb_screen_next(&it);
    if (it.rem <= 0) return fail("the X display has no screen");
    service->root_ = it.data->root;
    if (!service->LoadKeyboard()) return fail("cannot read the keyboard mapping");
    service->notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read, service.get());
    QObject::connect(service->notifier_, &QSocketNotifier::activated, service.get(), [s = service.get()] {
        ++s->wakeUps_;
        s->OnReadable();
    });
    return service;
}

CXcbHotKeyService::CXcbHotKeyService(xcb_connection_t* connection) : connection_(connection) {}

CXcbHotKeyService::~CXcbHotKeyService() {
    delete notifier_;  // before its descriptor closes
    // No reply is awaited here; the ungrab requests only need to leave the buffer, which the flush
    // sees to before the disconnect. A broken connection gets none.
    if (!xcb_connection_has_error(connection_)) {
        for (const auto& [id, reg] : registered_) Ungrab(reg, false);
        xcb_flush(connection_);
    }
    xcb_disconnect(connection_);
}

// Both requests go out before either reply is awaited, so they cost one round trip. When a reply
// is missing it returns false before touching the tables, and the previous keysyms and masks stay
// in use.
bool CXcbHotKeyService::LoadKeyboard() {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    minKeycode_ = setup->min_keycode;
    const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    const auto mapCookie = xcb_get_keyboard_mapping(connection_, setup->min_keycode, count);
    const auto modCookie = xcb_get_modifier_mapping(connection_);
    XcbReply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(connection_, mapCookie, nullptr));
    XcbReply<xcb_get_modifier_mapping_reply_t> mods(xcb_get_modifier_mapping_reply(connection_, modCookie, nullptr));
    if (!map || !mods) return false;
    keysymsPerKeycode_ = map->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map.get()));

    // Which of the eight modifier bits NumLock, Alt and Super sit on in this keymap.
    numLockMask_ = 0;
    uint16_t alt = 0, super = 0;
    const xcb_keycode_t* modKeys = xcb_get_modifier_mapping_keycodes(mods.get());
    const int perModifier = mods->keycodes_per_modifier;
    for (int bit = 0; bit < 8; ++bit) {
        for (int k = 0; k < perModifier; ++k) {
            const xcb_keycode_t code = modKeys[bit * perModifier + k];
            // Unused slots of the modifier map hold 0, which is below the lowest keycode.
            if (code < minKeycode_ || keysymsPerKeycode_ == 0) continue;
            // The keysyms lie flat, one row for each keycode: with a lowest keycode of 8 and 7
            // columns, keycode 77 starts at (77 - 8) * 7 = 483.
            const size_t row = static_cast<size_t>(code - minKeycode_) * keysymsPerKeycode_;
            for (size_t c = 0; c < keysymsPerKeycode_ && row + c < keysyms_.size(); ++c) {
                const xcb_keysym_t sym = keysyms_[row + c];
                if (sym == kKeysymNumLock) numLockMask_ |= static_cast<uint16_t>(1u << bit);
                if (sym == kKeysymAltL || sym == kKeysymAltR) alt |= static_cast<uint16_t>(1u << bit);
                if (sym == kKeysymSuperL || sym == kKeysymSuperR) super |= static_cast<uint16_t>(1u << bit);
            }
        }
    }
    // Shift, Lock and Control are fixed bits; Alt and Super fall back to their usual ones.
    constexpr uint16_t kFixed = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_CONTROL;
    // Presses are compared with the NumLock bits removed, so a fixed bit left in here would make
    // Shift or Control vanish from them.
    numLockMask_ &= static_cast<uint16_t>(~kFixed);
    altMask_ = (alt & ~kFixed) ? static_cast<uint16_t>(alt & ~kFixed) : uint16_t{XCB_MOD_MASK_1};
    superMask_ = (super & ~kFixed) ? static_cast<uint16_t>(super & ~kFixed) : uint16_t{XCB_MOD_MASK_4};
    return true;
}

std::vector<xcb_keycode_t> CXcbHotKeyService::KeycodesOf(uint32_t keysym) const {
    // Keys that carry the keysym on the first group's two levels; only when none does, any
    // column (a letter on a keymap whose first group is not Latin).
    std::vector<xcb_keycode_t> primary, anyColumn;
    if (keysymsPerKeycode_ == 0) return primary;
    const size_t rows = keysyms_.size() / keysymsPerKeycode_;
    for (size_t r = 0; r < rows; ++r) {
        const auto code = static_cast<xcb_keycode_t>(minKeycode_ + r);
        for (size_t c = 0; c < keysymsPerKeycode_; ++c) {
            if (keysyms_[r * keysymsPerKeycode_ + c] != keysym) continue;
            (c < 2 ? primary : anyColumn).push_back(code);
            // One match is enough; going on could list the keycode twice.
            break;
        }
    }
    return primary.empty() ? anyColumn : primary;
}

// Only a known set is translated; with an unknown bit it returns false and leaves the mask
// unwritten. No modifiers at all gives mask 0, which is valid.
bool CXcbHotKeyService::ModifierMask(uint32_t modifiers, uint16_t* mask) const {
    if (modifiers & ~kKnownModifiers) return false;
    uint16_t m = 0;
    if (modifiers & kHotKeyModAlt) m |= altMask_;
    if (modifiers & kHotKeyModCtrl) m |= XCB_MOD_MASK_CONTROL;
    if (modifiers & kHotKeyModShift) m |= XCB_MOD_MASK_SHIFT;
    if (modifiers & kHotKeyModWin) m |= superMask_;
    *mask = m;
    return true;
}

// X matches a grab's modifiers exactly, so each lock state needs a grab of its own. With NumLock
// on 0x10 the list is 0, 0x02, 0x10 and 0x12; without a NumLock bit only the first two remain.
std::vector<uint16_t> CXcbHotKeyService::LockVariants() const {
    std::vector<uint16_t> v{0, XCB_MOD_MASK_LOCK};
    if (numLockMask_) {
        v.push_back(numLockMask_);
        v.push_back(static_cast<uint16_t>(numLockMask_ | XCB_MOD_MASK_LOCK));
    }
    return v;
}

bool CXcbHotKeyService::Alive() {
    const int code = xcb_connection_has_error(connection_);
    if (code == 0) return true;
    // A broken socket stays readable and would wake the event loop without end.
    if (notifier_) notifier_->setEnabled(false);
    if (!deadReported_) {
        deadReported_ = true;
        DIAG_ERROR("the X connection of the global hotkeys broke (xcb error %d); hotkeys are off", code);
    }
    return false;
}

bool CXcbHotKeyService::RegisterHotKey(int32_t id, uint32_t modifiers, uint32_t virtualKey) {
    // Failures keep this answer unless a grab is refused with BadAccess.
    lastRefusal_ = HotKeyRefusal::Unavailable;
    if (!Alive() || id < 0 || id > kHotKeyMaxId || virtualKey == 0 || virtualKey > 0xFFFF) return false;
    Registration reg;
    reg.modifiers = modifiers;
    reg.virtualKey = virtualKey;
    if (!ModifierMask(modifiers, &reg.mask)) return false;
    const uint32_t keysym = vkeys::KeysymOf(virtualKey);
    if (keysym == 0) return false;
    reg.keycodes = KeycodesOf(keysym);
    if (reg.keycodes.empty()) return false;

    // The checks above ran first, so a malformed request leaves the id's present hotkey alone;
    // from here on the old one is released even if the new one is then refused.
    if (registered_.count(id)) UnregisterHotKey(id);
    // One combination, one id: the X server would let this client grab it twice.
    for (const auto& [other, held] : registered_) {
        if (held.mask != reg.mask) continue;
        for (xcb_keycode_t code : reg.keycodes)
            if (std::find(held.keycodes.begin(), held.keycodes.end(), code) != held.keycodes.end()) return false;
    }

    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_keycode_t code : reg.keycodes)
        for (uint16_t lock : LockVariants())
            cookies.push_back(xcb_grab_key_checked(connection_, 1, root_, static_cast<uint16_t>(reg.mask | lock), code,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    // One round trip answers them all; a grab another client holds comes back as BadAccess.
    bool ok = true, heldElsewhere = false;
    for (const xcb_void_cookie_t& cookie : cookies) {
        if (XcbReply<xcb_generic_error_t> err{xcb_request_check(connection_, cookie)}) {
            if (err->error_code == XCB_ACCESS) heldElsewhere = true;
            else if (ok) DIAG_WARN("grabbing the key of hotkey %d failed with X error %d", id, err->error_code);
            ok = false;
        }
    }
    DrainLater();
    // All or nothing: one refused variant would leave a hotkey that fails under some lock state,
    // so the whole set is undone.
    if (!ok) {
        // Releases only what this client got; another client's grab stays untouched.
        Ungrab(reg);
        if (heldElsewhere) lastRefusal_ = HotKeyRefusal::HeldElsewhere;
        return false;
    }
    registered_[id] = std::move(reg);
    lastRefusal_ = HotKeyRefusal::None;
    return true;
}

bool CXcbHotKeyService::UnregisterHotKey(int32_t id) {
    const auto it = registered_.find(id);
    if (it == registered_.end()) return false;
    // On a dead connection there is nothing left to release, yet the entry still goes and the call
    // succeeds.
    if (Alive()) Ungrab(it->second);
    registered_.erase(it);
    return true;
}

void CXcbHotKeyService::Ungrab(const Registration& reg, bool wait) {
    for (xcb_keycode_t code : reg.keycodes)
        for (uint16_t lock : LockVariants())
            xcb_ungrab_key(connection_, code, root_, static_cast<uint16_t>(reg.mask | lock));
    // Once this returns the key is free for other programs, as after the system call.
    if (wait) {
        // The server answers in order, so any reply proves that the ungrabs before it are done;
        // the focus itself is not used.
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        DrainLater();
    }
}

std::vector<CXcbHotKeyService::Grab> CXcbHotKeyService::GrabsOf(int32_t id) const {
    std::vector<Grab> grabs;
    const auto it = registered_.find(id);
    if (it == registered_.end()) return grabs;
    for (xcb_keycode_t code : it->second.keycodes)
        for (uint16_t lock : LockVariants()) grabs.push_back({code, static_cast<uint16_t>(it->second.mask | lock)});
    return grabs;
}

void CXcbHotKeyService::DrainLater() {
    // A round trip may have read events into xcb's queue, where the socket no longer shows
    // them; take them from the event loop, never from inside a registration.
    if (drainPosted_) return;
    // Several round trips before the event loop runs share one queued drain.
    drainPosted_ = true;
    QMetaObject::invokeMethod(this, [this] {
        // Cleared before the events are read, so a registration made by the sink can queue another
        // drain.
        drainPosted_ = false;
        ++wakeUps_;
        OnReadable();
    }, Qt::QueuedConnection);
}

void CXcbHotKeyService::OnReadable() {
    if (!Alive()) return;
    const QPointer<CXcbHotKeyService> self(this);  // a press's receiver may end the service
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
        XcbReply<xcb_generic_event_t> event(raw);
        Dispatch(event.get());
        if (!self) return;
    }
    // The poll returns null both for an empty queue and for a broken connection; this tells them
    // apart.
    Alive();
}

void CXcbHotKeyService::Dispatch(xcb_generic_event_t* event) {
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY) {
        const auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(event);
        if (mapping->request == XCB_MAPPING_POINTER) return;
        // The keymap changed: the same combinations now sit on other keycodes or bits.
        for (auto& [id, reg] : registered_) Ungrab(reg, false);
        // The ungrabs had to come first, as this replaces the NumLock mask they are built from. If
        // it fails, the old tables serve for the new grabs.
        if (!LoadKeyboard()) DIAG_ERROR("cannot read the new keyboard mapping");
        // Moved out because RegisterHotKey searches and refills this map; entries left in it would
        // count as held.
        auto held = std::move(registered_);
        registered_.clear();
        for (const auto& [id, reg] : held)
            if (!RegisterHotKey(id, reg.modifiers, reg.virtualKey))
                DIAG_ERROR("hotkey %d lost its key after a keyboard change", id);
        return;
    }
    if (type != XCB_KEY_PRESS) return;
    const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
    // Ctrl+Alt pressed with both locks on reads 0x04 + 0x08 + 0x10 + 0x02 = 0x1E on a usual
    // keymap; removing 0x12 leaves 0x0C, the registered mask.
    const uint16_t state = press->state & kKeyModifierBits & static_cast<uint16_t>(~(numLockMask_ | XCB_MOD_MASK_LOCK));
    for (const auto& [id, reg] : registered_) {
        if (reg.mask != state ||
            std::find(reg.keycodes.begin(), reg.keycodes.end(), press->detail) == reg.keycodes.end())
            continue;
        // Copies: the sink may change the registrations.
        const int32_t pressedId = id;
        const uint32_t modifiers = reg.modifiers, virtualKey = reg.virtualKey;
        if (sink_) sink_(pressedId, modifiers, virtualKey);
        // The map may have changed or the service may be gone, so nothing is read after the call.
        return;
    }
}

}  // namespace platform
