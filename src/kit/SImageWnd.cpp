/*
 * Takes the size of one skin state, or 0 by 0 without a skin.
 */
#include "SImageWnd.h"

#include "Skin.h"

SImageWnd::SImageWnd() = default;

QSize SImageWnd::ContentSize() { return skin_ ? skin_->StateSize() : QSize(0, 0); }
