#pragma once
// The hotkey dialog: a key-capture field that starts at the effect's code. A key that would
// type a character in every program is refused with a tip, in the field and at OK (an old
// settings file may still hold one).

#include <cstdint>

#include "kit/HostWnd.h"

class SHotKeyCtrl;

class SInputHotKeyDlg : public SHostDialog {
public:
    static constexpr int kTipMs = 3000;

    explicit SInputHotKeyDlg(uint32_t code);
    // The starting code, and after OK the captured one: (modifiers << 16) | virtual key.
    uint32_t Code() const { return code_; }
    SHotKeyCtrl* Field() const { return field_; }

    void OnInit() override;
    bool OnEvent(KitEvent& evt) override;

    // The tip for a refused typing key, through the translator.
    static QString TypingKeyTip(uint32_t code);

private:
    void ShowRefusal(uint32_t code);

    uint32_t code_;
    SHotKeyCtrl* field_ = nullptr;
};
