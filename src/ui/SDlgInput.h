#pragma once
// The name dialog for custom effects: one line of text, trimmed and checked on OK.

#include <QString>

#include "kit/HostWnd.h"

class QValidator;
class SRichEdit;

class SDlgInput : public SHostDialog {
public:
    static constexpr int kTipMs = 2000;

    // maxLength -1: no limit.
    SDlgInput(const QString& initialText, int maxLength);
    // After OK, the accepted, trimmed text.
    const QString& Text() const { return text_; }
    const QString& Title() const { return title_; }
    SRichEdit* Edit() const { return edit_; }

    void OnInit() override;
    bool OnEvent(KitEvent& evt) override;
    // The OK button: closes with 1 when the text passes, else shows why in the tip bubble.
    void OnOk();

private:
    QString title_;
    QString text_;
    int maxLength_;
    SWindow* titleText_ = nullptr;
    SRichEdit* edit_ = nullptr;
};
