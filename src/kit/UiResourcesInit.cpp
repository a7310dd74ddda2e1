#include <QtCore/qglobal.h>

// The resource library is static: pull its initialiser in explicitly.
void KorvaneInitUiResources() {
#ifdef KORVANE_HAVE_UI_RESOURCES
    Q_INIT_RESOURCE(korvane_ui);
#endif
}
