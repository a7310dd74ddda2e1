#pragma once
// "--output NAME|default" and "--virtual-mic on|off": handed to the running board, or, with
// none, checked and saved for its next start.

#include <QByteArray>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct CardIdentity;

struct MoodApp;
namespace platform {
class PendingReply;
}

struct SoundCommand {
    std::optional<std::string> output;  // "default" or a sink's name
    std::optional<bool> virtualMic;
    std::string error;  // bad arguments: the message; exit 2
    bool Any() const { return output || virtualMic || !error.empty(); }
};
SoundCommand ParseSoundCommand(int argc, char** argv);

// The exit code: 0 done, 1 failed, 2 unknown output or bad arguments (messages on stderr).
int RunSoundCommand(MoodApp& app, const SoundCommand& command);

// The running board takes "output NAME" and "virtual-mic on|off" (true) and answers once the
// sound server shows the choice, or refused it; false for other requests.
bool AnswerSoundRequestLater(MoodApp& app, const QByteArray& request, std::shared_ptr<platform::PendingReply> reply);

// The card's identities for listing its audio interface first.
std::vector<CardIdentity> CardIdentities();
