#include "Toolkit.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QPalette>
#include <QToolTip>
#include <QTranslator>
#include <memory>

#include "KitXml.h"
#include "MessageBox.h"
#include "MessageLoop.h"
#include "ObjectFactory.h"
#include "Skin.h"
#include "Translator.h"
#include "UiDef.h"
#include "WindowColormaps.h"
#include "platform/DiagLog.h"

void KorvaneInitUiResources();

namespace {
QString g_tipLayout;
std::unique_ptr<QTranslator> g_qtTexts;

// Qt's own texts (the widget file dialog, its buttons and columns) in the board's language:
// Chinese from Qt's catalogue, English as Qt has them.
void InstallQtTexts(int language) {
    if (g_qtTexts) {
        QCoreApplication::removeTranslator(g_qtTexts.get());
        g_qtTexts.reset();
    }
    if (language != 0) return;
    auto t = std::make_unique<QTranslator>();
    if (!t->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        DIAG_WARN("Qt's Chinese texts (qtbase_zh_CN.qm) are not installed; its dialogs speak English");
        return;
    }
    QCoreApplication::installTranslator(t.get());
    g_qtTexts = std::move(t);
}

// "宋体" is not installed on Linux; map it to a CJK face that is.
void MapDefaultFace() {
    const QStringList candidates{QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                                 QStringLiteral("Noto Sans SC"), QStringLiteral("Droid Sans Fallback")};
    const QStringList families = QFontDatabase::families();
    QStringList present;
    for (const QString& c : candidates)
        if (families.contains(c)) present << c;
    if (present.isEmpty()) {
        DIAG_WARN("no CJK font installed; Chinese text may not show");
        return;
    }
    QFont::insertSubstitutions(QStringLiteral("宋体"), present);
    QFont::insertSubstitutions(QStringLiteral("SimSun"), present);
}

// Tool tips of the controls in the windows' dark look.
void StyleToolTips() {
    QPalette pal = QToolTip::palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::ToolTipBase, QColor(0x2a, 0x2e, 0x35));
        pal.setColor(group, QPalette::ToolTipText, QColor(0xe6, 0xe8, 0xeb));
    }
    QToolTip::setPalette(pal);
}
}  // namespace

QString TipLayoutName() { return g_tipLayout; }

QString MainLayoutName(int language) {
    return language ? QStringLiteral("LAYOUT:XML_MAINWND_ENGLISH") : QStringLiteral("LAYOUT:XML_MAINWND_CHINSES");
}

bool InstallLanguage(int language) {
    InstallQtTexts(language);
    return LoadAndInstallTranslator(language ? QStringLiteral("en") : QStringLiteral("cn"));
}

bool InitToolkit(const KitSetup& setup) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        DIAG_ERROR("no application object");
        return false;
    }
    KorvaneInitUiResources();
    // 1. Image decoder.
    kitres::SetImageDecoder(setup.imageDecoder);
    // 2. Relative paths start at the executable's folder.
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    MapDefaultFace();
    StyleToolTips();
    InstallWindowColormaps();
    // 5. Factories: the toolkit's own, then the program's in its order.
    SObjectFactory::Instance().Clear();
    SSkinFactory::Instance().Clear();
    RegisterBuiltinControls();
    RegisterBuiltinSkinFactories();
    if (setup.registerFactories) setup.registerFactories();
    else RegisterScrollbarSkinFactories();
    // 7. Named ids and the UI definition.
    SNamedId::Instance().Register(ProgramNamedIds());
    if (!SUiDef::Instance().Init(QStringLiteral("uidef:xml_init"))) {
        DIAG_ERROR("the UI definition cannot be read");
        return false;
    }
    // 8. Key hook of the message loop.
    SMessageLoop::Instance().InstallKeyHook();
    // 9. Translator: without one, texts show as they stand.
    STranslatorMgr::Instance().UninstallAll();
    if (!InstallLanguage(setup.language)) DIAG_WARN("no translator for language %d", setup.language);
    // 10. Message box template.
    if (!SetMessageBoxTemplate(QStringLiteral("LAYOUT:XML_MSGBOX"))) DIAG_WARN("no message box template");
    // 11. Tip bubble layout.
    g_tipLayout = QStringLiteral("LAYOUT:XML_TOOLTIP");
    return true;
}

void ShutdownToolkit() {
    InstallQtTexts(1);
    STranslatorMgr::Instance().UninstallAll();
    SUiDef::Instance().Clear();
    kitres::ClearImageCache();
}
