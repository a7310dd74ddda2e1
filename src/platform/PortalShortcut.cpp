/*
 * Gives a shortcut the two forms the portal exchange needs. The stream operators write and read an
 * entry as one D-Bus structure, and RegisterPortalShortcutTypes makes the entry and its list known
 * to QtDBus, which must happen before either travels inside a QVariant. XdgTriggerOf goes from
 * virtual key to keysym to trigger text, with KeysymName as the last lookup.
 */
#include "PortalShortcut.h"

#include <QDBusMetaType>
#include <mutex>

#include "HotKeyService.h"
#include "VirtualKeys.h"

// The order, id then options, is the wire layout a(sa{sv}); operator>> has to read the fields in
// the same order.
QDBusArgument& operator<<(QDBusArgument& arg, const platform::PortalShortcut& s) {
    arg.beginStructure();
    arg << s.id << s.options;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, platform::PortalShortcut& s) {
    arg.beginStructure();
    arg >> s.id >> s.options;
    arg.endStructure();
    return arg;
}

namespace platform {
namespace {

// xkb keysym names of the keys the hotkey field can produce, beyond letters, digits and F keys.
const char* KeysymName(uint32_t keysym) {
    switch (keysym) {
        case 0xff08: return "BackSpace";
        case 0xff09: return "Tab";
        case 0xff0d: return "Return";
        case 0xff13: return "Pause";
        case 0xff14: return "Scroll_Lock";
        case 0xff1b: return "Escape";
        case 0x0020: return "space";
        case 0xff50: return "Home";
        case 0xff51: return "Left";
        case 0xff52: return "Up";
        case 0xff53: return "Right";
        case 0xff54: return "Down";
        case 0xff55: return "Page_Up";
        case 0xff56: return "Page_Down";
        case 0xff57: return "End";
        case 0xff61: return "Print";
        case 0xff63: return "Insert";
        case 0xffff: return "Delete";
        case 0xffaa: return "KP_Multiply";
        case 0xffab: return "KP_Add";
        case 0xffac: return "KP_Separator";
        case 0xffad: return "KP_Subtract";
        case 0xffae: return "KP_Decimal";
        case 0xffaf: return "KP_Divide";
        case 0x003b: return "semicolon";
        case 0x003d: return "equal";
        case 0x002c: return "comma";
        case 0x002d: return "minus";
        case 0x002e: return "period";
        case 0x002f: return "slash";
        case 0x0060: return "grave";
        case 0x005b: return "bracketleft";
        case 0x005c: return "backslash";
        case 0x005d: return "bracketright";
        case 0x0027: return "apostrophe";
        default: return nullptr;
    }
}

}  // namespace

void RegisterPortalShortcutTypes() {
    // A caller that arrives while another thread is registering waits here, so the types are known
    // once the call returns.
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<PortalShortcutList>();
    });
}

std::string XdgTriggerOf(uint32_t modifiers, uint32_t virtualKey) {
    const uint32_t keysym = vkeys::KeysymOf(virtualKey);
    std::string key;
    // Keysyms of lowercase letters and digits equal their ASCII codes, so 0x61 becomes "a".
    if ((keysym >= 0x61 && keysym <= 0x7a) || (keysym >= 0x30 && keysym <= 0x39)) {
        key = std::string(1, static_cast<char>(keysym));
    } else if (keysym >= 0xffb0 && keysym <= 0xffb9) {
        // Keypad digits are consecutive: 0xffb1 - 0xffb0 = 1 gives "KP_1".
        key = "KP_" + std::to_string(keysym - 0xffb0);
    } else if (keysym >= 0xffbe && keysym <= 0xffd5) {
        // 0xffbe is F1, so 0xffc2 gives 4 + 1 = "F5"; the range ends at 0xffd5, F24.
        key = "F" + std::to_string(keysym - 0xffbe + 1);
    } else if (const char* name = KeysymName(keysym)) {
        key = name;
    } else {
        // Returns before the modifiers are added, so a key without a name never yields a bare
        // "CTRL+".
        return {};
    }
    // The fixed order gives one spelling per combination: Alt and Ctrl with "a" is "CTRL+ALT+a"
    // whichever was pressed first.
    std::string trigger;
    if (modifiers & kHotKeyModCtrl) trigger += "CTRL+";
    if (modifiers & kHotKeyModAlt) trigger += "ALT+";
    if (modifiers & kHotKeyModShift) trigger += "SHIFT+";
    if (modifiers & kHotKeyModWin) trigger += "LOGO+";
    return trigger + key;
}

}  // namespace platform
