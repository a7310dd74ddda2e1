#pragma once
// The one mapping between Windows virtual-key codes (as the settings file stores them) and
// the keys Qt and X11 report. The hotkey field and the hotkey grabs both use it.

#include <cstdint>

namespace vkeys {

// Qt::Key value of a key event to a virtual-key code; `keypad` when the event carried
// Qt::KeypadModifier (numeric keypad keys map to VK_NUMPAD* and friends). 0 when unknown.
// Shifted symbols of the US layout (!, @, ...) give their unshifted key.
uint32_t FromQtKey(int qtKey, bool keypad);

// X keysym to a virtual-key code (keypad keysyms to VK_NUMPAD*); 0 when unknown.
uint32_t FromKeysym(uint32_t keysym);

// The keysym to grab for a virtual-key code (the unshifted one); 0 when unknown.
uint32_t KeysymOf(uint32_t virtualKey);

// The Qt key that produces a virtual-key code, and whether it is a keypad key; 0 when unknown.
int QtKeyOf(uint32_t virtualKey, bool* keypad = nullptr);

}  // namespace vkeys
