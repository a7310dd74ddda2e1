/*
 * Scrolls child elements by moving a canvas widget up and down inside the view, with a bar of its
 * own at the right edge. LayoutChildren measures contentHeight_, on which the bar, the thumb and
 * the scroll limits depend, so positions make sense after a layout. The wheel, the bar and
 * EnsureVisible all change the position through SetScrollPos, which clamps it. The bar paints
 * itself but leaves the meaning of presses and moves to the view.
 */
#include "SScrollView.h"

#include <climits>

#include <QPainter>
#include <QWheelEvent>

#include "ControlAttrs.h"
#include "Skin.h"

// The bar sits above the canvas so that it paints over the items.
class SScrollView::Bar : public QWidget {
public:
    // The view is also the bar's Qt parent, so it deletes the bar and the plain back pointer needs
    // no cleanup.
    explicit Bar(SScrollView* view) : QWidget(view), view_(view) {}

protected:
    void paintEvent(QPaintEvent*) override {
        const QRect thumb = view_->ThumbRect();
        if (thumb.isEmpty()) return;
        QPainter p(this);
        auto* sb = dynamic_cast<const SkinScrollbarBase*>(view_->sbSkin_);
        const QRect rail(0, 0, width(), height());
        // ThumbRect is in view coordinates and the painter in the bar's own: with a rail starting
        // at x 290, the thumb moves from 290 to 0.
        const QRect t = thumb.translated(-view_->RailRect().topLeft());
        if (sb) {
            sb->DrawPart(p, rail, SbPart::Rail, 0, true);
            sb->DrawPart(p, t, SbPart::Thumb, view_->dragThumb_ ? 2 : 0, true);
        } else if (view_->sbSkin_) {
            // A skin that is not a scrollbar skin has no separate parts, so it draws the thumb and
            // no rail.
            view_->sbSkin_->Draw(p, t, 0);
        }
    }
    void mousePressEvent(QMouseEvent* e) override { view_->BarPress(e->position().toPoint()); }
    void mouseMoveEvent(QMouseEvent* e) override { view_->BarMove(e->position().toPoint()); }
    void mouseReleaseEvent(QMouseEvent*) override {
        view_->dragThumb_ = false;
        update();
    }

private:
    SScrollView* view_;
};

SScrollView::SScrollView() : canvas_(new QWidget(this)), bar_(new Bar(this)) {}

void SScrollView::BarPress(const QPoint& pt) {
    const QRect thumb = ThumbRect().translated(-RailRect().topLeft());
    if (thumb.contains(pt)) {
        // The drag is measured from its starting point and position, so rounding does not add up
        // over many small moves.
        dragThumb_ = true;
        dragStartY_ = pt.y();
        dragStartPos_ = scrollPos_;
    } else {
        // A press beside the thumb moves one view height towards the pointer; SetScrollPos stops
        // it at the ends.
        SetScrollPos(scrollPos_ + (pt.y() < thumb.top() ? -height() : height()));
    }
    bar_->update();
}

void SScrollView::BarMove(const QPoint& pt) {
    if (!dragThumb_) return;
    const int travel = height() - ThumbRect().height();
    // A thumb as tall as the rail leaves no way to go and would make the division below fail.
    if (travel <= 0) return;
    // Scales thumb travel to content travel: with a view of 200 and content of 1000 the thumb is
    // 40 and travel 160, so 20 pixels of mouse scroll 20 * 800 / 160 = 100.
    SetScrollPos(dragStartPos_ + (pt.y() - dragStartY_) * (contentHeight_ - height()) / travel);
}

AttrResult SScrollView::OnAttribute(const QString& name, const QString& value) {
    if (name == QLatin1String("scrollSpeed")) {
        const AttrResult r = IntAttr(value, scrollSpeed_);
        // Kept within 0 and 65536. At 0 a notched wheel scrolls nothing, while touchpad pixels
        // still do.
        scrollSpeed_ = std::clamp(scrollSpeed_, 0, 1 << 16);
        return r;
    }
    if (name == QLatin1String("sbSkin")) return SkinAttr(value, sbSkin_);
    if (name == QLatin1String("sbWidth")) return IntAttr(value, sbWidth_);
    // The value is checked but not stored, as the content height is measured from the children.
    if (name == QLatin1String("viewSize")) return kitattr::ParseInts(value, 2, 2) ? AttrResult::Ok : AttrResult::Bad;
    return SWindow::OnAttribute(name, value);
}

int SScrollView::ViewHeight() const { return height(); }

