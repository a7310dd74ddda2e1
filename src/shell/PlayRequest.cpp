#include "PlayRequest.h"

#include "CliText.h"
#include "platform/FileLock.h"

#include <string_view>

namespace {

constexpr int kAnswerTimeoutMs = 2000;
// The board answers a play once the effect has started, which on a busy machine may take
// the sound server seconds; a board that is there is waited for that long.
constexpr int kInstanceAnswerTimeoutMs = 10000;
// Asks a silent player holding its part again this often before a stop is reported failed.
constexpr int kStopAttempts = 1;

std::filesystem::path InstanceSocketPath(const std::filesystem::path& dir, const std::string& name) {
    return dir / (name + ".sock");
}

// An id that could not be one line of a request names no effect.
bool PlainId(std::string_view id) {
    return !id.empty() && id.size() < platform::kMaxLineBytes - 8 && id.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace

PlayCommand ParsePlayCommand(int argc, char** argv) {
    PlayCommand command;
    bool load = false;  // "--load"/"--key": another command on the same line
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--load" || arg == "--key" || arg.rfind("--load=", 0) == 0 || arg.rfind("--key=", 0) == 0) {
            load = true;
        } else if (arg == "--stop") {
            command.kind = command.kind == PlayCommand::None ? PlayCommand::Stop : PlayCommand::Invalid;
        } else if (arg == "--play" || arg.rfind("--play=", 0) == 0) {
            if (command.kind != PlayCommand::None) return {PlayCommand::Invalid, {}};
            if (arg == "--play") {
                if (i + 1 >= argc) return {PlayCommand::Invalid, {}};
                command.id = argv[++i];
            } else {
                command.id = std::string(arg.substr(7));
            }
            command.kind = command.id.empty() ? PlayCommand::Invalid : PlayCommand::Play;
        }
    }
    if (load && command.kind != PlayCommand::None) return {PlayCommand::Invalid, {}};
    return command;
}

std::string PlayRequestLine(const PlayCommand& command) {
    return command.kind == PlayCommand::Stop ? std::string("stop") : "play " + command.id;
}

std::filesystem::path PlayerSocketPath(const std::filesystem::path& dir, const std::string& name) {
    return dir / (name + ".player.sock");
}

std::filesystem::path PlayerLockPath(const std::filesystem::path& dir, const std::string& name) {
    return dir / (name + ".player.lock");
}

PlaybackReply AskForPlayback(const std::filesystem::path& dir, const std::string& name, const std::string& request) {
    if (dir.empty() || name.empty()) return {};
    PlaybackReply answer{PlaybackReply::Instance,
                         platform::AskLocal(InstanceSocketPath(dir, name), request, kInstanceAnswerTimeoutMs)};
    if (answer.reply.kind != platform::LocalReply::NoListener) return answer;
    return {PlaybackReply::Player, platform::AskLocal(PlayerSocketPath(dir, name), request, kAnswerTimeoutMs)};
}

std::optional<int> ExitForAnswer(const PlayCommand& command, const PlaybackReply& answer) {
    using platform::LocalReply;
    if (answer.from == PlaybackReply::Nobody || answer.reply.kind == LocalReply::NoListener) return std::nullopt;
    if (answer.reply.kind == LocalReply::NoAnswer) {
        // A player that just finished closes its socket: this process plays instead.
        if (answer.from == PlaybackReply::Player) return std::nullopt;
        cli::Error(CLI_TR("the running instance does not answer", "正在运行的程序没有应答"));
        return kPlayExitFailed;
    }
    const std::string& line = answer.reply.line;
    if (line == "ok") return kPlayExitOk;
    if (line == "unknown") {
        cli::Error(CLI_TR("no effect named '%s'", "没有名为“%s”的音效"), command.id.c_str());
        return kPlayExitUnknown;
    }
    // The answering process sends its message in one form; it is told in the user's language.
    const std::string text = cli::Message(line.rfind("failed ", 0) == 0 ? line.substr(7) : line);
    cli::Error("%s", text.c_str());
    return kPlayExitFailed;
}

std::optional<int> HandElsewhere(const PlayCommand& command, const std::filesystem::path& dir, const std::string& name) {
    if (command.kind != PlayCommand::Play && command.kind != PlayCommand::Stop) return std::nullopt;
    if (command.kind == PlayCommand::Play && !PlainId(command.id)) {
        cli::Error(CLI_TR("no effect named '%s'", "没有名为“%s”的音效"), command.id.c_str());
        return kPlayExitUnknown;
    }
    if (dir.empty()) return std::nullopt;
    PlaybackReply answer = AskForPlayback(dir, name, PlayRequestLine(command));
    if (const auto code = ExitForAnswer(command, answer)) return code;
    if (command.kind != PlayCommand::Stop) return std::nullopt;
    // A player that did not answer may still be playing: "stopped" only once it answers or
    // has let go of its part.
    for (int attempt = 0; answer.from == PlaybackReply::Player && answer.reply.kind == platform::LocalReply::NoAnswer;
         ++attempt) {
        platform::FileLock role;
        if (role.TryLock(PlayerLockPath(dir, name))) break;
        if (attempt == kStopAttempts) {
            cli::Error(CLI_TR("the command-line player does not answer; its effect may still play",
                              "命令行播放进程没有应答，它的音效可能仍在播放"));
            return kPlayExitFailed;
        }
        answer.reply = platform::AskLocal(PlayerSocketPath(dir, name), "stop", kAnswerTimeoutMs);
        if (answer.reply.kind == platform::LocalReply::Answered) return ExitForAnswer(command, answer);
    }
    return kPlayExitOk;  // nothing plays anywhere
}

std::optional<int> TryPlayElsewhere(const PlayCommand& command, const std::string& name) {
    if (command.kind != PlayCommand::Play && command.kind != PlayCommand::Stop) return std::nullopt;
    return HandElsewhere(command, platform::PrivateRuntimeDir(), name);
}

void StopCommandLinePlayer(const std::filesystem::path& dir, const std::string& name) {
    if (dir.empty() || name.empty()) return;
    platform::AskLocal(PlayerSocketPath(dir, name), "stop", 500);
}
