/*
 * Draws and drives the kit's controls on top of SWindow: captions, buttons, check boxes, progress
 * bars, tabs, a scroll view and edit fields. Markup reaches a control through OnAttribute, which
 * takes the names it knows and hands the rest to its base class. Sizes then come from ContentSize
 * or LayoutChildren, and paintEvent draws the stored members with skins the controls only borrow.
 * Input handlers change those members and ask for a repaint; clicks leave through FireCommand and
 * a tab change through FireEvent. Since attributes come in no fixed order, a progress range or a
 * tab index is checked where it is used.
 */
#include "Controls.h"

#include <climits>

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QWindow>

#include "HostWnd.h"
#include "Menu.h"
#include "Skin.h"
#include "Translator.h"
#include "platform/DiagLog.h"
#include "platform/HotKeyCode.h"
#include "platform/VirtualKeys.h"

namespace {
// On a value that does not parse, the slot keeps what it had, so a bad attribute leaves the
// control's default in force.
AttrResult IntAttr(const QString& value, int& slot) {
    auto v = kitattr::ParseInt(value);
    if (!v) return AttrResult::Bad;
    slot = *v;
    return AttrResult::Ok;
}
// An unknown name is Bad and leaves the slot alone, while an empty value that finds no skin is Ok
// and clears it. The stored pointer is borrowed from the pool and is never deleted here.
AttrResult SkinAttr(const QString& value, const ISkin*& slot) {
    const ISkin* s = SSkinPool::Instance().Get(value);
    if (!s && !value.isEmpty()) return AttrResult::Bad;
    slot = s;
    return AttrResult::Ok;
}
}  // namespace

// ---- text, caption -------------------------------------------------------------------------

SStatic::SStatic() { textMode_ = 0x24; }

SCaption::SCaption() = default;

// Only the left button drags; other presses get the base class's handling. When the system move
// starts, dragging_ stays false, so mouseMoveEvent does not move the window a second time.
void SCaption::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return SWindow::mousePressEvent(e);
    QWidget* top = window();
    // The window manager moves the window when it can; otherwise follow the mouse.
    if (top->windowHandle() && top->windowHandle()->startSystemMove()) return;
    dragging_ = true;
    // The distance from the window's corner to the cursor is kept so that the grabbed point stays
    // under the mouse. With the window at (100,100) and a press at (130,110) the offset is
    // (30,10); moving the cursor to (150,120) puts the window at (120,110).
    dragOffset_ = e->globalPosition().toPoint() - top->pos();
}

// Works in global coordinates, because positions relative to the caption would shift as the window
// itself moves.
void SCaption::mouseMoveEvent(QMouseEvent* e) {
    if (dragging_) window()->move(e->globalPosition().toPoint() - dragOffset_);
}

void SCaption::mouseReleaseEvent(QMouseEvent* e) {
    dragging_ = false;
    SWindow::mouseReleaseEvent(e);
}

// ---- buttons -------------------------------------------------------------------------------

SButton::SButton() {
    clickable_ = true;
    textMode_ = 0x25;
    // Tab reaches a button but a click does not give it the focus, so clicking one leaves the
    // keyboard where it was, for example in an edit field.
    setFocusPolicy(Qt::TabFocus);
}

// Width and height grow separately to fit the skin: a text size of 80x16 with a 60x24 skin gives
// 80x24.
QSize SButton::ContentSize() {
    const QSize s = SWindow::ContentSize();
    if (skin_) return s.expandedTo(skin_->StateSize());
    return s;
}

// The base class paints first so that the focus mark lies on top. A focus skin replaces the dotted
// frame.
void SButton::paintEvent(QPaintEvent* e) {
    SWindow::paintEvent(e);
    if (!hasFocus()) return;
    QPainter p(this);
    if (focusSkin_) {
        DrawSkin(p, focusSkin_, rect(), 0);
        return;
    }
    // Where the keyboard is: a dotted frame in the text colour, inside the button.
    QPen pen(TextColor(), 1, Qt::DotLine);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // drawRect with a one pixel pen covers one pixel more than the rectangle's width and height,
    // hence -4 against 3. In a 100 pixel wide button the frame spans columns 3 to 96, leaving
    // three free on both sides.
    p.drawRect(rect().adjusted(3, 3, -4, -4));
}

void SButton::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    const bool clickKey = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
    // Shift and the keypad flag are not in the mask, so Shift+Space and the keypad's Enter still
    // click. Combinations with Ctrl, Alt or Meta go to the base class.
    if (!clickKey || (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        SWindow::keyPressEvent(e);
        return;
    }
    // Accepted even when no click follows, so that the repeats of a held key do not travel on to
    // the parent. Holding Space clicks once.
    e->accept();
    if (!e->isAutoRepeat() && isEnabled()) OnClick();
}

