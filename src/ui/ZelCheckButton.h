#pragma once
// "zelcheckbtn": a push button whose image shows the checked state, with optional per-state
// tip, text and text colour ("1" unchecked, "2" checked).

#include <QColor>

#include "kit/SCheckBox.h"

class ZelCheckButton : public SCheckBox {
public:
    ZelCheckButton();
    QSize ContentSize() override;
    void Retranslate() override;
    // Runs last when built from markup: the state's text, tip and colour then apply whatever
    // the order of the attributes was.
    void CreateChildrenFromXml(const QDomElement& parent) override;

protected:
    AttrResult OnAttribute(const QString& name, const QString& value) override;
    void paintEvent(QPaintEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    // Applies the tip, text and colour of the current checked state.
    void ApplyStateLooks();
    void OnClick() override;

    int autoCheck_ = 0;
    bool multiTip_ = false, multiText_ = false, multiColor_ = false;
    QString tip1_, tip2_, text1_, text2_;
    std::optional<QColor> color1_, color2_;

private:
    int stateSub_ = 0;
};
