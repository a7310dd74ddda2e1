/*
 * Lets the user drag the host window by this element. A left press first offers the move to the
 * window system; the mouse handlers move the window themselves when that is declined.
 */
#include "SCaption.h"

#include <QMouseEvent>
#include <QWindow>

SCaption::SCaption() = default;

void SCaption::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return SWindow::mousePressEvent(e);
    QWidget* top = window();
    // The window manager moves the window when it can; otherwise follow the mouse.
    if (top->windowHandle() && top->windowHandle()->startSystemMove()) return;
    dragging_ = true;
    // Keeps the grabbed point under the pointer: with the window at 100 and a press at 130, the
    // offset is 30, and moving to 150 puts the window at 120.
    dragOffset_ = e->globalPosition().toPoint() - top->pos();
}

void SCaption::mouseMoveEvent(QMouseEvent* e) {
    if (dragging_) window()->move(e->globalPosition().toPoint() - dragOffset_);
}

void SCaption::mouseReleaseEvent(QMouseEvent* e) {
    dragging_ = false;
    SWindow::mouseReleaseEvent(e);
}
