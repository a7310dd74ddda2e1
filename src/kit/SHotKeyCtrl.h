#pragma once
// "hotkey": records a key with Alt (1), Ctrl (2), Shift (4) flags.

#include <cstdint>

#include "SWindow.h"

class SHotKeyCtrl : public SWindow {
public:
    SHotKeyCtrl();
    void SetHotKey(uint32_t virtualKey, uint32_t modifiers);
    void GetHotKey(uint32_t* virtualKey, uint32_t* modifiers) const;
    QString HotKeyText() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    uint32_t vk_ = 0, mods_ = 0;
};
