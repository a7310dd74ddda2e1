#include "CRuvoButton.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>

#include "kit/Skin.h"

namespace {

constexpr int kMaxLines = 2;
// A name that needs more than two lines first tries a smaller size, never below this.
constexpr int kSmallestPixelSize = 9;

// `text` in at most `maxLines` lines of `width`, broken between words where it can; false
// when some of it is left over.
bool WrapInto(const QString& text, const QFont& font, int width, int maxLines, QStringList& lines) {
    lines.clear();
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int used = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (static_cast<int>(lines.size()) == maxLines) {
            layout.endLayout();
            return false;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
        used = line.textStart() + line.textLength();
    }
    layout.endLayout();
    return used >= text.size();
}

}  // namespace

CRuvoButton::CRuvoButton() {
    // Tab walks through the pad; Enter plays the button with the focus. A click gives no
    // focus: the pad keeps no mark of the last click.
    setFocusPolicy(Qt::TabFocus);
    // Pad cells overlap their neighbours' transparent edges: a press belongs to the button
    // drawn under the pointer.
    SetHitByPixels(true);
}

QRegion CRuvoButton::DrawnRegion() const {
    // Without a skin the button draws nothing at all.
    if (!skin_) return {};
    return SImageButton::DrawnRegion();
}

int CRuvoButton::FrameIndex() const {
    if (!skin_) return -1;
    if (marked_) return 2;
    if (!isEnabled()) return 3;
    if (state_ & (kStatePushDown | kStateChecked)) return 2;
    if (state_ & kStateHover) return 1;
    return 0;
}

CRuvoButton::FittedName CRuvoButton::Fitted() const {
    FittedName fitted;
    fitted.font = font();
    const QRect box = rect().marginsRemoved(inset_);
    if (display_.isEmpty() || box.isEmpty()) return fitted;
    QFont f = font();
    const int startSize = f.pixelSize() > 0 ? f.pixelSize() : QFontMetrics(f).height();
    for (int size = startSize; size >= std::min(startSize, kSmallestPixelSize); --size) {
        if (f.pixelSize() > 0) f.setPixelSize(size);
        const QFontMetrics fm(f);
        const int lines = std::clamp(box.height() / std::max(1, fm.lineSpacing()), 1, kMaxLines);
        if (WrapInto(display_, f, box.width(), lines, fitted.lines)) {
            fitted.font = f;
            return fitted;
        }
        if (f.pixelSize() <= 0) break;  // a point-sized font keeps its size
    }
    // Too long even so: the first lines as they break, the rest ends in an ellipsis.
    fitted.font = font();
    const QFontMetrics fm(fitted.font);
    const int lines = std::clamp(box.height() / std::max(1, fm.lineSpacing()), 1, kMaxLines);
    WrapInto(display_, fitted.font, box.width(), lines, fitted.lines);
    qsizetype consumed = 0;
    for (int i = 0; i + 1 < fitted.lines.size(); ++i)
        consumed = display_.indexOf(fitted.lines[i], consumed) + fitted.lines[i].size();
    const QString rest = display_.mid(consumed).trimmed();
    if (fitted.lines.isEmpty()) fitted.lines << QString();
    fitted.lines.back() = fm.elidedText(rest, Qt::ElideRight, box.width());
    fitted.whole = false;
    return fitted;
}

void CRuvoButton::SyncNameTip(const FittedName& fitted) {
    if (!tipRaw_.isEmpty()) return;
    const QString tip = fitted.whole ? QString() : display_;
    if (toolTip() != tip) setToolTip(tip);
}

void CRuvoButton::DrawPlayingBar(QPainter& p, const QRect& r) const {
    // A short bar under the name: the playing effect reads apart from the one under the
    // pointer, which only lights up.
    const QRect box = r.marginsRemoved(inset_);
    const int width = std::max(8, box.width() / 3);
    const QRectF bar(box.center().x() - width / 2.0, r.bottom() - std::max(3, inset_.bottom() / 2) - 2, width, 3);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kPlayingColour));
    p.drawRoundedRect(bar, 1.5, 1.5);
    p.restore();
}

bool CRuvoButton::event(QEvent* e) {
    // The name may have changed (language, rename) since the last paint.
    if (e->type() == QEvent::ToolTip) SyncNameTip(Fitted());
    return SImageButton::event(e);
}

void CRuvoButton::paintEvent(QPaintEvent*) {
    // No skin: nothing at all, not even the text.
    if (!skin_) return;
    QPainter p(this);
    const QRect r = rect();
    if (marked_ || fadeAlpha_ == 255) {
        skin_->Draw(p, r, FrameIndex(), alpha_);
    } else {
        const int a = fadeAlpha_ * alpha_ / 256;
        skin_->Draw(p, r, 0, alpha_);
        skin_->Draw(p, r, 1, (state_ & kStateHover) ? a : alpha_ - a);
    }
    if (marked_) DrawPlayingBar(p, r);
    const FittedName fitted = Fitted();
    SyncNameTip(fitted);
    if (fitted.lines.size() <= 1) {
        p.setFont(fitted.font);
        DrawText(p, fitted.lines.value(0), r.marginsRemoved(inset_), textMode_);
        if (HasKeyboardFocus()) DrawFocusFrame(p, r);
        return;
    }
    // Two lines, as a block centred where one line would stand.
    p.setFont(fitted.font);
    p.setPen(TextColor());
    const QRect box = r.marginsRemoved(inset_);
    const QFontMetrics fm(fitted.font);
    const int blockHeight = static_cast<int>(fitted.lines.size()) * fm.lineSpacing();
    int flags = Qt::TextSingleLine;
    switch (textMode_ & 3) {
    case 1: flags |= Qt::AlignHCenter; break;
    case 2: flags |= Qt::AlignRight; break;
    default: flags |= Qt::AlignLeft; break;
    }
    int y = box.top() + (box.height() - blockHeight) / 2;
    for (const QString& line : fitted.lines) {
        p.drawText(QRect(box.left(), y, box.width(), fm.lineSpacing()), flags | Qt::AlignVCenter, line);
        y += fm.lineSpacing();
    }
    if (HasKeyboardFocus()) DrawFocusFrame(p, r);
}
