#pragma once
// Windows virtual-key code of a Qt key event (0 for none); numeric keypad keys map to VK_NUMPAD*.

#include <cstdint>
#include <qnamespace.h>

uint32_t VirtualKeyOf(int qtKey, Qt::KeyboardModifiers mods);
