#include "SInputHotKeyDlg.h"

#include "kit/SHotKeyCtrl.h"
#include "platform/HotKeyCode.h"

SInputHotKeyDlg::SInputHotKeyDlg(uint32_t code) : SHostDialog(QStringLiteral("LAYOUT:XML_HOTKEYDLG")), code_(code) {}

void SInputHotKeyDlg::OnInit() {
    field_ = FindChildByName2<SHotKeyCtrl>(QStringLiteral("txt_hotkey_input"));
    if (!field_) return;
    field_->SetHotKey(HotKeyVirtualKey(code_), HotKeyModifiers(code_));
    field_->setFocus(Qt::OtherFocusReason);
}

bool SInputHotKeyDlg::OnEvent(KitEvent& evt) {
    if (evt.type == KitEventType::Command) {
        if (evt.name == QLatin1String("btnOK")) {
            if (field_) {
                uint32_t vk = 0, mods = 0;
                field_->GetHotKey(&vk, &mods);
                code_ = MakeHotKeyCode(mods, vk);
            }
            EndDialog(kIdOk);
            return true;
        }
        if (evt.name == QLatin1String("btnCancel") || evt.name == QLatin1String("btn_close")) {
            EndDialog(kIdCancel);
            return true;
        }
    }
    return SHostDialog::OnEvent(evt);
}
