/*
 * Paints the rail and, for a value above the minimum of a non-empty range, the filled part,
 * growing from the left or the bottom.
 */
#include "ZelProgress.h"

#include <QPainter>

void ZelProgress::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    DrawSkin(p, bkgndSkin_, r, 0);
    int mn = 0, mx = 0;
    GetRange(&mn, &mx);
    if (GetValue() <= mn || mx <= mn) return;
    QRect pos = r;
    if (vertical_) pos.setTop(r.top() + r.height() - Filled(r.height()));
    else pos.setWidth(Filled(r.width()));
    DrawSkin(p, posSkin_, pos, 0);
}
