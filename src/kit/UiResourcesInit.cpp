#include <QtCore/qglobal.h>

#ifdef KORVANE_HAVE_SKINS
#include "skins/SkinImages.h"
#endif

// The resource libraries are static: pull their initialisers in explicitly.
void KorvaneInitUiResources() {
#ifdef KORVANE_HAVE_UI_RESOURCES
    Q_INIT_RESOURCE(korvane_ui);
#endif
#ifdef KORVANE_HAVE_SKINS
    skins::InitSkinResources();
#endif
}
