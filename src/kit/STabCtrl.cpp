/*
 * Draws a strip of tabs across the top and shows one of its child pages below it. Clicks and keys
 * go through SetCurSel, which shows the chosen page and reports a change; markup sets curSel_
 * directly, and LayoutChildren brings the pages in line with it. TabRect is the shared geometry
 * for painting and hit testing, so a tab is hit where it is drawn. hover_ affects painting alone.
 */
#include "STabCtrl.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ControlAttrs.h"
#include "STabPage.h"
#include "Skin.h"

STabCtrl::STabCtrl() {
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);
}

std::vector<STabPage*> STabCtrl::Pages() const {
    std::vector<STabPage*> out;
    for (SWindow* c : ChildElements())
        if (auto* pg = dynamic_cast<STabPage*>(c)) out.push_back(pg);
    return out;
}

// Visibility is set again even when the index is unchanged, but TabSelChanged fires just for a
// real change. An index without a page returns false and changes nothing.
bool STabCtrl::SetCurSel(int index) {
    const auto pages = Pages();
    if (index < 0 || index >= static_cast<int>(pages.size())) return false;
    const int old = curSel_;
    curSel_ = index;
    for (size_t i = 0; i < pages.size(); ++i) pages[i]->setVisible(static_cast<int>(i) == curSel_);
    update();
    if (old != index) {
        KitEvent evt;
        evt.type = KitEventType::TabSelChanged;
        evt.value = index;
        FireEvent(evt);
    }
    return true;
}

void STabCtrl::Retranslate() {
    SWindow::Retranslate();
    update();
}

AttrResult STabCtrl::OnAttribute(const QString& name, const QString& value) {
    if (name == QLatin1String("curSel")) {
        auto r = IntAttr(value, curSel_);
        // The upper end cannot be checked yet: InitFromXml applies attributes before it creates
        // the pages. LayoutChildren resets an index that is too large.
        if (curSel_ < 0) curSel_ = 0;
        return r;
    }
    if (name == QLatin1String("tabWidth")) return IntAttr(value, tabWidth_);
    if (name == QLatin1String("tabHeight")) return IntAttr(value, tabHeight_);
    if (name == QLatin1String("tabInterSize")) return IntAttr(value, tabInterSize_);
    if (name == QLatin1String("tabPos")) return IntAttr(value, tabPos_);
    if (name == QLatin1String("tabSkin")) return SkinAttr(value, tabSkin_);
    if (name == QLatin1String("tabSplitSkin")) return SkinAttr(value, splitSkin_);
    if (name == QLatin1String("tabAlign")) return value == QLatin1String("top") ? AttrResult::Ok : AttrResult::Bad;
    return SWindow::OnAttribute(name, value);
}

void STabCtrl::LayoutChildren(const QRect& client) {
    const QRect pageRect(client.left(), client.top() + tabHeight_, client.width(),
                         std::max(0, client.height() - tabHeight_));
    const auto pages = Pages();
    // With no pages this leaves 0, so the first page added later is the one shown.
    if (curSel_ >= static_cast<int>(pages.size())) curSel_ = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        if (pages[i]->geometry() != pageRect) pages[i]->setGeometry(pageRect);
        pages[i]->setVisible(static_cast<int>(i) == curSel_);
    }
}

QRect STabCtrl::TabRect(int index) const {
    // With the defaults, 70 wide, no gap and a start of 10, tab 2 begins at 10 + 2 * 70 = 150.
    return QRect(tabPos_ + index * (tabWidth_ + tabInterSize_), 0, tabWidth_, tabHeight_);
}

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
        // A selected tab under the pointer uses state 2, yet its text falls back to the hover
        // colour when colorTextPush_ is unset.
        const int state = i == curSel_ ? 2 : (i == hover_ ? 1 : 0);
        DrawSkin(p, tabSkin_, tr, state);
        if (splitSkin_ && i > 0) {
            const QSize ss = splitSkin_->StateSize();
            // The splitter is centred on the tab's left edge, so half of it lies to the left, over
            // what is already painted.
            DrawSkin(p, splitSkin_, QRect(tr.left() - ss.width() / 2, tr.top() + (tr.height() - ss.height()) / 2,
                                          ss.width(), ss.height()), 0);
        }
        QColor c = colorText_.value_or(Qt::black);
        if (i == curSel_ && colorTextPush_) c = *colorTextPush_;
        else if (i == hover_ && colorTextHover_) c = *colorTextHover_;
        p.setPen(c);
        const QString title = pages[static_cast<size_t>(i)]->Title();
        const QString shown = dotted_ ? p.fontMetrics().elidedText(title, Qt::ElideRight, tr.width()) : title;
        p.drawText(tr, Qt::AlignCenter | Qt::TextSingleLine, shown);
        if (i == curSel_ && HasKeyboardFocus()) DrawFocusFrame(p, tr);
    }
}

void STabCtrl::keyPressEvent(QKeyEvent* e) {
    const int count = static_cast<int>(Pages().size());
    int next = -1;
    switch (e->key()) {
    case Qt::Key_Left: next = curSel_ - 1; break;
    case Qt::Key_Right: next = curSel_ + 1; break;
    case Qt::Key_Home: next = 0; break;
    case Qt::Key_End: next = count - 1; break;
    default: return SWindow::keyPressEvent(e);
    }
    // The four keys are consumed even at the ends: Left on tab 0 gives -1, which the range check
    // drops, and the key does not travel on to a parent.
    e->accept();
    if (next >= 0 && next < count) SetCurSel(next);
}

void STabCtrl::mousePressEvent(QMouseEvent* e) {
    const int hit = HitTab(e->position().toPoint());
    if (hit >= 0 && e->button() == Qt::LeftButton) {
        SetCurSel(hit);
        e->accept();
        return;
    }
    e->ignore();
}

void STabCtrl::mouseMoveEvent(QMouseEvent* e) {
    const int hit = HitTab(e->position().toPoint());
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