// Overrides the Tab focus set by SButton, so image buttons are skipped when tabbing.
SImageButton::SImageButton() { setFocusPolicy(Qt::NoFocus); }

// The image alone sets the size and the text is not measured. Without a skin, or with one of empty
// size, the button's own measure applies.
QSize SImageButton::ContentSize() {
    if (skin_ && !skin_->StateSize().isEmpty()) return skin_->StateSize();
    return SButton::ContentSize();
}

SImageWnd::SImageWnd() = default;

QSize SImageWnd::ContentSize() { return skin_ ? skin_->StateSize() : QSize(0, 0); }

// ---- check ---------------------------------------------------------------------------------

SCheckBox::SCheckBox() {
    clickable_ = true;
    textMode_ = 0x24;
    setFocusPolicy(Qt::TabFocus);
}

// The state flips before the command fires, so a handler that asks IsChecked() gets the new value.
void SCheckBox::OnClick() {
    SetCheck(!IsChecked());
    FireCommand();
}

QSize SCheckBox::ContentSize() {
    const QSize box = skin_ ? skin_->StateSize() : QSize(13, 13);
    const QFontMetrics fm(font());
    // The 4 is the gap between box and label, left out when there is no label. A 16 pixel box with
    // a 50 pixel label asks for 16 + 54 = 70.
    const int tw = display_.isEmpty() ? 0 : fm.horizontalAdvance(display_) + 4;
    return {box.width() + tw, std::max(box.height(), fm.height())};
}

void SCheckBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (colorBkgnd_) p.fillRect(rect(), *colorBkgnd_);
    const QSize box = skin_ ? skin_->StateSize() : QSize(0, 0);
    const QRect boxRect(0, (height() - box.height()) / 2, box.width(), box.height());
    // The skin holds the checked images four places after the unchecked ones: index 1 unchecked
    // becomes 5 checked.
    const int state = SkinStateIndex() + (IsChecked() ? 4 : 0);
    DrawSkin(p, skin_, boxRect, state);
    if (hasFocus() && focusSkin_) DrawSkin(p, focusSkin_, boxRect, 0);
    p.setFont(font());
    // The label is drawn over the box with the low two bits of the text mode set to 1, so the
    // check box's 0x24 becomes 0x25, the mode SButton uses.
    if (box.width() > 0 && box.width() >= width()) {
        // No room beside the box: the label goes inside it.
        DrawText(p, display_, boxRect.marginsRemoved(inset_), (textMode_ & ~3) | 1);
        return;
    }
    QRect textRect = rect().marginsRemoved(inset_);
    // QRect::right() is the last column inside the box, hence the + 1: a 16 pixel box puts the
    // label at x = 20. Without a box right() is -1 and the label starts at 0. This replaces the
    // left inset; the other three still hold.
    textRect.setLeft(boxRect.right() + 1 + (box.width() ? 4 : 0));
    DrawText(p, display_, textRect, textMode_);
}

void SCheckBox::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Space) {
        OnClick();
        return;
    }
    SWindow::keyPressEvent(e);
}

// The group is the direct "radio" children of the same parent, so separate groups need separate
// parents. The others are cleared before this one is set. Clicking a checked radio leaves it
// checked but still fires the command.
void SRadioBox::OnClick() {
    if (!IsChecked()) {
        if (SWindow* parent = ParentElement())
            for (SWindow* sib : parent->ChildElements())
                if (sib != this && sib->IsClass(QStringLiteral("radio"))) sib->SetCheck(false);
        SetCheck(true);
    }
    FireCommand();
}

// ---- progress, slider ----------------------------------------------------------------------

SProgress::SProgress() = default;

// Reversed bounds are swapped, and the value is pulled into the new range at once: a value of 80
// becomes 50 when the range turns into 0 to 50. No event is sent.
void SProgress::SetRange(int min, int max) {
    if (max < min) std::swap(min, max);
    min_ = min;
    max_ = max;
    value_ = std::clamp(value_, min_, max_);
    update();
}

// Markup writes min_ and max_ directly and may leave them reversed, so they are put in order here
// without changing the members. Either pointer may be null.
void SProgress::GetRange(int* min, int* max) const {
    if (min) *min = std::min(min_, max_);
    if (max) *max = std::max(min_, max_);
}

