#pragma once
// "--play ID" and "--stop" as requests: parsing, and handing them to whoever plays effects
// now, the running instance or else a command-line player (the first "--play" that found
// neither, playing in its own process). Nothing here needs Qt, a window or the sound
// server: the launcher answers these from a socket round trip alone.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/LocalSocket.h"

// "--play ID" and "--stop": effect control from desktop key bindings and scripts, which
// cannot use global key grabs everywhere (Wayland).
struct PlayCommand {
    enum Kind { None, Play, Stop, Invalid } kind = None;
    std::string id;  // for Play
};
PlayCommand ParsePlayCommand(int argc, char** argv);

// Exit codes of a command-line play.
inline constexpr int kPlayExitOk = 0;
inline constexpr int kPlayExitFailed = 1;    // no sound server, unplayable file, no answer
inline constexpr int kPlayExitUnknown = 2;   // the id names no effect, or bad arguments

// The request line for the command: "play <id>" or "stop".
std::string PlayRequestLine(const PlayCommand& command);

// Where a command-line player listens and the lock that makes one process the player.
std::filesystem::path PlayerSocketPath(const std::filesystem::path& runtimeDir, const std::string& name);
std::filesystem::path PlayerLockPath(const std::filesystem::path& runtimeDir, const std::string& name);

struct PlaybackReply {
    enum From { Nobody, Instance, Player } from = Nobody;
    platform::LocalReply reply;
};
// Asks the running instance (found by connecting to its socket: nothing is locked, so a
// normal start can never lose to this), else a command-line player.
PlaybackReply AskForPlayback(const std::filesystem::path& runtimeDir, const std::string& name,
                             const std::string& request);

// The exit code for an answer (messages on stderr); none when nobody answered, so the
// caller plays the effect itself.
std::optional<int> ExitForAnswer(const PlayCommand& command, const PlaybackReply& answer);

// Hands the command to the running program: the exit code when it was taken (or needs no
// one: a stop while nothing plays, an id that cannot be sent); none when this process has
// to play the effect itself.
std::optional<int> HandElsewhere(const PlayCommand& command, const std::filesystem::path& runtimeDir,
                                 const std::string& name);
// The launcher's whole part: the same in this user's runtime folder; none also for any
// other command line.
std::optional<int> TryPlayElsewhere(const PlayCommand& command, const std::string& name);

// A newly started instance silences a command-line player: one effect at a time.
void StopCommandLinePlayer(const std::filesystem::path& runtimeDir, const std::string& name);
