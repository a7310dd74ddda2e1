/*
 * Draws a skin box with its label and toggles on a click, Space or, outside dialogs, Enter. The
 * keys go through OnClick, so they have the same effect as a click. OnClick changes the check
 * before it fires the command, so whoever handles the command reads the new state.
 */
#include "SCheckBox.h"

#include <QKeyEvent>
#include <QPainter>

#include "HostWnd.h"
#include "Skin.h"

SCheckBox::SCheckBox() {
    clickable_ = true;
    textMode_ = 0x24;
    setFocusPolicy(Qt::TabFocus);
}

void SCheckBox::OnClick() {
    SetCheck(!IsChecked());
    FireCommand();
}

QSize SCheckBox::ContentSize() {
    const QSize box = skin_ ? skin_->StateSize() : QSize(13, 13);
    const QFontMetrics fm(font());
    // The 4 pixels are the gap between box and label: a 13 pixel box with a 40 pixel label asks
    // for a width of 57.
    const int tw = display_.isEmpty() ? 0 : fm.horizontalAdvance(display_) + 4;
    return {box.width() + tw, std::max(box.height(), fm.height())};
}

void SCheckBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (colorBkgnd_) p.fillRect(rect(), *colorBkgnd_);
    const QSize box = skin_ ? skin_->StateSize() : QSize(0, 0);
    const QRect boxRect(0, (height() - box.height()) / 2, box.width(), box.height());
    // The checked pictures follow the four unchecked ones, so state 1 becomes 5 when checked.
    const int state = SkinStateIndex() + (IsChecked() ? 4 : 0);
    DrawSkin(p, skin_, boxRect, state);
    if (hasFocus() && focusSkin_) DrawSkin(p, focusSkin_, boxRect, 0);
    p.setFont(font());
    // The mode change replaces the two lowest alignment bits with the centred one: 0x24 becomes
    // 0x25.
    if (box.width() > 0 && box.width() >= width()) {
        // No room beside the box: the label goes inside it.
        DrawText(p, display_, boxRect.marginsRemoved(inset_), (textMode_ & ~3) | 1);
        return;
    }
    QRect textRect = rect().marginsRemoved(inset_);
    // QRect::right() is the last pixel inside, hence the + 1: a box 16 wide ends at 15 and the
    // text starts at 20.
    textRect.setLeft(boxRect.right() + 1 + (box.width() ? 4 : 0));
    DrawText(p, display_, textRect, textMode_);
}

void SCheckBox::keyPressEvent(QKeyEvent* e) {
    // Outside dialogs (where Enter means OK) Enter too: the main window gives Space another
    // use.
    const int key = e->key();
    const bool enter = (key == Qt::Key_Return || key == Qt::Key_Enter) && !dynamic_cast<SHostDialog*>(Host());
    if (key == Qt::Key_Space || enter) {
        OnClick();
        return;
    }
    SWindow::keyPressEvent(e);
}
