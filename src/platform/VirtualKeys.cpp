/*
 * Translates key codes in both directions between Windows virtual keys, Qt keys and X keysyms.
 * Letters and F1 to F24 form unbroken runs in all three sets, so they are computed by offset
 * before any look-up; the other keys come from one constant table that the four functions scan
 * from the top. Row order therefore matters: the look-ups that start from a virtual key take its
 * first row, while those that start from a Qt key or keysym can reach the later rows too. A result
 * of 0 means no match.
 */
#include "VirtualKeys.h"

#include <QtCore/qnamespace.h>
#include <array>

namespace vkeys {
namespace {

// One way a virtual key can show up. The keypad flag tells apart rows that share a Qt key: Key_5
// stands for 0x35 on the main keys and for 0x65 on the keypad.
struct Row {
    uint16_t vk;
    int qtKey;
    uint32_t keysym;
    bool keypad;
};

// First row of a virtual key is its primary form (for grabs and for QtKeyOf); later rows with
// the same code are the shifted symbols and alternative keysyms that still mean that key.
constexpr std::array kRows = {
    Row{0x08, Qt::Key_Backspace, 0xff08, false},
    Row{0x09, Qt::Key_Tab, 0xff09, false},
    Row{0x09, Qt::Key_Backtab, 0xfe20, false},
    Row{0x0D, Qt::Key_Return, 0xff0d, false},
    Row{0x0D, Qt::Key_Enter, 0xff8d, true},
    Row{0x13, Qt::Key_Pause, 0xff13, false},
    Row{0x1B, Qt::Key_Escape, 0xff1b, false},
    Row{0x20, Qt::Key_Space, 0x0020, false},
    Row{0x21, Qt::Key_PageUp, 0xff55, false},
    Row{0x22, Qt::Key_PageDown, 0xff56, false},
    Row{0x23, Qt::Key_End, 0xff57, false},
    Row{0x24, Qt::Key_Home, 0xff50, false},
    Row{0x25, Qt::Key_Left, 0xff51, false},
    Row{0x26, Qt::Key_Up, 0xff52, false},
    Row{0x27, Qt::Key_Right, 0xff53, false},
    Row{0x28, Qt::Key_Down, 0xff54, false},
    Row{0x2C, Qt::Key_Print, 0xff61, false},
    Row{0x2D, Qt::Key_Insert, 0xff63, false},
    Row{0x2E, Qt::Key_Delete, 0xffff, false},
    // Keypad with NumLock off: the navigation keys.
    Row{0x21, Qt::Key_PageUp, 0xff9a, true},
    Row{0x22, Qt::Key_PageDown, 0xff9b, true},
    Row{0x23, Qt::Key_End, 0xff9c, true},
    Row{0x24, Qt::Key_Home, 0xff95, true},
    Row{0x25, Qt::Key_Left, 0xff96, true},
    Row{0x26, Qt::Key_Up, 0xff97, true},
    Row{0x27, Qt::Key_Right, 0xff98, true},
    Row{0x28, Qt::Key_Down, 0xff99, true},
    Row{0x2D, Qt::Key_Insert, 0xff9e, true},
    Row{0x2E, Qt::Key_Delete, 0xff9f, true},
    // Digits, then their US shifted symbols.
    Row{0x30, Qt::Key_0, 0x0030, false}, Row{0x31, Qt::Key_1, 0x0031, false},
    Row{0x32, Qt::Key_2, 0x0032, false}, Row{0x33, Qt::Key_3, 0x0033, false},
    Row{0x34, Qt::Key_4, 0x0034, false}, Row{0x35, Qt::Key_5, 0x0035, false},
    Row{0x36, Qt::Key_6, 0x0036, false}, Row{0x37, Qt::Key_7, 0x0037, false},
    Row{0x38, Qt::Key_8, 0x0038, false}, Row{0x39, Qt::Key_9, 0x0039, false},
    Row{0x30, Qt::Key_ParenRight, 0x0029, false}, Row{0x31, Qt::Key_Exclam, 0x0021, false},
    Row{0x32, Qt::Key_At, 0x0040, false}, Row{0x33, Qt::Key_NumberSign, 0x0023, false},
    Row{0x34, Qt::Key_Dollar, 0x0024, false}, Row{0x35, Qt::Key_Percent, 0x0025, false},
    Row{0x36, Qt::Key_AsciiCircum, 0x005e, false}, Row{0x37, Qt::Key_Ampersand, 0x0026, false},
    Row{0x38, Qt::Key_Asterisk, 0x002a, false}, Row{0x39, Qt::Key_ParenLeft, 0x0028, false},
    // Numeric keypad.
    Row{0x60, Qt::Key_0, 0xffb0, true}, Row{0x61, Qt::Key_1, 0xffb1, true},
    Row{0x62, Qt::Key_2, 0xffb2, true}, Row{0x63, Qt::Key_3, 0xffb3, true},
    Row{0x64, Qt::Key_4, 0xffb4, true}, Row{0x65, Qt::Key_5, 0xffb5, true},
    Row{0x66, Qt::Key_6, 0xffb6, true}, Row{0x67, Qt::Key_7, 0xffb7, true},
    Row{0x68, Qt::Key_8, 0xffb8, true}, Row{0x69, Qt::Key_9, 0xffb9, true},
    Row{0x6A, Qt::Key_Asterisk, 0xffaa, true},
    Row{0x6B, Qt::Key_Plus, 0xffab, true},
    Row{0x6C, Qt::Key_Comma, 0xffac, true},
    Row{0x6D, Qt::Key_Minus, 0xffad, true},
    Row{0x6E, Qt::Key_Period, 0xffae, true},
    Row{0x6F, Qt::Key_Slash, 0xffaf, true},
    Row{0x91, Qt::Key_ScrollLock, 0xff14, false},
    // Punctuation (OEM keys) of the US layout, unshifted then shifted.
    Row{0xBA, Qt::Key_Semicolon, 0x003b, false}, Row{0xBA, Qt::Key_Colon, 0x003a, false},
    Row{0xBB, Qt::Key_Equal, 0x003d, false}, Row{0xBB, Qt::Key_Plus, 0x002b, false},
    Row{0xBC, Qt::Key_Comma, 0x002c, false}, Row{0xBC, Qt::Key_Less, 0x003c, false},
    Row{0xBD, Qt::Key_Minus, 0x002d, false}, Row{0xBD, Qt::Key_Underscore, 0x005f, false},
    Row{0xBE, Qt::Key_Period, 0x002e, false}, Row{0xBE, Qt::Key_Greater, 0x003e, false},
    Row{0xBF, Qt::Key_Slash, 0x002f, false}, Row{0xBF, Qt::Key_Question, 0x003f, false},
    Row{0xC0, Qt::Key_QuoteLeft, 0x0060, false}, Row{0xC0, Qt::Key_AsciiTilde, 0x007e, false},
    Row{0xDB, Qt::Key_BracketLeft, 0x005b, false}, Row{0xDB, Qt::Key_BraceLeft, 0x007b, false},
    Row{0xDC, Qt::Key_Backslash, 0x005c, false}, Row{0xDC, Qt::Key_Bar, 0x007c, false},
    Row{0xDD, Qt::Key_BracketRight, 0x005d, false}, Row{0xDD, Qt::Key_BraceRight, 0x007d, false},
    Row{0xDE, Qt::Key_Apostrophe, 0x0027, false}, Row{0xDE, Qt::Key_QuoteDbl, 0x0022, false},
};

}  // namespace

// Scans in up to two passes, keypad rows first and main rows second; a main key starts at the
// second pass and so never matches a keypad row. Key_Plus gives 0x6B with the keypad flag and 0xBB
// without it, while Key_Exclam has no keypad row and gives 0x31 either way.
uint32_t FromQtKey(int qtKey, bool keypad) {
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 0x41 + static_cast<uint32_t>(qtKey - Qt::Key_A);
    // The last of the run, F24, is 0x70 + 23 = 0x87.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return 0x70 + static_cast<uint32_t>(qtKey - Qt::Key_F1);
    // A keypad key that has no keypad row (Enter, say) falls back to the main keys.
    for (int pass = keypad ? 0 : 1; pass < 2; ++pass)
        for (const Row& r : kRows)
            if (r.qtKey == qtKey && r.keypad == (pass == 0)) return r.vk;
    if (keypad)
        for (const Row& r : kRows)
            if (r.qtKey == qtKey) return r.vk;
    return 0;
}

// Both letter cases give one code, and each table keysym stands in a single row, so the keysym
// alone separates keypad from main keys: 0x0035 gives 0x35 and 0xffb5 gives 0x65.
uint32_t FromKeysym(uint32_t keysym) {
    if (keysym >= 0x61 && keysym <= 0x7a) return keysym - 0x20;  // a..z
    if (keysym >= 0x41 && keysym <= 0x5a) return keysym;         // A..Z
    if (keysym >= 0xffbe && keysym <= 0xffd5) return 0x70 + (keysym - 0xffbe);  // F1..F24
    for (const Row& r : kRows)
        if (r.keysym == keysym) return r.vk;
    return 0;
}

// Letters give the lower-case keysym, 0x41 becoming 0x61. For a table key the first row decides:
// 0x0D gives 0xff0d, the main Return key, not the keypad's 0xff8d.
uint32_t KeysymOf(uint32_t vk) {
    if (vk >= 0x41 && vk <= 0x5a) return vk + 0x20;
    if (vk >= 0x70 && vk <= 0x87) return 0xffbe + (vk - 0x70);
    for (const Row& r : kRows)
        if (r.vk == vk) return r.keysym;
    return 0;
}

// The keypad flag is cleared first, so the letter, function-key and unknown cases leave it false;
// a null pointer just skips it. 0x65 gives Key_5 with the flag set, 0x21 gives Key_PageUp with it
// clear, since the main row comes first.
int QtKeyOf(uint32_t vk, bool* keypad) {
    if (keypad) *keypad = false;
    if (vk >= 0x41 && vk <= 0x5a) return Qt::Key_A + static_cast<int>(vk - 0x41);
    if (vk >= 0x70 && vk <= 0x87) return Qt::Key_F1 + static_cast<int>(vk - 0x70);
    for (const Row& r : kRows)
        if (r.vk == vk) {
            if (keypad) *keypad = r.keypad;
            return r.qtKey;
        }
    return 0;
}

}  // namespace vkeys
