/*
 * Builds elements from markup, lays them out, paints them, works out their hit shapes and carries
 * their events. InitFromXml applies attributes, then text, then creates child elements, which go
 * through the same steps. Layout and hit-shape requests set a flag and queue one pass, so many
 * changes in one turn cost one pass. Sizes come up through DesiredSize and ContentSize, then
 * LayoutChildren places the children from the top down. Events go to the element's own subscribers
 * first and then to the host window.
 */
#include "SWindow.h"

#include <QContextMenuEvent>
#include <QPointer>
#include <QCursor>
#include <QFocusEvent>
#include <QPainter>

#include "HostWnd.h"
#include "ObjectFactory.h"
#include "SScrollView.h"
#include "Skin.h"
#include "Translator.h"
#include "UiDef.h"
#include "platform/DiagLog.h"

namespace {

// Coordinates and sizes from markup stay where a widget can hold them, so sums of a few of
// them never overflow.
constexpr int kMaxCoord = QWIDGETSIZE_MAX;
int ClampCoord(qint64 v) { return static_cast<int>(std::clamp<qint64>(v, -kMaxCoord, kMaxCoord)); }
QMargins ClampMargins(const QMargins& m) {
    return {ClampCoord(m.left()), ClampCoord(m.top()), ClampCoord(m.right()), ClampCoord(m.bottom())};
}


// Text that is indentation around child elements is not the element's text.
QString ElementText(const QDomElement& e) {
    QString text;
    for (QDomNode n = e.firstChild(); !n.isNull(); n = n.nextSibling())
        if (n.isText() || n.isCDATASection()) text += n.nodeValue();
    // Text with a line break is trimmed, so pure indentation becomes empty and InitFromXml then
    // leaves the text alone. One-line text keeps its outer spaces.
    if (text.contains(QLatin1Char('\n'))) text = text.trimmed();
    return text;
}

// Reads one coordinate: an optional prefix picks the kind and the rest must be an integer. The
// minus is left in the number, so "-10" becomes Far with value -10, which LayoutChildren adds to
// the far edge; "[5" becomes PrevNear with 5. One leading space is dropped first, so the prefix in
// "10, -5" is still seen.
std::optional<PosItem> ParsePosItem(const QString& raw) {
    PosItem item;
    QString s = raw;
    if (s.startsWith(QLatin1Char(' '))) s = s.mid(1);
    if (s.startsWith(QLatin1Char('['))) {
        item.kind = PosItem::PrevNear;
        s = s.mid(1);
    } else if (s.startsWith(QLatin1Char('{'))) {
        item.kind = PosItem::PrevFar;
        s = s.mid(1);
    } else if (s.startsWith(QLatin1Char('@'))) {
        item.kind = PosItem::Size;
        s = s.mid(1);
    } else if (s.startsWith(QLatin1Char('-'))) {
        item.kind = PosItem::Far;
    }
    const auto v = kitattr::ParseInt(s);
    if (!v) return std::nullopt;
    if (item.kind == PosItem::Size && *v < 0) return std::nullopt;
    item.value = ClampCoord(*v);
    return item;
}
}  // namespace

const char* KitEventName(KitEventType type) {
    switch (type) {
    case KitEventType::Command: return "on_command";
    case KitEventType::StateChanged: return "on_state_changed";
    case KitEventType::SliderPos: return "on_slider_pos";
    case KitEventType::ContextMenu: return "on_context_menu";
    case KitEventType::TabSelChanged: return "on_tab_sel_changed";
    }
    return "";
}

// Accepts two coordinates or four, as in "10,10,@100,@20". A size item needs a start to count
// from, so it is refused in the first two places; one bad item rejects the whole value.
std::optional<std::vector<PosItem>> ParsePos(const QString& value) {
    const QStringList parts = value.split(QLatin1Char(','));
    if (parts.size() != 2 && parts.size() != 4) return std::nullopt;
    std::vector<PosItem> out;
    for (const QString& p : parts) {
        auto item = ParsePosItem(p);
        if (!item) return std::nullopt;
        out.push_back(*item);
    }
    if (out[0].kind == PosItem::Size || out[1].kind == PosItem::Size) return std::nullopt;
    return out;
}

SWindow::SWindow(QWidget* parent) : QWidget(parent) {
    setFont(SUiDef::Instance().DefaultFont());
}

SWindow::~SWindow() = default;

void SWindow::SetName(const QString& name) {
    name_ = name;
    if (id_ == 0) id_ = SNamedId::Instance().IdOf(name);
}

bool SWindow::IsClass(const QString& cls) const { return SObjectFactory::Instance().IsKindOf(tag_, cls); }

// Climbs past plain widgets, such as the canvas between a scroll view and its children, to the
// nearest element. An element with no parent widget gets null.
SWindow* SWindow::ParentElement() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* s = dynamic_cast<SWindow*>(w)) return s;
    return nullptr;
}

SHostWnd* SWindow::Host() const { return dynamic_cast<SHostWnd*>(window()); }

QString SWindow::TrContext() const {
    const SHostWnd* h = Host();
    return h ? h->TrContext() : QString();
}

