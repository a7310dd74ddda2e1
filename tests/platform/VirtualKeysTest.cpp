// The virtual-key table: Qt keys, X keysyms and back.

#include <gtest/gtest.h>

#include <QtCore/qnamespace.h>

#include "platform/VirtualKeys.h"

// Several Qt keys may share one virtual key, because a shifted character maps to the key that
// types it: Key_Exclam gives 0x31, and Key_ParenRight gives 0x30, just as Key_0 does.
TEST(VirtualKeysTest, QtKeysMapToVirtualKeys) {
    struct Case {
        int key;
        // Separates keys that Qt reports with the same code: Key_Asterisk is 0x6A with this set
        // and 0x38 without it.
        bool keypad;
        // Zero means the key has no virtual key, as for Key_Shift and Key_unknown.
        uint32_t vk;
    } cases[] = {
        {Qt::Key_A, false, 0x41}, {Qt::Key_Z, false, 0x5A}, {Qt::Key_0, false, 0x30}, {Qt::Key_9, false, 0x39},
        {Qt::Key_3, true, 0x63}, {Qt::Key_0, true, 0x60}, {Qt::Key_9, true, 0x69},
        {Qt::Key_Asterisk, true, 0x6A}, {Qt::Key_Plus, true, 0x6B}, {Qt::Key_Minus, true, 0x6D},
        {Qt::Key_Period, true, 0x6E}, {Qt::Key_Slash, true, 0x6F}, {Qt::Key_Enter, true, 0x0D},
        {Qt::Key_Home, true, 0x24},  // keypad with NumLock off
        {Qt::Key_F1, false, 0x70}, {Qt::Key_F12, false, 0x7B},
        {Qt::Key_PageUp, false, 0x21}, {Qt::Key_PageDown, false, 0x22}, {Qt::Key_End, false, 0x23},
        {Qt::Key_Home, false, 0x24}, {Qt::Key_Left, false, 0x25}, {Qt::Key_Up, false, 0x26},
        {Qt::Key_Right, false, 0x27}, {Qt::Key_Down, false, 0x28}, {Qt::Key_Insert, false, 0x2D},
        {Qt::Key_Delete, false, 0x2E}, {Qt::Key_Space, false, 0x20}, {Qt::Key_Escape, false, 0x1B},
        {Qt::Key_Exclam, false, 0x31}, {Qt::Key_ParenRight, false, 0x30}, {Qt::Key_Asterisk, false, 0x38},
        {Qt::Key_Semicolon, false, 0xBA}, {Qt::Key_Plus, false, 0xBB}, {Qt::Key_Comma, false, 0xBC},
        {Qt::Key_Underscore, false, 0xBD}, {Qt::Key_Period, false, 0xBE}, {Qt::Key_Question, false, 0xBF},
        {Qt::Key_QuoteLeft, false, 0xC0}, {Qt::Key_BraceLeft, false, 0xDB}, {Qt::Key_Backslash, false, 0xDC},
        {Qt::Key_BracketRight, false, 0xDD}, {Qt::Key_QuoteDbl, false, 0xDE},
        {Qt::Key_Shift, false, 0}, {Qt::Key_unknown, false, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(vkeys::FromQtKey(c.key, c.keypad), c.vk) << std::hex << c.key;
}

// Many keysyms can lead to one virtual key, but the way back yields a single one: 0x61 and 0x41
// both give 0x41, which returns 0x61. So the loop starts from virtual keys, where the round trip
// must be exact.
TEST(VirtualKeysTest, KeysymsRoundTripForEveryKnownKey) {
    EXPECT_EQ(vkeys::FromKeysym(0x61), 0x41u);      // a
    EXPECT_EQ(vkeys::FromKeysym(0x41), 0x41u);      // A
    EXPECT_EQ(vkeys::FromKeysym(0xffb3), 0x63u);    // KP_3
    EXPECT_EQ(vkeys::FromKeysym(0xffc2), 0x74u);    // F5
    EXPECT_EQ(vkeys::FromKeysym(0x0021), 0x31u);    // exclam
    EXPECT_EQ(vkeys::FromKeysym(0x12345), 0u);
    EXPECT_EQ(vkeys::KeysymOf(0x41), 0x61u);
    EXPECT_EQ(vkeys::KeysymOf(0x63), 0xffb3u);
    EXPECT_EQ(vkeys::KeysymOf(0x24), 0xff50u);      // the main Home, not the keypad one
    EXPECT_EQ(vkeys::KeysymOf(0xBA), 0x003bu);
    EXPECT_EQ(vkeys::KeysymOf(0xFF), 0u);
    // Starts at 1 because 0 is the answer for no key.
    for (uint32_t vk = 1; vk < 0x100; ++vk) {
        const uint32_t sym = vkeys::KeysymOf(vk);
        // Codes without a keysym, such as 0xFF, are passed over.
        if (sym == 0) continue;
        EXPECT_EQ(vkeys::FromKeysym(sym), vk) << std::hex << vk;
        bool keypad = false;
        const int key = vkeys::QtKeyOf(vk, &keypad);
        ASSERT_NE(key, 0) << std::hex << vk;
        // The flag from QtKeyOf has to be handed back with the key, since Key_0 alone could mean
        // 0x30 or 0x60.
        EXPECT_EQ(vkeys::FromQtKey(key, keypad), vk) << std::hex << vk;
    }
}
