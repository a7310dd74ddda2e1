/*
 * Paints a progress bar as rail, filled part and thumb, in that order so the thumb stays on top,
 * and reads the thumb's attributes, leaving other names to SProgress.
 */
#include "SSliderBar.h"

#include <QPainter>

#include "ControlAttrs.h"
#include "Skin.h"

SSliderBar::SSliderBar() { setFocusPolicy(Qt::StrongFocus); }

AttrResult SSliderBar::OnAttribute(const QString& name, const QString& value) {
    if (name == QLatin1String("thumbSkin")) return SkinAttr(value, thumbSkin_);
    if (name == QLatin1String("thumbInRail")) {
        thumbInRail_ = value != QLatin1String("0");
        return AttrResult::Ok;
    }
    if (name == QLatin1String("showPercent")) {
        showPercent_ = value != QLatin1String("0");
        return AttrResult::Ok;
    }
    return SProgress::OnAttribute(name, value);
}

void SSliderBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    const QSize ts = thumbSkin_ ? thumbSkin_->StateSize() : QSize(0, 0);
    const int half = ts.width() / 2;
    const int len = r.width(), thumbLen = ts.width();
    const int value = GetValue();
    // The thumb travels the width less its own: a control 200 wide with a thumb 20 wide passes 180
    // to Filled.
    const int off = max_ > min_ ? Filled(len - thumbLen) : 0;
    const int railH = bkgndSkin_ && bkgndSkin_->StateSize().height() > 0 ? bkgndSkin_->StateSize().height()
                                                                         : r.height();
    const int railTop = (r.height() - railH) / 2;
    // Without thumbInRail_ the rail starts and ends half a thumb in, 10 to 190 in that example,
    // where the thumb's centre stops.
    const QRect rail(thumbInRail_ ? 0 : half, railTop, thumbInRail_ ? len : len - 2 * half, railH);
    const int state = isEnabled() ? 0 : 3;
    DrawSkin(p, bkgndSkin_, rail, state);
    // The filled part ends under the thumb's centre.
    if (value != min_) DrawSkin(p, posSkin_, QRect(rail.left(), railTop, off + half - rail.left(), railH), state);
    if (thumbSkin_) DrawSkin(p, thumbSkin_, QRect(off, (r.height() - ts.height()) / 2, ts.width(), ts.height()), state);
}
