#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct StartOptions {
    bool hide = false;       // "-hide": only the tray icon at start
    bool onlyDriver = false; // "-onlydrv": accepted, changes nothing
};

// The whole command line as one text: the arguments joined by single spaces.
std::string JoinCommandLine(int argc, char** argv);

// Both switches are plain, case-sensitive substrings of the whole command line.
StartOptions ParseStartOptions(std::string_view commandLine);
