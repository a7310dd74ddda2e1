#include "CTipWnd.h"

#include <QPointer>
#include <QTimer>

#include "kit/Toolkit.h"
#include "platform/DiagLog.h"

namespace {
QPointer<CTipWnd> g_tip;

// Ends a bubble: no more timers or input, then the object goes once its events are done.
void Dispose(CTipWnd* w) {
    if (!w) return;
    w->KillTimer(CTipWnd::kTimerId);
    w->DestroyWindow();
    w->deleteLater();
}
}  // namespace

CTipWnd::CTipWnd() : SHostWnd(TipLayoutName()) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
}

CTipWnd* CTipWnd::Current() { return g_tip.data(); }

int CTipWnd::ShowTip(int x, int y, const QString& text, int ms) {
    CTipWnd* w = g_tip.data();
    if (w) {
        w->KillTimer(kTimerId);
        w->hide();
    } else {
        w = new CTipWnd;
        if (!w->Create(nullptr)) DIAG_WARN("the tip layout cannot be built");
        // A tooltip-type window: top-most, never activated, out of the focus chain (the
        // window manager leaves it alone).
        w->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus);
        w->setAttribute(Qt::WA_ShowWithoutActivating);
        w->setGeometry(0, 0, 0, 0);
        g_tip = w;
    }
    w->anchorX_ = x;
    w->anchorY_ = y;
    w->show();
    if (SWindow* t = w->FindChildByName(QStringLiteral("txt_tip"))) t->SetWindowText(text);
    w->FitToContent();
    w->PlaceOnAnchor();
    w->raise();
    w->SetTimer(kTimerId, ms);
    return w->HasTimer(kTimerId) ? 1 : 0;
}

void CTipWnd::HideTip() {
    CTipWnd* w = g_tip.data();
    if (!w) return;
    g_tip = nullptr;
    Dispose(w);
}

void CTipWnd::PlaceOnAnchor() {
    const QPoint target(anchorX_, anchorY_ - height());
    if (pos() != target) move(target);
}

void CTipWnd::resizeEvent(QResizeEvent* e) {
    SHostWnd::resizeEvent(e);
    // A new text grows the bubble upward; the bottom-left corner stays on the anchor.
    PlaceOnAnchor();
}

bool CTipWnd::OnTimer(int id) {
    if (id == kTimerId) {
        if (g_tip == this) g_tip = nullptr;
        Dispose(this);
    }
    return SHostWnd::OnTimer(id);
}
