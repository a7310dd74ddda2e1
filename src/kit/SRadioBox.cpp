/*
 * Clears sibling radios before checking itself, and fires the command even when it was already
 * checked.
 */
#include "SRadioBox.h"

void SRadioBox::OnClick() {
    if (!IsChecked()) {
        if (SWindow* parent = ParentElement())
            for (SWindow* sib : parent->ChildElements())
                if (sib != this && sib->IsClass(QStringLiteral("radio"))) sib->SetCheck(false);
        SetCheck(true);
    }
    FireCommand();
}
