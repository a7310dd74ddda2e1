// Find by typing: the search field over the tabs, its results on a pad of their own, and the
// keys that drive them.

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <memory>

#include "CUIEventHandler.h"
#include "board/BoardContext.h"
#include "effects/MoodCatalogue.h"
#include "kit/HostWnd.h"
#include "kit/SScrollView.h"
#include "kit/Translator.h"
#include "ui/CRuvoButton.h"

namespace {

// Sees the application's key presses and input-method events before the message loop's
// filter does (filters installed later run first).
class SearchKeys : public QObject {
public:
    explicit SearchKeys(std::function<bool(QObject*, QEvent*)> handler) : handler_(std::move(handler)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override { return handler_(watched, event); }

private:
    std::function<bool(QObject*, QEvent*)> handler_;
};

// The selected result's frame, drawn over its button as the keyboard focus frame is.
class SelectionFrame : public QWidget {
public:
    explicit SelectionFrame(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setObjectName(QStringLiteral("mood_search_selection"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(QColor(0x3d, 0x8b, 0xfd), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 3, 3);
    }
};

// A key that types text: it opens the search. Space stays the stop key, keys with Ctrl, Alt
// or Super belong to shortcuts, and the keypad's keys are the effects' usual hotkeys.
bool IsTypingKey(const QKeyEvent& key) {
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::KeypadModifier))
        return false;
    const QString text = key.text();
    if (text.isEmpty() || key.key() == Qt::Key_Space) return false;
    for (const QChar c : text)
        if (!c.isPrint() || c.isSpace()) return false;
    return true;
}

// Tears down a results view that has been taken out of the window a batch of items per turn
// of the loop, so a key pressed meanwhile waits for one batch at most. Deferred deletion
// keeps an item alive while its own handler is still running (a menu opened on it).
void DeleteInBatches(QPointer<SWindow> view) {
    if (!view) return;
    const std::vector<SWindow*> items = view->ChildElements();
    if (items.size() <= static_cast<size_t>(CUIEventHandler::kSearchBatch)) {
        view->deleteLater();
        return;
    }
    for (size_t i = 0; i < static_cast<size_t>(CUIEventHandler::kSearchBatch); ++i) {
        items[i]->setParent(nullptr);
        items[i]->deleteLater();
    }
    QTimer::singleShot(0, view.data(), [view] { DeleteInBatches(view); });
}

}  // namespace

// Kept apart from the field's visibility: the window may be hidden in the tray meanwhile.
bool CUIEventHandler::SearchOpen() const { return searchOpen_ && searchField_; }

SRichEdit* CUIEventHandler::SearchField() const { return searchField_.data(); }

SWindow* CUIEventHandler::SearchView() const { return searchView_.data(); }

void CUIEventHandler::InstallSearchKeys() {
    searchKeys_ = std::make_unique<SearchKeys>([this](QObject* w, QEvent* e) { return OnSearchEvent(w, e); });
    qApp->installEventFilter(searchKeys_.get());
}

bool CUIEventHandler::OnSearchEvent(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::InputMethod && type != QEvent::InputMethodQuery) return false;
    if (!host_ || !moodWnd_ || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != host_ || !host_->isEnabled()) return false;
    // Qt offers a key to the focus widget and then to its parents: seen once.
    if (QApplication::focusWidget() && widget != QApplication::focusWidget()) return false;
    if (type == QEvent::KeyPress) {
        QLineEdit* edit = searchField_ ? searchField_->LineEdit() : nullptr;
        const auto& key = *static_cast<QKeyEvent*>(event);
        if (SearchOpen() && widget == edit) return OnSearchFieldKey(key);
        // Tab may have taken the focus out of the field: Esc still closes the search.
        if (SearchOpen() && key.key() == Qt::Key_Escape) {
            CloseSearch();
            return true;
        }
        if (!IsTypingKey(key) || qobject_cast<QLineEdit*>(widget)) return false;
        OpenSearch(key.text());
        return true;
    }
    if (SearchOpen() || qobject_cast<QLineEdit*>(widget)) return false;
    if (type == QEvent::InputMethodQuery) {
        // An input method composes only for a widget that takes text: the whole window does
        // while the search is closed, so the first character typed through it reaches the field.
        auto* query = static_cast<QInputMethodQueryEvent*>(event);
        if (query->queries() != Qt::InputMethodQueries(Qt::ImEnabled)) return false;
        query->setValue(Qt::ImEnabled, true);
        return true;
    }
    const auto& im = *static_cast<QInputMethodEvent*>(event);
    if (im.commitString().isEmpty() && im.preeditString().isEmpty()) return false;
    OpenSearch({});
    if (!SearchOpen()) return false;
    const std::unique_ptr<QInputMethodEvent> copy(im.clone());
    QApplication::sendEvent(searchField_->LineEdit(), copy.get());
    return true;
}

