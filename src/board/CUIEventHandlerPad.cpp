// The effect pad: items built at run time from the catalogue and the custom effects in the
// grid of "moodItemLayout", each a small vertical box holding the effect button and, when
// the effect has a hotkey, its caption.

#include <QString>

#include "CUIEventHandler.h"
#include "board/BoardContext.h"
#include "effects/MoodCatalogue.h"
#include "kit/HostWnd.h"
#include "platform/DiagLog.h"
#include "ui/CRuvoButton.h"

namespace {

constexpr int kSpacerFromCount = 24;  // views with this many records end in a spacer

QString ItemMarkup(QChar xPrefix, int x, QChar yPrefix, int y, int id, const QString& cls, const QString& name,
                   const QString& hotKey) {
    const QString pos = QStringLiteral("%1%2,%3%4").arg(xPrefix).arg(x).arg(yPrefix).arg(y);
    if (hotKey.isEmpty())
        return QStringLiteral("<window pos=\"%1\" layout=\"vbox\" gravity=\"center\"><ruvobutton id=\"%2\" "
                              "class=\"%3\" dotted=\"1\">%4</ruvobutton></window>")
            .arg(pos)
            .arg(id)
            .arg(cls.toHtmlEscaped(), name.toHtmlEscaped());
    return QStringLiteral("<window pos=\"%1\" layout=\"vbox\" gravity=\"center\"><ruvobutton id=\"%2\" class=\"%3\" "
                          "dotted=\"1\">%4</ruvobutton><text extend_top=\"-6\" align=\"center\" "
                          "size=\"-2,-1\">%5</text></window>")
        .arg(pos)
        .arg(id)
        .arg(cls.toHtmlEscaped(), name.toHtmlEscaped(), hotKey.toHtmlEscaped());
}

QString AddButtonMarkup(QChar xPrefix, int x, QChar yPrefix, int y, int id, const QString& cls) {
    return QStringLiteral("<window pos=\"%1%2,%3%4\" layout=\"vbox\" gravity=\"center\"><ruvobutton id=\"%5\" "
                          "class=\"%6\" font=\"size:20,bold=1\">+</ruvobutton></window>")
        .arg(xPrefix)
        .arg(x)
        .arg(yPrefix)
        .arg(y)
        .arg(id)
        .arg(cls.toHtmlEscaped());
}

QString ToQString(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// Where the next item goes. A row starts under the lowest item of the row before: an item
// with a caption is taller than its neighbours, and a row placed under a shorter last item
// would cover that caption. Where every item of a row is as tall as its last, the position
// is the plain "under the previous item" form.
class GridCursor {
public:
    explicit GridCursor(const MoodItemLayout& layout) : layout_(layout) {}

    struct Pos {
        QChar xPrefix;
        int x;
        QChar yPrefix;
        int y;
    };

    Pos Next() {
        // A grid of no columns would divide by zero: one item per row instead.
        const int columns = std::max(1, layout_.columns);
        if (built_ % columns != 0) return {QLatin1Char('['), layout_.columnGap, QLatin1Char('{'), 0};
        Pos p{QLatin1Char(' '), layout_.firstColumnX, QLatin1Char('['), layout_.rowGap};
        if (built_ == 0 || rowLowest_ <= lastBottom_) {
            rowTop_ = (built_ == 0 ? 0 : lastBottom_) + layout_.rowGap;
        } else {
            rowTop_ = rowLowest_ + layout_.rowGap;
            p.yPrefix = QLatin1Char(' ');
            p.y = rowTop_;
        }
        rowLowest_ = 0;
        return p;
    }
    // The item just placed at Next() came out this high.
    void Placed(int height) {
        lastBottom_ = rowTop_ + height;
        rowLowest_ = std::max(rowLowest_, lastBottom_);
        ++built_;
    }
    // The y of what follows the last row (the spacer).
    std::pair<QChar, int> Below() const {
        if (built_ == 0 || rowLowest_ <= lastBottom_) return {QLatin1Char('['), 0};
        return {QLatin1Char(' '), rowLowest_};
    }

private:
    const MoodItemLayout& layout_;
    int built_ = 0;
    int rowTop_ = 0;
    int lastBottom_ = 0;
    int rowLowest_ = 0;  // lowest bottom of the row being filled
};

int ItemHeight(SWindow* item, SWindow* view) {
    const QWidget* canvas = view->ContainerWidget();
    return item->DesiredSize(canvas->width(), canvas->height()).height();
}

}  // namespace

SWindow* CUIEventHandler::TabView(int tab) const {
    if (!moodWnd_ || tab < 0 || tab >= static_cast<int>(kMoodTabCount)) return nullptr;
    return moodWnd_->FindChildByName(QLatin1String(MoodTabs()[static_cast<size_t>(tab)].viewName));
}

void CUIEventHandler::LoadItemLayout() {
    itemLayout_ = ParseMoodItemLayout(ReadMoodItemLayoutAttribute(layoutName_));
    for (int tab = 0; tab < static_cast<int>(kMoodTabCount); ++tab) FillTab(tab);
}

void CUIEventHandler::FillTab(int tab) {
    Unmark();
    if (tab < 0 || tab >= static_cast<int>(kMoodTabCount)) return;
    if (tab == kCustomTab) {
        const std::vector<MoodRecord> custom = app_.settings.CustomEffectsSnapshot();
        BuildItems(TabView(tab), custom, kCustomMoodIdBase, static_cast<int>(custom.size()), kAddMoodButtonId);
        return;
    }
    const MoodTab& info = MoodTabs()[static_cast<size_t>(tab)];
    std::vector<MoodRecord> records;
    records.reserve(static_cast<size_t>(info.entries));
    for (int i = 0; i < info.entries; ++i) records.push_back(LookupMood(info.idBase + i, {}));
    BuildItems(TabView(tab), records, info.idBase, static_cast<int>(records.size()), 0);
}

void CUIEventHandler::BuildItems(SWindow* view, const std::vector<MoodRecord>& records, int32_t firstId, int count,
                                 int32_t addId) {
    if (!view) return;
    view->DestroyAllChildren();
    count = std::clamp(count, 0, static_cast<int>(records.size()));
    GridCursor grid(itemLayout_);
    int32_t id = firstId;
    for (int i = 0; i < count; ++i, ++id) {
        const MoodRecord& r = records[static_cast<size_t>(i)];
        const GridCursor::Pos p = grid.Next();
        const QString hotKey = ToQString(app_.settings.HotKeyText(id));
        const QString& cls = hotKey.isEmpty() ? itemLayout_.buttonClass : itemLayout_.hotkeyButtonClass;
        const QString name = ToQString(r.Name());
        SWindow* item = view->CreateChildren(ItemMarkup(p.xPrefix, p.x, p.yPrefix, p.y, id, cls, name, hotKey));
        if (!item) {
            // A name the markup cannot carry (a control character) still gets its button.
            DIAG_WARN("effect %d: its name does not fit the item markup; set directly", id);
            item = view->CreateChildren(ItemMarkup(p.xPrefix, p.x, p.yPrefix, p.y, id, cls, {}, hotKey));
            if (auto* b = item ? item->FindChildByID2<CRuvoButton>(id) : nullptr) b->SetWindowText(name);
        }
        if (!item) continue;
        auto* button = item->FindChildByID2<CRuvoButton>(id);
        if (button) {
            button->Subscribe(KitEventType::ContextMenu, [this](KitEvent& evt) {
                ShowMoodMenu(evt.id, evt.point);
                return true;
            });
            // The caption takes the button's text colour: markup gives it none (black on the
            // dark pad).
            const auto kids = item->ChildElements();
            if (kids.size() > 1) kids[1]->SetTextColor(button->TextColor());
        }
        grid.Placed(ItemHeight(item, view));
    }
    if (addId != 0) {
        const GridCursor::Pos p = grid.Next();
        if (SWindow* item = view->CreateChildren(
                AddButtonMarkup(p.xPrefix, p.x, p.yPrefix, p.y, addId, itemLayout_.hotkeyButtonClass)))
            grid.Placed(ItemHeight(item, view));
    }
    if (count + 1 > kSpacerFromCount) {
        const auto [yPrefix, y] = grid.Below();
        view->CreateChildren(QStringLiteral("<window pos=\"0,%1%2\" size=\"-2,20\"></window>").arg(yPrefix).arg(y));
    }
    view->UpdateLayout();
}
