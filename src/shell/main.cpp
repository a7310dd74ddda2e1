#include <QCoreApplication>
#include <QGuiApplication>

#include "CrashDumpWriter.h"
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
    // The windows' class (WM_CLASS) and Wayland app id: the desktop file's name, whatever
    // name the executable was started under.
    QCoreApplication::setApplicationName(QStringLiteral("korvane-ruvo"));
    QGuiApplication::setDesktopFileName(QStringLiteral("korvane-ruvo"));
    return RunProgram(theApp, argc, argv);
}
