#include "ui/SendWindow.h"

#include <QGuiApplication>
#include <QScreen>

#include "download/DownloadTexts.h"
#include "kit/MessageBox.h"
#include "kit/MessageLoop.h"
#include "kit/SProgress.h"
#include "kit/Translator.h"
#include "ui/CTipWnd.h"

namespace {
QString Q(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }
QString Tr(const QString& chinese) { return STranslatorMgr::Instance().Tr(chinese); }
}  // namespace

SendWindow::SendWindow(DownloadSource source, DownloadSettings settings, DownloadObserver observer, Clicks clicks)
    : SHostDialog(QString::fromLatin1(kLayout)),
      key_(settings.key),
      clicks_(clicks),
      session_(std::make_unique<CDownloadSession>(std::move(source), std::move(settings), static_cast<IDownloadView&>(*this), std::move(observer))) {}

SendWindow::~SendWindow() { session_.reset(); }

DownloadOutcome SendWindow::Run(QWidget* owner) {
    if (!Create(owner)) {
        DownloadOutcome failed;
        failed.message = downloadtext::kSaveFailed;
        failed.caption = downloadtext::kPrompt;
        return failed;
    }
    if (!owner) {
        // No owner to centre on: the middle of the screen.
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
    DoModal(owner);
    return session_->Outcome();
}

void SendWindow::OnInit() {
    progress_ = FindChildByName2<SProgress>(QString::fromLatin1(kProgressName));
    percent_ = FindChildByName(QString::fromLatin1(kPercentName));
    ShowPercent();
    session_->Start();
}

bool SendWindow::OnEvent(KitEvent& evt) {
    if (evt.type == KitEventType::Command && evt.name == QLatin1String(kCancelName)) {
        if (SWindow* button = FindChildByName(QString::fromLatin1(kCancelName))) {
            // A transfer stops after the chunk in flight; the window ends when it has.
            button->setEnabled(false);
            button->SetWindowText(QStringLiteral("正在取消…"));
        }
        session_->Cancel();
        return true;
    }
    // OK, Cancel (Esc) and the close button do nothing while the download runs: stopping
    // it leaves the key incomplete, which only the button named for it may do.
    if (evt.type == KitEventType::Command &&
        (evt.id == kIdOk || evt.id == kIdCancel || evt.name == QLatin1String("btn_close")))
        return true;
    return SHostDialog::OnEvent(evt);
}

void SendWindow::OnClose() {
    // Alt+F4 and the window manager's close are refused: the window ends itself.
}

void SendWindow::ShowNotice(std::u16string_view text, std::u16string_view caption) {
    if (clicks_ == Clicks::NeverWait) {
        Tip(Tr(Q(text)), kEndTipMs);
        return;
    }
    SMessageBox(BoxOwner(), Q(text), Q(caption));
}

void SendWindow::ShowProgressRange(uint32_t bytes) {
    total_ = bytes;
    sent_ = 0;
    if (progress_) {
        progress_->SetRange(0, static_cast<int>(bytes));
        progress_->SetValue(0);
    }
    ShowPercent();
}

void SendWindow::ShowProgress(uint32_t bytes) {
    sent_ = bytes;
    if (progress_) progress_->SetValue(static_cast<int>(bytes));
    ShowPercent();
}

void SendWindow::ShowPercent() {
    if (!percent_) return;
    const uint32_t sent = std::min(sent_, total_);
    const int percent = total_ ? static_cast<int>(uint64_t{sent} * 100 / total_) : 0;
    const QString text = QString::number(percent) + QLatin1Char('%');
    if (percent_->GetWindowText(true) != text) percent_->SetWindowText(text);
}

void SendWindow::End(const DownloadOutcome& outcome) {
    const QString key = Tr(QStringLiteral("按键") + QChar(u'A' + key_ - 1));
    if (outcome.done) {
        Tip(Tr(QStringLiteral("已载入%1")).arg(key), kDoneTipMs);
    } else if (outcome.cancelled || (clicks_ == Clicks::NeverWait && !outcome.message.empty())) {
        // Asked for, or told on the command line as well: nothing to wait for.
        Tip(Tr(Q(outcome.message)), kEndTipMs);
    }
    EndDialog(kIdCancel);
    if (!outcome.done && !outcome.cancelled && clicks_ == Clicks::MayWait && !outcome.message.empty())
        SMessageBox(BoxOwner(), Q(outcome.message), Q(outcome.caption));
}

void SendWindow::Tip(const QString& text, int ms) {
    // Just above the window, so that it hides neither the progress nor the Cancel button;
    // before the window is shown, above its owner.
    const QWidget* over = isVisible() ? this : parentWidget();
    if (!over) return;
    const QRect r = over->frameGeometry();
    CTipWnd::ShowTip(r.left() + 20, r.top() + LayoutMargin().top(), text, ms);
}

void SendWindow::PostToUiThread(std::function<void()> work) {
    SMessageLoop::Instance().PostToHost(HostId(), std::move(work));
}

QWidget* SendWindow::BoxOwner() {
    // Before the window is shown (a failure at its start) the box belongs to its owner.
    return isVisible() ? this : parentWidget();
}
