#pragma once
// The command line as users read it: `--help`, `--version` and the manual page are made
// from the one table in Usage.cpp, so they cannot drift apart.

#include <optional>
#include <string>

namespace usage {

// The text `--help` prints.
std::string HelpText();
// The text `--version` prints.
std::string VersionText();
// The manual page korvane-ruvo.1 (roff).
std::string ManPage();

// "--help" or "--version" among the arguments: the text to print before exiting with 0.
// Answered before anything else starts, so neither needs a display or a sound server.
std::optional<std::string> InfoRequest(int argc, char** argv);

}  // namespace usage