// std::clamp needs ordered bounds, which is why they come from GetRange. The stored value is not
// touched: with value_ 20 and a minimum of 50 this returns 50 while value_ stays 20.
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
        // Anything other than "0" switches the flag on, an empty value included.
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
    // The test for max_ > min_ also keeps the divisions below from dividing by zero; an empty
    // range draws the background only.
    if (value > min_ && max_ > min_) {
        // The 64-bit operands keep pixels times value from overflowing an int. A 200 pixel bar
        // with the range 0 to 50 and value 20 fills 200 * 20 / 50 = 80 pixels.
        const qint64 span = max_ - min_, done = value - min_;
        QRect pos = r;
        // A vertical bar fills from the bottom up. For height 100 at a quarter of the range the
        // top is 99 + 1 - 25 = 75, so rows 75 to 99 are filled.
        if (vertical_) pos.setTop(r.bottom() + 1 - static_cast<int>(r.height() * done / span));
        else pos.setWidth(static_cast<int>(r.width() * done / span));
        DrawSkin(p, posSkin_, pos, 0);
    }
    if (showPercent_ && !vertical_ && max_ > min_) {
        p.setFont(font());
        // Integer division rounds down: 2 in a range of 0 to 3 shows 66%.
        DrawText(p, QStringLiteral("%1%").arg((value - min_) * 100 / (max_ - min_)), r, 0x25);
    }
}

SSliderBar::SSliderBar() { setFocusPolicy(Qt::StrongFocus); }

// The slider's own names are tried first; range, value and the rail skins are read by SProgress.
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
    // The left edge of the thumb, which can travel the control's width less its own. With width
    // 200, a 20 pixel thumb and 50 in 0 to 100, that is 180 * 50 / 100 = 90.
    const int off = max_ > min_ ? (len - thumbLen) * (value - min_) / (max_ - min_) : 0;
    const int railH = bkgndSkin_ && bkgndSkin_->StateSize().height() > 0 ? bkgndSkin_->StateSize().height()
                                                                         : r.height();
    const int railTop = (r.height() - railH) / 2;
    // Unless thumbInRail_ is set, the rail is shortened by half a thumb at both ends, so that the
    // thumb's centre stops exactly at the rail's ends.
    const QRect rail(thumbInRail_ ? 0 : half, railTop, thumbInRail_ ? len : len - 2 * half, railH);
    const int state = isEnabled() ? 0 : 3;
    DrawSkin(p, bkgndSkin_, rail, state);
    // The filled part ends under the thumb's centre: with the thumb at 90, half a thumb 10 and the
    // rail starting at 10, it is 90 pixels wide and ends at x = 100.
    if (value != min_) DrawSkin(p, posSkin_, QRect(rail.left(), railTop, off + half - rail.left(), railH), state);
    if (thumbSkin_) DrawSkin(p, thumbSkin_, QRect(off, (r.height() - ts.height()) / 2, ts.width(), ts.height()), state);
}

// ---- tab control ---------------------------------------------------------------------------

STabPage::STabPage() = default;

// Translated on every call from the raw text, so after a change of language a repaint is enough.
QString STabPage::Title() const { return STranslatorMgr::Instance().Tr(titleRaw_, TrContext()); }

AttrResult STabPage::OnAttribute(const QString& name, const QString& value) {
    if (name == QLatin1String("title")) {
        titleRaw_ = value;
        // The page does not draw its title; the tab control above it does, so that is the one to
        // repaint. A page without such a parent just stores the text.
        if (auto* tab = dynamic_cast<STabCtrl*>(ParentElement())) tab->update();
        return AttrResult::Ok;
    }
    return SWindow::OnAttribute(name, value);
}

// Without tracking, move events come only while a button is held, and hover_ would not follow the
// mouse.
STabCtrl::STabCtrl() { setMouseTracking(true); }

// The order of the child elements gives the tab index used by selection, layout, hit testing and
// painting. Children that are not pages take no index.
std::vector<STabPage*> STabCtrl::Pages() const {
    std::vector<STabPage*> out;
    for (SWindow* c : ChildElements())
        if (auto* pg = dynamic_cast<STabPage*>(c)) out.push_back(pg);
    return out;
}

// An index out of range returns false and changes nothing. Choosing the current tab again returns
// true and sets the visibility anew, but sends no event.
bool STabCtrl::SetCurSel(int index) {
    const auto pages = Pages();
    if (index < 0 || index >= static_cast<int>(pages.size())) return false;
    const int old = curSel_;
    curSel_ = index;
    for (size_t i = 0; i < pages.size(); ++i) pages[i]->setVisible(static_cast<int>(i) == curSel_);
    update();
    // Sent last, when the new page is already visible and curSel_ is set, so a handler sees the
    // finished state.
    if (old != index) {
        KitEvent evt;
        evt.type = KitEventType::TabSelChanged;
        evt.value = index;
        FireEvent(evt);
    }
    return true;
}

