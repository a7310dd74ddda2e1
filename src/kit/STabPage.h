#pragma once
// "page": one page of a tab control.

#include "SWindow.h"

class STabPage : public SWindow {
public:
    STabPage();
    QString Title() const;

protected:
    AttrResult OnAttribute(const QString& name, const QString& value) override;

private:
    QString titleRaw_;
};
