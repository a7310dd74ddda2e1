#include "ZelProgress.h"

#include <QPainter>

void ZelProgress::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    DrawSkin(p, bkgndSkin_, r, 0);
    const int value = GetValue();
    if (value <= min_ || max_ <= min_) return;
    const qint64 span = static_cast<qint64>(max_) - min_, done = static_cast<qint64>(value) - min_;
    QRect pos = r;
    if (vertical_) pos.setTop(r.top() + r.height() - static_cast<int>(r.height() * done / span));
    else pos.setWidth(static_cast<int>(r.width() * done / span));
    DrawSkin(p, posSkin_, pos, 0);
}