// The titles are painted by this control, so it must repaint itself after the base class has done
// its part.
void STabCtrl::Retranslate() {
    SWindow::Retranslate();
    update();
}

AttrResult STabCtrl::OnAttribute(const QString& name, const QString& value) {
    if (name == QLatin1String("curSel")) {
        auto r = IntAttr(value, curSel_);
        // Only the lower bound is corrected here; an index beyond the last page is put back to 0
        // in LayoutChildren.
        if (curSel_ < 0) curSel_ = 0;
        return r;
    }
    if (name == QLatin1String("tabWidth")) return IntAttr(value, tabWidth_);
    if (name == QLatin1String("tabHeight")) return IntAttr(value, tabHeight_);
    if (name == QLatin1String("tabInterSize")) return IntAttr(value, tabInterSize_);
    if (name == QLatin1String("tabPos")) return IntAttr(value, tabPos_);
    if (name == QLatin1String("tabSkin")) return SkinAttr(value, tabSkin_);
    if (name == QLatin1String("tabSplitSkin")) return SkinAttr(value, splitSkin_);
    // The tabs are always laid along the top, so that is the one value accepted and there is
    // nothing to store.
    if (name == QLatin1String("tabAlign")) return value == QLatin1String("top") ? AttrResult::Ok : AttrResult::Bad;
    return SWindow::OnAttribute(name, value);
}

// All pages share the area below the tab strip and only the selected one is shown. With a 400x300
// client area and tabs 30 high that is 400x270, starting 30 down.
void STabCtrl::LayoutChildren(const QRect& client) {
    const QRect pageRect(client.left(), client.top() + tabHeight_, client.width(),
                         std::max(0, client.height() - tabHeight_));
    const auto pages = Pages();
    // Falls back to the first page when the selection points past the end. No event tells of this.
    if (curSel_ >= static_cast<int>(pages.size())) curSel_ = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        if (pages[i]->geometry() != pageRect) pages[i]->setGeometry(pageRect);
        pages[i]->setVisible(static_cast<int>(i) == curSel_);
    }
}

// Painting and hit testing both use this, so they agree. With tabPos_ 10, width 80 and spacing 5,
// tab 2 starts at 10 + 2 * 85 = 180.
QRect STabCtrl::TabRect(int index) const {
    return QRect(tabPos_ + index * (tabWidth_ + tabInterSize_), 0, tabWidth_, tabHeight_);
}

// Returns -1 in the gaps between tabs, beyond the last one, and everywhere when the strip has no
// height.
int STabCtrl::HitTab(const QPoint& pt) const {
    if (tabHeight_ <= 0) return -1;
    const int n = static_cast<int>(Pages().size());
    for (int i = 0; i < n; ++i)
        if (TabRect(i).contains(pt)) return i;
    return -1;
}

void STabCtrl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (colorBkgnd_) p.fillRect(rect(), *colorBkgnd_);
    DrawSkin(p, skin_, rect(), 0);
    if (tabHeight_ <= 0) return;
    p.setFont(font());
    const auto pages = Pages();
    for (int i = 0; i < static_cast<int>(pages.size()); ++i) {
        const QRect tr = TabRect(i);
        // Selected wins over hovered, so the current tab does not change its look under the mouse.
        const int state = i == curSel_ ? 2 : (i == hover_ ? 1 : 0);
        DrawSkin(p, tabSkin_, tr, state);
        if (splitSkin_ && i > 0) {
            const QSize ss = splitSkin_->StateSize();
            // The separator is centred on the left edge of its tab, half of it over the tab
            // before; the first tab has none.
            DrawSkin(p, splitSkin_, QRect(tr.left() - ss.width() / 2, tr.top() + (tr.height() - ss.height()) / 2,
                                          ss.width(), ss.height()), 0);
        }
        QColor c = colorText_.value_or(Qt::black);
        // A selected tab with no pushed colour of its own falls through to the hover colour while
        // the mouse is on it, otherwise to the normal text colour, or black if none is set.
        if (i == curSel_ && colorTextPush_) c = *colorTextPush_;
        else if (i == hover_ && colorTextHover_) c = *colorTextHover_;
        p.setPen(c);
        const QString title = pages[static_cast<size_t>(i)]->Title();
        const QString shown = dotted_ ? p.fontMetrics().elidedText(title, Qt::ElideRight, tr.width()) : title;
        p.drawText(tr, Qt::AlignCenter | Qt::TextSingleLine, shown);
    }
}

