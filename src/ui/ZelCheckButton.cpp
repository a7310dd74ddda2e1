/*
 * Shows a two-state button whose skin and, if switched on, tip, text and text colour follow the
 * checked bit. A mouse release or the space bar flips that bit through SetCheck, and the
 * subscription made in the constructor answers a flipped bit with ApplyStateLooks. Attributes fill
 * the per-state slots in whatever order the markup gives them, so the looks are applied once more
 * after the children are created.
 */
#include "ZelCheckButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

#include "kit/Skin.h"

ZelCheckButton::ZelCheckButton() {
    textMode_ = 0x25;  // centred
    setFocusPolicy(Qt::StrongFocus);
    focusSkin_ = nullptr;
    stateSub_ = Subscribe(KitEventType::StateChanged, [this](KitEvent& evt) {
        // XOR leaves only the bits that changed, so a change of some other state bit does not set
        // the text, tip and colour again.
        if (((evt.oldState ^ evt.newState) & kStateChecked) != 0) ApplyStateLooks();
        return false;  // the owner still sees the state change
    });
}

void ZelCheckButton::ApplyStateLooks() {
    const bool checked = IsChecked();
    if (multiTip_) SetToolTipText(checked ? tip2_ : tip1_);
    if (multiText_) SetWindowText(checked ? text2_ : text1_);
    if (multiColor_) {
        const auto& c = checked ? color2_ : color1_;
        if (c) SetTextColor(*c);
    }
}

AttrResult ZelCheckButton::OnAttribute(const QString& name, const QString& value) {
    // Any value but "0" turns the switch on; the looks themselves wait for the next
    // ApplyStateLooks.
    auto flag = [&](bool& slot) {
        slot = value != QLatin1String("0");
        return AttrResult::Ok;
    };
    // The value is kept in every case, but shown only if its switch is already on and its state is
    // the current one; with text1 ahead of multitext nothing shows yet.
    auto text = [&](QString& slot, bool forChecked, bool on, bool isTip) {
        slot = value;
        if (on && IsChecked() == forChecked) {
            if (isTip) SetToolTipText(slot);
            else SetWindowText(slot);
        }
        return AttrResult::Ok;
    };
    if (name == QLatin1String("autoCheck")) {
        auto v = kitattr::ParseInt(value);
        if (!v) return AttrResult::Bad;
        autoCheck_ = *v;
        return AttrResult::Ok;
    }
    if (name == QLatin1String("multitip")) return flag(multiTip_);
    if (name == QLatin1String("multitext")) return flag(multiText_);
    if (name == QLatin1String("multicolor")) return flag(multiColor_);
    if (name == QLatin1String("tip1")) return text(tip1_, false, multiTip_, true);
    if (name == QLatin1String("tip2")) return text(tip2_, true, multiTip_, true);
    if (name == QLatin1String("text1")) return text(text1_, false, multiText_, false);
    if (name == QLatin1String("text2")) return text(text2_, true, multiText_, false);
    if (name == QLatin1String("colortext1") || name == QLatin1String("colortext2")) {
        auto c = kitattr::ParseColor(value);
        if (!c) return AttrResult::Bad;
        const bool second = name.endsWith(QLatin1Char('2'));
        (second ? color2_ : color1_) = *c;
        if (multiColor_ && IsChecked() == second) SetTextColor(*c);
        return AttrResult::Ok;
    }
    return SCheckBox::OnAttribute(name, value);
}

void ZelCheckButton::CreateChildrenFromXml(const QDomElement& parent) {
    SCheckBox::CreateChildrenFromXml(parent);
    ApplyStateLooks();
}

void ZelCheckButton::Retranslate() {
    // The texts are kept raw; SetWindowText and SetToolTipText translate them again.
    if (multiText_) SetWindowText(IsChecked() ? text2_ : text1_);
    if (multiTip_) SetToolTipText(IsChecked() ? tip2_ : tip1_);
    SCheckBox::Retranslate();
}

QSize ZelCheckButton::ContentSize() {
    if (skin_) {
        const QSize s = skin_->StateSize();
        if (s.width() > 0 && s.height() > 0) return s;
    }
    return SWindow::ContentSize();
}

void ZelCheckButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (colorBkgnd_) p.fillRect(rect(), *colorBkgnd_);
    // The checked images come four places after the unchecked ones, so index 1 becomes 5 when
    // checked.
    DrawSkin(p, skin_, rect(), SkinStateIndex() + (IsChecked() ? 4 : 0));
    p.setFont(font());
    DrawText(p, display_, rect().marginsRemoved(inset_), textMode_);
    if (!hasFocus()) return;
    if (focusSkin_) {
        DrawSkin(p, focusSkin_, rect(), 0);
    } else {
        QPen pen(Qt::DotLine);
        pen.setColor(Qt::gray);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // An outline reaches one pixel past its rectangle's size: on a 20 by 20 button this one
        // covers pixels 1 to 18 and leaves a one-pixel margin all round.
        p.drawRect(rect().adjusted(1, 1, -2, -2));
    }
}

void ZelCheckButton::OnClick() { FireCommand(); }

void ZelCheckButton::mouseReleaseEvent(QMouseEvent* e) {
    // Needs the push-down bit and a release inside the button, and reads state_ before the base
    // handler runs.
    if (e->button() == Qt::LeftButton && autoCheck_ && (state_ & kStatePushDown) &&
        rect().contains(e->position().toPoint()))
        SetCheck(!IsChecked());
    SCheckBox::mouseReleaseEvent(e);
}

void ZelCheckButton::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Space) {
        // Flipped before the command goes out, so its receivers find the new state.
        if (autoCheck_) SetCheck(!IsChecked());
        FireCommand();
    }
    e->accept();  // every key stops here
}
