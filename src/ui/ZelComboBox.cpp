/*
 * Implements a selection box and the pop-up list under it, which share one set of items. The box
 * owns the items and the selection; the list keeps only its looks and the hot row, and reads the
 * rest through owner_. Markup fills the list's attributes and the items, and a selection asked for
 * too early waits in pendingSel_. A press or a key opens the pop-up, a release on a row closes it,
 * and both rows and arrow keys end in Choose, the one place here that raises the command event.
 */
#include "ZelComboBox.h"

#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "kit/Skin.h"
#include "kit/Translator.h"

ZelComboBox::ZelComboBox() {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    textMode_ = 0x24;
    inset_ = QMargins(4, 0, 4, 0);
    // The list lives in its own pop-up window, shown under the box.
    popup_ = new QWidget(this, Qt::Popup | Qt::FramelessWindowHint);
    auto* lay = new QVBoxLayout(popup_);
    lay->setContentsMargins(0, 0, 0, 0);
    // The constructor argument is the owner that the list reads from, not its widget parent;
    // adding it to the layout makes it a child of popup_, which is itself a child of the box, so
    // Qt deletes both with the box.
    list_ = new ZelComboList(this);
    list_->SetID(kListId);
    list_->SetTag(QStringLiteral("listbox"));
    lay->addWidget(list_);
}

ZelComboBox::~ZelComboBox() = default;

void ZelComboBox::CreateChildrenFromXml(const QDomElement& parent) {
    // Children are handled in document order and unknown tags are passed over.
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.tagName() == QLatin1String("liststyle")) {
            list_->ApplyAttributes(kitres::Attributes(e));
        } else if (e.tagName() == QLatin1String("items")) {
            for (QDomElement it = e.firstChildElement(QStringLiteral("item")); !it.isNull();
                 it = it.nextSiblingElement(QStringLiteral("item")))
                AddItem(it.attribute(QStringLiteral("text")), it.attribute(QStringLiteral("icon")),
                        it.attribute(QStringLiteral("data")));
        }
    }
    // "curSel" may come before the items in the markup.
    if (pendingSel_ >= 0 && pendingSel_ < Count()) curSel_ = pendingSel_;
}

AttrResult ZelComboBox::OnAttribute(const QString& name, const QString& value) {
    if (name == QLatin1String("curSel")) {
        auto v = kitattr::ParseInt(value);
        if (!v) return AttrResult::Bad;
        pendingSel_ = *v;
        // Taken at once only if the items are already there. With curSel 2 and no items, Count()
        // is 0 and curSel_ stays as it was; once three items are read, CreateChildrenFromXml
        // applies the 2 from pendingSel_.
        if (*v >= -1 && *v < Count()) curSel_ = *v;
        update();
        return AttrResult::Ok;
    }
    if (name == QLatin1String("btnSkin")) {
        const ISkin* s = SSkinPool::Instance().Get(value);
        // A name that finds no skin is refused before btnSkin_ is touched, so the former image
        // stays.
        if (!s && !value.isEmpty()) return AttrResult::Bad;
        btnSkin_ = s;
        return AttrResult::Ok;
    }
    if (name == QLatin1String("dropHeight")) {
        auto v = kitattr::ParseInt(value);
        if (!v || *v < 0) return AttrResult::Bad;
        dropHeight_ = *v;
        return AttrResult::Ok;
    }
    // Accepted without storing anything, and not passed on to the base class.
    if (name == QLatin1String("dropDown") || name == QLatin1String("animateTime")) return AttrResult::Ok;
    return SWindow::OnAttribute(name, value);
}

int ZelComboBox::AddItem(const QString& textRaw, const QString& icon, const QString& data) {
    // The raw text is stored beside its translation because Retranslate has to start from the raw
    // one each time.
    items_.push_back(Item{textRaw, STranslatorMgr::Instance().Tr(textRaw, TrContext()), icon, data});
    return Count() - 1;
}

QString ZelComboBox::GetItemText(int i) const { return i >= 0 && i < Count() ? ItemAt(i).text : QString(); }

// Changes the selection silently; a choice by the user goes through Choose, which adds the event.
bool ZelComboBox::SetCurSel(int index) {
    if (index < -1 || index >= Count()) return false;
    curSel_ = index;
    update();
    return true;
}

void ZelComboBox::Retranslate() {
    for (Item& it : items_) it.text = STranslatorMgr::Instance().Tr(it.textRaw, TrContext());
    list_->update();
    SWindow::Retranslate();
}