void STabCtrl::mousePressEvent(QMouseEvent* e) {
    const int hit = HitTab(e->position().toPoint());
    if (hit >= 0 && e->button() == Qt::LeftButton) {
        SetCurSel(hit);
        e->accept();
        return;
    }
    // A press outside the tabs is left unhandled so that Qt offers it to the parent.
    e->ignore();
}

void STabCtrl::mouseMoveEvent(QMouseEvent* e) {
    const int hit = HitTab(e->position().toPoint());
    // Repaints only when another tab, or none, comes under the mouse, not on every move.
    if (hit != hover_) {
        hover_ = hit;
        update();
    }
}

void STabCtrl::leaveEvent(QEvent* e) {
    hover_ = -1;
    update();
    SWindow::leaveEvent(e);
}

// ---- scroll view ---------------------------------------------------------------------------

// The bar sits above the canvas so that it paints over the items.
class SScrollView::Bar : public QWidget {
public:
    // The view is both Qt parent and back pointer; as the parent deletes its children, the bar
    // cannot outlive view_.
    explicit Bar(SScrollView* view) : QWidget(view), view_(view) {}

protected:
    void paintEvent(QPaintEvent*) override {
        const QRect thumb = view_->ThumbRect();
        if (thumb.isEmpty()) return;
        QPainter p(this);
        auto* sb = dynamic_cast<const SkinScrollbarBase*>(view_->sbSkin_);
        const QRect rail(0, 0, width(), height());
        // ThumbRect() is in the view's coordinates, but the bar paints in its own, which begin at
        // the rail's corner.
        const QRect t = thumb.translated(-view_->RailRect().topLeft());
        if (sb) {
            sb->DrawPart(p, rail, SbPart::Rail, 0, true);
            sb->DrawPart(p, t, SbPart::Thumb, view_->dragThumb_ ? 2 : 0, true);
        } else if (view_->sbSkin_) {
            view_->sbSkin_->Draw(p, t, 0);
        }
    }
    void mousePressEvent(QMouseEvent* e) override { view_->BarPress(e->position().toPoint()); }
    void mouseMoveEvent(QMouseEvent* e) override { view_->BarMove(e->position().toPoint()); }
    void mouseReleaseEvent(QMouseEvent*) override {
        // Only the release ends a drag; the repaint takes the thumb out of its pressed look.
        view_->dragThumb_ = false;
        update();
    }

private:
    SScrollView* view_;
};

SScrollView::SScrollView() : canvas_(new QWidget(this)), bar_(new Bar(this)) {}

// `pt` is relative to the bar, so the thumb is moved into the same coordinates. A press on it
// starts a drag; a press above or below scrolls by one view height.
void SScrollView::BarPress(const QPoint& pt) {
    const QRect thumb = ThumbRect().translated(-RailRect().topLeft());
    if (thumb.contains(pt)) {
        dragThumb_ = true;
        dragStartY_ = pt.y();
        dragStartPos_ = scrollPos_;
    } else {
        SetScrollPos(scrollPos_ + (pt.y() < thumb.top() ? -height() : height()));
    }
    bar_->update();
}

// The new position is worked out from the start of the drag, so rounding does not add up over many
// moves. With a view of 200 and content of 1000 the thumb is 40 high and travels 160; dragging it
// 10 pixels scrolls 10 * 800 / 160 = 50.
void SScrollView::BarMove(const QPoint& pt) {
    if (!dragThumb_) return;
    const int travel = height() - ThumbRect().height();
    // The thumb is at least 16 high, so in a very low view it has no room to move, and the
    // division below must not be reached.
    if (travel <= 0) return;
    SetScrollPos(dragStartPos_ + (pt.y() - dragStartY_) * (contentHeight_ - height()) / travel);
}

AttrResult SScrollView::OnAttribute(const QString& name, const QString& value) {
    if (name == QLatin1String("scrollSpeed")) {
        const AttrResult r = IntAttr(value, scrollSpeed_);
        // A negative speed becomes 0, which stops notched wheels; touchpad pixel scrolling does
        // not use the speed.
        scrollSpeed_ = std::clamp(scrollSpeed_, 0, 1 << 16);
        return r;
    }
    if (name == QLatin1String("sbSkin")) return SkinAttr(value, sbSkin_);
    if (name == QLatin1String("sbWidth")) return IntAttr(value, sbWidth_);
    // The value is checked for two numbers but not kept, since the content height is measured from
    // the children in LayoutChildren.
    if (name == QLatin1String("viewSize")) return kitattr::ParseInts(value, 2, 2) ? AttrResult::Ok : AttrResult::Bad;
    return SWindow::OnAttribute(name, value);
}

