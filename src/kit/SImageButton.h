#pragma once
// "imgbtn": sized by its skin; takes no keyboard focus unless "focusable" says so.

#include "SButton.h"

class SImageButton : public SButton {
public:
    SImageButton();
    QSize ContentSize() override;
};