QSize ZelComboBox::ContentSize() {
    const QFontMetrics fm(font());
    int w = 0;
    // The width follows the widest item rather than the selected one, so choosing another item
    // does not change the wanted size. A widest text of 60 with side margins of 4 and a 16 wide
    // button gives 84.
    for (const Item& it : items_) w = std::max(w, fm.horizontalAdvance(it.text));
    const QSize b = btnSkin_ ? btnSkin_->StateSize() : QSize(16, 16);
    return {w + inset_.left() + inset_.right() + b.width(), std::max(fm.height() + 6, b.height())};
}

QRect ZelComboBox::ButtonRect() const {
    const QSize b = btnSkin_ ? btnSkin_->StateSize() : QSize(0, 0);
    // Without a usable image size the button is a square as high as the box: in a 100 by 24 box it
    // is 24 wide at x 76. An 18 by 18 image sits at x 82, y 3; a taller one is cut to the box
    // height.
    const int w = b.width() > 0 ? b.width() : height();
    const int h = b.height() > 0 ? std::min(b.height(), height()) : height();
    return QRect(width() - w, (height() - h) / 2, w, h);
}

void ZelComboBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (colorBkgnd_) p.fillRect(rect(), *colorBkgnd_);
    DrawSkin(p, skin_, rect(), SkinStateIndex());
    const QRect btn = ButtonRect();
    if (curSel_ >= 0 && curSel_ < Count()) {
        p.setFont(font());
        QRect tr = rect().marginsRemoved(inset_);
        // QRect's right edge is inclusive, so the text stops on the pixel just before the button.
        tr.setRight(btn.left() - 1);
        DrawText(p, items_[static_cast<size_t>(curSel_)].text, tr, textMode_);
    }
    if (hasFocus() && focusSkin_) DrawSkin(p, focusSkin_, rect(), 0);
    // The order matters: disabled wins over pressed or open, and those win over hover.
    int state = 0;
    if (!isEnabled()) state = 3;
    else if (btnPushed_ || IsDroppedDown()) state = 2;
    else if (btnHover_) state = 1;
    if (btnSkin_) {
        DrawSkin(p, btnSkin_, btn, state);
    } else {
        // A plain arrow when the layout names no button image.
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(TextColor());
        const QPointF c = QRectF(btn).center();
        const QPointF tri[3] = {c + QPointF(-4, -2), c + QPointF(4, -2), c + QPointF(0, 3)};
        p.drawPolygon(tri, 3);
    }
}

void ZelComboBox::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return SWindow::mousePressEvent(e);
    setFocus(Qt::MouseFocusReason);
    btnPushed_ = true;
    update();
    if (IsDroppedDown()) CloseUp();
    else DropDown();
    e->accept();
}

void ZelComboBox::mouseMoveEvent(QMouseEvent* e) {
    const bool hover = ButtonRect().contains(e->position().toPoint());
    // Repaints only when the pointer crosses the button's edge, not on every move.
    if (hover != btnHover_) {
        btnHover_ = hover;
        update();
    }
}

void ZelComboBox::mouseReleaseEvent(QMouseEvent* e) {
    btnPushed_ = false;
    update();
    e->accept();
}

void ZelComboBox::leaveEvent(QEvent* e) {
    btnHover_ = false;
    btnPushed_ = false;
    SWindow::leaveEvent(e);
}

void ZelComboBox::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    // The arrows stop at the ends instead of wrapping. With nothing selected (-1), Down picks item
    // 0 and Up does nothing.
    case Qt::Key_Up: if (curSel_ > 0) Choose(curSel_ - 1); break;
    case Qt::Key_Down: if (curSel_ + 1 < Count()) Choose(curSel_ + 1); break;
    case Qt::Key_F4: case Qt::Key_Space: DropDown(); break;
    default: return SWindow::keyPressEvent(e);
    }
    e->accept();
}

void ZelComboBox::DropDown() {
    if (items_.empty()) return;
    // The extra 2 is the list's one-pixel frame above and below the rows. At the default sizes 5
    // items need 5 * 22 + 2 = 112, while 20 items would need 442 and are held to 200.
    const int h = std::min(dropHeight_, Count() * list_->ItemHeight() + 2);
    // The pop-up is a top-level window, so its place is given in screen coordinates.
    popup_->setGeometry(QRect(mapToGlobal(QPoint(0, height())), QSize(width(), h)));
    popup_->show();
    update();
}

void ZelComboBox::CloseUp() {
    popup_->hide();
    btnPushed_ = false;
    update();
}