int SScrollView::ViewHeight() const { return height(); }

// Runs in a fixed order: place the children, measure them, correct the scroll position, then size
// the canvas and show the bar if needed. The rectangle passed in is not used; the whole widget is
// the view.
void SScrollView::LayoutChildren(const QRect&) {
    const QRect view(0, 0, width(), height());
    // Children are placed on the canvas as if it were the view, then the canvas grows to them.
    canvas_->setGeometry(0, -scrollPos_, view.width(), std::max(view.height(), canvas_->height()));
    SWindow::LayoutChildren(view.marginsRemoved(padding_));
    int bottom = 0;
    for (SWindow* c : ChildElements())
        if (!c->isHidden()) bottom = std::max(bottom, c->geometry().bottom() + 1);
    contentHeight_ = bottom;
    const int h = std::max(view.height(), contentHeight_);
    // Content may have shrunk since the last layout: at position 800 in a view of 200, content
    // that drops to 500 brings the position back to 300.
    scrollPos_ = std::clamp(scrollPos_, 0, std::max(0, contentHeight_ - view.height()));
    canvas_->setGeometry(0, -scrollPos_, view.width(), h);
    canvas_->lower();
    bar_->setGeometry(RailRect());
    bar_->setVisible(contentHeight_ > view.height());
    bar_->raise();
    update();
}

// The one way to scroll between layouts. It keeps the position within the content, so callers may
// pass values beyond either end, and it moves the canvas without a new layout.
void SScrollView::SetScrollPos(int pos) {
    const int maxPos = std::max(0, contentHeight_ - height());
    scrollPos_ = std::clamp(pos, 0, maxPos);
    canvas_->move(0, -scrollPos_);
    bar_->update();
    update();
}

// The rail lies over the right edge of the canvas, which keeps the full width of the view.
QRect SScrollView::RailRect() const { return QRect(width() - sbWidth_, 0, sbWidth_, height()); }

// Empty when the content fits, which Bar::paintEvent takes as nothing to draw. With view 200,
// content 1000 and position 400, the thumb is 200 * 200 / 1000 = 40 high and starts at 160 * 400 /
// 800 = 80.
QRect SScrollView::ThumbRect() const {
    if (contentHeight_ <= height() || height() <= 0) return {};
    const QRect rail = RailRect();
    const int th = std::max(16, rail.height() * height() / contentHeight_);
    const int range = contentHeight_ - height();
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
    // With nothing to scroll the event is ignored, so that a parent may use it.
    if (contentHeight_ <= height() || (pixels == 0 && angle == 0)) {
        e->ignore();
        return;
    }
    e->accept();
    if (pixels != 0) {
        // Touchpads say how far to move.
        wheelRest_ = 0;
        SetScrollPos(scrollPos_ - pixels);
        return;
    }
    // Fine wheels send parts of a notch (120 units); they add up, and a whole notch moves by
    // the scroll speed. Turning back starts afresh.
    if (wheelRest_ != 0 && (wheelRest_ < 0) != (angle < 0)) wheelRest_ = 0;
    // The sum is kept in units of angle times speed, so small turns are not lost. At speed 10 an
    // angle of -40 adds -400: the view moves 3 pixels down and -40 is carried over. Division
    // rounds toward zero, so the rest keeps its sign, which the test for turning back relies on.
    wheelRest_ += static_cast<qint64>(angle) * scrollSpeed_;
    const qint64 move = wheelRest_ / 120;
    wheelRest_ -= move * 120;
    // Limited before the cast so that the 64-bit result fits an int; SetScrollPos then limits it
    // to the content.
    if (move != 0) SetScrollPos(static_cast<int>(std::clamp<qint64>(scrollPos_ - move, 0, INT_MAX)));
}

// ---- rich edit, hotkey ---------------------------------------------------------------------

SRichEdit::SRichEdit() : edit_(new QLineEdit(this)) {
    translate_ = false;  // user text
    edit_->setFrame(false);
    edit_->setAttribute(Qt::WA_TranslucentBackground);
    edit_->setStyleSheet(QStringLiteral("QLineEdit{background:transparent;border:none;}"));
    edit_->setFont(font());
    // Focus given to the control goes on to the inner line edit, which is why painting asks edit_
    // for the focus.
    setFocusProxy(edit_);
    edit_->installEventFilter(this);  // the frame shows where the keyboard is
    edit_->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(edit_, &QLineEdit::customContextMenuRequested, this,
                     [this](const QPoint& pt) { ShowEditMenu(edit_->mapToGlobal(pt)); });
}

