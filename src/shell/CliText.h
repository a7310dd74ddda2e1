#pragma once
// What the command line prints, in the language of the user's locale: Chinese when the
// locale (LC_ALL, else LC_MESSAGES, else LANG) starts with "zh", English otherwise. Every
// message is written here or at its call as a pair, CLI_TR("English", "中文"), so that the
// compiler checks both forms against the arguments. No Qt: the launcher prints these too.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

// Whether the command line speaks Chinese, from the environment as it is now.
bool UseChinese();

// printf into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "korvane-ruvo: <message>\n" on stderr, flushed.
void Error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A message of the program's own that crosses from another part or process in one of its
// two forms (the player's and the card download's Chinese texts, a few English ones made
// for the command line): the form for the user's locale. Any other text comes back as it is.
std::string Message(std::string_view text);

// "--help"/"--version" printed (0), or an unknown "--" option told with the usage line (2);
// none when the command line goes on to be run.
std::optional<int> AnswerBeforeStart(int argc, char** argv);

}  // namespace cli

// The form of a message for the user's locale; both must take the same arguments.
#define CLI_TR(english, chinese) (::cli::UseChinese() ? (chinese) : (english))
