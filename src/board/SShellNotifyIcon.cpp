#include "SShellNotifyIcon.h"

#include <QIcon>
#include <QPointer>
#include <QSystemTrayIcon>

#include "kit/HostWnd.h"

SShellNotifyIcon::SShellNotifyIcon() = default;

SShellNotifyIcon::~SShellNotifyIcon() { Delete(); }

bool SShellNotifyIcon::Create(SHostWnd* owner, const QIcon& icon, const QString& tip) {
    Delete();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    icon_ = std::make_unique<QSystemTrayIcon>(icon);
    icon_->setToolTip(tip);
    QPointer<SHostWnd> guard(owner);
    // Qt reports a press on an XEmbed icon as it happens (Trigger for the left button,
    // Context for the right, DoubleClick for the second press of a double click); a
    // StatusNotifierItem host calls Activate and ContextMenu when it sees fit.
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, this, [guard](QSystemTrayIcon::ActivationReason r) {
        int64_t mouse = 0;
        switch (r) {
        case QSystemTrayIcon::Trigger: mouse = kTrayLButtonDown; break;
        case QSystemTrayIcon::Context: mouse = kTrayRButtonDown; break;
        case QSystemTrayIcon::DoubleClick: mouse = kTrayLButtonDblClk; break;
        case QSystemTrayIcon::MiddleClick: mouse = kTrayMButtonDown; break;
        default: return;
        }
        if (guard && !guard->IsDestroyed()) guard->SendKitMessage(kMsgTrayNotify, kTrayIconId, mouse);
    });
    icon_->show();
    return true;
}

void SShellNotifyIcon::Delete() {
    if (!icon_) return;
    icon_->hide();
    icon_.reset();
}

bool SShellNotifyIcon::IsShown() const { return icon_ && icon_->isVisible(); }