// Lists the direct child elements of the container in Qt's child order, skipping plain widgets.
// LayoutChildren depends on this order for its previous-sibling coordinates, and CreateChildren
// for finding the first new child.
std::vector<SWindow*> SWindow::ChildElements() const {
    std::vector<SWindow*> out;
    const QWidget* container = const_cast<SWindow*>(this)->ContainerWidget();
    for (QObject* o : container->children())
        if (auto* w = dynamic_cast<SWindow*>(o)) out.push_back(w);
    return out;
}

// Searches depth first, so a match deep inside the first child comes before a later direct child.
// The empty name is refused because unnamed elements would match it.
SWindow* SWindow::FindChildByName(const QString& name) const {
    if (name.isEmpty()) return nullptr;
    for (SWindow* c : ChildElements()) {
        if (c->name_ == name) return c;
        if (SWindow* r = c->FindChildByName(name)) return r;
    }
    return nullptr;
}

SWindow* SWindow::FindChildByID(int id) const {
    for (SWindow* c : ChildElements()) {
        if (c->id_ == id) return c;
        if (SWindow* r = c->FindChildByID(id)) return r;
    }
    return nullptr;
}

// Later steps override earlier ones: tag defaults, then the style class, then the element's own
// attributes, then its inner text, which replaces a text attribute. Children come last, when the
// layout mode and padding are set. The element must already have its parent, as
// CreateChildrenFromXml arranges, or translation finds no host context.
void SWindow::InitFromXml(const QDomElement& e) {
    // Per-tag defaults from the base of the chain to the tag itself.
    std::vector<QString> chain;
    // The limit of 32 ends the walk if the base tags form a loop.
    for (QString t = tag_; !t.isEmpty() && chain.size() < 32; t = SObjectFactory::Instance().BaseOf(t))
        chain.push_back(t);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (const AttrList* defs = SUiDef::Instance().ObjectDefaults(*it)) ApplyAttributes(*defs);
    if (e.hasAttribute(QStringLiteral("class"))) ApplyStyleClass(e.attribute(QStringLiteral("class")));
    AttrList own = kitres::Attributes(e);
    std::erase_if(own, [](const auto& a) { return a.first == QLatin1String("class"); });
    // The id first so a name does not take a table id over it.
    for (const auto& [n, v] : own)
        if (n == QLatin1String("id")) ApplyAttribute(n, v);
    for (const auto& [n, v] : own)
        if (n != QLatin1String("id")) ApplyAttribute(n, v);
    const QString text = ElementText(e);
    if (!text.isEmpty()) SetWindowText(text);
    CreateChildrenFromXml(e);
}

void SWindow::ApplyAttributes(const AttrList& attrs) {
    for (const auto& [n, v] : attrs) {
        if (n == QLatin1String("class"))
            ApplyStyleClass(v);
        else
            ApplyAttribute(n, v);
    }
}

// Attributes go straight to ApplyAttribute, so a class named inside a style is not expanded and
// styles cannot recurse into each other.
void SWindow::ApplyStyleClass(const QString& cls) {
    const AttrList* attrs = SUiDef::Instance().StyleClass(cls);
    if (!attrs) {
        DIAG_INFO("style class %s is not defined", qUtf8Printable(cls));
        return;
    }
    for (const auto& [n, v] : *attrs) ApplyAttribute(n, v);
}

// Only a bad value returns false. An unknown name counts as success and is kept for GetAttribute,
// where a repeated name replaces the earlier value.
bool SWindow::ApplyAttribute(const QString& name, const QString& value) {
    const AttrResult r = OnAttribute(name, value);
    if (r == AttrResult::Ok) HitShapeChanged();
    if (r == AttrResult::Bad) {
        DIAG_WARN("<%s name=\"%s\">: bad value %s=\"%s\"; ignored", qUtf8Printable(tag_),
                  qUtf8Printable(name_), qUtf8Printable(name), qUtf8Printable(value));
        return false;
    }
    if (r == AttrResult::Unknown) {
        // Kept for the program (e.g. "moodItemLayout").
        for (auto& a : userAttrs_)
            if (a.first == name) {
                a.second = value;
                return true;
            }
        userAttrs_.emplace_back(name, value);
    }
    return true;
}

QString SWindow::GetAttribute(const QString& name) const {
    for (const auto& a : userAttrs_)
        if (a.first == name) return a.second;
    return {};
}

