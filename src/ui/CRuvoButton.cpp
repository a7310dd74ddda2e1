#include "CRuvoButton.h"

#include <QPainter>

#include "kit/Skin.h"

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
    if (marked_) return 1;
    if (!isEnabled()) return 3;
    if (state_ & (kStatePushDown | kStateChecked)) return 2;
    if (state_ & kStateHover) return 1;
    return 0;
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
    p.setFont(font());
    DrawText(p, display_, r.marginsRemoved(inset_), textMode_);
    if (HasKeyboardFocus()) DrawFocusFrame(p, r);
}
