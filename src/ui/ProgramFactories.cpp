/*
 * Fills the one shared SObjectFactory with this program's control classes, each under its own name
 * and paired with a second name, then leaves the scrollbar skins to
 * RegisterScrollbarSkinFactories.
 */
#include "ProgramFactories.h"

#include "ZelCheckButton.h"
#include "ZelComboBox.h"
#include "ZelProgress.h"
#include "ZelRadioButton.h"
#include "ZelSlider.h"
#include "ZelVuGroup.h"
#include "kit/ObjectFactory.h"
#include "kit/Skin.h"
#include "ui/CRuvoButton.h"

void RegisterProgramFactories() {
    SObjectFactory& f = SObjectFactory::Instance();
    f.Register<ZelProgress>(QStringLiteral("zelprogress"), QStringLiteral("progress"));
    // The second name here is the one registered just above; the other entries pair with names
    // that are not registered here.
    f.Register<ZelVumeter>(QStringLiteral("zelvumeter"), QStringLiteral("zelprogress"));
    f.Register<ZelVuGroup>(QStringLiteral("zelvugroup"), QStringLiteral("window"));
    f.Register<ZelSlider>(QStringLiteral("zelslider"), QStringLiteral("sliderbar"));
    f.Register<ZelComboBox>(QStringLiteral("zelcombobox"), QStringLiteral("combobox"));
    f.Register<ZelCheckButton>(QStringLiteral("zelcheckbtn"), QStringLiteral("check"));
    f.Register<ZelRadioButton>(QStringLiteral("zelradiobtn"), QStringLiteral("radio"));
    f.Register<CRuvoButton>(QStringLiteral("ruvobutton"), QStringLiteral("imgbtn"));
    RegisterScrollbarSkinFactories();
}
