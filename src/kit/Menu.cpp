/*
 * Builds pop-up menus from XML and runs them as native QMenu objects painted by MenuStyle.
 * LoadMenuXml replaces the whole Impl, fills the style from the root element's attributes, then
 * AddItems walks the child elements and recurses for nested items. Command ids travel as a dynamic
 * property on each QAction; ForEachItem searches the top menu and the flat list of sub-menus for
 * that property, and the enable, check and text calls are built on it. TrackPopupMenu reads the
 * same property from the chosen action and passes it to the owner. Until a load succeeds there is
 * no menu, and the calls answer false, 0, -1 or null.
 */
#include "Menu.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

#include "HostWnd.h"
#include "KitXml.h"
#include "Skin.h"
#include "Translator.h"
#include "UiDef.h"
#include "platform/DiagLog.h"

namespace {
constexpr char kIdProp[] = "kitMenuId";
constexpr char kRawProp[] = "kitRawText";
}  // namespace

// Draws the menu with its skins and fixes the item geometry.
class MenuStyle : public QProxyStyle {
public:
    // These defaults hold unless LoadMenuXml finds a usable attribute that replaces them.
    int itemHeight = 26, minWidth = 100, maxWidth = 180;
    QMargins margin{5, 5, 5, 5};
    const ISkin* frameSkin = nullptr;
    const ISkin* itemSkin = nullptr;
    const ISkin* arrowSkin = nullptr;
    QColor text{Qt::black}, textHover{Qt::white}, textPush{Qt::white};
    QColor textDisable{0x6b, 0x70, 0x79};  // greyed yet readable on the light frame
    bool textHoverSet = false;

