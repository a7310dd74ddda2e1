#pragma once
// The tip bubble: one per process, bottom-left corner on an anchor point, gone after its
// time. Never takes the focus.

#include <QString>

#include "kit/HostWnd.h"

class CTipWnd : public SHostWnd {
public:
    static constexpr int kTimerId = 100;

    // Shows `text` with the bubble's bottom-left corner at (x, y) in screen coordinates for
    // `ms` milliseconds, replacing any bubble shown. Non-zero when the timer runs.
    static int ShowTip(int x, int y, const QString& text, int ms);
    static void HideTip();
    // The live bubble, if any.
    static CTipWnd* Current();

    QPoint Anchor() const { return {anchorX_, anchorY_}; }

protected:
    bool OnTimer(int id) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    CTipWnd();
    void PlaceOnAnchor();
    int anchorX_ = 0, anchorY_ = 0;
};
