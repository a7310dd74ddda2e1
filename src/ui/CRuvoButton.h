#pragma once
// "ruvobutton": the effect pad's image button. While marked (its effect is the one last
// started) it shows the pressed frame with a bar under its name, whatever its state. Its name takes up to two lines, a
// smaller size if it needs one, and only then an ellipsis, with the whole name as tooltip.
// Reached by Tab, it shows the accent focus frame.

#include <QColor>
#include <QFont>
#include <QStringList>
#include <cstdint>

#include "kit/SImageButton.h"

class CRuvoButton : public SImageButton {
public:
    CRuvoButton();
    ~CRuvoButton() override = default;

    // The bar under a marked button's name.
    static constexpr QRgb kPlayingColour = 0xff36c275;

    int32_t Marked() const { return marked_; }
    // The controller marks and unmarks; the button redraws.
    void SetMarked(int32_t marked) {
        marked_ = marked;
        update();
    }
    // Hover fade: 255 when no fade runs (the program never starts one).
    void SetFadeAlpha(int alpha) {
        fadeAlpha_ = std::clamp(alpha, 0, 255);
        update();
    }
    // The skin frame painting would use now (-1 when nothing is drawn).
    int FrameIndex() const;

    // The name as it is drawn now: its lines, the font, and whether every character shows.
    struct FittedName {
        QStringList lines;
        QFont font;
        bool whole = true;
    };
    FittedName Fitted() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    bool event(QEvent* e) override;
    QRegion DrawnRegion() const override;

private:
    // A name cut short names itself in the tooltip, unless the markup gave one.
    void SyncNameTip(const FittedName& fitted);
    void DrawPlayingBar(QPainter& p, const QRect& r) const;

    int32_t marked_ = 0;
    int fadeAlpha_ = 255;
};
