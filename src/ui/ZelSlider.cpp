/*
 * Lays out, paints and drives a slider whose geometry comes from PartRect, which painting, hit
 * tests, drags and the tip all share. A press fixes dragOrigin_ and dragStartValue_, and
 * HandleMove works out each drag value from that pair. Wheel and key steps end in Stepped, which
 * reports the value and shows the tip for a limited time. hoverPart_ and dragging_ together decide
 * how the thumb looks and whether the tip may be hidden.
 */
#include "ZelSlider.h"

#include <climits>

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QWheelEvent>

#include "SSimpleToolTip.h"
#include "kit/Skin.h"

ZelSlider::ZelSlider() {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    stepTipTimer_.setSingleShot(true);
    QObject::connect(&stepTipTimer_, &QTimer::timeout, this, [this] {
        // Checked when the time is up, since a drag may have begun or the pointer reached the
        // thumb in the meantime.
        if (!dragging_ && hoverPart_ != PartThumb) HideValueTip();
    });
}

ZelSlider::~ZelSlider() {
    // Release answers the Acquire in ShowValueTip, so it runs only if a tip was in fact taken.
    if (tip_) {
        tip_->HideTip();
        SSimpleToolTip::Release();
    }
}

QRect ZelSlider::PartRect(int part) const {
    const QRect client = rect();
    const QSize ts = thumbSkin_ ? thumbSkin_->StateSize() : QSize(0, 0);
    const QSize rs = bkgndSkin_ ? bkgndSkin_->StateSize() : QSize(0, 0);
    const int L = vertical_ ? client.height() : client.width();
    const int T = vertical_ ? ts.height() : ts.width();
    const int h = T / 2;
    // The thumb can travel only L - T, so at the maximum its far end meets the end of the slider;
    // an empty range leaves it at the start.
    const int o = Range() > 0 ? Filled(L - T) : 0;
    int a = 0, b = 0;
    // a and b run along the slider's axis from its low end. With length 200 and thumb 20 the rail
    // is 10 to 190; if Filled(180) gives 90, the thumb is 90 to 110 and the position part ends at
    // 100, under the thumb's middle.
    switch (part) {
    case PartRail: a = h; b = L - h; break;
    case PartPos: a = thumbInRail_ ? 0 : h; b = o + h; break;
    case PartThumb: a = o; b = o + T; break;
    case PartWholeRail:
        a = thumbInRail_ ? 0 : h;
        b = thumbInRail_ ? L : L - h;
        break;
    default: return {};
    }
    if (!vertical_) {
        // Without a rail image the rail takes the whole height.
        const int rh = rs.height() > 0 ? rs.height() : client.height();
        // Across the axis, thumb and rail share a centred strip as thick as the thicker of them;
        // the thumb fills it and the rail is centred inside.
        const int S = std::max(ts.height(), rh);
        const int stripTop = client.top() + (client.height() - S) / 2;
        if (part == PartThumb) return QRect(client.left() + a, stripTop, b - a, S);
        return QRect(client.left() + a, stripTop + (S - rh) / 2, b - a, rh);
    }
    const int rw = rs.width() > 0 ? rs.width() : client.width();
    const int S = std::max(ts.width(), rw);
    const int stripLeft = client.left() + (client.width() - S) / 2;
    int top = 0, bottom = 0;
    if (part == PartPos || part == PartThumb) {
        // Vertical values grow upwards, so these two parts are mirrored: in a height of 200, a
        // thumb at 0 to 20 becomes 180 to 200. The rail parts are symmetrical and need no
        // mirroring.
        const int cb = client.top() + client.height();
        top = cb - b;
        bottom = cb - a;
    } else {
        top = client.top() + a;
        bottom = client.top() + b;
    }
    if (part == PartThumb) return QRect(stripLeft, top, S, bottom - top);
    return QRect(stripLeft + (S - rw) / 2, top, rw, bottom - top);
}

int ZelSlider::HitTest(const QPoint& pt) const {
    // The parts overlap, so the order decides: thumb first, then the position part, then the rail
    // below both.
    if (PartRect(PartThumb).contains(pt)) return PartThumb;
    if (PartRect(PartPos).contains(pt)) return PartPos;
    if (PartRect(PartRail).contains(pt)) return PartRail;
    return PartNone;
}

void ZelSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (colorBkgnd_) p.fillRect(rect(), *colorBkgnd_);
    int state = 0;
    if (!isEnabled()) state = 3;
    else if (dragging_) state = 2;
    else if (hoverPart_ == PartThumb) state = 1;
    DrawSkin(p, bkgndSkin_, PartRect(PartWholeRail), state);
    if (GetValue() != min_) DrawSkin(p, posSkin_, PartRect(PartPos), state);
    DrawSkin(p, thumbSkin_, PartRect(PartThumb), state);
    if (hasFocus() && focusSkin_) DrawSkin(p, focusSkin_, rect(), 0);
    else if (HasKeyboardFocus()) DrawFocusFrame(p, rect());
}

void ZelSlider::RaisePos() {
    KitEvent evt;
    evt.type = KitEventType::SliderPos;
    evt.value = GetValue();
    FireEvent(evt);
}

void ZelSlider::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return SSliderBar::mousePressEvent(e);
    e->accept();
    if (focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
    const QPoint pt = e->position().toPoint();
    // Taking hold of the thumb leaves the value alone and raises no event; only a later move does.
    if (HitTest(pt) == PartThumb) {
        dragStartValue_ = GetValue();
        dragging_ = true;
        dragOrigin_ = pt;
        update();
        return;
    }
    // A press on the rail jumps there and starts a drag from the new value.
    const QRect rail = PartRect(PartRail);
    // Counts the values, not the gaps between them. For 0 to 100 on a rail 180 wide, a press 90
    // pixels in gives 101 * 90 / 180 = 50; the far end gives 101, which the clamp below brings
    // back to 100.
    const qint64 span = Range() + 1;
    qint64 v = min_;
    if (!vertical_) {
        if (rail.width() > 0) v += span * (pt.x() - rail.left()) / rail.width();
    } else {
        const int railBottom = rail.top() + rail.height();
        if (rail.height() > 0) v += span * (railBottom - pt.y()) / rail.height();
    }
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    SetValue(static_cast<int>(std::clamp<qint64>(v, min_, std::max(min_, max_))));
    dragOrigin_ = pt;
    dragging_ = true;
    // Read back after SetValue, so the drag starts from the value really held.
    dragStartValue_ = GetValue();
    RaisePos();
}

void ZelSlider::HandleMove(const QPoint& pt) {
    if (dragging_) {
        const QRect rail = PartRect(PartRail);
        const int len = vertical_ ? rail.height() : rail.width();
        const int d = vertical_ ? dragOrigin_.y() - pt.y() : pt.x() - dragOrigin_.x();
        qint64 v = dragStartValue_;
        // Measured from the press and not from the last move, so rounding does not add up. On a
        // 180 pixel rail for 0 to 100, 18 pixels give 101 * 18 / 180 = 10.
        if (len > 0) v += (Range() + 1) * d / len;
        v = std::clamp<qint64>(v, min_, std::max(min_, max_));
        // Moves too small to reach another value raise no event.
        if (v == GetValue()) return;
        SetValue(static_cast<int>(v));
        RaisePos();
        ShowValueTip();
        return;
    }
    const int hit = HitTest(pt);
    // Moves between the rail and the position part are not recorded.
    if (hit == hoverPart_ || (hoverPart_ != PartThumb && hit != PartThumb)) return;
    if (hit == PartThumb) ShowValueTip();
    else HideValueTip();
    const QRect oldThumb = PartRect(PartThumb);
    hoverPart_ = hit;
    update(oldThumb);
}

void ZelSlider::mouseMoveEvent(QMouseEvent* e) {
    HandleMove(e->position().toPoint());
    e->accept();
}

void ZelSlider::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return SSliderBar::mouseReleaseEvent(e);
    if (dragging_) {
        // Cleared before HandleMove below, which then does only its hover test. After a jump on
        // the rail that test can be the first to find the pointer on the thumb, and it shows the
        // tip again.
        dragging_ = false;
        update();
        HideValueTip();
    }
    HandleMove(e->position().toPoint());
    e->accept();
}

