/*
 * Holds a range and a value and paints the filled share with a skin, optionally with a percentage.
 * The setters put values in order at once, but markup attributes write the fields raw, so a reader
 * must go through GetRange and GetValue rather than the fields.
 */
#include "SProgress.h"

#include <QPainter>

#include "ControlAttrs.h"

SProgress::SProgress() = default;

void SProgress::SetRange(int min, int max) {
    // std::clamp below needs its lower bound first, so reversed bounds are swapped.
    if (max < min) std::swap(min, max);
    min_ = min;
    max_ = max;
    value_ = std::clamp(value_, min_, max_);
    update();
}

void SProgress::GetRange(int* min, int* max) const {
    // Sorted on reading as well, since markup may leave min_ above max_. Either pointer may be
    // null.
    if (min) *min = std::min(min_, max_);
    if (max) *max = std::max(min_, max_);
}

int SProgress::GetValue() const {
    int mn = 0, mx = 0;
    GetRange(&mn, &mx);
    return std::clamp(value_, mn, mx);
}

qint64 SProgress::Span() const {
    int mn = 0, mx = 0;
    GetRange(&mn, &mx);
    return static_cast<qint64>(mx) - mn;
}

int SProgress::Filled(int length) const {
    int mn = 0, mx = 0;
    GetRange(&mn, &mx);
    const qint64 span = static_cast<qint64>(mx) - mn;
    // An empty range returns before the division by span.
    if (span <= 0 || length <= 0) return 0;
    // Rounds down: with a range of 0 to 200, a value of 50 and a length of 300 the result is 300 *
    // 50 / 200 = 75. The value lies within the range, so the result is at most length and fits an
    // int.
    return static_cast<int>(static_cast<qint64>(length) * (static_cast<qint64>(GetValue()) - mn) / span);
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
        // Any value other than "0" turns the flag on, an empty one included.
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
    int mn = 0, mx = 0;
    GetRange(&mn, &mx);
    DrawSkin(p, bkgndSkin_, r, 0);
    if (GetValue() > mn && mx > mn) {
        QRect pos = r;
        // A vertical bar fills from the bottom: with a height of 100 and 30 filled, the top moves
        // to 99 + 1 - 30 = 70.
        if (vertical_) pos.setTop(r.bottom() + 1 - Filled(r.height()));
        else pos.setWidth(Filled(r.width()));
        DrawSkin(p, posSkin_, pos, 0);
    }
    if (showPercent_ && !vertical_ && mx > mn) {
        p.setFont(font());
        // Filling a length of 100 yields the percentage, rounded down: 199 of 200 shows 99%, and
        // 100% appears only at the maximum.
        DrawText(p, QStringLiteral("%1%").arg(Filled(100)), r, 0x25);
    }
}
