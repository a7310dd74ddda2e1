#pragma once
// The hotkey dialog: a key-capture field that starts at the effect's code.

#include <cstdint>

#include "kit/HostWnd.h"

class SHotKeyCtrl;

class SInputHotKeyDlg : public SHostDialog {
public:
    explicit SInputHotKeyDlg(uint32_t code);
    // The starting code, and after OK the captured one: (modifiers << 16) | virtual key.
    uint32_t Code() const { return code_; }
    SHotKeyCtrl* Field() const { return field_; }

    void OnInit() override;
    bool OnEvent(KitEvent& evt) override;

private:
    uint32_t code_;
    SHotKeyCtrl* field_ = nullptr;
};