AttrResult SWindow::OnAttribute(const QString& name, const QString& value) {
    using R = AttrResult;
    auto color = [&](std::optional<QColor>& slot) {
        auto c = kitattr::ParseColor(value);
        if (!c) return R::Bad;
        slot = *c;
        update();
        return R::Ok;
    };
    auto margins = [&](QMargins& slot) {
        auto m = kitattr::ParseMargins(value);
        if (!m) return R::Bad;
        slot = ClampMargins(*m);
        RequestLayout();
        return R::Ok;
    };
    auto skinRef = [&](const ISkin*& slot) {
        const ISkin* s = SSkinPool::Instance().Get(value);
        if (!s && !value.isEmpty()) {
            DIAG_WARN("skin %s is not defined", qUtf8Printable(value));
            return R::Bad;
        }
        slot = s;
        update();
        return R::Ok;
    };
    auto flag = [&](bool& slot) {
        slot = value != QLatin1String("0") && !value.isEmpty();
        update();
        return R::Ok;
    };
    if (name == QLatin1String("id")) {
        auto v = kitattr::ParseInt(value);
        if (!v) return R::Bad;
        id_ = *v;
        return R::Ok;
    }
    if (name == QLatin1String("name")) {
        SetName(value);
        return R::Ok;
    }
    if (name == QLatin1String("pos")) {
        auto p = ParsePos(value);
        if (!p) return R::Bad;
        pos_ = *p;
        if (SWindow* parent = ParentElement()) parent->RequestLayout();
        return R::Ok;
    }
    if (name == QLatin1String("size")) {
        auto v = kitattr::ParseInts(value, 2, 2);
        // Zero or more is a fixed size, -1 asks for the content size and -2 for the space the
        // parent offers. "100,-1" is 100 wide and as high as its content.
        if (!v || (*v)[0] < -2 || (*v)[1] < -2) return R::Bad;
        width_ = ClampCoord((*v)[0]);
        height_ = ClampCoord((*v)[1]);
        if (SWindow* parent = ParentElement()) parent->RequestLayout();
        return R::Ok;
    }
    if (name == QLatin1String("width") || name == QLatin1String("height")) {
        auto v = kitattr::ParseInt(value);
        if (!v || *v < -2) return R::Bad;
        (name == QLatin1String("width") ? width_ : height_) = ClampCoord(*v);
        RequestLayout();
        return R::Ok;
    }
    if (name == QLatin1String("layout")) {
        if (value == QLatin1String("vbox")) vbox_ = true;
        else if (value.isEmpty() || value == QLatin1String("normal")) vbox_ = false;
        else return R::Bad;
        RequestLayout();
        return R::Ok;
    }
    if (name == QLatin1String("gravity")) {
        if (value == QLatin1String("left")) gravity_ = 0;
        else if (value == QLatin1String("center")) gravity_ = 1;
        else if (value == QLatin1String("right")) gravity_ = 2;
        else return R::Bad;
        return R::Ok;
    }
    if (name == QLatin1String("extend_top") || name == QLatin1String("extend_bottom")) {
        auto v = kitattr::ParseInt(value);
        if (!v) return R::Bad;
        (name == QLatin1String("extend_top") ? extendTop_ : extendBottom_) = ClampCoord(*v);
        return R::Ok;
    }
    if (name == QLatin1String("margin")) return margins(margin_);
    if (name == QLatin1String("margin-x") || name == QLatin1String("margin-y")) {
        auto v = kitattr::ParseInt(value);
        if (!v) return R::Bad;
        const int m = ClampCoord(*v);
        if (name == QLatin1String("margin-x")) { margin_.setLeft(m); margin_.setRight(m); }
        else { margin_.setTop(m); margin_.setBottom(m); }
        return R::Ok;
    }
    if (name == QLatin1String("inset")) return margins(inset_);
    if (name == QLatin1String("padding")) return margins(padding_);
    if (name == QLatin1String("align")) {
        int h = 0;
        if (value == QLatin1String("left")) h = 0;
        else if (value == QLatin1String("center")) h = 1;
        else if (value == QLatin1String("right")) h = 2;
        else return R::Bad;
        // The low two bits hold the horizontal alignment, so the vertical and wrapping bits
        // survive: "center" turns 0x24 into 0x25.
        textMode_ = (textMode_ & ~3) | h;
        update();
        return R::Ok;
    }
    if (name == QLatin1String("textMode")) {
        auto v = kitattr::ParseInt(value);
        if (!v) return R::Bad;
        textMode_ = *v;
        update();
        return R::Ok;
    }
    if (name == QLatin1String("colorText")) return color(colorText_);
    if (name == QLatin1String("colorTextHover")) return color(colorTextHover_);
    if (name == QLatin1String("colorTextPush")) return color(colorTextPush_);
    if (name == QLatin1String("colorTextDisable")) return color(colorTextDisable_);
    if (name == QLatin1String("colorBkgnd")) return color(colorBkgnd_);
    if (name == QLatin1String("font")) {
        QFont f = font();
        if (!kitattr::ApplyFont(f, value)) return R::Bad;
        setFont(f);
        RequestLayout();
        return R::Ok;
    }
    if (name == QLatin1String("dotted")) return flag(dotted_);
    if (name == QLatin1String("multiLines")) return flag(multiLines_);
    if (name == QLatin1String("maxWidth")) {
        auto v = kitattr::ParseInt(value);
        if (!v) return R::Bad;
        maxWidth_ = ClampCoord(*v);
        return R::Ok;
    }
    if (name == QLatin1String("tip")) {
        SetToolTipText(value);
        return R::Ok;
    }
    if (name == QLatin1String("text")) {
        SetWindowText(kitattr::ResolveString(value));
        return R::Ok;
    }
    if (name == QLatin1String("skin")) return skinRef(skin_);
    if (name == QLatin1String("focusSkin")) return skinRef(focusSkin_);
    if (name == QLatin1String("show") || name == QLatin1String("visible")) {
        // Layout reads visibleAttr_ rather than Qt's visibility, which is false for children of a
        // window that is not shown yet. Without a parent, setVisible(true) would open the element
        // as a window of its own.
        visibleAttr_ = value != QLatin1String("0");
        if (parentWidget()) setVisible(visibleAttr_);
        return R::Ok;
    }
    if (name == QLatin1String("checked")) {
        // From markup: no state-change event.
        if (value != QLatin1String("0")) state_ |= kStateChecked; else state_ &= ~kStateChecked;
        update();
        return R::Ok;
    }
    if (name == QLatin1String("enable")) {
        setEnabled(value != QLatin1String("0"));
        return R::Ok;
    }
    if (name == QLatin1String("alpha")) {
        auto v = kitattr::ParseInt(value);
        if (!v || *v < 0 || *v > 255) return R::Bad;
        alpha_ = *v;
        update();
        return R::Ok;
    }
    if (name == QLatin1String("cursor")) {
        if (value == QLatin1String("hand")) setCursor(Qt::PointingHandCursor);
        else if (value == QLatin1String("arrow")) unsetCursor();
        else return R::Bad;
        return R::Ok;
    }
    if (name == QLatin1String("hitByPixels")) {
        SetHitByPixels(value != QLatin1String("0"));
        return R::Ok;
    }
    if (name == QLatin1String("focusable")) {
        if (value == QLatin1String("0")) setFocusPolicy(Qt::NoFocus);
        else if (focusPolicy() == Qt::NoFocus) setFocusPolicy(Qt::StrongFocus);
        return R::Ok;
    }
    if (name == QLatin1String("fontHover") || name == QLatin1String("cache") ||
        name == QLatin1String("drawFocusRect") ||
        name == QLatin1String("transParent") || name == QLatin1String("trCtx"))
        return R::Ok;
    return R::Unknown;
}