void SRichEdit::ShowEditMenu(const QPoint& screenPos) {
    enum { kCut = 1, kCopy = 2, kPaste = 3, kDelete = 4, kSelectAll = 5 };
    SMenu menu;
    if (!menu.LoadMenu(QStringLiteral("smenu:xml_editmenu"))) {
        DIAG_WARN("no edit menu; using the plain one");
        // The caller owns the menu that createStandardContextMenu returns, so the unique_ptr
        // deletes it after exec.
        std::unique_ptr<QMenu> plain(edit_->createStandardContextMenu());
        plain->exec(screenPos);
        return;
    }
    const bool writable = !edit_->isReadOnly();
    const bool selected = edit_->hasSelectedText();
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    // Items follow what the field can do now: cut and delete need a selection and a writable
    // field, copy just a selection, paste text on the clipboard.
    menu.EnableItem(kCut, writable && selected);
    menu.EnableItem(kCopy, selected);
    menu.EnableItem(kPaste, writable && clip && clip->hasText());
    menu.EnableItem(kDelete, writable && selected);
    menu.EnableItem(kSelectAll, !edit_->text().isEmpty());
    // No owner: the ids must not reach the window as commands (1 is OK there).
    QPointer<QLineEdit> edit(edit_);
    const int id = menu.TrackPopupMenu(screenPos, nullptr);
    // The field may be destroyed while the menu is open. The QPointer is null then, and no member
    // may be touched any more.
    if (!edit) return;
    switch (id) {
    case kCut: edit->cut(); break;
    case kCopy: edit->copy(); break;
    case kPaste: edit->paste(); break;
    case kDelete:
        // Without a selection del() would remove the character to the right of the cursor.
        if (edit->hasSelectedText()) edit->del();
        break;
    case kSelectAll: edit->selectAll(); break;
    default: break;
    }
}

AttrResult SRichEdit::OnAttribute(const QString& name, const QString& value) {
    // Accepted without effect, so markup that carries it still loads.
    if (name == QLatin1String("multiLines")) return AttrResult::Ok;  // one line only
    if (name == QLatin1String("maxBuf")) {
        int n = 0;
        auto r = IntAttr(value, n);
        if (r == AttrResult::Ok) SetMaxLength(n);
        return r;
    }
    if (name == QLatin1String("text")) {
        SetText(value);
        return AttrResult::Ok;
    }
    if (name == QLatin1String("colorSelBkgnd") || name == QLatin1String("colorSelText")) {
        auto c = kitattr::ParseColor(value);
        if (!c) return AttrResult::Bad;
        SetEditColor(name == QLatin1String("colorSelBkgnd") ? QPalette::Highlight : QPalette::HighlightedText, *c);
        return AttrResult::Ok;
    }
    // The base class must read the value first: the lines below copy the resulting font and text
    // colour into the line edit, which does not get them by itself.
    const AttrResult r = SWindow::OnAttribute(name, value);
    if (name == QLatin1String("font")) edit_->setFont(font());
    // The caret is drawn in the text colour.
    if (name == QLatin1String("colorText") && colorText_) SetEditColor(QPalette::Text, *colorText_);
    return r;
}

void SRichEdit::SetEditColor(QPalette::ColorRole role, const QColor& color) {
    QPalette pal = edit_->palette();
    // Both groups are set so that the colours stay the same when the window loses activation. The
    // disabled colours are left alone.
    for (auto group : {QPalette::Active, QPalette::Inactive}) pal.setColor(group, role, color);
    edit_->setPalette(pal);
}

void SRichEdit::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (colorBkgnd_) p.fillRect(rect(), *colorBkgnd_);
    int state = 0;
    // Disabled wins over focused, and focused over hovered.
    if (!isEnabled()) state = 3;
    else if (edit_->hasFocus()) state = 2;
    else if (state_ & kStateHover) state = 1;
    DrawSkin(p, skin_, rect(), state);
}

bool SRichEdit::eventFilter(QObject* watched, QEvent* event) {
    // The frame is painted by this control while the focus changes in the child, so the change is
    // watched here. The event is not consumed and still reaches the line edit unless the base
    // class stops it.
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
    return SWindow::eventFilter(watched, event);
}

void SRichEdit::resizeEvent(QResizeEvent* e) {
    edit_->setGeometry(rect().marginsRemoved(inset_));
    SWindow::resizeEvent(e);
}

