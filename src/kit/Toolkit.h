#pragma once
// Toolkit set-up and tear-down.

#include <QString>
#include <QStringList>
#include <functional>

struct KitSetup {
    int language = 0;  // 0 Chinese, otherwise English
    QString imageDecoder = QStringLiteral("imgdecoder-gdip");
    // Registers the program's control and skin factories, in the program's order. When empty,
    // the toolkit's scrollbar skins are registered.
    std::function<void()> registerFactories;
};

// Needs a QApplication. Steps: image decoder, current directory = the executable's folder,
// factories, named ids, UI definition, message-loop key hook, translator, message box
// template, tip layout name. False when the application or the UI definition is missing.
bool InitToolkit(const KitSetup& setup);
void ShutdownToolkit();

// "LAYOUT:XML_TOOLTIP" after set-up.
QString TipLayoutName();
// Installs the "cn" or "en" translator (0 / non-zero) and makes it current.
bool InstallLanguage(int language);
// The main window layout for a language.
QString MainLayoutName(int language);
