#pragma once
// "--play ID" / "--stop" in the program: answered for others by the running instance, or
// played by this process when no one else plays effects. The first such process becomes
// the command line's player: it listens for the same requests, so a later "--play" replaces
// its effect and "--stop" silences it, and it ends once nothing plays.

#include <QByteArray>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "CommandLine.h"

struct MoodApp;
namespace platform {
class LocalListener;
}

// The running instance's side (and the player's): answers "play <id>" and "stop" with "ok",
// "unknown" or "failed <message>"; none for any other request.
std::optional<QByteArray> AnswerPlayRequest(MoodApp& app, const QByteArray& request);
// The board's side of "play <id>": answered through `answer` once the effect has started or
// failed, which may be after the call has returned. False for any other request.
bool AnswerPlayRequestLater(MoodApp& app, const QByteArray& request, std::function<void(QByteArray)> answer);

// Plays the effect in this process and returns once it has been heard to its end, or was
// stopped, or on SIGINT/SIGTERM through `interruptFd` when it is not -1. With `requests`,
// serves "play"/"stop" from other command-line processes meanwhile.
int PlayHere(MoodApp& app, std::string_view id, int interruptFd = -1, platform::LocalListener* requests = nullptr);

// The whole command: hands it to the running instance or player, or plays here as the player.
int RunPlayCommand(MoodApp& app, const PlayCommand& command, const std::filesystem::path& runtimeDir,
                   int interruptFd);