// Keeps the raw text so Retranslate can translate again from the source. New text can change the
// element's size, so its parent lays out again and the host is asked to fit its content.
void SWindow::SetWindowText(const QString& raw) {
    textRaw_ = raw;
    display_ = translate_ ? STranslatorMgr::Instance().Tr(raw, TrContext()) : raw;
    update();
    HitShapeChanged();
    if (SWindow* p = ParentElement()) p->RequestLayout();
    if (SHostWnd* h = Host()) h->FitToContent();
}

QString SWindow::GetWindowText(bool raw) const { return raw ? textRaw_ : display_; }

void SWindow::SetToolTipText(const QString& raw) {
    tipRaw_ = raw;
    setToolTip(raw.isEmpty() ? QString() : STranslatorMgr::Instance().Tr(raw, TrContext()));
}

void SWindow::Retranslate() {
    if (!textRaw_.isEmpty() && translate_) display_ = STranslatorMgr::Instance().Tr(textRaw_, TrContext());
    if (!tipRaw_.isEmpty()) setToolTip(STranslatorMgr::Instance().Tr(tipRaw_, TrContext()));
    for (SWindow* c : ChildElements()) c->Retranslate();
    RequestLayout();
    HitShapeChanged();
    update();
}

// Disabled comes before pushed and pushed before hover, and a state without a colour falls
// through: a pushed element with just a hover colour uses that one while the pointer is over it.
QColor SWindow::TextColor() const {
    if (!isEnabled() && colorTextDisable_) return *colorTextDisable_;
    if ((state_ & kStatePushDown) && colorTextPush_) return *colorTextPush_;
    if ((state_ & kStateHover) && colorTextHover_) return *colorTextHover_;
    return colorText_.value_or(QColor(Qt::black));
}

void SWindow::ModifyState(uint32_t add, uint32_t remove) {
    const uint32_t old = state_;
    state_ = (state_ & ~remove) | add;
    if (old != state_) update();
}

void SWindow::SetCheck(bool checked) {
    const uint32_t old = state_;
    if (checked) state_ |= kStateChecked; else state_ &= ~kStateChecked;
    if (old == state_) return;
    update();
    KitEvent evt;
    evt.type = KitEventType::StateChanged;
    evt.oldState = old;
    evt.newState = state_;
    FireEvent(evt);
}

int SWindow::Subscribe(KitEventType type, Handler handler) {
    const int token = nextToken_++;
    subs_.push_back(Sub{token, type, std::move(handler)});
    return token;
}

void SWindow::Unsubscribe(int token) {
    std::erase_if(subs_, [token](const Sub& s) { return s.token == token; });
}

// Fills in the sender's identity, then offers the event to matching subscribers in the order they
// subscribed. The first one that returns true ends the search; otherwise the host window decides
// whether it was handled.
bool SWindow::FireEvent(KitEvent& evt) {
    evt.sender = this;
    evt.id = id_;
    evt.name = name_;
    // A copy: a handler may unsubscribe or rebuild this element's siblings.
    const std::vector<Sub> subs = subs_;
    for (const Sub& s : subs)
        if (s.type == evt.type && s.handler && s.handler(evt)) {
            evt.handled = true;
            return true;
        }
    if (SHostWnd* h = Host()) evt.handled = h->OnEvent(evt);
    return evt.handled;
}

bool SWindow::FireCommand() {
    KitEvent evt;
    evt.type = KitEventType::Command;
    return FireEvent(evt);
}

void SWindow::OnClick() { FireCommand(); }

