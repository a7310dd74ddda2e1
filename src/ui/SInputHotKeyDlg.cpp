/*
 * Takes a hotkey code in, lets the user change it in the capture field and gives the result back
 * through code_. OnInit loads the field from code_; only an accepted OK writes code_ again, so
 * after Cancel it still holds the starting value.
 */
#include "SInputHotKeyDlg.h"

#include "CTipWnd.h"
#include "kit/SHotKeyCtrl.h"
#include "kit/Translator.h"
#include "platform/HotKeyCode.h"

SInputHotKeyDlg::SInputHotKeyDlg(uint32_t code) : SHostDialog(QStringLiteral("LAYOUT:XML_HOTKEYDLG")), code_(code) {}

QString SInputHotKeyDlg::TypingKeyTip(uint32_t code) {
    const QString key = QString::fromStdU16String(HotKeyCodeText(code));
    // Translated with %1 still in place, so one translation serves every key; the key's name goes
    // in afterwards.
    return STranslatorMgr::Instance()
        .Tr(QStringLiteral("单独的“%1”会妨碍在其他程序中打字，请同时按住Ctrl、Alt或Super键！"), QStringLiteral("hints"))
        .arg(key);
}

void SInputHotKeyDlg::OnInit() {
    field_ = FindChildByName2<SHotKeyCtrl>(QStringLiteral("txt_hotkey_input"));
    if (!field_) return;
    field_->SetHotKey(HotKeyVirtualKey(code_), HotKeyModifiers(code_));
    field_->SetRefusalHandler([this](uint32_t code) { ShowRefusal(code); });
    field_->setFocus(Qt::OtherFocusReason);
}

void SInputHotKeyDlg::ShowRefusal(uint32_t code) {
    QWidget* anchor = field_ ? static_cast<QWidget*>(field_) : this;
    // Middle of the top edge: the bubble's bottom-left corner goes there, so it stands above the
    // field.
    const QPoint at = anchor->mapToGlobal(QPoint(anchor->width() / 2, 0));
    CTipWnd::ShowTip(at.x(), at.y(), TypingKeyTip(code), kTipMs);
}

bool SInputHotKeyDlg::OnEvent(KitEvent& evt) {
    if (evt.type == KitEventType::Command) {
        if (evt.name == QLatin1String("btnOK")) {
            // Without a field, the starting code is what gets checked and kept.
            uint32_t code = code_;
            if (field_) {
                uint32_t vk = 0, mods = 0;
                field_->GetHotKey(&vk, &mods);
                code = MakeHotKeyCode(mods, vk);
            }
            if (IsTypingKey(code)) {
                ShowRefusal(code);
                return true;
            }
            code_ = code;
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
