#pragma once
// "--play ID" / "--stop" from the command line: handed to the running instance over the
// single-instance socket, or played by this process when none runs.

#include <QByteArray>
#include <filesystem>
#include <optional>
#include <string_view>

#include "CommandLine.h"

struct MoodApp;

// Exit codes of a command-line play.
inline constexpr int kPlayExitOk = 0;
inline constexpr int kPlayExitFailed = 1;    // no sound server, unplayable file, no answer
inline constexpr int kPlayExitUnknown = 2;   // the id names no effect, or bad arguments

// The running instance's side: answers "play <id>" and "stop" with "ok", "unknown" or
// "failed <message>"; none for any other request.
std::optional<QByteArray> AnswerPlayRequest(MoodApp& app, const QByteArray& request);

// Plays the effect in this process and returns when it has ended (or on SIGINT/SIGTERM
// through `interruptFd` when it is not -1).
int PlayHere(MoodApp& app, std::string_view id, int interruptFd = -1);

// The whole command: asks the running instance, or plays here.
int RunPlayCommand(MoodApp& app, const PlayCommand& command, const std::filesystem::path& runtimeDir,
                   int interruptFd);