QRect SWindow::ClientRect() const {
    return const_cast<SWindow*>(this)->ContainerWidget()->rect().marginsRemoved(padding_);
}

// Queues one layout for however many requests arrive before it runs. The flag is checked again
// inside the call because a resize or show may have done the layout already. With this element as
// the call's context, Qt drops the call if the element is destroyed first.
void SWindow::RequestLayout() {
    // A leaf has nothing to place; its parent lays it out.
    if (layoutPending_ || ContainerWidget()->children().isEmpty()) return;
    layoutPending_ = true;
    QMetaObject::invokeMethod(
        this, [this] {
            if (layoutPending_) UpdateLayout();
        },
        Qt::QueuedConnection);
}

// Clearing the flag first lets a request made during the pass queue another one. inLayout_ stops
// the pass from starting again inside itself. The final loop is needed because a child whose size
// did not change gets no resize event, yet its own children may need placing.
void SWindow::UpdateLayout() {
    layoutPending_ = false;
    if (inLayout_) return;
    inLayout_ = true;
    LayoutChildren(ClientRect());
    inLayout_ = false;
    for (SWindow* c : ChildElements()) c->UpdateLayout();
}

// Resolves each axis on its own: a set value of 0 or more is used as is, -2 takes the parent's
// space, and -1 or no value takes the content. Content is measured at most once, and not at all
// when neither axis needs it. With width -2, no height and 300 offered, the result is 300 by the
// content height.
QSize SWindow::DesiredSize(int parentWidth, int parentHeight) {
    std::optional<QSize> content;
    auto getContent = [&] {
        if (!content) content = ContentSize();
        return *content;
    };
    int w = 0, h = 0;
    if (width_ && *width_ >= 0) w = *width_;
    else if (width_ && *width_ == -2) w = parentWidth;
    else w = getContent().width();
    if (height_ && *height_ >= 0) h = *height_;
    else if (height_ && *height_ == -2) h = parentHeight;
    else h = getContent().height();
    return {std::clamp(w, 0, kMaxCoord), std::clamp(h, 0, kMaxCoord)};
}

// Looks at stacked children first, then text, then the skin's size. Without vbox, positioned
// children do not count. For a vbox with padding 4 holding children of 80x20 (extend_bottom 5) and
// 100x30, the width is 100 + 8 = 108 and the height 20 + 5 + 30 + 8 = 63.
QSize SWindow::ContentSize() {
    if (vbox_) {
        qint64 w = 0, h = 0;
        for (SWindow* c : ChildElements()) {
            if (!c->visibleAttr_) continue;
            const QSize s = c->DesiredSize(0, 0);
            // A child that fills the width has no width of its own to ask for, so it must not
            // widen the box.
            if (!(c->width_ && *c->width_ == -2)) w = std::max<qint64>(w, s.width());
            h = ClampCoord(h + s.height() + c->extendTop_ + c->extendBottom_);
        }
        return {std::max(0, ClampCoord(w + padding_.left() + padding_.right())),
                std::max(0, ClampCoord(h + padding_.top() + padding_.bottom()))};
    }
    if (!display_.isEmpty()) {
        const QFontMetrics fm(font());
        QSize s;
        if (multiLines_ && maxWidth_ > 0)
            s = fm.boundingRect(QRect(0, 0, maxWidth_, 100000), Qt::TextWordWrap, display_).size();
        else
            s = QSize(fm.horizontalAdvance(display_), fm.height());
        if (maxWidth_ > 0) s.setWidth(std::min(s.width(), maxWidth_));
        return {std::max(0, ClampCoord(qint64(s.width()) + inset_.left() + inset_.right())),
                std::max(0, ClampCoord(qint64(s.height()) + inset_.top() + inset_.bottom()))};
    }
    if (skin_) return skin_->StateSize();
    return {0, 0};
}

