#include "CommandLine.h"

std::string JoinCommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i) line.push_back(' ');
        line += argv[i];
    }
    return line;
}

StartOptions ParseStartOptions(std::string_view commandLine) {
    StartOptions options;
    options.hide = commandLine.find("-hide") != std::string_view::npos;
    options.onlyDriver = commandLine.find("-onlydrv") != std::string_view::npos;
    return options;
}
