#include <QCoreApplication>
#include <QGuiApplication>

#include "CrashDumpWriter.h"
#include "platform/AppId.h"
#include "app/MoodApp.h"
#include "platform/LocalSocket.h"
#include "Program.h"
#include "CliText.h"

// Constructed before main(), as the rest of the program expects.
MoodApp theApp;

int main(int argc, char** argv) {
    InstallCrashDumpWriter(theApp.dataFolder);  // first, so start-up is covered too
    // Every client of the instance socket, every file and device takes a descriptor: the
    // default soft limit of 1024 is far below what the system allows.
    platform::RaiseOpenFileLimit();

    // --help, --version and unknown options are answered before anything starts.
    if (const auto code = cli::AnswerBeforeStart(argc, argv)) return *code;
    // The windows' class (WM_CLASS): the command's name, whatever name the executable was
    // started under. The Wayland app id and the tray item's: the application id, which names
    // the desktop file.
    QCoreApplication::setApplicationName(QStringLiteral("korvane-ruvo"));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(platform::kAppId));
    return RunProgram(theApp, argc, argv);
}
