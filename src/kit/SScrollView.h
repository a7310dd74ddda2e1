#pragma once
// "scrollview": children on a canvas that scrolls vertically.

#include "SWindow.h"

class SScrollView : public SWindow {
public:
    SScrollView();
    QWidget* ContainerWidget() override { return canvas_; }
    int ScrollPos() const { return scrollPos_; }
    void SetScrollPos(int pos);
    // Scrolls the least that shows all of `child` (a widget on the canvas or below it).
    void EnsureVisible(const QWidget* child);
    int ViewHeight() const;
    int ContentHeight() const { return contentHeight_; }

protected:
    AttrResult OnAttribute(const QString& name, const QString& value) override;
    void LayoutChildren(const QRect& client) override;
    void paintEvent(QPaintEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    QRect ThumbRect() const;
    QRect RailRect() const;

private:
    class Bar;
    friend class Bar;
    void BarPress(const QPoint& pt);
    void BarMove(const QPoint& pt);
    QWidget* canvas_;
    QWidget* bar_;
    int scrollPos_ = 0;
    int contentHeight_ = 0;
    int scrollSpeed_ = 60;
    qint64 wheelRest_ = 0;  // part of a notch not scrolled yet, in wheel units x scroll speed
    int sbWidth_ = 8;
    const ISkin* sbSkin_ = nullptr;
    bool dragThumb_ = false;
    int dragStartY_ = 0, dragStartPos_ = 0;
};
