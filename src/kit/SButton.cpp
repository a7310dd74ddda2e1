#include "SButton.h"

#include <QKeyEvent>
#include <QPainter>

#include "Skin.h"

SButton::SButton() {
    clickable_ = true;
    textMode_ = 0x25;
    setFocusPolicy(Qt::TabFocus);
}

QSize SButton::ContentSize() {
    const QSize s = SWindow::ContentSize();
    if (skin_) return s.expandedTo(skin_->StateSize());
    return s;
}

void SButton::paintEvent(QPaintEvent* e) {
    SWindow::paintEvent(e);
    if (!hasFocus()) return;
    QPainter p(this);
    if (focusSkin_) {
        DrawSkin(p, focusSkin_, rect(), 0);
        return;
    }
    // An image without text: the accent frame, which shows on any image.
    if (display_.isEmpty()) {
        DrawFocusFrame(p, rect());
        return;
    }
    // Where the keyboard is: a dotted frame in the text colour, inside the button.
    QPen pen(TextColor(), 1, Qt::DotLine);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(3, 3, -4, -4));
}

void SButton::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    const bool clickKey = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
    if (!clickKey || (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        SWindow::keyPressEvent(e);
        return;
    }
    e->accept();
    if (!e->isAutoRepeat() && isEnabled()) OnClick();
}
