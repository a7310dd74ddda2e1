#pragma once
// "zelcombobox": a drop-down list that builds its list itself from the child nodes
// "liststyle" (the list's attributes) and "items" (<item text icon data/>); item texts follow
// the interface language. Choosing an item raises the command event with the new index in
// `value`.

#include <QPointer>
#include <vector>

#include "kit/SWindow.h"

class ZelComboList;

class ZelComboBox : public SWindow {
public:
    static constexpr int kListId = -200;

    struct Item {
        QString textRaw;
        QString text;  // translated
        QString icon;
        QString data;
    };

    ZelComboBox();
    ~ZelComboBox() override;

    int GetCurSel() const { return curSel_; }
    // -1 clears the selection; out of range is refused.
    bool SetCurSel(int index);
    int Count() const { return static_cast<int>(items_.size()); }
    const Item& ItemAt(int i) const { return items_[static_cast<size_t>(i)]; }
    int AddItem(const QString& textRaw, const QString& icon = {}, const QString& data = {});
    QString GetItemText(int i) const;

    void DropDown();
    void CloseUp();
    bool IsDroppedDown() const;
    ZelComboList* List() const { return list_; }

    void CreateChildrenFromXml(const QDomElement& parent) override;
    void Retranslate() override;
    QSize ContentSize() override;

protected:
    AttrResult OnAttribute(const QString& name, const QString& value) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    QRect ButtonRect() const;

private:
    friend class ZelComboList;
    void Choose(int index);

    std::vector<Item> items_;
    int curSel_ = -1;
    int pendingSel_ = -1;
    int dropHeight_ = 200;
    const ISkin* btnSkin_ = nullptr;
    bool btnHover_ = false, btnPushed_ = false;
    QWidget* popup_ = nullptr;
    ZelComboList* list_ = nullptr;
};

// The drop-down list box: rows of the combo's items, hot-tracked.
class ZelComboList : public SWindow {
public:
    explicit ZelComboList(ZelComboBox* owner);
    int ItemHeight() const { return itemHeight_; }
    int HitItem(const QPoint& pt) const;

protected:
    AttrResult OnAttribute(const QString& name, const QString& value) override;
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    ZelComboBox* owner_;
    int itemHeight_ = 22;
    int hot_ = -1;
    bool hotTrack_ = true;
    std::optional<QColor> colorSelText_, colorItemSelBkgnd_, colorItemBkgnd_;
    const ISkin* itemSkin_ = nullptr;
};
