#pragma once
// "text": a static text control of the toolkit.

#include "SWindow.h"

class SStatic : public SWindow {
public:
    SStatic();
};