    int pixelMetric(PixelMetric m, const QStyleOption* o, const QWidget* w) const override {
        switch (m) {
        case PM_MenuPanelWidth: return 0;
        case PM_MenuHMargin: return margin.left();
        case PM_MenuVMargin: return margin.top();
        default: return QProxyStyle::pixelMetric(m, o, w);
        }
    }
    // An item is as wide as its text plus 50, held between minWidth and maxWidth. With the
    // defaults, a text of 40 asks for 90 and gets 100, and a text of 200 asks for 250 and gets
    // 180. Separators take the minimum width and a height of 5, since the menu itself widens to
    // its broadest entry.
    QSize sizeFromContents(ContentsType t, const QStyleOption* o, const QSize& s, const QWidget* w) const override {
        if (t != CT_MenuItem) return QProxyStyle::sizeFromContents(t, o, s, w);
        const auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(o);
        if (mi && mi->menuItemType == QStyleOptionMenuItem::Separator) return {minWidth, 5};
        const int textW = mi ? mi->fontMetrics.horizontalAdvance(mi->text) : s.width();
        const int wanted = textW + 25 + 25;  // icon column on the left, arrow on the right
        return {std::clamp(wanted, minWidth, maxWidth), itemHeight};
    }
    void drawPrimitive(PrimitiveElement pe, const QStyleOption* o, QPainter* p, const QWidget* w) const override {
        if (pe == PE_PanelMenu || pe == PE_FrameMenu) {
            // Without the frame image the menu would be invisible on its translucent window.
            if (frameSkin && !frameSkin->StateSize().isEmpty()) frameSkin->Draw(*p, o->rect, 0);
            else p->fillRect(o->rect, Qt::white);
            // Returning here keeps the base style from painting its own panel over the skin.
            return;
        }
        QProxyStyle::drawPrimitive(pe, o, p, w);
    }
    void drawControl(ControlElement ce, const QStyleOption* o, QPainter* p, const QWidget* w) const override {
        // Nothing is painted here, so the frame drawn by drawPrimitive stays visible around the
        // items.
        if (ce == CE_MenuEmptyArea) return;
        if (ce != CE_MenuItem) return QProxyStyle::drawControl(ce, o, p, w);
        const auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(o);
        if (!mi) return;
        if (mi->menuItemType == QStyleOptionMenuItem::Separator) {
            p->setPen(QColor(0xdd, 0xdd, 0xdd));
            const int y = mi->rect.center().y();
            p->drawLine(mi->rect.left() + 5, y, mi->rect.right() - 5, y);
            return;
        }
        const bool enabled = (mi->state & State_Enabled) != 0;
        // A disabled item never counts as selected, so it gets neither the hover background nor
        // the hover text colour.
        const bool selected = (mi->state & State_Selected) && enabled;
        // Skin state 0 is the normal look and state 1 the selected one; the arrow skin below
        // follows the same numbering.
        if (itemSkin) itemSkin->Draw(*p, mi->rect, selected ? 1 : 0);
        else if (selected) p->fillRect(mi->rect, QColor(0x1e, 0x78, 0xd5));
        p->setFont(mi->font);
        const QColor pen = !enabled ? textDisable : (selected ? textHover : text);
        p->setPen(pen);
        if (mi->checkType != QStyleOptionMenuItem::NotCheckable && mi->checked) {
            // A tick in the column left of the text.
            const QPointF c(mi->rect.left() + 13.5, mi->rect.center().y() + 0.5);
            // The save and restore pair keeps antialiasing and the thick round pen away from the
            // text, which is drawn next with the plain pen.
            p->save();
            p->setRenderHint(QPainter::Antialiasing);
            p->setPen(QPen(pen, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p->drawPolyline(QPolygonF({c + QPointF(-4.5, 0), c + QPointF(-1.5, 3), c + QPointF(4.5, -3.5)}));
            p->restore();
        }
        // The text starts after the 25 wide tick column and stops 20 before the right edge. In an
        // item capped at 180 that leaves 135, so a text of 150 is cut with an ellipsis.
        const QRect tr = mi->rect.adjusted(25, 0, -20, 0);
        p->drawText(tr, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                    mi->fontMetrics.elidedText(mi->text, Qt::ElideRight, tr.width()));
        if (mi->menuItemType == QStyleOptionMenuItem::SubMenu && arrowSkin) {
            const QSize as = arrowSkin->StateSize();
            // The arrow ends 5 short of the right edge and is centred vertically at its own size.
            // For an item spanning x 0 to 179 and an arrow 8 wide, it starts at 179 - 5 - 8 = 166.
            arrowSkin->Draw(*p, QRect(mi->rect.right() - 5 - as.width(), mi->rect.center().y() - as.height() / 2,
                                      as.width(), as.height()), selected ? 1 : 0);
        }
    }
};

// Owns the style and the menus. Members are destroyed in reverse order, so the sub-menus go first,
// then the top menu, and the style last; QWidget::setStyle takes no ownership, so moving `style`
// below the menus would leave them with a dangling pointer during destruction.
struct SMenu::Impl {
    std::unique_ptr<MenuStyle> style;  // outlives the menus that use it
    std::unique_ptr<QMenu> menu;
    QString trCtx;
    std::vector<std::unique_ptr<QMenu>> subMenus;

    // Creates a menu with the shared style and font, and keeps ownership here. The first call
    // after a load becomes the top menu and later calls become sub-menus, so the top menu must be
    // made before AddItems runs.
    QMenu* NewMenu() {
        auto m = std::make_unique<QMenu>();
        m->setStyle(style.get());
        m->setFont(SUiDef::Instance().DefaultFont());
        m->setAttribute(Qt::WA_TranslucentBackground);
        m->setWindowFlag(Qt::FramelessWindowHint);
        QMenu* raw = m.get();
        if (!menu) menu = std::move(m);
        else subMenus.push_back(std::move(m));
        return raw;
    }
    // Appends the children of `parent` to `target` in document order. InsertMenu depends on this:
    // it finds the new actions by taking what lies beyond the old count.
    void AddItems(QMenu* target, const QDomElement& parent) {
        for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            if (e.tagName() == QLatin1String("sep")) {
                target->addSeparator();
                continue;
            }
            if (e.tagName() != QLatin1String("item")) {
                DIAG_WARN("unknown menu element <%s>; skipped", qUtf8Printable(e.tagName()));
                continue;
            }
            QString raw;
            // Just the direct text nodes are joined, because QDomElement::text() would also take
            // in nested items. For an item "File" holding an item "Open", this gives "File" and
            // not "FileOpen".
            for (QDomNode n = e.firstChild(); !n.isNull(); n = n.nextSibling())
                if (n.isText()) raw += n.nodeValue();
            raw = raw.trimmed();
            // -1 marks an item without a usable id. It is stored like a real id, but
            // TrackPopupMenu reports it as 0 and sends no command.
            int id = -1;
            if (e.hasAttribute(QStringLiteral("id"))) {
                auto v = kitattr::ParseInt(e.attribute(QStringLiteral("id")));
                if (v) id = *v;
                else DIAG_WARN("menu item \"%s\": bad id", qUtf8Printable(raw));
            }
            const QString shown = STranslatorMgr::Instance().Tr(raw, trCtx);
            // A nested <item> is what turns an entry into a sub-menu. The disable and check
            // attributes are read for command items alone.
            if (!e.firstChildElement(QStringLiteral("item")).isNull()) {
                QMenu* sub = NewMenu();
                sub->setTitle(shown);
                AddItems(sub, e);
                // addMenu returns the sub-menu's own action. Putting the id on it lets ForEachItem
                // find the entry and lets AppendSubItem reach the menu through a->menu().
                QAction* a = target->addMenu(sub);
                a->setProperty(kIdProp, id);
                a->setProperty(kRawProp, raw);
            } else {
                QAction* a = target->addAction(shown);
                a->setProperty(kIdProp, id);
                a->setProperty(kRawProp, raw);
                if (e.attribute(QStringLiteral("disable")) == QLatin1String("1")) a->setEnabled(false);
                if (e.attribute(QStringLiteral("check")) == QLatin1String("1")) a->setCheckable(true);
            }
        }
    }
};

// Impl exists from the start, so d_ needs no null test; its `menu` and `style` stay null until a
// load succeeds.
SMenu::SMenu() : d_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares it.
SMenu::~SMenu() = default;

bool SMenu::LoadMenu(const QString& resName) {
    const auto [type, name] = kitres::SplitResName(resName, QStringLiteral("smenu"));
    QDomDocument doc;
    if (!kitres::LoadXml(type, name, doc)) return false;
    // The document is turned back into text so that resources and literal XML share one path for
    // checks and set-up.
    return LoadMenuXml(doc.toString());
}

// Both failure returns come before d_ is replaced, so a failed load leaves the previous menu
// working.
bool SMenu::LoadMenuXml(const QString& xml) {
    QDomDocument doc;
    if (!kitres::LoadXmlText(xml, doc, "menu")) return false;
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("menu")) {
        DIAG_WARN("menu root is <%s>, not <menu>", qUtf8Printable(root.tagName()));
        return false;
    }
    // From here the old menu is gone, along with pointers earlier obtained from Native() and a
    // width given through SetMaxWidth.
    d_ = std::make_unique<Impl>();
    d_->style = std::make_unique<MenuStyle>();
    MenuStyle& st = *d_->style;
    // A missing attribute keeps the default silently; one that is unreadable, zero or negative
    // keeps it with a warning. itemHeight="0", for instance, leaves 26.
    auto intAttr = [&](const char* n, int& slot) {
        if (!root.hasAttribute(QLatin1String(n))) return;
        auto v = kitattr::ParseInt(root.attribute(QLatin1String(n)));
        if (v && *v > 0) slot = *v;
        else DIAG_WARN("menu: bad %s", n);
    };
    intAttr("itemHeight", st.itemHeight);
    intAttr("minWidth", st.minWidth);
    intAttr("maxWidth", st.maxWidth);
    if (auto m = kitattr::ParseMargins(root.attribute(QStringLiteral("margin"), QStringLiteral("5")))) st.margin = *m;
    // The style holds plain pointers to the skins and does not delete them; its drawing code tests
    // each for null.
    st.frameSkin = SSkinPool::Instance().Get(root.attribute(QStringLiteral("skin")));
    st.itemSkin = SSkinPool::Instance().Get(root.attribute(QStringLiteral("itemSkin")));
    st.arrowSkin = SSkinPool::Instance().Get(root.attribute(QStringLiteral("arrowSkin")));
    if (auto c = kitattr::ParseColor(root.attribute(QStringLiteral("colorText")))) st.text = *c;
    if (auto c = kitattr::ParseColor(root.attribute(QStringLiteral("colorTextHover")))) st.textHover = *c;
    if (auto c = kitattr::ParseColor(root.attribute(QStringLiteral("colorTextPush")))) st.textPush = *c;
    if (auto c = kitattr::ParseColor(root.attribute(QStringLiteral("colorTextDisable")))) st.textDisable = *c;
    // Must be set before AddItems, which translates with it; InsertItem and InsertMenu use it
    // again later.
    d_->trCtx = root.attribute(QStringLiteral("trCtx"));
    QMenu* top = d_->NewMenu();
    d_->AddItems(top, root);
    return true;
}

