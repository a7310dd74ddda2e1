#pragma once
// The toolkit's base controls, each created by its markup tag.

#include <QPalette>
#include <QPointer>

#include "SWindow.h"

class QLineEdit;

// "text"
class SStatic : public SWindow {
public:
    SStatic();
};

// "caption": drags the host window.
class SCaption : public SWindow {
public:
    SCaption();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QPoint dragOffset_;
    bool dragging_ = false;
};

// "button": clicked by the mouse, or by Space and Enter while it has the focus.
class SButton : public SWindow {
public:
    SButton();
    QSize ContentSize() override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};

// "imgbtn": sized by its skin; takes no keyboard focus unless "focusable" says so.
class SImageButton : public SButton {
public:
    SImageButton();
    QSize ContentSize() override;
};

// "img"
class SImageWnd : public SWindow {
public:
    SImageWnd();
    QSize ContentSize() override;
};

// "check": the skin box (8 states: unchecked then checked) then the text. A box as wide as
// the control (a switch) carries its text inside, centred.
class SCheckBox : public SWindow {
public:
    SCheckBox();
    void OnClick() override;
    QSize ContentSize() override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};

// "radio": checks itself and clears the other radios of its parent.
class SRadioBox : public SCheckBox {
public:
    SRadioBox() = default;
    void OnClick() override;
};

// "progress"
class SProgress : public SWindow {
public:
    SProgress();
    void SetRange(int min, int max);
    void GetRange(int* min, int* max) const;
    void SetValue(int value);
    int GetValue() const;

protected:
    AttrResult OnAttribute(const QString& name, const QString& value) override;
    void paintEvent(QPaintEvent* e) override;

    int min_ = 0, max_ = 100, value_ = 0;
    bool vertical_ = false;
    bool showPercent_ = false;
    const ISkin* bkgndSkin_ = nullptr;
    const ISkin* posSkin_ = nullptr;
};

// "sliderbar": a progress with a thumb; input belongs to derived controls.
class SSliderBar : public SProgress {
public:
    SSliderBar();

protected:
    AttrResult OnAttribute(const QString& name, const QString& value) override;
    void paintEvent(QPaintEvent* e) override;

    const ISkin* thumbSkin_ = nullptr;
    bool thumbInRail_ = false;
};

// "page": one page of a tab control.
class STabPage : public SWindow {
public:
    STabPage();
    QString Title() const;

protected:
    AttrResult OnAttribute(const QString& name, const QString& value) override;

private:
    QString titleRaw_;
};

// "tabctrl": tabs across the top, one page showing.
class STabCtrl : public SWindow {
public:
    STabCtrl();
    std::vector<STabPage*> Pages() const;
    int GetCurSel() const { return curSel_; }
    bool SetCurSel(int index);
    void Retranslate() override;

protected:
    AttrResult OnAttribute(const QString& name, const QString& value) override;
    void LayoutChildren(const QRect& client) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    QRect TabRect(int index) const;
    int HitTab(const QPoint& pt) const;

    int curSel_ = 0;
    int tabWidth_ = 70, tabHeight_ = 38, tabInterSize_ = 0, tabPos_ = 10;
    int hover_ = -1;
    const ISkin* tabSkin_ = nullptr;
    const ISkin* splitSkin_ = nullptr;
};

// "scrollview": children on a canvas that scrolls vertically.
class SScrollView : public SWindow {
public:
    SScrollView();
    QWidget* ContainerWidget() override { return canvas_; }
    int ScrollPos() const { return scrollPos_; }
    void SetScrollPos(int pos);
    int ViewHeight() const;
    int ContentHeight() const { return contentHeight_; }

protected:
    AttrResult OnAttribute(const QString& name, const QString& value) override;
    void LayoutChildren(const QRect& client) override;
    void paintEvent(QPaintEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    QRect ThumbRect() const;
    QRect RailRect() const;

private:
    class Bar;
    friend class Bar;
    void BarPress(const QPoint& pt);
    void BarMove(const QPoint& pt);
    QWidget* canvas_;
    QWidget* bar_;
    int scrollPos_ = 0;
    int contentHeight_ = 0;
    int scrollSpeed_ = 60;
    qint64 wheelRest_ = 0;  // part of a notch not scrolled yet, in wheel units x scroll speed
    int sbWidth_ = 8;
    const ISkin* sbSkin_ = nullptr;
    bool dragThumb_ = false;
    int dragStartY_ = 0, dragStartPos_ = 0;
};

// "richedit": one line of editable text. Its context menu is the shipped "smenu:xml_editmenu"
// (cut 1, copy 2, paste 3, delete 4, select all 5).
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

// "hotkey": records a key with Alt (1), Ctrl (2), Shift (4) flags.
class SHotKeyCtrl : public SWindow {
public:
    SHotKeyCtrl();
    void SetHotKey(uint32_t virtualKey, uint32_t modifiers);
    void GetHotKey(uint32_t* virtualKey, uint32_t* modifiers) const;
    QString HotKeyText() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    uint32_t vk_ = 0, mods_ = 0;
};

// Windows virtual-key code of a Qt key event (0 for none); numeric keypad keys map to VK_NUMPAD*.
uint32_t VirtualKeyOf(int qtKey, Qt::KeyboardModifiers mods);
