#pragma once
// "sliderbar": a progress with a thumb; input belongs to derived controls.

#include "SProgress.h"

class SSliderBar : public SProgress {
public:
    SSliderBar();

protected:
    AttrResult OnAttribute(const QString& name, const QString& value) override;
    void paintEvent(QPaintEvent* e) override;

    const ISkin* thumbSkin_ = nullptr;
    bool thumbInRail_ = false;
};