// Places children in one of two ways: stacked from the top with vbox, or by their pos items.
// Hidden children take no room in a stack, but by pos they still get a rectangle and still serve
// as the previous sibling, so hiding one does not shift the others.
void SWindow::LayoutChildren(const QRect& client) {
    const std::vector<SWindow*> kids = ChildElements();
    if (vbox_) {
        qint64 y = client.top();
        for (SWindow* c : kids) {
            if (!c->visibleAttr_) continue;
            QSize s = c->DesiredSize(std::max(0, client.width()), std::max(0, client.height()));
            if (c->width_ && *c->width_ == -2) s.setWidth(std::max(0, client.width()));
            y = ClampCoord(y + c->extendTop_);
            qint64 x = client.left();
            // QRect::right() is the last pixel inside, hence the + 1 for right gravity. In a
            // client 200 wide starting at 0, a child of 50 lands at 75 when centred and at 150 on
            // the right.
            if (gravity_ == 1) x += (qint64(client.width()) - s.width()) / 2;
            else if (gravity_ == 2) x = qint64(client.right()) + 1 - s.width();
            c->setGeometry(ClampCoord(x), static_cast<int>(y), s.width(), s.height());
            y = ClampCoord(y + s.height() + c->extendBottom_);
        }
        return;
    }
    const SWindow* prev = nullptr;
    QRect prevRect;
    // Turns one pos item into a coordinate. In a client from 0 to 200, "-10" gives 190. After a
    // sibling at 10 with width 50, "[5" gives 59 + 1 + 5 = 65 and "{5" gives 15. The first child
    // has no previous sibling, so both count from the near edge.
    auto resolve = [&](const PosItem& it, bool horizontal) {
        const qint64 nearEdge = horizontal ? client.left() : client.top();
        const qint64 farEdge = qint64(horizontal ? client.right() : client.bottom()) + 1;
        qint64 v = nearEdge + it.value;
        switch (it.kind) {
        case PosItem::Near:
        case PosItem::Size: break;
        case PosItem::Far: v = farEdge + it.value; break;
        case PosItem::PrevNear:
            if (prev) v = qint64(horizontal ? prevRect.right() : prevRect.bottom()) + 1 + it.value;
            break;
        case PosItem::PrevFar:
            if (prev) v = qint64(horizontal ? prevRect.left() : prevRect.top()) + it.value;
            break;
        }
        return ClampCoord(v);
    };
    auto span = [](qint64 from, qint64 to) { return std::clamp<qint64>(to - from, 0, kMaxCoord); };
    for (SWindow* c : kids) {
        QRect r;
        const auto& p = c->pos_;
        if (p.size() == 4) {
            const int l = resolve(p[0], true), t = resolve(p[1], false);
            const qint64 rgt = p[2].kind == PosItem::Size ? qint64(l) + p[2].value : resolve(p[2], true);
            const qint64 btm = p[3].kind == PosItem::Size ? qint64(t) + p[3].value : resolve(p[3], false);
            r = QRect(l, t, static_cast<int>(span(l, rgt)), static_cast<int>(span(t, btm)));
        } else {
            const int l = p.size() == 2 ? resolve(p[0], true) : client.left();
            const int t = p.size() == 2 ? resolve(p[1], false) : client.top();
            if (p.empty() && !c->width_ && !c->height_) {
                r = client;  // no position, no size: fill
            } else {
                // The offer is what remains between the child's start and the far edge: a child at
                // 30 in a client 200 wide is offered 170, so a width of -2 ends at the edge.
                const QSize s = c->DesiredSize(static_cast<int>(span(l, qint64(client.right()) + 1)),
                                               static_cast<int>(span(t, qint64(client.bottom()) + 1)));
                r = QRect(l, t, s.width(), s.height());
            }
        }
        if (c->geometry() != r) c->setGeometry(r);
        prev = c;
        prevRect = r;
    }
}

void SWindow::DrawSkin(QPainter& p, const ISkin* skin, const QRect& rect, int state) const {
    if (skin) skin->Draw(p, rect, state, alpha_);
}

// Disabled wins over pushed and pushed over hover, so leftover hover or push bits do not show on a
// disabled element.
int SWindow::SkinStateIndex() const {
    if (!isEnabled()) return 3;
    if (state_ & kStatePushDown) return 2;
    if (state_ & kStateHover) return 1;
    return 0;
}

// DrawText and DrawnRegion both go through here, so the hit shape follows the text as it is
// painted. Bits 0 and 1 align across, 4 and 8 align down, 0x10 wraps unless 0x20 is set, and
// 0x8000 shortens a single line with dots; multiLines_ wraps whatever the mode says. 0x24 is thus
// left, vertically centred and on one line.
std::pair<int, QString> SWindow::TextLayout(const QString& text, const QRect& rect, int mode,
                                            const QFont& font) const {
    int flags = 0;
    switch (mode & 3) {
    case 1: flags |= Qt::AlignHCenter; break;
    case 2: flags |= Qt::AlignRight; break;
    default: flags |= Qt::AlignLeft; break;
    }
    if (mode & 4) flags |= Qt::AlignVCenter;
    else if (mode & 8) flags |= Qt::AlignBottom;
    else flags |= Qt::AlignTop;
    const bool wrap = multiLines_ || ((mode & 0x10) && !(mode & 0x20));
    QString shown = text;
    if (wrap) {
        flags |= Qt::TextWordWrap;
    } else {
        flags |= Qt::TextSingleLine;
        if (dotted_ || (mode & 0x8000)) shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, rect.width());
    }
    return {flags, shown};
}

// Measures with the painter's font, so callers set it on the painter before they call.
void SWindow::DrawText(QPainter& p, const QString& text, QRect rect, int mode) const {
    if (text.isEmpty() || rect.isEmpty()) return;
    const auto [flags, shown] = TextLayout(text, rect, mode, p.font());
    p.setPen(TextColor());
    p.drawText(rect, flags, shown);
}

void SWindow::ShowSkin(bool on) {
    if (skinShown_ == on) return;
    skinShown_ = on;
    update();
}

void SWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (colorBkgnd_) p.fillRect(rect(), *colorBkgnd_);
    if (skinShown_) DrawSkin(p, skin_, rect(), SkinStateIndex());
    p.setFont(font());
    DrawText(p, display_, rect().marginsRemoved(inset_), textMode_);
}

void SWindow::resizeEvent(QResizeEvent*) {
    UpdateLayout();
    HitShapeChanged();
    TellParentHitChanged();
}

