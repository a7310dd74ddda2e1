#pragma once
// "zelslider": the volume slider. Drag the thumb, jump by pressing the rail, wheel and keys
// (Home the minimum, End the maximum, as desktop sliders do); every user change raises the
// slider-position event. With showPercent it shows the value ("76%") in the shared tip
// while the pointer is on the thumb or dragging, and for a moment after each wheel or key
// step.

#include <QTimer>

#include "kit/SSliderBar.h"

class SSimpleToolTip;

class ZelSlider : public SSliderBar {
public:
    enum Part { PartNone = -1, PartRail = 0, PartPos = 1, PartThumb = 2, PartWholeRail = 3 };
    static constexpr int kStepTipMs = 1500;

    ZelSlider();
    ~ZelSlider() override;

    // Clamps, stores and repaints; raises no event.
    void SetValue(int value) { SProgress::SetValue(value); }
    QRect PartRect(int part) const;
    int HitTest(const QPoint& pt) const;
    bool IsDragging() const { return dragging_; }
    int HoverPart() const { return hoverPart_; }
    bool ShowsValueTip() const { return showPercent_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void HandleMove(const QPoint& pt);
    void RaisePos();
    // After a wheel or key step: the event, and the new value in the tip.
    void Stepped();
    void ShowValueTip();
    void HideValueTip();
    qint64 Range() const { return max_ > min_ ? Span() : 0; }

    bool dragging_ = false;
    QPoint dragOrigin_;
    int dragStartValue_ = 0;
    int hoverPart_ = PartNone;
    int wheelRest_ = 0;  // part of a notch not used yet
    SSimpleToolTip* tip_ = nullptr;
    QTimer stepTipTimer_;  // ends the tip a step showed
};
