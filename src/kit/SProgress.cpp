#include "SProgress.h"

#include <QPainter>

#include "ControlAttrs.h"

SProgress::SProgress() = default;

void SProgress::SetRange(int min, int max) {
    if (max < min) std::swap(min, max);
    min_ = min;
    max_ = max;
    value_ = std::clamp(value_, min_, max_);
    update();
}

void SProgress::GetRange(int* min, int* max) const {
    if (min) *min = std::min(min_, max_);
    if (max) *max = std::max(min_, max_);
}

int SProgress::GetValue() const {
    int mn = 0, mx = 0;
    GetRange(&mn, &mx);
    return std::clamp(value_, mn, mx);
}

void SProgress::SetValue(int value) {
    int mn = 0, mx = 0;
    GetRange(&mn, &mx);
    value_ = std::clamp(value, mn, mx);
    update();
}

AttrResult SProgress::OnAttribute(const QString& name, const QString& value) {
    // Markup attributes come in no fixed order: the value is clamped when it is read.
    if (name == QLatin1String("min")) return IntAttr(value, min_);
    if (name == QLatin1String("max")) return IntAttr(value, max_);
    if (name == QLatin1String("value")) return IntAttr(value, value_);
    if (name == QLatin1String("vertical")) {
        vertical_ = value != QLatin1String("0");
        return AttrResult::Ok;
    }
    if (name == QLatin1String("showPercent")) {
        showPercent_ = value != QLatin1String("0");
        return AttrResult::Ok;
    }
    if (name == QLatin1String("bkgndSkin")) return SkinAttr(value, bkgndSkin_);
    if (name == QLatin1String("posSkin")) return SkinAttr(value, posSkin_);
    return SWindow::OnAttribute(name, value);
}

void SProgress::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    const int value = GetValue();
    DrawSkin(p, bkgndSkin_, r, 0);
    if (value > min_ && max_ > min_) {
        const qint64 span = max_ - min_, done = value - min_;
        QRect pos = r;
        if (vertical_) pos.setTop(r.bottom() + 1 - static_cast<int>(r.height() * done / span));
        else pos.setWidth(static_cast<int>(r.width() * done / span));
        DrawSkin(p, posSkin_, pos, 0);
    }
    if (showPercent_ && !vertical_ && max_ > min_) {
        p.setFont(font());
        DrawText(p, QStringLiteral("%1%").arg((value - min_) * 100 / (max_ - min_)), r, 0x25);
    }
}
