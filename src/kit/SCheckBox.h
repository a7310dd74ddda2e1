#pragma once
// "check": the skin box (8 states: unchecked then checked) then the text. A box as wide as
// the control (a switch) carries its text inside, centred.

#include "SWindow.h"

class SCheckBox : public SWindow {
public:
    SCheckBox();
    void OnClick() override;
    QSize ContentSize() override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};
