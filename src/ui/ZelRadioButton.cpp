/*
 * Makes checking exclusive among siblings: a click or focus can check a button but not uncheck it.
 */
#include "ZelRadioButton.h"

#include <QMouseEvent>

ZelRadioButton::ZelRadioButton() {
    Subscribe(KitEventType::StateChanged, [this](KitEvent& evt) {
        // Only a rise of the bit counts, so the siblings unchecked below do not start the loop
        // again.
        if ((evt.newState & kStateChecked) && !(evt.oldState & kStateChecked))
            if (SWindow* parent = ParentElement())
                for (SWindow* c : parent->ChildElements())
                    if (c != this && c->IsChecked() && dynamic_cast<ZelRadioButton*>(c)) c->SetCheck(false);
        return false;
    });
}

void ZelRadioButton::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && autoCheck_ && !IsChecked()) SetCheck(true);
    // Goes past ZelCheckButton's handler, whose toggle could undo the check just set.
    SCheckBox::mouseReleaseEvent(e);
}

void ZelRadioButton::focusInEvent(QFocusEvent* e) {
    if (autoCheck_ && !IsChecked()) SetCheck(true);
    update();
    SCheckBox::focusInEvent(e);
}

void ZelRadioButton::keyPressEvent(QKeyEvent* e) { SCheckBox::keyPressEvent(e); }
