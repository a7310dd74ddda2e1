#pragma once
// The message box drawn from the "XML_MSGBOX" template.

#include <QString>

#include "HostWnd.h"

// The template loaded at set-up ("LAYOUT:XML_MSGBOX"); false when it cannot be read.
bool SetMessageBoxTemplate(const QString& layoutName);

class SMessageBoxImpl : public SHostDialog {
public:
    SMessageBoxImpl();
    // Fills title, text and buttons (before DoModal).
    bool Prepare(const QString& text, const QString& caption, unsigned type);
    bool OnEvent(KitEvent& evt) override;
    void OnClose() override;
    // The first button of the shown set; it has the focus when the box opens.
    SWindow* DefaultButton() const override;
    void OnInit() override;

private:
    int closeCode_ = kIdCancel;
};

// Returns the pressed button's id (kIdOk ...), kIdCancel when closed, 0 when no box could
// be shown.
int SMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type = kMbOk);
