#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdio>

#include "CrashDumpWriter.h"
#include "app/MoodApp.h"
#include "platform/LocalSocket.h"
#include "Program.h"
#include "Usage.h"

// Constructed before main(), as the rest of the program expects.
MoodApp theApp;

int main(int argc, char** argv) {
    InstallCrashDumpWriter(theApp.dataFolder);  // first, so start-up is covered too
    // Every client of the instance socket, every file and device takes a descriptor: the
    // default soft limit of 1024 is far below what the system allows.
    platform::RaiseOpenFileLimit();

    if (const auto info = usage::InfoRequest(argc, argv)) {
        std::fputs(info->c_str(), stdout);
        return 0;
    }
    // The windows' class (WM_CLASS) and Wayland app id: the desktop file's name, whatever
    // name the executable was started under.
    QCoreApplication::setApplicationName(QStringLiteral("korvane-ruvo"));
    QGuiApplication::setDesktopFileName(QStringLiteral("korvane-ruvo"));
    return RunProgram(theApp, argc, argv);
}