bool CUIEventHandler::OnSearchFieldKey(const QKeyEvent& key) {
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const int columns = std::max(1, itemLayout_.columns);
    switch (key.key()) {
    case Qt::Key_Escape:
        CloseSearch();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        PlaySearchSelection();
        return true;
    case Qt::Key_Left:
        SelectSearchResult(searchSelection_ - 1);
        return true;
    case Qt::Key_Right:
        SelectSearchResult(searchSelection_ + 1);
        return true;
    case Qt::Key_Up:
        SelectSearchResult(searchSelection_ - columns);
        return true;
    case Qt::Key_Down:
        SelectSearchResult(searchSelection_ + columns);
        return true;
    default:
        return false;  // the field's own: text, Space, Backspace, Home, End
    }
}

void CUIEventHandler::CreateSearchControls() {
    if (searchField_ || !moodWnd_ || !tabCtrl_) return;
    // Over the tab row; the results where the showing tab's pad is.
    const QRect tabs = tabCtrl_->geometry();
    searchField_ = dynamic_cast<SRichEdit*>(moodWnd_->CreateChildren(
        QStringLiteral("<richedit name=\"%1\" pos=\"%2,%3,@%4,@26\" font=\"size:13\" inset=\"10,3,10,3\" "
                       "skin=\"image_edit_bk_png\" colorText=\"#e6e8eb\" colorSelBkgnd=\"#2a6fd6\" "
                       "colorSelText=\"#ffffff\" maxBuf=\"%5\" show=\"0\"/>")
            .arg(QLatin1String(kSearchFieldName))
            .arg(tabs.left())
            .arg(std::max(0, tabs.top() - 1))
            .arg(std::max(120, tabs.width() / 2))
            .arg(MoodRecord::kNameUnits - 1)));
    if (!searchField_) return;
    searchField_->LineEdit()->setAccessibleName(QStringLiteral("search"));
    QObject::connect(searchField_->LineEdit(), &QLineEdit::textChanged, searchField_.data(), [this](const QString& text) {
        if (closingSearch_) return;
        if (text.isEmpty()) CloseSearch();
        else UpdateSearch();
    });
    searchPad_ = tabs;
    if (SWindow* view = TabView(std::max(0, ShowingTab())))
        searchPad_ = QRect(view->mapTo(moodWnd_.data(), QPoint(0, 0)), view->size());
}

void CUIEventHandler::NewSearchView() {
    DropSearchView();
    searchView_ = moodWnd_->CreateChildren(QStringLiteral("<scrollview name=\"%1\" pos=\"%2,%3,@%4,@%5\" "
                                                          "scrollSpeed=\"55\"/>")
                                               .arg(QLatin1String(kSearchViewName))
                                               .arg(searchPad_.left())
                                               .arg(searchPad_.top())
                                               .arg(searchPad_.width())
                                               .arg(searchPad_.height()));
    if (!searchView_) return;
    moodWnd_->UpdateLayout();
    if (searchRowPitch_ == 0) searchRowPitch_ = CaptionedItemHeight(searchView_);
    searchGrid_ = {};
    searchGrid_.rowPitch = searchRowPitch_;
}

void CUIEventHandler::DropSearchView() {
    if (!searchView_) return;
    if (highlighted_ && searchView_->isAncestorOf(highlighted_)) highlighted_ = nullptr;
    searchFrame_ = nullptr;  // goes with its item
    SWindow* old = searchView_;
    searchView_ = nullptr;
    old->hide();
    old->setParent(nullptr);
    QTimer::singleShot(0, old, [view = QPointer<SWindow>(old)] { DeleteInBatches(view); });
}

void CUIEventHandler::OpenSearch(const QString& text) {
    if (SearchOpen()) {
        searchField_->FocusEdit();
        searchField_->LineEdit()->insert(text);
        return;
    }
    CreateSearchControls();
    if (!searchField_) return;
    // Built once per search: the custom effects cannot change without the pad being refilled.
    if (!searchIndex_) searchIndex_ = std::make_unique<MoodSearchIndex>();
    searchIndex_->SetCustomEffects(app_.settings.CustomEffects());
    focusBeforeSearch_ = QApplication::focusWidget();
    searchOpen_ = true;
    searchField_->show();
    NewSearchView();
    searchField_->raise();
    searchField_->FocusEdit();
    tabCtrl_->hide();
    searchField_->LineEdit()->setText(text);  // the results follow the text
}

