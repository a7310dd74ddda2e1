// The effect pad: items built at run time from the catalogue and the custom effects in the
// grid of "moodItemLayout", each a small vertical box holding the effect button and, when
// the effect has a hotkey, its caption.

#include <QColor>
#include <QString>
#include <filesystem>

#include "CUIEventHandler.h"
#include "board/BoardContext.h"
#include "effects/MoodCatalogue.h"
#include "kit/HostWnd.h"
#include "kit/Translator.h"
#include "platform/DiagLog.h"
#include "platform/HotKeyService.h"
#include "platform/TextUtil.h"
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

QString Tr(const QString& chinese) { return STranslatorMgr::Instance().Tr(chinese, QStringLiteral("hints")); }

// Where the next item goes. Every row is as far below the one before as a row whose items
// carry hotkey captions, so rows with captions and rows without keep one spacing and a new
// hotkey never moves the rows under it; an item taller than that still pushes the next row
// down, never covering its caption.
template <typename State>
class GridCursor {
public:
    GridCursor(const MoodItemLayout& layout, State& state) : layout_(layout), s_(state) {}

    struct Pos {
        QChar xPrefix;
        int x;
        QChar yPrefix;
        int y;
    };

    Pos Next() {
        // A grid of no columns would divide by zero: one item per row instead.
        const int columns = std::max(1, layout_.columns);
        if (s_.built % columns != 0) return {QLatin1Char('['), layout_.columnGap, QLatin1Char('{'), 0};
        if (s_.built != 0) s_.rowTop = std::max(s_.rowTop + s_.rowPitch, s_.rowLowest) + layout_.rowGap;
        s_.rowLowest = s_.rowTop;
        return {QLatin1Char(' '), layout_.firstColumnX, QLatin1Char(' '), s_.rowTop};
    }
    // The item just placed at Next() came out this high.
    void Placed(int height) {
        s_.rowLowest = std::max(s_.rowLowest, s_.rowTop + height);
        ++s_.built;
    }
    // The y of what follows the last row (the spacer).
    int Below() const { return s_.built == 0 ? 0 : std::max(s_.rowTop + s_.rowPitch, s_.rowLowest); }

private:
    const MoodItemLayout& layout_;
    State& s_;
};

int ItemHeight(SWindow* item, SWindow* view) {
    const QWidget* canvas = view->ContainerWidget();
    return item->DesiredSize(canvas->width(), canvas->height()).height();
}

}  // namespace

bool CUIEventHandler::CustomFileMissing(const MoodRecord& record) {
    std::error_code ec;
    return !std::filesystem::exists(std::filesystem::path(text::ToUtf8(record.Source())), ec);
}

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
    } else {
        const MoodTab& info = MoodTabs()[static_cast<size_t>(tab)];
        std::vector<MoodRecord> records;
        records.reserve(static_cast<size_t>(info.entries));
        for (int i = 0; i < info.entries; ++i) records.push_back(LookupMood(info.idBase + i, {}));
        BuildItems(TabView(tab), records, info.idBase, static_cast<int>(records.size()), 0);
    }
    UpdateTabOrder();
    // Results name effects by id: after a rename, a deletion or a new hotkey they are found again.
    if (SearchOpen() && searchIndex_) {
        searchIndex_->SetCustomEffects(app_.settings.CustomEffects());
        UpdateSearch();
    }
}

