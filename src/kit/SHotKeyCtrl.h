#pragma once
// "hotkey": records a key with Alt (1), Ctrl (2), Shift (4), Super (8) flags. A key that
// would type a character without Ctrl, Alt or Super is refused: the field keeps its value
// and tells the refusal handler.

#include <cstdint>
#include <functional>

#include "SWindow.h"

class SHotKeyCtrl : public SWindow {
public:
    SHotKeyCtrl();
    void SetHotKey(uint32_t virtualKey, uint32_t modifiers);
    void GetHotKey(uint32_t* virtualKey, uint32_t* modifiers) const;
    QString HotKeyText() const;
    // Called with the refused combination (modifier flags << 16 | virtual key).
    void SetRefusalHandler(std::function<void(uint32_t code)> handler) { onRefused_ = std::move(handler); }

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    uint32_t vk_ = 0, mods_ = 0;
    std::function<void(uint32_t)> onRefused_;
};
