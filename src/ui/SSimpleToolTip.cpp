/*
 * Keeps one pop-up window alive while its reference count is above zero. ShowTip stores the text
 * and sizes the window to it; paintEvent draws it with the same font and margins.
 */
#include "SSimpleToolTip.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <memory>

namespace {
std::unique_ptr<SSimpleToolTip> g_tip;
int g_refs = 0;
// The program's dark tip look: the same colours as the tip bubble.
const QColor kTipBack(0x2a, 0x2e, 0x35);
const QColor kTipBorder(0x3d, 0x8b, 0xfd);
const QColor kTipText(0xe6, 0xe8, 0xeb);
}  // namespace

SSimpleToolTip::SSimpleToolTip()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus) {
    setWindowTitle(QStringLiteral("simple tooltip"));
    setObjectName(QStringLiteral("simple tooltip"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    font_ = QFont(QStringLiteral("宋体"));
    font_.setPixelSize(12);
}

SSimpleToolTip* SSimpleToolTip::Acquire() {
    if (!g_tip) g_tip.reset(new SSimpleToolTip);
    ++g_refs;
    return g_tip.get();
}

void SSimpleToolTip::Release() {
    // A Release too many is ignored, so the count never goes negative.
    if (g_refs <= 0) return;
    if (--g_refs == 0) g_tip.reset();
}

SSimpleToolTip* SSimpleToolTip::Instance() { return g_tip.get(); }
int SSimpleToolTip::RefCount() { return g_refs; }

void SSimpleToolTip::ShowTip(const QString& text, int x, int y) {
    if (text.isEmpty()) return;
    text_ = text;
    // Lines wrap at 500 pixels. The extra 10 are the 5-pixel margins paintEvent leaves on each
    // side: text of 80 by 14 gets a 90 by 24 window.
    const QRect bound =
        QFontMetrics(font_).boundingRect(QRect(0, 0, 500, 1000), Qt::TextWordWrap | Qt::AlignLeft, text_);
    QRect geo(x, y, bound.width() + 10, bound.height() + 10);
    QScreen* screen = QGuiApplication::screenAt(QPoint(x, y));
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect work = screen->availableGeometry();
        // With work.right() at 1919, a 90-wide tip at x 1880 ends at 1969 and moves left by 50 to
        // 1830.
        if (geo.right() > work.right()) geo.moveLeft(geo.left() - (geo.right() - work.right()));
        if (geo.bottom() > work.bottom()) geo.moveTop(geo.top() - (geo.bottom() - work.bottom()));
    }
    setGeometry(geo);
    show();
    raise();
    // A window that keeps its size may not repaint by itself, and would still show the old text.
    update();
}

void SSimpleToolTip::HideTip() {
    hide();
    text_.clear();
}

void SSimpleToolTip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(kTipBorder);
    p.setBrush(kTipBack);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setFont(font_);
    p.setPen(kTipText);
    p.drawText(rect().adjusted(5, 5, -5, -5), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text_);
}