void SScrollView::LayoutChildren(const QRect&) {
    const QRect view(0, 0, width(), height());
    // Children are placed on the canvas as if it were the view, then the canvas grows to them.
    canvas_->setGeometry(0, -scrollPos_, view.width(), std::max(view.height(), canvas_->height()));
    SWindow::LayoutChildren(view.marginsRemoved(padding_));
    int bottom = 0;
    // Hidden children do not lengthen the content. QRect::bottom() is the last row inside, hence
    // the + 1.
    for (SWindow* c : ChildElements())
        if (!c->isHidden()) bottom = std::max(bottom, c->geometry().bottom() + 1);
    contentHeight_ = bottom;
    const int h = std::max(view.height(), contentHeight_);
    // Pulls the position back when the content has shrunk: at 400, with content of 500 and a view
    // of 300, it becomes 200.
    scrollPos_ = std::clamp(scrollPos_, 0, std::max(0, contentHeight_ - view.height()));
    // Set a second time because the first call used the old height and position; here the canvas
    // can also shrink.
    canvas_->setGeometry(0, -scrollPos_, view.width(), h);
    canvas_->lower();
    bar_->setGeometry(RailRect());
    bar_->setVisible(contentHeight_ > view.height());
    bar_->raise();
    update();
}

void SScrollView::SetScrollPos(int pos) {
    const int maxPos = std::max(0, contentHeight_ - height());
    scrollPos_ = std::clamp(pos, 0, maxPos);
    // Moving the canvas carries the children along, so scrolling needs no new layout.
    canvas_->move(0, -scrollPos_);
    bar_->update();
    update();
}

void SScrollView::EnsureVisible(const QWidget* child) {
    if (!child || !canvas_->isAncestorOf(child)) return;
    // Mapping to the canvas gives content coordinates, comparable with scrollPos_ even for a
    // deeply nested child.
    const QRect r(child->mapTo(canvas_, QPoint(0, 0)), child->size());
    const int view = ViewHeight();
    // Scrolls just far enough: a child covering rows 280 to 319 in a view of 300 at position 0
    // gives 320 - 300 = 20. A child already in full view moves nothing.
    if (r.top() < scrollPos_) SetScrollPos(r.top());
    else if (r.bottom() + 1 > scrollPos_ + view) SetScrollPos(r.bottom() + 1 - view);
}

QRect SScrollView::RailRect() const { return QRect(width() - sbWidth_, 0, sbWidth_, height()); }

QRect SScrollView::ThumbRect() const {
    if (contentHeight_ <= height() || height() <= 0) return {};
    const QRect rail = RailRect();
    // The thumb shows the visible share of the content but keeps at least 16 pixels so that it can
    // still be grabbed.
    const int th = std::max(16, rail.height() * height() / contentHeight_);
    const int range = contentHeight_ - height();
    // Uses the rail less the thumb, so the last position puts the thumb at the very end: 160 * 800
    // / 800 = 160, plus 40 is the full rail of 200.
    const int top = (rail.height() - th) * scrollPos_ / std::max(1, range);
    return QRect(rail.left(), top, rail.width(), th);
}

void SScrollView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (colorBkgnd_) p.fillRect(rect(), *colorBkgnd_);
    DrawSkin(p, skin_, rect(), 0);
}

void SScrollView::wheelEvent(QWheelEvent* e) {
    const int pixels = e->pixelDelta().y();
    const int angle = e->angleDelta().y();
    // With nothing to scroll the event is ignored, so a parent widget can use it.
    if (contentHeight_ <= height() || (pixels == 0 && angle == 0)) {
        e->ignore();
        return;
    }
    e->accept();
    if (pixels != 0) {
        // Touchpads say how far to move.
        wheelRest_ = 0;
        // A positive delta means towards the top, hence the minus.
        SetScrollPos(scrollPos_ - pixels);
        return;
    }
    // Fine wheels send parts of a notch (120 units); they add up, and a whole notch moves by
    // the scroll speed. Turning back starts afresh.
    if (wheelRest_ != 0 && (wheelRest_ < 0) != (angle < 0)) wheelRest_ = 0;
    // With a speed of 10, three steps of -40 give -400, -440 and -480: moves of -3, -3 and -4 with
    // rests of -40, -80 and 0. Together that is the 10 pixels of a whole notch, with nothing lost
    // to rounding.
    wheelRest_ += static_cast<qint64>(angle) * scrollSpeed_;
    const qint64 move = wheelRest_ / 120;
    wheelRest_ -= move * 120;
    // Clamped in 64 bits before the cast, so a huge move cannot wrap; SetScrollPos then applies
    // the real end of the content.
    if (move != 0) SetScrollPos(static_cast<int>(std::clamp<qint64>(scrollPos_ - move, 0, INT_MAX)));
}