bool ZelComboBox::IsDroppedDown() const { return popup_->isVisible(); }

void ZelComboBox::Choose(int index) {
    // Compared before SetCurSel, after which the two would be equal; picking the current item
    // again raises no event.
    const bool changed = index != curSel_;
    SetCurSel(index);
    if (!changed) return;
    KitEvent evt;
    evt.type = KitEventType::Command;
    evt.value = index;
    FireEvent(evt);
}

// ---- list ---------------------------------------------------------------------------------

ZelComboList::ZelComboList(ZelComboBox* owner) : owner_(owner) {
    setMouseTracking(true);
    colorBkgnd_ = QColor(Qt::white);
}

AttrResult ZelComboList::OnAttribute(const QString& name, const QString& value) {
    auto color = [&](std::optional<QColor>& slot) {
        auto c = kitattr::ParseColor(value);
        if (!c) return AttrResult::Bad;
        slot = *c;
        return AttrResult::Ok;
    };
    if (name == QLatin1String("itemHeight")) {
        auto v = kitattr::ParseInt(value);
        // Zero must be refused because HitItem divides by this height.
        if (!v || *v <= 0) return AttrResult::Bad;
        itemHeight_ = *v;
        return AttrResult::Ok;
    }
    if (name == QLatin1String("hotTrack")) {
        hotTrack_ = value != QLatin1String("0");
        return AttrResult::Ok;
    }
    if (name == QLatin1String("colorSelText")) return color(colorSelText_);
    if (name == QLatin1String("colorItemSelBkgnd")) return color(colorItemSelBkgnd_);
    if (name == QLatin1String("colorItemBkgnd")) return color(colorItemBkgnd_);
    if (name == QLatin1String("itemSkin")) {
        itemSkin_ = SSkinPool::Instance().Get(value);
        return itemSkin_ || value.isEmpty() ? AttrResult::Ok : AttrResult::Bad;
    }
    return SWindow::OnAttribute(name, value);
}

int ZelComboList::HitItem(const QPoint& pt) const {
    if (!rect().contains(pt)) return -1;
    // Undoes the row layout of paintEvent, where rows start below a one-pixel frame: y 23 gives 22
    // / 22 = 1, the second row. On the frame at y 0 the division truncates towards zero and gives
    // row 0.
    const int i = (pt.y() - 1) / itemHeight_;
    return i >= 0 && i < owner_->Count() ? i : -1;
}

void ZelComboList::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (colorBkgnd_) p.fillRect(rect(), *colorBkgnd_);
    DrawSkin(p, skin_, rect(), 0);
    p.setFont(owner_->font());
    for (int i = 0; i < owner_->Count(); ++i) {
        const QRect row(1, 1 + i * itemHeight_, width() - 2, itemHeight_);
        // While the pointer is on a row that row alone is highlighted; with no hot row, or without
        // tracking, the mark returns to the box's selection.
        const bool sel = hotTrack_ && hot_ >= 0 ? i == hot_ : i == owner_->GetCurSel();
        if (itemSkin_) itemSkin_->Draw(p, row, sel ? 2 : 0, alpha_);
        else if (sel) p.fillRect(row, colorItemSelBkgnd_.value_or(QColor(0x31, 0x9B, 0xE8)));
        else if (colorItemBkgnd_) p.fillRect(row, *colorItemBkgnd_);
        p.setPen(sel ? colorSelText_.value_or(QColor(Qt::white)) : TextColor());
        p.drawText(row.adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   owner_->ItemAt(i).text);
    }
    p.setPen(QColor(0x99, 0x99, 0x99));
    p.setBrush(Qt::NoBrush);
    // Drawn last so that it lies over the rows; the size is one less because an outline reaches
    // one pixel further.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void ZelComboList::mouseMoveEvent(QMouseEvent* e) {
    const int hit = HitItem(e->position().toPoint());
    if (hit != hot_ && hotTrack_) {
        hot_ = hit;
        update();
    }
}

void ZelComboList::mouseReleaseEvent(QMouseEvent* e) {
    const int hit = HitItem(e->position().toPoint());
    if (e->button() == Qt::LeftButton && hit >= 0) {
        // The pop-up is hidden first, so it is already closed when receivers of the command event
        // run.
        owner_->CloseUp();
        owner_->Choose(hit);
    }
    e->accept();
}

void ZelComboList::leaveEvent(QEvent* e) {
    // Without this the last hot row would still be marked when the list is next opened.
    hot_ = -1;
    update();
    SWindow::leaveEvent(e);
}