QString SRichEdit::GetText() const { return edit_->text(); }
void SRichEdit::SetText(const QString& text) {
    // A longer initial text is kept whole; the limit stops further typing only.
    const int limit = edit_->maxLength();
    if (text.size() > limit) edit_->setMaxLength(static_cast<int>(text.size()));
    edit_->setText(text);
    if (text.size() > limit) edit_->setMaxLength(limit);
}
// A negative number asks for no particular limit and gives 32767, QLineEdit's own default.
void SRichEdit::SetMaxLength(int chars) { edit_->setMaxLength(chars < 0 ? 32767 : chars); }
void SRichEdit::SelectAll() { edit_->selectAll(); }
void SRichEdit::FocusEdit() { edit_->setFocus(Qt::OtherFocusReason); }

SHotKeyCtrl::SHotKeyCtrl() {
    translate_ = false;
    setFocusPolicy(Qt::StrongFocus);
    textMode_ = 0x24;
    inset_ = QMargins(8, 0, 8, 0);
}

// Keeps the low 16 bits of the key and only the Alt, Ctrl and Shift flags, so other bits never
// come back from GetHotKey. A key of 0 means no hotkey.
void SHotKeyCtrl::SetHotKey(uint32_t virtualKey, uint32_t modifiers) {
    vk_ = virtualKey & 0xFFFF;
    mods_ = modifiers & (kModAlt | kModCtrl | kModShift);
    update();
}

void SHotKeyCtrl::GetHotKey(uint32_t* virtualKey, uint32_t* modifiers) const {
    if (virtualKey) *virtualKey = vk_;
    if (modifiers) *modifiers = mods_;
}

QString SHotKeyCtrl::HotKeyText() const {
    const std::u16string t = HotKeyCodeText(MakeHotKeyCode(mods_, vk_));
    // Shown both for no key and for a key that has no text, so the field is never blank.
    if (t.empty() || vk_ == 0) return QStringLiteral("无");
    return QString::fromStdU16String(t);
}

void SHotKeyCtrl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (colorBkgnd_) p.fillRect(rect(), *colorBkgnd_);
    // As an edit field: 0 normal, 1 hovered, 2 focused, 3 disabled.
    int state = 0;
    if (!isEnabled()) state = 3;
    else if (hasFocus()) state = 2;
    else if (state_ & kStateHover) state = 1;
    DrawSkin(p, skin_, rect(), state);
    p.setFont(font());
    DrawText(p, HotKeyText(), rect().marginsRemoved(inset_), textMode_);
}

void SHotKeyCtrl::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    // Plain Enter and Esc belong to the dialog (OK, Cancel); with a modifier they are keys.
    const Qt::KeyboardModifiers held = e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    if (held == Qt::NoModifier && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)) {
        e->ignore();
        return;
    }
    // Plain Backspace empties the field ("无", no hotkey), as desktop shortcut fields do; it
    // has no name a hotkey could show anyway.
    if (held == Qt::NoModifier && key == Qt::Key_Backspace) {
        SetHotKey(0, 0);
        e->accept();
        return;
    }
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
        key == Qt::Key_AltGr) {
        // A modifier alone is no hotkey yet: it is swallowed and the field keeps its value until a
        // further key arrives.
        e->accept();
        return;
    }
    const uint32_t vk = VirtualKeyOf(key, e->modifiers());
    // A key without a virtual key code is swallowed too, and the earlier hotkey stays.
    if (vk == 0) {
        e->accept();
        return;
    }
    // Qt's flags are translated one by one into the kMod flags. Meta has no counterpart here, so
    // Meta+Ctrl+A is stored as Ctrl+A.
    uint32_t mods = 0;
    if (e->modifiers() & Qt::AltModifier) mods |= kModAlt;
    if (e->modifiers() & Qt::ControlModifier) mods |= kModCtrl;
    if (e->modifiers() & Qt::ShiftModifier) mods |= kModShift;
    SetHotKey(vk, mods);
    e->accept();
}

void SHotKeyCtrl::focusInEvent(QFocusEvent* e) {
    // The skin state depends on the focus, so gaining it needs a repaint, as does losing it below.
    update();
    SWindow::focusInEvent(e);
}
void SHotKeyCtrl::focusOutEvent(QFocusEvent* e) {
    update();
    SWindow::focusOutEvent(e);
}

// Qt gives a keypad digit the same key code as the one in the main row and tells them apart by
// KeypadModifier alone, so that flag has to be passed along.
uint32_t VirtualKeyOf(int k, Qt::KeyboardModifiers mods) {
    return vkeys::FromQtKey(k, (mods & Qt::KeypadModifier) != 0);
}