bool SMenu::InsertItem(int pos, int id, const QString& rawText) {
    if (!d_->menu) return false;
    const QList<QAction*> actions = d_->menu->actions();
    // The menu is made the parent because adding an existing QAction to a widget does not transfer
    // ownership.
    auto* a = new QAction(STranslatorMgr::Instance().Tr(rawText, d_->trCtx), d_->menu.get());
    a->setProperty(kIdProp, id);
    a->setProperty(kRawProp, rawText);
    // A negative position appends too, as does one equal to the current count.
    if (pos < 0 || pos >= actions.size()) d_->menu->addAction(a);
    else d_->menu->insertAction(actions[pos], a);
    return true;
}

// Appends the other menu's items, then moves them as one block. With A, B, C and pos 1, adding X
// and Y gives A, separator, X, Y, separator, B, C. The other root's own attributes are not read.
bool SMenu::InsertMenu(int pos, const QString& resName) {
    if (!d_->menu) return false;
    const auto [type, name] = kitres::SplitResName(resName, QStringLiteral("smenu"));
    QDomDocument doc;
    if (!kitres::LoadXml(type, name, doc)) return false;
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("menu")) {
        DIAG_WARN("menu root is <%s>, not <menu>", qUtf8Printable(root.tagName()));
        return false;
    }
    QMenu* top = d_->menu.get();
    const QList<QAction*> before = top->actions();
    const qsizetype at = pos < 0 ? before.size() : std::min<qsizetype>(pos, before.size());
    // `next` and `prev` are the neighbours at the insertion point, taken before anything is added;
    // null means the block lies at that end of the menu.
    QAction* next = at < before.size() ? before[at] : nullptr;
    QAction* prev = at > 0 ? before[at - 1] : nullptr;
    d_->AddItems(top, root);  // appended; moved into place below
    const QList<QAction*> added = top->actions().mid(before.size());
    if (added.isEmpty()) return true;
    auto separator = [top] {
        auto* sep = new QAction(top);
        sep->setSeparator(true);
        return sep;
    };
    QList<QAction*> sequence;
    // A neighbour that is already a separator is not doubled, and an end of the menu gets none.
    if (prev && !prev->isSeparator()) sequence << separator();
    sequence << added;
    if (next && !next->isSeparator()) sequence << separator();
    // insertAction first removes an action the menu already holds, so this moves the appended
    // items. Inserting each before the same `next` keeps their order, and a null `next` appends.
    for (QAction* a : sequence) top->insertAction(next, a);
    return true;
}

