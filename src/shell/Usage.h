#pragma once
// The command line as users read it: `--help`, `--version` and the manual page are made
// from the one table in Usage.cpp, so they cannot drift apart. `--help` speaks the
// language of the user's locale; the manual page is English.

#include <optional>
#include <string>
#include <string_view>

namespace usage {

// The text `--help` prints.
std::string HelpText(bool chinese);
// The text `--version` prints.
std::string VersionText();
// The manual page korvane-ruvo.1 (roff).
std::string ManPage();
// The usage line and where to read more, for a command line that was not understood.
std::string UsageHint(bool chinese);

// "--help" or "--version" among the arguments: the text to print before exiting with 0.
// Answered before anything else starts, so neither needs a display or a sound server.
std::optional<std::string> InfoRequest(int argc, char** argv, bool chinese);

// The first "--" argument the program does not know, if any. Plain words and single-dash
// switches ("-hide", "-onlydrv") are not options here: they are found as before.
std::optional<std::string> UnknownOption(int argc, char** argv);

// Whether `option` is one of the arguments (not the value of another option).
bool HasOption(int argc, char** argv, std::string_view option);

}  // namespace usage
