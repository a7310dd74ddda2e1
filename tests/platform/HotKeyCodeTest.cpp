/*
 * Checks the text shown for a hotkey code and which codes count as typing keys. Most cases build a
 * code with MakeHotKeyCode from modifier bits and a virtual key, then compare the result with a
 * table. The last test swaps the process-wide source of characters for the layout-dependent keys
 * and puts the default back.
 */
#include "platform/HotKeyCode.h"

#include <gtest/gtest.h>

#include "platform/TextUtil.h"

namespace {

TEST(HotKeyCodeText, NamesKeysWithModifierPrefixesInFixedOrder) {
    struct Case {
        uint32_t mods, vk;
        const char* text;
    };
    // The bits are 1 Alt, 2 Ctrl, 4 Shift and 8 Super, but the prefixes follow their own order: 15
    // gives Ctrl+Shift+Alt+Super+. A key without a name leaves only its prefix, as 0x90 with Ctrl
    // shows. Text is not unique: 0x6D and 0xBD both read "-", so a code cannot be recovered from
    // it.
    const Case cases[] = {
        {0, 0x61, "Num 1"},        {0, 0x68, "Num 8"},         {0, 0x60, "Num 0"},
        {6, 0x74, "Ctrl+Shift+F5"}, {1, 0x41, "Alt+A"},         {7, 0x7B, "Ctrl+Shift+Alt+F12"},
        {0, 0x70, "F1"},           {0, 0x79, "F10"},           {2, 0x39, "Ctrl+9"},
        {0, 0x0D, "Enter"},        {0, 0x1B, "ESC"},           {0, 0x20, "Space"},
        {0, 0x21, "PageUp"},       {0, 0x22, "PageDown"},      {0, 0x23, "End"},
        {0, 0x24, "Home"},         {0, 0x25, "Left"},          {0, 0x26, "Up"},
        {0, 0x27, "Right"},        {0, 0x28, "Down"},          {0, 0x2A, "Print"},
        {0, 0x2D, "Insert"},       {0, 0x2E, "Delete"},        {0, 0x6A, "Num *"},
        {0, 0x6B, "Num +"},        {0, 0x6E, "Num Del"},       {4, 0xBA, "Shift+;"},
        {0, 0xBB, "="},            {0, 0xBC, ","},             {0, 0xBD, "-"},
        {0, 0xBE, "."},            {0, 0xBF, "/"},             {0, 0xC0, "`"},
        {0, 0xDB, "["},            {0, 0xDC, "\\"},            {0, 0xDD, "]"},
        {0, 0xDE, "'"},            {2, 0x90, "Ctrl+"},         {0, 0x6C, ""},
        {0, 0x6D, "-"},            {0, 0x6F, "/"},             {2, 0x6F, "Ctrl+/"},
        {8, 0x50, "Super+P"},      {15, 0x7B, "Ctrl+Shift+Alt+Super+F12"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text::ToUtf8(HotKeyCodeText(MakeHotKeyCode(c.mods, c.vk))), c.text)
            << std::hex << c.mods << " " << c.vk;
    EXPECT_EQ(HotKeyCodeText(0), u"");
}

// Keys that type a character refuse to be hotkeys alone (Shift still types); keypad,
// function, editing keys and any combination with Ctrl, Alt or Super are fine.
TEST(HotKeyCodeText, TypingKeysAreThoseThatTypeWithoutCtrlAltOrSuper) {
    struct Case {
        uint32_t mods, vk;
        bool typing;
    };
    // Shift alone keeps a key typing, so 4 with 0x41 is true, while 6 with 0x20 is false because
    // Ctrl is in it. Keypad keys such as 0x61 are false although they can type a digit.
    const Case cases[] = {
        {0, 0x41, true},  {4, 0x41, true},  {0, 0x5A, true},  {0, 0x30, true},   {0, 0x39, true},
        {0, 0x20, true},  {0, 0xBA, true},  {0, 0xC0, true},  {0, 0xDB, true},   {0, 0xDE, true},
        {0, 0xE2, true},  {4, 0xBD, true},
        {2, 0x41, false}, {1, 0x41, false}, {8, 0x41, false}, {6, 0x20, false},
        {0, 0x61, false}, {0, 0x6B, false}, {0, 0x6F, false}, {0, 0x74, false},  {0, 0x7B, false},
        {0, 0x0D, false}, {0, 0x1B, false}, {0, 0x24, false}, {0, 0x2E, false},  {0, 0xAF, false},
        {0, 0xB3, false}, {0, 0x00, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsTypingKey(MakeHotKeyCode(c.mods, c.vk)), c.typing) << std::hex << c.mods << " " << c.vk;
    EXPECT_FALSE(IsTypingKey(0));
}

TEST(HotKeyCodeText, OemKeysFollowTheInstalledLayoutSource) {
    // A German layout gives VK_OEM_2 '#', which is not a named character: no name.
    SetOemKeyCharSource([](uint32_t vk) -> char16_t { return vk == 0xBF ? u'#' : vk == 0xBA ? u'[' : 0; });
    // An installed source replaces the default characters entirely: a character it gives that has
    // no name yields empty text, not the default "/".
    EXPECT_EQ(HotKeyCodeText(0xBF), u"");
    EXPECT_EQ(HotKeyCodeText(0xBA), u"[");
    // The source outlives the test, so leaving it installed would change the names later tests
    // see.
    SetOemKeyCharSource(nullptr);
    EXPECT_EQ(HotKeyCodeText(0xBF), u"/");
}

}  // namespace
