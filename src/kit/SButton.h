#pragma once
// "button": clicked by the mouse, or by Space and Enter while it has the focus.

#include "SWindow.h"

class SButton : public SWindow {
public:
    SButton();
    QSize ContentSize() override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};
