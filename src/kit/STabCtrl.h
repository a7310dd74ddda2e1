#pragma once
// "tabctrl": tabs across the top, one page showing. Tab reaches it from the keyboard; then
// Left and Right (Home, End) choose the page.

#include <vector>

#include "SWindow.h"

class STabPage;

class STabCtrl : public SWindow {
public:
    STabCtrl();
    std::vector<STabPage*> Pages() const;
    int GetCurSel() const { return curSel_; }
    bool SetCurSel(int index);
    void Retranslate() override;

protected:
    AttrResult OnAttribute(const QString& name, const QString& value) override;
    void LayoutChildren(const QRect& client) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    QRect TabRect(int index) const;
    int HitTab(const QPoint& pt) const;

    int curSel_ = 0;
    int tabWidth_ = 70, tabHeight_ = 38, tabInterSize_ = 0, tabPos_ = 10;
    int hover_ = -1;
    const ISkin* tabSkin_ = nullptr;
    const ISkin* splitSkin_ = nullptr;
};
