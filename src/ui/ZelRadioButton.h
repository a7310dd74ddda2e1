#pragma once
// "zelradiobtn": a "zelcheckbtn" that unchecks its sibling radio buttons when it is checked.

#include "ZelCheckButton.h"

class ZelRadioButton : public ZelCheckButton {
public:
    // Checking one radio button unchecks its sibling radio buttons.
    ZelRadioButton();

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};
