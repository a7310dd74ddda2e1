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

bool ParseArguments(int argc, char** argv, StartOptions& options, std::string& error) {
    constexpr std::string_view kSimulate = "--simulate-card=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, kSimulate.size()) != kSimulate) continue;
        const std::string_view model = arg.substr(kSimulate.size());
        if (model != "standard" && model != "pro") {
            error = "unknown card model '" + std::string(model) + "' (use standard or pro)";
            return false;
        }
        options.simulateCard = model;
    }
    return true;
}