void ZelSlider::leaveEvent(QEvent* e) {
    // During a drag the pointer may leave the slider, so the hover part is kept.
    if (!dragging_ && hoverPart_ == PartThumb) {
        update();
        hoverPart_ = PartNone;
    }
    HideValueTip();
    SSliderBar::leaveEvent(e);
}

void ZelSlider::wheelEvent(QWheelEvent* e) {
    // A horizontal slider also follows a sideways wheel: to the right raises it.
    const QPoint d = e->angleDelta();
    int delta = d.y();
    if (delta == 0 && !vertical_) delta = -d.x();
    if (delta == 0) {
        // Touchpads end a gesture with events that carry no movement.
        e->ignore();
        return;
    }
    e->accept();
    if (focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
    // Fine wheels send parts of a notch (120 units); a whole notch is one step of 2.
    if (wheelRest_ != 0 && (wheelRest_ < 0) != (delta < 0)) wheelRest_ = 0;
    // Parts of a notch add up here: three events of 50 make 150, which is one notch, raises the
    // value by 2 and leaves 30 for later. A turn the other way drops the rest first.
    wheelRest_ = std::clamp(wheelRest_ + delta, -(1 << 24), 1 << 24);
    const int notches = wheelRest_ / 120;
    wheelRest_ -= notches * 120;
    if (notches == 0) return;
    // Added in 64 bits, so a value near the limits of int cannot overflow.
    SetValue(static_cast<int>(std::clamp<qint64>(qint64(GetValue()) + 2LL * notches, INT_MIN, INT_MAX)));
    Stepped();
}

void ZelSlider::keyPressEvent(QKeyEvent* e) {
    const qint64 v = GetValue();
    // A page is a fifth of the range, so 20 for 0 to 100.
    const qint64 fifth = Range() / 5;
    qint64 nv = 0;
    switch (e->key()) {
    case Qt::Key_PageUp: nv = v + fifth; break;
    case Qt::Key_PageDown: nv = v - fifth; break;
    case Qt::Key_Home: nv = min_; break;
    case Qt::Key_End: nv = max_; break;
    case Qt::Key_Left: case Qt::Key_Down: nv = v - 1; break;
    case Qt::Key_Up: case Qt::Key_Right: nv = v + 1; break;
    default: return SSliderBar::keyPressEvent(e);
    }
    SetValue(static_cast<int>(std::clamp<qint64>(nv, INT_MIN, INT_MAX)));
    Stepped();
    e->accept();
}

void ZelSlider::Stepped() {
    RaisePos();
    if (!showPercent_) return;
    // Must come before the timer is started, because ShowValueTip stops it.
    ShowValueTip();
    // Under the pointer the tip stays as long as the pointer does.
    if (!dragging_ && hoverPart_ != PartThumb) stepTipTimer_.start(kStepTipMs);
}

void ZelSlider::focusOutEvent(QFocusEvent* e) {
    if (!dragging_ && hoverPart_ != PartThumb) HideValueTip();
    SSliderBar::focusOutEvent(e);
}

void ZelSlider::ShowValueTip() {
    if (!showPercent_) return;
    if (!tip_) tip_ = SSimpleToolTip::Acquire();
    if (!tip_) return;
    // A hide still pending from an earlier step would otherwise take away the tip being shown now.
    stepTipTimer_.stop();
    const QString text = QString::number(GetValue()) + QLatin1Char('%');
    // The text width is estimated at 6 pixels a character, so "50%" counts as 18. With the thumb
    // at 90 to 110 the tip then starts at 90 + (110 - 18 - 90 - 10) / 2 = 86, about centred under
    // it.
    const int w = 6 * static_cast<int>(text.size());
    const QRect t = PartRect(PartThumb);
    const int right = t.left() + t.width(), bottom = t.top() + t.height();
    QPoint pt;
    if (!vertical_) pt = QPoint(t.left() + (right - w - t.left() - 10) / 2, bottom + 10);
    else pt = QPoint(t.left() - w - 15, t.top() + (bottom - t.top()) / 2 - 11);
    pt = mapToGlobal(pt);
    tip_->ShowTip(text, pt.x(), pt.y());
}

void ZelSlider::HideValueTip() {
    if (tip_) tip_->HideTip();
}
