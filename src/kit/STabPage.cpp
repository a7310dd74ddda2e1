/*
 * Stores a page's raw title, translates it on each read, and repaints the parent tab control when
 * the attribute is set.
 */
#include "STabPage.h"

#include "STabCtrl.h"
#include "Translator.h"

STabPage::STabPage() = default;

QString STabPage::Title() const { return STranslatorMgr::Instance().Tr(titleRaw_, TrContext()); }

AttrResult STabPage::OnAttribute(const QString& name, const QString& value) {
    if (name == QLatin1String("title")) {
        titleRaw_ = value;
        if (auto* tab = dynamic_cast<STabCtrl*>(ParentElement())) tab->update();
        return AttrResult::Ok;
    }
    return SWindow::OnAttribute(name, value);
}
