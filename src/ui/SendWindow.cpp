#include "ui/SendWindow.h"

#include <QGuiApplication>
#include <QScreen>

#include "download/DownloadTexts.h"
#include "kit/MessageBox.h"
#include "kit/MessageLoop.h"
#include "kit/SProgress.h"

namespace {
QString Q(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }
}  // namespace

SendWindow::SendWindow(DownloadSource source, DownloadSettings settings, DownloadObserver observer)
    : SHostDialog(QString::fromLatin1(kLayout)),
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
    session_->Start();
}

bool SendWindow::OnEvent(KitEvent& evt) {
    // OK, Cancel and the close button do nothing while the download runs.
    if (evt.type == KitEventType::Command &&
        (evt.id == kIdOk || evt.id == kIdCancel || evt.name == QLatin1String("btn_close")))
        return true;
    return SHostDialog::OnEvent(evt);
}

void SendWindow::OnClose() {
    // Alt+F4 and the window manager's close are refused: the window ends itself.
}

void SendWindow::ShowNotice(std::u16string_view text, std::u16string_view caption) {
    SMessageBox(BoxOwner(), Q(text), Q(caption));
}

void SendWindow::ShowProgressRange(uint32_t bytes) {
    if (!progress_) return;
    progress_->SetRange(0, static_cast<int>(bytes));
    progress_->SetValue(0);
}

void SendWindow::ShowProgress(uint32_t bytes) {
    if (progress_) progress_->SetValue(static_cast<int>(bytes));
}

void SendWindow::End(const DownloadOutcome& outcome) {
    EndDialog(kIdCancel);
    if (!outcome.done && !outcome.message.empty()) SMessageBox(BoxOwner(), Q(outcome.message), Q(outcome.caption));
}

void SendWindow::PostToUiThread(std::function<void()> work) {
    SMessageLoop::Instance().PostToHost(HostId(), std::move(work));
}

QWidget* SendWindow::BoxOwner() {
    // Before the window is shown (a failure at its start) the box belongs to its owner.
    return isVisible() ? this : parentWidget();
}
