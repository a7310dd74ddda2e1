/*
 * Turns stored hotkey codes into display text and tells which of them would swallow ordinary
 * typing. HotKeyCodeText splits a code into flags and key, then KeyName looks the key up in fixed
 * names, computed ranges and last the keyboard layout. The layout lookup is an atomic function
 * pointer, so it can be swapped while other threads read it.
 */
#include "HotKeyCode.h"

#include <atomic>

namespace {

std::atomic<OemKeyCharFn> g_oemSource{nullptr};

std::u16string KeyName(uint32_t vk) {
    switch (vk) {
        case 0x0D: return u"Enter";
        case 0x1B: return u"ESC";
        case 0x20: return u"Space";
        case 0x21: return u"PageUp";
        case 0x22: return u"PageDown";
        case 0x23: return u"End";
        case 0x24: return u"Home";
        case 0x25: return u"Left";
        case 0x26: return u"Up";
        case 0x27: return u"Right";
        case 0x28: return u"Down";
        case 0x2A: return u"Print";
        case 0x2D: return u"Insert";
        case 0x2E: return u"Delete";
        case 0x6A: return u"Num *";
        case 0x6B: return u"Num +";
        case 0x6E: return u"Num Del";
        default: break;
    }
    if ((vk >= 0x30 && vk <= 0x39) || (vk >= 0x41 && vk <= 0x5A))
        return std::u16string(1, static_cast<char16_t>(vk));
    if (vk >= 0x60 && vk <= 0x69) return u"Num " + std::u16string(1, static_cast<char16_t>(u'0' + vk - 0x60));
    if (vk >= 0x70 && vk <= 0x7B) {
        // 0x7B gives n = 12, so "F", then "1", then 12 % 10 = 2: "F12".
        const uint32_t n = vk - 0x70 + 1;
        std::u16string s = u"F";
        if (n >= 10) s.push_back(u'1');
        s.push_back(static_cast<char16_t>(u'0' + n % 10));
        return s;
    }
    const OemKeyCharFn source = g_oemSource.load();
    // An installed source replaces the US table entirely; its 0 does not fall back to that table.
    const char16_t c = source ? source(vk) : UsLayoutOemChar(vk);
    switch (c) {
        case u'\'': case u',': case u'-': case u'.': case u'/': case u';':
        case u'=': case u'[': case u'\\': case u']': case u'`':
            return std::u16string(1, c);
        default:
            return {};
    }
}

}  // namespace

char16_t UsLayoutOemChar(uint32_t vk) {
    switch (vk) {
        case 0x6D: return u'-';  // Num -
        case 0x6F: return u'/';  // Num /
        case 0xBA: return u';';
        case 0xBB: return u'=';
        case 0xBC: return u',';
        case 0xBD: return u'-';
        case 0xBE: return u'.';
        case 0xBF: return u'/';
        case 0xC0: return u'`';
        case 0xDB: return u'[';
        case 0xDC: return u'\\';
        case 0xDD: return u']';
        case 0xDE: return u'\'';
        default: return 0;
    }
}

void SetOemKeyCharSource(OemKeyCharFn fn) { g_oemSource.store(fn); }

// Prefixes come in a fixed order whatever the flag values. 0x00060074 has flags 6 (Ctrl 2 and
// Shift 4) and key 0x74, which reads "Ctrl+Shift+F5".
std::u16string HotKeyCodeText(uint32_t code) {
    if (code == 0) return {};
    const uint32_t mods = HotKeyModifiers(code);
    std::u16string text;
    if (mods & kModCtrl) text += u"Ctrl+";
    if (mods & kModShift) text += u"Shift+";
    if (mods & kModAlt) text += u"Alt+";
    if (mods & kModWin) text += u"Super+";
    text += KeyName(HotKeyVirtualKey(code));
    return text;
}

bool IsTypingKey(uint32_t code) {
    // Shift is left out of the mask on purpose: Shift+A still types a character.
    if (code == 0 || (HotKeyModifiers(code) & (kModCtrl | kModAlt | kModWin)) != 0) return false;
    const uint32_t vk = HotKeyVirtualKey(code);
    return vk == 0x20 || (vk >= 0x30 && vk <= 0x39) || (vk >= 0x41 && vk <= 0x5A) || (vk >= 0xBA && vk <= 0xC0) ||
           (vk >= 0xDB && vk <= 0xDF) || vk == 0xE2;
}