// Calls fn for each action whose id matches and tells whether there was one. subMenus is flat and
// holds sub-menus of every depth, so no recursion is needed. Separators carry no id property and
// are passed over; items without an id carry -1, so a search for -1 matches them.
template <typename Fn>
static bool ForEachItem(const std::unique_ptr<QMenu>& menu, const std::vector<std::unique_ptr<QMenu>>& subMenus,
                        int id, Fn fn) {
    if (!menu) return false;
    std::vector<QMenu*> menus{menu.get()};
    for (const auto& m : subMenus) menus.push_back(m.get());
    bool found = false;
    for (QMenu* m : menus)
        for (QAction* a : m->actions()) {
            const QVariant v = a->property(kIdProp);
            if (v.isValid() && v.toInt() == id) {
                fn(a);
                found = true;
            }
        }
    return found;
}

bool SMenu::AppendSubItem(int parentId, int id, const QString& text, bool checkable) {
    QMenu* sub = nullptr;
    // Matches without a sub-menu are ignored; if several have one, the last found is used.
    ForEachItem(d_->menu, d_->subMenus, parentId, [&sub](QAction* a) {
        if (a->menu()) sub = a->menu();
    });
    if (!sub) return false;
    QAction* a = sub->addAction(text);
    a->setProperty(kIdProp, id);
    a->setProperty(kRawProp, text);
    a->setCheckable(checkable);
    return true;
}

