#pragma once
// "progress": a bar filled from min to max; the value is kept within the range.

#include "SWindow.h"

class SProgress : public SWindow {
public:
    SProgress();
    void SetRange(int min, int max);
    void GetRange(int* min, int* max) const;
    void SetValue(int value);
    int GetValue() const;
    // The range's width, and the part of `length` pixels that the value fills: in 64 bits,
    // as a range may span the whole of int.
    qint64 Span() const;
    int Filled(int length) const;

protected:
    AttrResult OnAttribute(const QString& name, const QString& value) override;
    void paintEvent(QPaintEvent* e) override;

    int min_ = 0, max_ = 100, value_ = 0;
    bool vertical_ = false;
    bool showPercent_ = false;
    const ISkin* bkgndSkin_ = nullptr;
    const ISkin* posSkin_ = nullptr;
};