void CUIEventHandler::CloseSearch() {
    if (!searchField_ || closingSearch_) return;
    closingSearch_ = true;
    ++searchGeneration_;
    searchField_->LineEdit()->clear();
    const bool wasOpen = searchOpen_;
    searchOpen_ = false;
    if (tabCtrl_) tabCtrl_->show();
    searchField_->hide();
    DropSearchView();
    searchIds_.clear();
    searchRecords_.clear();
    searchSelection_ = -1;
    searchGrid_ = {};
    if (wasOpen) {
        QWidget* back = focusBeforeSearch_;
        if (back && back->isVisible() && back->window() == host_) back->setFocus(Qt::OtherFocusReason);
        else if (tabCtrl_) tabCtrl_->setFocus(Qt::OtherFocusReason);
    }
    closingSearch_ = false;
}

void CUIEventHandler::UpdateSearch() {
    if (!SearchOpen() || !searchIndex_) return;
    ++searchGeneration_;
    searchIds_ = searchIndex_->Find(searchField_->GetText());
    const std::vector<MoodRecord>& custom = app_.settings.CustomEffects();
    searchRecords_.clear();
    searchRecords_.reserve(searchIds_.size());
    for (const int32_t id : searchIds_) searchRecords_.push_back(LookupMood(id, custom));
    NewSearchView();
    searchSelection_ = -1;
    if (!searchView_) return;
    if (searchIds_.empty()) {
        // Said in words: an empty pad alone looks like a board that has not drawn yet.
        const QString none = STranslatorMgr::Instance().Tr(QStringLiteral("没有匹配的音效"), QStringLiteral("hints"));
        searchView_->CreateChildren(QStringLiteral("<text name=\"%1\" pos=\"16,14\" colorText=\"#a9b0ba\">%2</text>")
                                        .arg(QLatin1String(kSearchNoneName), none.toHtmlEscaped()));
        searchView_->UpdateLayout();
        return;
    }
    BuildSearchItems(kSearchBatch);
    SelectSearchResult(0);
    if (searchGrid_.built < static_cast<int>(searchIds_.size()))
        QTimer::singleShot(0, searchView_.data(), [this, generation = searchGeneration_] {
            if (generation == searchGeneration_) ContinueSearchItems();
        });
}

void CUIEventHandler::BuildSearchItems(int upTo) {
    const int total = static_cast<int>(searchIds_.size());
    upTo = std::min(upTo, total);
    if (!searchView_ || searchGrid_.built >= upTo) return;
    // Items that failed to build would stall the count: stop at the end of the list.
    for (int i = searchGrid_.built; i < total && searchGrid_.built < upTo; ++i)
        if (!AddItem(searchView_, searchGrid_, searchRecords_[static_cast<size_t>(i)], searchIds_[static_cast<size_t>(i)]))
            break;
    if (searchGrid_.built >= total) EndItems(searchView_, searchGrid_, total);
    else searchView_->UpdateLayout();
}

void CUIEventHandler::ContinueSearchItems() {
    if (!SearchOpen()) return;
    BuildSearchItems(searchGrid_.built + kSearchBatch);
    if (searchGrid_.built < static_cast<int>(searchIds_.size()))
        QTimer::singleShot(0, searchView_.data(), [this, generation = searchGeneration_] {
            if (generation == searchGeneration_) ContinueSearchItems();
        });
}

void CUIEventHandler::SelectSearchResult(int index) {
    if (searchIds_.empty() || !searchView_) {
        searchSelection_ = -1;
        if (searchFrame_) searchFrame_->hide();
        return;
    }
    searchSelection_ = std::clamp(index, 0, static_cast<int>(searchIds_.size()) - 1);
    BuildSearchItems(searchSelection_ + 1);
    CRuvoButton* button = searchView_->FindChildByID2<CRuvoButton>(searchIds_[static_cast<size_t>(searchSelection_)]);
    if (!button) return;
    if (!searchFrame_ || searchFrame_->parentWidget() != button->parentWidget()) {
        delete searchFrame_.data();
        searchFrame_ = new SelectionFrame(button->parentWidget());
    }
    searchFrame_->setGeometry(button->geometry());
    searchFrame_->show();
    searchFrame_->raise();
    if (auto* scroll = dynamic_cast<SScrollView*>(searchView_.data())) scroll->EnsureVisible(button->parentWidget());
}

void CUIEventHandler::PlaySearchSelection() {
    if (searchSelection_ < 0 || searchSelection_ >= static_cast<int>(searchIds_.size())) return;
    PlayMood(searchIds_[static_cast<size_t>(searchSelection_)]);
}