bool SWindow::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::Move:
    case QEvent::ShowToParent:
    case QEvent::HideToParent: TellParentHitChanged(); break;
    case QEvent::ParentChange:
        if (SWindow* p = ParentElement(); p && p->pixelActive_) InvalidateHitShape();
        break;
    default: break;
    }
    return QWidget::event(e);
}

// ---- hit testing by drawn pixels ----------------------------------------------------------

void SWindow::SetHitByPixels(bool on) {
    hitMode_ = on ? HitMode::Pixels : HitMode::Rect;
    InvalidateHitShape();
}

// An element whose children sit on a separate container, such as a scroll view, never counts as
// empty, even without a skin or text.
bool SWindow::DrawsNothing() const {
    return !skin_ && !colorBkgnd_ && display_.isEmpty() && !clickable_ &&
           const_cast<SWindow*>(this)->ContainerWidget() == this;
}

// Works from cheap to costly. A background that is not fully transparent fills the whole
// rectangle; otherwise the skin's region is joined with that of the text. A text area above 1 <<
// 22 pixels, about 2048 by 2048, counts in full instead of being drawn into an image of that size.
QRegion SWindow::DrawnRegion() const {
    if (colorBkgnd_ && colorBkgnd_->alpha() > 0) return QRegion(rect());
    QRegion region;
    if (skin_) region = skin_->DrawnRegion(size());
    const QRect textRect = rect().marginsRemoved(inset_);
    if (!display_.isEmpty() && !textRect.isEmpty()) {
        if (qint64(textRect.width()) * textRect.height() > (1 << 22)) return region + textRect;
        // Text within what the skin draws adds nothing (the usual case): no need to draw it.
        const auto [flags, shown] = TextLayout(display_, textRect, textMode_, font());
        const QRect box = QFontMetrics(font()).boundingRect(textRect, flags, shown).adjusted(-1, -1, 1, 1);
        if ((QRegion(box) - region).isEmpty()) return region;
        QImage img(textRect.size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the image is read. The shift puts the text
            // area's corner at the image's origin, and the region is moved back by the same amount
            // afterwards.
            QPainter p(&img);
            p.translate(-textRect.topLeft());
            p.setFont(font());
            DrawText(p, display_, textRect, textMode_);
        }
        region += RegionOfDrawnPixels(img).translated(textRect.topLeft());
    }
    return region;
}

void SWindow::HitShapeChanged() {
    if (pixelActive_ || hitMode_ == HitMode::Pixels) InvalidateHitShape();
}

void SWindow::InvalidateHitShape() {
    if (hitDirty_) return;
    hitDirty_ = true;
    QMetaObject::invokeMethod(
        this, [this] {
            if (hitDirty_) UpdateHitShape();
        },
        Qt::QueuedConnection);
}

// Matters in two cases: the parent already unites its children's shapes, or this element's own
// pixel testing may switch an Auto parent to it. Children outside the parent's container are
// skipped, since UpdateHitShape does not collect them.
void SWindow::TellParentHitChanged() {
    SWindow* p = ParentElement();
    if (!p || parentWidget() != p->ContainerWidget()) return;
    if (p->pixelActive_ || pixelSelf_) p->InvalidateHitShape();
}

// Decides whether this element is tested by pixels, builds its region and sets it as the widget's
// mask. Changes spread one level at a time through queued calls: down when the active state flips,
// because captions depend on their parent, and up because the parent's region includes this one.
// The early return when nothing changed is what ends that exchange.
void SWindow::UpdateHitShape() {
    hitDirty_ = false;
    const bool container = ContainerWidget() == this;
    const std::vector<SWindow*> kids = container ? ChildElements() : std::vector<SWindow*>{};
    // Here self means the element asks for pixel testing on its own account; active also covers
    // captions that merely follow their parent. An Auto parent looks at pixelSelf_ alone, so a
    // caption that just follows cannot keep it switched on.
    bool self = hitMode_ == HitMode::Pixels && !isWindow();
    // A window's own edges are the desktop's business; the rule stays inside windows.
    if (!self && hitMode_ == HitMode::Auto && !isWindow() && DrawsNothing())
        self = std::any_of(kids.begin(), kids.end(), [](SWindow* c) { return !c->isHidden() && c->pixelSelf_; });
    SWindow* parent = ParentElement();
    const bool parentActive = parent && parentWidget() == parent->ContainerWidget() && parent->pixelActive_;
    // Captions follow the element they are in.
    const bool active =
        self || (hitMode_ == HitMode::Auto && parentActive && IsClass(QStringLiteral("text")) && !clickable_);
    QRegion region;
    if (active) {
        if (!DrawsNothing()) region = DrawnRegion();
        for (SWindow* c : kids) {
            if (c->isHidden()) continue;
            // Child regions are in child coordinates, so they are shifted by the child's position.
            // A child not tested by pixels counts as its full rectangle: 20x20 at (10,5) covers x
            // 10 to 29 and y 5 to 24.
            region += (c->pixelActive_ ? c->hitRegion_ : QRegion(c->rect())).translated(c->pos());
        }
        region &= QRegion(rect());
    }
    const bool activeChanged = active != pixelActive_;
    const bool changed = activeChanged || self != pixelSelf_ || region != hitRegion_;
    pixelSelf_ = self;
    pixelActive_ = active;
    hitRegion_ = region;
    if (!changed) return;
    // Qt takes an empty mask for none: a region outside the element stands for "nowhere".
    if (!active) clearMask();
    else setMask(region.isEmpty() ? QRegion(-1, -1, 1, 1) : region);
    if (activeChanged)
        for (SWindow* c : kids) c->InvalidateHitShape();
    TellParentHitChanged();
}