void CUIEventHandler::UpdateTabOrder() {
    if (!host_) return;
    // Tabs, then the pad of each page (only the showing one is reached), then the controls
    // under it; rebuilt buttons would otherwise come last, after the controls.
    std::vector<QWidget*> chain;
    if (tabCtrl_) chain.push_back(tabCtrl_);
    for (int tab = 0; tab < static_cast<int>(kMoodTabCount); ++tab) {
        SWindow* view = TabView(tab);
        if (!view) continue;
        for (SWindow* item : view->ChildElements()) {
            const auto kids = item->ChildElements();
            if (!kids.empty() && dynamic_cast<CRuvoButton*>(kids[0])) chain.push_back(kids[0]);
        }
    }
    for (int id : {kIdStop, kIdVolume, kIdHotKeySwitch})
        if (SWindow* control = host_->FindChildByID(id); control && control->focusPolicy() != Qt::NoFocus)
            chain.push_back(control);
    for (size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void CUIEventHandler::BuildItems(SWindow* view, const std::vector<MoodRecord>& records, int32_t firstId, int count,
                                 int32_t addId) {
    if (!view) return;
    view->DestroyAllChildren();
    count = std::clamp(count, 0, static_cast<int>(records.size()));
    GridState state;
    state.rowPitch = CaptionedItemHeight(view);
    for (int i = 0; i < count; ++i) AddItem(view, state, records[static_cast<size_t>(i)], firstId + i);
    if (addId == 0) {
        EndItems(view, state, count + 1);
        return;
    }
    EndCustomItems(view, state, count, addId);
}

void CUIEventHandler::EndCustomItems(SWindow* view, GridState state, int count, int32_t addId) {
    // Kept so that effects added later go after these without a rebuild.
    customGrid_ = state;
    customItems_ = count;
    GridCursor grid(itemLayout_, state);
    const auto p = grid.Next();
    customPlus_ = view->CreateChildren(AddButtonMarkup(p.xPrefix, p.x, p.yPrefix, p.y, addId, itemLayout_.hotkeyButtonClass));
    if (customPlus_) grid.Placed(ItemHeight(customPlus_, view));
    customSpacer_ = EndItems(view, state, count + 1);
}

void CUIEventHandler::AppendCustomItems() {
    SWindow* view = TabView(kCustomTab);
    const std::vector<MoodRecord>& custom = app_.settings.CustomEffects();
    // Anything but effects added at the end since the last build: built again whole.
    if (!view || !customPlus_ || customItems_ < 0 || static_cast<size_t>(customItems_) > custom.size() ||
        (customItems_ > 0 && !view->FindChildByID(kCustomMoodIdBase + customItems_ - 1))) {
        FillTab(kCustomTab);
        return;
    }
    for (SWindow* old : {customPlus_.data(), customSpacer_.data()}) {
        if (!old) continue;
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    GridState state = customGrid_;
    const int count = static_cast<int>(custom.size());
    for (int i = customItems_; i < count; ++i) AddItem(view, state, custom[static_cast<size_t>(i)], kCustomMoodIdBase + i);
    EndCustomItems(view, state, count, kAddMoodButtonId);
    UpdateTabOrder();
    if (SearchOpen() && searchIndex_) {
        searchIndex_->SetCustomEffects(app_.settings.CustomEffects());
        UpdateSearch();
    }
}

SWindow* CUIEventHandler::AddItem(SWindow* view, GridState& state, const MoodRecord& r, int32_t id) {
    GridCursor grid(itemLayout_, state);
    const auto p = grid.Next();
    const QString hotKey = CaptionText(id);
    const QString& cls = hotKey.isEmpty() ? itemLayout_.buttonClass : itemLayout_.hotkeyButtonClass;
    const QString name = ToQString(r.Name());
    SWindow* item = view->CreateChildren(ItemMarkup(p.xPrefix, p.x, p.yPrefix, p.y, id, cls, name, hotKey));
    if (!item) {
        // A name the markup cannot carry (a control character) still gets its button.
        DIAG_WARN("effect %d: its name does not fit the item markup; set directly", id);
        item = view->CreateChildren(ItemMarkup(p.xPrefix, p.x, p.yPrefix, p.y, id, cls, {}, hotKey));
        if (auto* b = item ? item->FindChildByID2<CRuvoButton>(id) : nullptr) b->SetWindowText(name);
    }
    if (!item) return nullptr;
    auto* button = item->FindChildByID2<CRuvoButton>(id);
    if (button && r.kind == kMoodCustom) {
        // The user's own words: a name that happens to be a built-in's stays as typed.
        button->SetTranslate(false);
        button->SetWindowText(name);
        const bool missing = CustomFileMissing(r);
        button->setProperty(kFileMissingProperty, missing);
        if (missing) {
            // Greyed, and the tip says which file: delete it or choose another from its menu.
            button->SetTextColor(QColor(kMissingFileColour));
            button->SetToolTipText(Tr(QStringLiteral("文件丢失：%1")).arg(ToQString(r.Source())));
        }
    }
    if (button) {
        button->Subscribe(KitEventType::ContextMenu, [this](KitEvent& evt) {
            ShowMoodMenu(evt.id, evt.point);
            return true;
        });
        const auto kids = item->ChildElements();
        if (kids.size() > 1) DecorateCaption(kids[1], button, id);
    }
    grid.Placed(ItemHeight(item, view));
    return item;
}

SWindow* CUIEventHandler::EndItems(SWindow* view, const GridState& state, int count) {
    SWindow* spacer = nullptr;
    if (count > kSpacerFromCount) {
        GridState copy = state;
        spacer = view->CreateChildren(
            QStringLiteral("<window pos=\"0,%1\" size=\"-2,20\"></window>").arg(GridCursor(itemLayout_, copy).Below()));
    }
    view->UpdateLayout();
    return spacer;
}

int CUIEventHandler::CaptionedItemHeight(SWindow* view) const {
    // Measured on a stand-in item, as the layout's classes make it.
    SWindow* probe = view->CreateChildren(ItemMarkup(QLatin1Char(' '), 0, QLatin1Char(' '), 0, 0,
                                                     itemLayout_.hotkeyButtonClass, QStringLiteral("M"),
                                                     QStringLiteral("Num 1")));
    if (!probe) return 0;
    const int height = ItemHeight(probe, view);
    probe->hide();
    probe->setParent(nullptr);
    probe->deleteLater();
    return height;
}

void CUIEventHandler::DecorateCaption(SWindow* caption, const SWindow* button, int32_t id) const {
    const QString key = CaptionText(id);
    if (caption->GetWindowText(true) != key) caption->SetWindowText(key);
    // Never wider than the button shows (the Chinese cells overlap their neighbours by the
    // negative column gap): a long combination is cut with "…" and shown whole in the
    // tooltip instead of running under the next button's caption.
    const QWidget* canvas = button->parentWidget();
    const int buttonWidth = const_cast<SWindow*>(button)->DesiredSize(canvas->width(), canvas->height()).width();
    const int width = std::max(1, buttonWidth + std::min(0, itemLayout_.columnGap));
    caption->ApplyAttribute(QStringLiteral("dotted"), QStringLiteral("1"));
    caption->ApplyAttribute(QStringLiteral("size"), QStringLiteral("%1,-1").arg(width));
    QString tip = key;
    QColor colour = button->TextColor();  // markup gives the caption none (black on the pad)
    QFont font = caption->font();
    font.setStrikeOut(false);
    const HotKeyProblem problem = ProblemOf(id, key);
    switch (problem) {
    case HotKeyProblem::HeldElsewhere:
        tip = HeldElsewhereText(key);
        colour = QColor(kProblemCaptionColour);
        font.setStrikeOut(true);
        break;
    case HotKeyProblem::TypingKey:
        tip = Tr(QStringLiteral("热键“%1”不带Ctrl、Alt或Super键，会妨碍打字，因此没有启用。")).arg(key);
        colour = QColor(kProblemCaptionColour);
        font.setStrikeOut(true);
        break;
    case HotKeyProblem::None:
        break;
    }
    caption->setFont(font);
    caption->SetTextColor(colour);
    caption->setToolTip(tip);
    caption->setProperty(kCaptionProblemProperty, static_cast<int>(problem));
}

HotKeyProblem CUIEventHandler::ProblemOf(int32_t id, const QString& key) const {
    const HotKeyProblem problem = app_.settings.HotKeyProblemOf(id);
    // A desktop that gives the key no trigger: as dead as a key another program holds.
    if (problem == HotKeyProblem::None && !key.isEmpty() && app_.hotKeyService && app_.settings.HotKeysEnabled() &&
        app_.hotKeyService->Untriggered(id))
        return HotKeyProblem::HeldElsewhere;
    return problem;
}

void CUIEventHandler::DecorateStopButton() const {
    SWindow* stop = host_ ? host_->FindChildByID(kIdStop) : nullptr;
    if (!stop) return;
    const QString key = CaptionText(kStopHotKeyId);
    QString tip = STranslatorMgr::Instance().Tr(QStringLiteral("停止"));
    if (!key.isEmpty())
        tip = Tr(ProblemOf(kStopHotKeyId, key) == HotKeyProblem::None
                     ? QStringLiteral("停止（热键：%1）")
                     : QStringLiteral("停止（热键“%1”已被其他程序占用，按下它不会停止播放）"))
                  .arg(key);
    // Set here, not from the markup, so that a language switch does not put the bare word back.
    stop->SetToolTipText(QString());
    stop->setToolTip(tip);
}

QString CUIEventHandler::HeldElsewhereText(const QString& key) {
    return Tr(QStringLiteral("热键“%1”已被其他程序占用，按下它不会播放此特效！")).arg(key);
}

void CUIEventHandler::RefreshHotKeyCaptions() {
    std::vector<SWindow*> views;
    for (int tab = 0; tab < static_cast<int>(kMoodTabCount); ++tab) views.push_back(TabView(tab));
    views.push_back(searchView_);  // the results carry captions too
    for (SWindow* view : views) {
        if (!view) continue;
        for (SWindow* item : view->ChildElements()) {
            const auto kids = item->ChildElements();
            if (kids.size() < 2) continue;
            if (auto* button = dynamic_cast<CRuvoButton*>(kids[0]); button && IsMoodId(button->GetID()))
                DecorateCaption(kids[1], button, button->GetID());
        }
    }
    DecorateStopButton();
}
