/*
 * Turns key presses into a stored virtual key with modifier flags and shows them as text.
 * keyPressEvent sorts out dialog keys, clearing, lone modifiers, keys without a virtual code and
 * typing keys in that order; what remains is stored through SetHotKey, which also repaints. A key
 * that is turned away leaves the old value in place.
 */
#include "SHotKeyCtrl.h"

#include <QKeyEvent>
#include <QPainter>

#include "VirtualKeyOf.h"
#include "platform/HotKeyCode.h"

SHotKeyCtrl::SHotKeyCtrl() {
    translate_ = false;
    setFocusPolicy(Qt::StrongFocus);
    textMode_ = 0x24;
    inset_ = QMargins(8, 0, 8, 0);
}

void SHotKeyCtrl::SetHotKey(uint32_t virtualKey, uint32_t modifiers) {
    // The key has to fit in 16 bits because the combined code carries the modifier flags above
    // them. Unknown flags are dropped.
    vk_ = virtualKey & 0xFFFF;
    mods_ = modifiers & (kModAlt | kModCtrl | kModShift | kModWin);
    update();
}

void SHotKeyCtrl::GetHotKey(uint32_t* virtualKey, uint32_t* modifiers) const {
    // Either pointer may be null when the caller needs just one of the values.
    if (virtualKey) *virtualKey = vk_;
    if (modifiers) *modifiers = mods_;
}

QString SHotKeyCtrl::HotKeyText() const {
    const std::u16string t = HotKeyCodeText(MakeHotKeyCode(mods_, vk_));
    // A zero key means no hotkey, even when modifier flags are set.
    if (t.empty() || vk_ == 0) return QStringLiteral("无");
    return QString::fromStdU16String(t);
}

void SHotKeyCtrl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (colorBkgnd_) p.fillRect(rect(), *colorBkgnd_);
    // As an edit field: 0 normal, 1 hovered, 2 focused, 3 disabled.
    int state = 0;
    // The order is a ranking: disabled wins over focus, and focus over hover.
    if (!isEnabled()) state = 3;
    else if (hasFocus()) state = 2;
    else if (state_ & kStateHover) state = 1;
    DrawSkin(p, skin_, rect(), state);
    p.setFont(font());
    DrawText(p, HotKeyText(), rect().marginsRemoved(inset_), textMode_);
}

void SHotKeyCtrl::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    // Plain Enter and Esc belong to the dialog (OK, Cancel); with a modifier they are keys.
    const Qt::KeyboardModifiers held =
        e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier);
    if (held == Qt::NoModifier && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)) {
        // An ignored key event goes on to the parent widget, which is how the dialog gets it.
        e->ignore();
        return;
    }
    // Plain Backspace empties the field ("无", no hotkey), as desktop shortcut fields do; it
    // has no name a hotkey could show anyway.
    if (held == Qt::NoModifier && key == Qt::Key_Backspace) {
        SetHotKey(0, 0);
        e->accept();
        return;
    }
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
        key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R) {
        // A modifier pressed alone is swallowed without a change; it counts once another key
        // arrives with it.
        e->accept();
        return;
    }
    const uint32_t vk = VirtualKeyOf(key, e->modifiers());
    if (vk == 0) {
        e->accept();
        return;
    }
    // Ctrl+Shift with a key gives 2 | 4 = 6, so the combined code is 6 << 16 with the key in the
    // low bits.
    uint32_t mods = 0;
    if (e->modifiers() & Qt::AltModifier) mods |= kModAlt;
    if (e->modifiers() & Qt::ControlModifier) mods |= kModCtrl;
    if (e->modifiers() & Qt::ShiftModifier) mods |= kModShift;
    if (e->modifiers() & Qt::MetaModifier) mods |= kModWin;
    e->accept();
    // This test needs the modifiers, so it comes after they are gathered. The handler is optional;
    // without one the refusal is silent.
    if (IsTypingKey(MakeHotKeyCode(mods, vk))) {
        if (onRefused_) onRefused_(MakeHotKeyCode(mods, vk));
        return;
    }
    SetHotKey(vk, mods);
}

void SHotKeyCtrl::focusInEvent(QFocusEvent* e) {
    // paintEvent picks the skin state by focus, so gaining or losing it needs a repaint.
    update();
    SWindow::focusInEvent(e);
}
void SHotKeyCtrl::focusOutEvent(QFocusEvent* e) {
    update();
    SWindow::focusOutEvent(e);
}
