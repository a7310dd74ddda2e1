#pragma once
// A hotkey as the settings file stores it: modifier flags in the high 16 bits
// (1 Alt, 2 Ctrl, 4 Shift, 8 Super), the Windows virtual-key code in the low 16 bits, 0 for none.

#include <cstdint>
#include <string>

inline constexpr uint32_t kModAlt = 1;
inline constexpr uint32_t kModCtrl = 2;
inline constexpr uint32_t kModShift = 4;
inline constexpr uint32_t kModWin = 8;  // the Super (Windows) key

constexpr uint32_t MakeHotKeyCode(uint32_t modifiers, uint32_t virtualKey) {
    return (modifiers << 16) | (virtualKey & 0xFFFF);
}
constexpr uint32_t HotKeyModifiers(uint32_t code) { return code >> 16; }
constexpr uint32_t HotKeyVirtualKey(uint32_t code) { return code & 0xFFFF; }

// The character the keyboard layout gives a key that has no name of its own (the OEM keys
// and Num -, Num /), or 0; only , - . / ; = [ \ ] ' and ` are shown. The US layout until the
// window layer asks the X keyboard map.
using OemKeyCharFn = char16_t (*)(uint32_t virtualKey);
char16_t UsLayoutOemChar(uint32_t virtualKey);
void SetOemKeyCharSource(OemKeyCharFn fn);  // nullptr restores the US layout

// "Ctrl+Shift+F5", "Alt+A", "Super+P", "Num 1"; empty for code 0. A key without a name
// gives the modifier prefixes alone.
std::u16string HotKeyCodeText(uint32_t code);

// A key that types a character (letter, digit, space, punctuation) held without Ctrl, Alt
// or Super: grabbed system-wide it would take that character from every program. Keypad,
// function, editing and media keys are not typing keys.
bool IsTypingKey(uint32_t code);
