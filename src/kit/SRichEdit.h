#pragma once
// "richedit": one line of editable text. Its context menu is the shipped "smenu:xml_editmenu"
// (cut 1, copy 2, paste 3, delete 4, select all 5).

#include <QPalette>

#include "SWindow.h"

class QLineEdit;

class SRichEdit : public SWindow {
public:
    SRichEdit();
    // Shows the edit menu at a screen point and does what is chosen.
    void ShowEditMenu(const QPoint& screenPos);
    QString GetText() const;
    void SetText(const QString& text);
    void SetMaxLength(int chars);  // -1 no limit
    void SelectAll();
    void FocusEdit();
    QLineEdit* LineEdit() const { return edit_; }

protected:
    AttrResult OnAttribute(const QString& name, const QString& value) override;
    void resizeEvent(QResizeEvent* e) override;
    // The field's skin: 0 normal, 1 hovered, 2 focused, 3 disabled.
    void paintEvent(QPaintEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetEditColor(QPalette::ColorRole role, const QColor& color);
    QLineEdit* edit_;
};
