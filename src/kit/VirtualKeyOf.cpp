/*
 * Forwards the key with the keypad modifier as a flag; other modifiers have no influence on the
 * code.
 */
#include "VirtualKeyOf.h"

#include "platform/VirtualKeys.h"

uint32_t VirtualKeyOf(int k, Qt::KeyboardModifiers mods) {
    return vkeys::FromQtKey(k, (mods & Qt::KeypadModifier) != 0);
}
