/*
 * Shows a modal message box built from a layout template, or a plain Qt box when no template is
 * set. SetMessageBoxTemplate stores the layout name and button texts in globals that later boxes
 * read. SMessageBox then constructs the dialog, calls Prepare to fill and size it, and runs
 * DoModal. The pressed button's id travels through OnEvent to EndDialog and becomes the result.
 */
#include "MessageBox.h"

#include <QApplication>
#include <QMessageBox>

#include "STabCtrl.h"
#include "STabPage.h"
#include "Translator.h"
#include "platform/DiagLog.h"

namespace {
// Empty means that no template is usable, which sends SMessageBox to the plain box.
QString g_template;
AttrList g_buttonTexts;

// Finds the caption for a key such as "ok" and translates it; if the key occurs twice, the last
// entry wins.
QString ButtonText(const char* key) {
    QString raw;
    for (const auto& [k, v] : g_buttonTexts)
        if (k == QLatin1String(key)) raw = v;
    return STranslatorMgr::Instance().Tr(raw, QStringLiteral("messagebox"));
}
}  // namespace

bool SetMessageBoxTemplate(const QString& layoutName) {
    const auto [type, name] = kitres::SplitResName(layoutName, QStringLiteral("LAYOUT"));
    QDomDocument doc;
    if (!kitres::LoadXml(type, name, doc) || doc.documentElement().tagName() != QLatin1String("SOUI")) {
        // Clearing the name makes later boxes fall back to the plain one, even if an earlier
        // template had loaded.
        g_template.clear();
        return false;
    }
    g_template = layoutName;
    g_buttonTexts = kitres::Attributes(doc.documentElement().firstChildElement(QStringLiteral("buttonText")));
    return true;
}

SMessageBoxImpl::SMessageBoxImpl() : SHostDialog(g_template) {}

// The window is created first, because the named children looked up below exist only afterwards.
// Title, text or button widgets that are not found are skipped.
bool SMessageBoxImpl::Prepare(const QString& text, const QString& caption, unsigned type) {
    if (!IsCreated() && !Create(nullptr)) return false;
    // A box with only OK answers OK when it is closed, as the system box does.
    closeCode_ = (type & 0xF) == kMbOk ? kIdOk : kIdCancel;
    if (SWindow* t = FindChildByName(QStringLiteral("msgtitle"))) t->SetWindowText(caption);
    setWindowTitle(STranslatorMgr::Instance().Tr(caption, TrContext()));
    SWindow* body = FindChildByName(QStringLiteral("msgtext"));
    if (body) body->SetWindowText(text);
    struct Button {
        int id;
        const char* key;
    };
    std::vector<Button> buttons;
    // The low four bits of `type` choose the set, and values not listed get a single OK. The order
    // matters: the first entry goes to "button1st", which DefaultButton returns.
    switch (type & 0xF) {
    case kMbOkCancel: buttons = {{kIdOk, "ok"}, {kIdCancel, "cancel"}}; break;
    case kMbAbortRetryIgnore: buttons = {{kIdAbort, "abort"}, {kIdRetry, "retry"}, {kIdIgnore, "ignore"}}; break;
    case kMbYesNoCancel: buttons = {{kIdYes, "yes"}, {kIdNo, "no"}, {kIdCancel, "cancel"}}; break;
    case kMbYesNo: buttons = {{kIdYes, "yes"}, {kIdNo, "no"}}; break;
    case kMbRetryCancel: buttons = {{kIdRetry, "retry"}, {kIdCancel, "cancel"}}; break;
    default: buttons = {{kIdOk, "ok"}}; break;
    }
    if (auto* sw = FindChildByName2<STabCtrl>(QStringLiteral("btnSwitch"))) {
        // Page n holds n + 1 buttons, so Yes/No with two buttons uses page 1.
        const int page = static_cast<int>(buttons.size()) - 1;
        sw->SetCurSel(page);
        const auto pages = sw->Pages();
        if (page < static_cast<int>(pages.size())) {
            static const char* names[] = {"button1st", "button2nd", "button3rd"};
            for (size_t i = 0; i < buttons.size(); ++i) {
                SWindow* b = pages[static_cast<size_t>(page)]->FindChildByName(QLatin1String(names[i]));
                if (!b) continue;
                // The answer code becomes the widget's id, so the command event in OnEvent already
                // carries the result.
                b->SetID(buttons[i].id);
                b->SetTranslate(false);  // already translated in the message box context
                b->SetWindowText(ButtonText(buttons[i].key));
            }
        }
    }
    // The text wraps at its maximum width and the box grows to hold it.
    if (body) {
        body->UpdateLayout();
        // The growth is the content height less one line. With a line of 16 and a text of 48, the
        // box gets 32 taller; a text of one line or less leaves the height alone.
        const QSize s = body->ContentSize();
        const int oneLine = QFontMetrics(body->font()).height();
        resize(std::max(width(), minimumWidth()), std::max(height(), height() + s.height() - oneLine));
        Root()->UpdateLayout();
    }
    return true;
}

// Answer buttons are told apart by their "button" name prefix, and their id is returned unchanged.
// A cancel command from another widget becomes closeCode_, so it yields kIdOk in an OK-only box
// and kIdCancel elsewhere.
bool SMessageBoxImpl::OnEvent(KitEvent& evt) {
    if (evt.type == KitEventType::Command && evt.id > 0) {
        const bool answer = evt.name.startsWith(QLatin1String("button"));
        EndDialog(answer ? evt.id : (evt.id == kIdCancel ? closeCode_ : evt.id));
        return true;
    }
    return SHostDialog::OnEvent(evt);
}

void SMessageBoxImpl::OnClose() { EndDialog(closeCode_); }

SWindow* SMessageBoxImpl::DefaultButton() const {
    auto* sw = FindChildByName2<STabCtrl>(QStringLiteral("btnSwitch"));
    if (!sw) return SHostDialog::DefaultButton();
    const auto pages = sw->Pages();
    const int cur = sw->GetCurSel();
    // Without a valid current page there is no default button; OnInit accepts the null and sets no
    // focus.
    if (cur < 0 || cur >= static_cast<int>(pages.size())) return nullptr;
    return pages[static_cast<size_t>(cur)]->FindChildByName(QStringLiteral("button1st"));
}

void SMessageBoxImpl::OnInit() {
    if (SWindow* b = DefaultButton()) b->setFocus(Qt::OtherFocusReason);
}

// Blocks until the box is answered. The plain fallback offers just OK whatever `type` asks for, so
// it returns kIdOk.
int SMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type) {
    if (g_template.isEmpty()) {
        DIAG_WARN("no message box template; using the plain box");
        // A widget cannot be built without a QApplication, so no box is shown.
        if (!qApp) return 0;
        QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
        box.exec();
        return kIdOk;
    }
    SMessageBoxImpl box;
    if (!box.Prepare(text, caption, type)) return 0;
    const int code = box.DoModal(owner);
    // Negative dialog results are folded into 0, the value for a box that could not be shown.
    return code < 0 ? 0 : code;
}
