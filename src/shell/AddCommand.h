#pragma once
// "--add FILE...": each file becomes a custom effect named after it, with the checks of the
// board's "+" button. Handed to the running board file by file (its custom tab follows at
// once), or, with none, checked here and saved in the settings file.

#include <QByteArray>
#include <functional>
#include <string>
#include <vector>

struct MoodApp;

struct AddCommand {
    bool asked = false;
    std::vector<std::string> files;  // as given
    std::string error;               // bad arguments: the message; exit 2
};
// "--add" takes every argument after it that is not an option; "--add=FILE" takes one.
AddCommand ParseAddCommand(int argc, char** argv);

// The exit code: 0 all added, 2 any refused or bad arguments (each told on stderr), 1 failed
// (the settings cannot be written, the board stopped answering). Each file added is printed
// on stdout with its id and name, tab-separated.
int RunAddCommand(MoodApp& app, const AddCommand& command);

// The board's side of "add <path>": answered through `answer` once the file has been checked
// (off the UI thread) and added or refused. False for any other request.
bool AnswerAddRequestLater(MoodApp& app, const QByteArray& request, std::function<void(QByteArray)> answer);