void SWindow::showEvent(QShowEvent*) {
    if (layoutPending_) UpdateLayout();
}

void SWindow::enterEvent(QEnterEvent*) { ModifyState(kStateHover, 0); }

void SWindow::leaveEvent(QEvent*) { ModifyState(0, kStateHover | kStatePushDown); }

void SWindow::mousePressEvent(QMouseEvent* e) {
    if (clickable_ && e->button() == Qt::LeftButton) {
        ModifyState(kStatePushDown, 0);
        e->accept();
        return;
    }
    e->ignore();
}

// A release counts as a click when the pushed bit is still set and the pointer is inside. The bit
// is cleared first, so the click handler sees the released state.
void SWindow::mouseReleaseEvent(QMouseEvent* e) {
    if (clickable_ && e->button() == Qt::LeftButton) {
        const bool wasPushed = (state_ & kStatePushDown) != 0;
        ModifyState(0, kStatePushDown);
        if (wasPushed && rect().contains(e->position().toPoint())) OnClick();
        e->accept();
        return;
    }
    e->ignore();
}

void SWindow::contextMenuEvent(QContextMenuEvent* e) {
    KitEvent evt;
    evt.type = KitEventType::ContextMenu;
    QWidget* top = window();
    evt.point = mapTo(top, e->pos());
    // The menu takes the pointer while it is open and no leave comes here; the handler may
    // also rebuild the pad under this element.
    const QPointer<SWindow> self(this);
    FireEvent(evt);
    e->accept();
    if (self && !rect().contains(mapFromGlobal(QCursor::pos()))) ModifyState(0, kStateHover | kStatePushDown);
}

// keyboardFocus_ becomes true after Tab or Shift+Tab and false after a click or a focus change
// made by code. The search upward stops at the nearest scroll view, so views further out are not
// asked to scroll.
void SWindow::focusInEvent(QFocusEvent* e) {
    const Qt::FocusReason why = e->reason();
    // Coming back to the window keeps the mark as it was.
    if (why != Qt::ActiveWindowFocusReason && why != Qt::PopupFocusReason)
        keyboardFocus_ = why == Qt::TabFocusReason || why == Qt::BacktabFocusReason;
    if (keyboardFocus_) {
        // Tabbed onto an element scrolled out of its view: the view brings it in.
        for (SWindow* up = ParentElement(); up; up = up->ParentElement())
            if (auto* view = dynamic_cast<SScrollView*>(up)) {
                view->EnsureVisible(this);
                break;
            }
    }
    update();
    QWidget::focusInEvent(e);
}

void SWindow::focusOutEvent(QFocusEvent* e) {
    if (e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason) keyboardFocus_ = false;
    update();
    QWidget::focusOutEvent(e);
}

void SWindow::DrawFocusFrame(QPainter& p, const QRect& r) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(0x3d, 0x8b, 0xfd), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(r).adjusted(2, 2, -2, -2), 3, 3);
    p.restore();
}

void SWindow::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) {
        if (isEnabled()) state_ &= ~kStateDisabled; else state_ |= kStateDisabled;
        update();
    }
    QWidget::changeEvent(e);
}

// The added root lets the markup hold several siblings. Returns the first child created, or null
// when the markup does not parse or yields no element; the count taken beforehand is its index, as
// new children go to the end of the list.
SWindow* SWindow::CreateChildren(const QString& markup) {
    QDomDocument doc;
    if (!kitres::LoadXmlText(QStringLiteral("<fragment>") + markup + QStringLiteral("</fragment>"), doc,
                             "child markup"))
        return nullptr;
    const size_t before = ChildElements().size();
    CreateChildrenFromXml(doc.documentElement());
    const auto kids = ChildElements();
    RequestLayout();
    return kids.size() > before ? kids[before] : nullptr;
}

// The parent is set before the attributes are applied, because ParentElement, Host and the
// translation context depend on it; it also makes Qt delete the child with its container.
// Visibility comes last, as Qt leaves a reparented widget hidden until told otherwise. An unknown
// tag is skipped together with its children.
void SWindow::CreateChildrenFromXml(const QDomElement& parent) {
    QWidget* container = ContainerWidget();
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        SWindow* child = SObjectFactory::Instance().Create(e.tagName());
        if (!child) {
            DIAG_WARN("unknown tag <%s> in <%s>; skipped", qUtf8Printable(e.tagName()), qUtf8Printable(tag_));
            continue;
        }
        child->setParent(container);
        child->InitFromXml(e);
        child->setVisible(child->visibleAttr_);
    }
}

// Detached children vanish from ChildElements at once but are deleted later from the event loop,
// so a child can still finish an event handler that led here. Plain widgets in the container are
// left alone.
void SWindow::DestroyAllChildren() {
    for (SWindow* c : ChildElements()) {
        c->hide();
        c->setParent(nullptr);
        c->deleteLater();
    }
    RequestLayout();
}
