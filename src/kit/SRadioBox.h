#pragma once
// "radio": checks itself and clears the other radios of its parent.

#include "SCheckBox.h"

class SRadioBox : public SCheckBox {
public:
    SRadioBox() = default;
    void OnClick() override;
};
