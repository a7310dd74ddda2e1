/*
 * Keeps one process-wide table from markup tag to creator and base tag. RegisterBuiltinControls
 * fills it, Create builds an element from it, and IsKindOf climbs the base names with one lookup
 * for each step. A tag has to be registered before Create can build it.
 */
#include "ObjectFactory.h"

#include "SButton.h"
#include "SCaption.h"
#include "SCheckBox.h"
#include "SHotKeyCtrl.h"
#include "SImageButton.h"
#include "SImageWnd.h"
#include "SProgress.h"
#include "SRadioBox.h"
#include "SRichEdit.h"
#include "SScrollView.h"
#include "SSliderBar.h"
#include "SStatic.h"
#include "STabCtrl.h"
#include "STabPage.h"

SObjectFactory& SObjectFactory::Instance() {
    static SObjectFactory f;
    return f;
}

void SObjectFactory::Register(const QString& tag, const QString& baseTag, Creator creator) {
    // A tag enters order_ once. Registering it again replaces its creator and base but keeps its
    // first place.
    if (!entries_.count(tag)) order_.push_back(tag);
    entries_[tag] = Entry{baseTag, std::move(creator)};
}

SWindow* SObjectFactory::Create(const QString& tag) const {
    auto it = entries_.find(tag);
    if (it == entries_.end()) return nullptr;
    SWindow* w = it->second.creator();
    // The tag is set after the constructor has run, so an element's constructor cannot rely on it.
    if (w) w->SetTag(tag);
    return w;
}

QString SObjectFactory::BaseOf(const QString& tag) const {
    auto it = entries_.find(tag);
    return it == entries_.end() ? QString() : it->second.base;
}

bool SObjectFactory::IsKindOf(const QString& tag, const QString& cls) const {
    QString t = tag;
    // For "imgbtn" and "window" this compares imgbtn, button and window, then returns true. The
    // empty base of "window" or of an unknown tag ends the climb, and the guard stops it after 32
    // steps should base tags form a ring.
    for (int guard = 0; !t.isEmpty() && guard < 32; ++guard) {
        if (t == cls) return true;
        t = BaseOf(t);
    }
    return false;
}

void SObjectFactory::Clear() {
    entries_.clear();
    order_.clear();
}

void RegisterBuiltinControls() {
    auto& f = SObjectFactory::Instance();
    f.Register<SWindow>(QStringLiteral("window"), QString());
    f.Register<SStatic>(QStringLiteral("text"), QStringLiteral("window"));
    f.Register<SCaption>(QStringLiteral("caption"), QStringLiteral("window"));
    f.Register<SButton>(QStringLiteral("button"), QStringLiteral("window"));
    f.Register<SImageButton>(QStringLiteral("imgbtn"), QStringLiteral("button"));
    f.Register<SImageWnd>(QStringLiteral("img"), QStringLiteral("window"));
    f.Register<SCheckBox>(QStringLiteral("check"), QStringLiteral("window"));
    // The base tag is independent of the C++ base: SRadioBox derives from SCheckBox, yet
    // IsKindOf("radio", "check") is false because the chain goes straight to "window".
    f.Register<SRadioBox>(QStringLiteral("radio"), QStringLiteral("window"));
    f.Register<SProgress>(QStringLiteral("progress"), QStringLiteral("window"));
    f.Register<SSliderBar>(QStringLiteral("sliderbar"), QStringLiteral("progress"));
    f.Register<STabPage>(QStringLiteral("page"), QStringLiteral("window"));
    f.Register<STabCtrl>(QStringLiteral("tabctrl"), QStringLiteral("window"));
    f.Register<SScrollView>(QStringLiteral("scrollview"), QStringLiteral("window"));
    f.Register<SRichEdit>(QStringLiteral("richedit"), QStringLiteral("window"));
    f.Register<SHotKeyCtrl>(QStringLiteral("hotkey"), QStringLiteral("window"));
}
