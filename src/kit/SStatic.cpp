/*
 * Starts with text mode 0x24: left, vertically centred, unwrapped unless multiLines_.
 */
#include "SStatic.h"

SStatic::SStatic() { textMode_ = 0x24; }
