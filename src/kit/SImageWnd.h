#pragma once
// "img": an image, sized by its skin.

#include "SWindow.h"

class SImageWnd : public SWindow {
public:
    SImageWnd();
    QSize ContentSize() override;
};
