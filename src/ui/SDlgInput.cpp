#include "SDlgInput.h"

#include <QLineEdit>
#include <QValidator>

#include "CTipWnd.h"
#include "kit/SRichEdit.h"
#include "kit/Translator.h"

namespace {
bool IsBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
}
// Refuses an edit that makes the text longer than the limit. A longer text already there
// (the initial one) stays whole and can still be shortened.
class LengthLimit : public QValidator {
public:
    LengthLimit(QLineEdit* edit, int limit) : QValidator(edit), limit_(limit), last_(edit->text().size()) {
        QObject::connect(edit, &QLineEdit::textChanged, this, [this](const QString& t) { last_ = t.size(); });
    }
    State validate(QString& input, int&) const override {
        return input.size() > limit_ && input.size() > last_ ? Invalid : Acceptable;
    }

private:
    qsizetype limit_;
    qsizetype last_;
};

QString TrimBlanks(const QString& s) {
    qsizetype a = 0, b = s.size();
    while (a < b && IsBlank(s[a])) ++a;
    while (b > a && IsBlank(s[b - 1])) --b;
    return s.mid(a, b - a);
}
}  // namespace

SDlgInput::SDlgInput(const QString& initialText, int maxLength)
    : SHostDialog(QStringLiteral("LAYOUT:XML_INPUTDLG")),
      title_(STranslatorMgr::Instance().Tr(QStringLiteral("修改名称"))),
      text_(initialText),
      maxLength_(maxLength) {}

void SDlgInput::OnInit() {
    titleText_ = FindChildByName(QStringLiteral("txt_title"));
    edit_ = FindChildByName2<SRichEdit>(QStringLiteral("txt_input"));
    if (titleText_) titleText_->SetWindowText(title_);
    // The limit is told before it is met.
    if (SWindow* limit = FindChildByName(QStringLiteral("txt_limit"))) {
        if (maxLength_ >= 0) limit->SetWindowText(QStringLiteral("最多%1个字符").arg(maxLength_));
        else limit->hide();
    }
    if (!edit_) return;
    // The limit stops typing only; a longer initial text is not cut.
    edit_->SetMaxLength(-1);
    edit_->SetText(text_);
    if (maxLength_ >= 0) edit_->LineEdit()->setValidator(new LengthLimit(edit_->LineEdit(), maxLength_));
    edit_->FocusEdit();
    edit_->SelectAll();
}

bool SDlgInput::OnEvent(KitEvent& evt) {
    if (evt.type == KitEventType::Command) {
        if (evt.name == QLatin1String("btnOK")) {
            OnOk();
            return true;
        }
        if (evt.name == QLatin1String("btnCancel") || evt.name == QLatin1String("btn_close")) {
            EndDialog(kIdCancel);
            return true;
        }
    }
    return SHostDialog::OnEvent(evt);
}

void SDlgInput::OnOk() {
    const QString text = TrimBlanks(edit_ ? edit_->GetText() : text_);
    QString tip;
    if (text.isEmpty()) {
        tip = STranslatorMgr::Instance().Tr(QStringLiteral("输入文本不能为空！"));
    } else if (maxLength_ != -1 && text.size() > maxLength_) {
        // The translators hold the sentence for the English limit as a whole.
        const QString src = QStringLiteral("输入的字符个数大于%1！").arg(maxLength_);
        tip = STranslatorMgr::Instance().Tr(src);
    }
    if (tip.isEmpty()) {
        text_ = text;
        EndDialog(kIdOk);
        return;
    }
    if (!edit_) return;
    const QPoint at = edit_->mapToGlobal(QPoint(50, 15));
    CTipWnd::ShowTip(at.x(), at.y(), tip, kTipMs);
    edit_->FocusEdit();
}