bool SMenu::EnableItem(int id, bool enable) {
    return ForEachItem(d_->menu, d_->subMenus, id, [enable](QAction* a) { a->setEnabled(enable); });
}

// The item is made checkable first, since a plain action shows no tick.
bool SMenu::CheckItem(int id, bool checked) {
    return ForEachItem(d_->menu, d_->subMenus, id, [checked](QAction* a) {
        a->setCheckable(true);
        a->setChecked(checked);
    });
}

// True if at least one item with the id is ticked; an unknown id also gives false.
bool SMenu::IsItemChecked(int id) const {
    bool checked = false;
    ForEachItem(d_->menu, d_->subMenus, id, [&checked](QAction* a) { checked = checked || a->isChecked(); });
    return checked;
}

bool SMenu::SetItemText(int id, const QString& text, const QString& tip) {
    return ForEachItem(d_->menu, d_->subMenus, id, [&](QAction* a) {
        a->setText(text);
        a->setToolTip(tip.isEmpty() ? text : tip);
        // QMenu hides tooltips by default, so they are switched on in each menu that holds this
        // action.
        for (QObject* w : a->associatedObjects())
            if (auto* m = qobject_cast<QMenu*>(w)) m->setToolTipsVisible(true);
    });
}

// Counts top-level entries including separators, so positions here agree with those of InsertItem
// and InsertMenu.
int SMenu::ItemCount() const { return d_->menu ? static_cast<int>(d_->menu->actions().size()) : 0; }

// Out-of-range positions give -1 as well, so the result alone does not tell them from an entry
// without an id.
int SMenu::ItemId(int pos) const {
    if (!d_->menu || pos < 0 || pos >= ItemCount()) return -1;
    const QVariant v = d_->menu->actions()[pos]->property(kIdProp);
    return v.isValid() ? v.toInt() : -1;
}

QString SMenu::ItemText(int pos) const {
    if (!d_->menu || pos < 0 || pos >= ItemCount()) return {};
    return d_->menu->actions()[pos]->text();
}

QMenu* SMenu::Native() const { return d_->menu.get(); }
int SMenu::ItemHeight() const { return d_->style ? d_->style->itemHeight : 0; }
int SMenu::MinWidth() const { return d_->style ? d_->style->minWidth : 0; }
int SMenu::MaxWidth() const { return d_->style ? d_->style->maxWidth : 0; }
// Widths of zero or less are ignored, as is a call before a menu is loaded.
void SMenu::SetMaxWidth(int width) {
    if (d_->style && width > 0) d_->style->maxWidth = width;
}

int SMenu::TrackPopupMenu(const QPoint& screenPos, SHostWnd* owner, int) {
    if (!d_->menu) return 0;
    // exec runs a nested event loop in which the owner may be deleted; the QPointer then turns
    // null and the command is not sent.
    QPointer<SHostWnd> guard(owner);
    QAction* chosen = d_->menu->exec(screenPos);
    if (!chosen) return 0;
    const QVariant v = chosen->property(kIdProp);
    const int id = v.isValid() ? v.toInt() : -1;
    // Ids of zero or below are not commands, because 0 already means that nothing was chosen.
    if (id <= 0) return 0;
    // The owner sees the command before the caller continues.
    if (guard && !guard->IsDestroyed()) guard->OnCommand(id, 0);
    return id;
}
