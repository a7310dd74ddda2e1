/*
 * Takes its size from the skin whatever the text, and falls back to SButton's size when there is
 * no skin or its state is empty.
 */
#include "SImageButton.h"

#include "Skin.h"

// Runs after SButton's constructor and so replaces its TabFocus.
SImageButton::SImageButton() { setFocusPolicy(Qt::NoFocus); }

QSize SImageButton::ContentSize() {
    if (skin_ && !skin_->StateSize().isEmpty()) return skin_->StateSize();
    return SButton::ContentSize();
}
