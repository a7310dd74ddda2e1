/*
 * A press fills dragOffset_ and sets dragging_ when the window system declines the move; release
 * ends it.
 */
#pragma once
// "caption": drags the host window.

#include "SWindow.h"

class SCaption : public SWindow {
public:
    SCaption();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QPoint dragOffset_;
    bool dragging_ = false;
};
