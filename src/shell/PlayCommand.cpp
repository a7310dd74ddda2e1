#include "PlayCommand.h"

#include <poll.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "CliText.h"
#include "app/MoodApp.h"
#include "audio/ZelAudio.h"
#include "platform/FileLock.h"
#include "platform/LocalSocket.h"
#include "platform/TextUtil.h"
#include "platform/Tick.h"

namespace {

// After the clock has run out, how long the sound may still take to be heard to its end. A
// busy machine's server (or PipeWire's session manager, linking the stream) may start it
// seconds late: 3 s cut effects short under load. A server that went away ends the wait at
// once; this bound is only for one that is frozen.
constexpr uint32_t kEndGraceMs = 30000;
// How long a "--play" keeps trying to reach or become the player while another process
// is taking or leaving that part.
constexpr auto kRoleWait = std::chrono::seconds(3);

// Plays as a hotkey would: through the main window once it exists, otherwise straight
// through the effect player.
void PlayLikeHotKey(MoodApp& app, const ResolvedEffect& effect, PlayDone done) {
    if (app.playMood) {
        app.playMood(effect.moodId, std::move(done));
    } else {
        app.player.PlayEffect(effect.record, std::move(done));
    }
}


void StopLikeStopButton(MoodApp& app) {
    if (app.stopPlayback) {
        app.stopPlayback();
    } else {
        app.player.StopPlayback();
    }
}

// The player's message as it is: whoever prints it tells it in the user's language.
std::string FailureText(const std::u16string& message) {
    return message.empty() ? std::string("特效无法播放") : text::ToUtf8(message);
}

// A play replaced by a later request before it started counts as played, as it would have
// had it started a moment earlier.
QByteArray AnswerFor(const PlayOutcome& outcome) {
    if (outcome.kind != PlayOutcome::Failed) return "ok";
    return QByteArray("failed ") + QByteArray::fromStdString(FailureText(outcome.message));
}

}  // namespace

std::optional<QByteArray> AnswerPlayRequest(MoodApp& app, const QByteArray& request) {
    if (request == "stop") {
        StopLikeStopButton(app);
        return QByteArray("ok");
    }
    if (!request.startsWith("play ")) return std::nullopt;
    const std::string id = request.mid(5).toStdString();
    const ResolvedEffect effect = ResolveEffectId(id, app.settings.CustomEffects());
    if (effect.moodId == 0) return QByteArray("unknown");
    // Outside the board the player finishes each call before it returns.
    std::optional<QByteArray> answer;
    PlayLikeHotKey(app, effect, [&answer](const PlayOutcome& outcome) { answer = AnswerFor(outcome); });
    return answer ? *answer : QByteArray("ok");
}

bool AnswerPlayRequestLater(MoodApp& app, const QByteArray& request, std::function<void(QByteArray)> answer) {
    if (!request.startsWith("play ")) return false;
    const ResolvedEffect effect = ResolveEffectId(request.mid(5).toStdString(), app.settings.CustomEffects());
    if (effect.moodId == 0) {
        answer("unknown");
        return true;
    }
    PlayLikeHotKey(app, effect, [answer = std::move(answer)](const PlayOutcome& outcome) { answer(AnswerFor(outcome)); });
    return true;
}

int PlayHere(MoodApp& app, std::string_view id, int interruptFd, platform::LocalListener* requests) {
    EffectPlayer& s = app.player;
    const ResolvedEffect effect = ResolveEffectId(id, app.settings.CustomEffects());
    if (effect.moodId == 0) {
        cli::Error(CLI_TR("no effect named '%.*s'", "没有名为“%.*s”的音效"), static_cast<int>(id.size()), id.data());
        return kPlayExitUnknown;
    }
    // A process of its own blocks nobody while it waits: a sound server that a busy machine
    // (or its session manager) makes late still gets the effect.
    s.SetPatience(EffectPlayer::kLatePatienceMs);
    std::u16string message;
    s.SetPlaybackReporter([&](std::u16string_view text, std::u16string_view) { message = text; });
    const bool ok = s.PlayEffect(effect.record);
    if (!ok) {
        s.SetPlaybackReporter({});
        cli::Error("%s", cli::Message(FailureText(message)).c_str());
        return kPlayExitFailed;
    }
    // The clock says when the effect should have ended; the process ends once the sound
    // has really been heard to its end (a server may start it late or fall behind), so
    // its tail is never cut off.
    std::optional<uint32_t> clockEnded;  // when the effect's clock ran out
    bool heard = false;
    while (!heard) {
        if (ZelAudio* player = s.Player(); player && player->LostMidEffect()) break;
        const uint32_t now = platform::TickCount();
        int timeoutMs = 0;
        if (s.IsPlaying(now)) {
            clockEnded.reset();
            timeoutMs = static_cast<int>(std::min<uint32_t>(s.playLengthMs - (now - s.playStartTick), 1000) + 1);
        } else {
            if (!clockEnded) clockEnded = now;
            ZelAudio* player = s.Player();
            heard = !player || player->WaitUntilPlayed(20) || now - *clockEnded > kEndGraceMs;
            if (heard) break;
        }
        pollfd fds[2] = {{interruptFd, POLLIN, 0}, {requests ? requests->Fd() : -1, POLLIN, 0}};
        if (::poll(fds, 2, timeoutMs) <= 0) continue;
        if (fds[0].revents) {
            s.StopPlayback();
            s.SetPlaybackReporter({});
            return kPlayExitFailed;
        }
        if (fds[1].revents) {
            // Another "--play" replaces this effect (and keeps this process playing until
            // the new one ends); "--stop" silences it and so ends this process.
            requests->ServePending([&app](std::string_view request) {
                const auto answer = AnswerPlayRequest(app, QByteArray(request.data(), static_cast<qsizetype>(request.size())));
                return answer ? answer->toStdString() : std::string("unknown");
            });
            clockEnded.reset();
        }
    }
    // No new request may arrive once the decision to end is taken: a client that finds the
    // socket gone plays its effect itself.
    if (requests) requests->Close();
    if (ZelAudio* player = s.Player(); player && player->LostMidEffect()) {
        s.StopPlayback();
        s.SetPlaybackReporter({});
        cli::Error(CLI_TR("the sound server went away before the effect had been heard",
                          "音效播完之前声音服务器已经断开"));
        return kPlayExitFailed;
    }
    s.StopPlayback();
    s.SetPlaybackReporter({});
    return kPlayExitOk;
}

int RunPlayCommand(MoodApp& app, const PlayCommand& command, const std::filesystem::path& runtimeDir,
                   int interruptFd) {
    if (command.kind == PlayCommand::Invalid) {
        cli::Error(CLI_TR("use --play ID or --stop", "用法：--play ID 或 --stop"));
        return kPlayExitUnknown;
    }
    const auto loadAndPlay = [&](platform::LocalListener* requests) {
        app.settings.Load(app.dataFolder);
        app.loudness.Start(app.dataFolder, LoudnessMatcher::Mode::CacheOnly);
        return PlayHere(app, command.id, interruptFd, requests);
    };
    if (runtimeDir.empty() || app.mutexName.empty()) {
        if (command.kind == PlayCommand::Stop) return kPlayExitOk;
        return loadAndPlay(nullptr);  // no private folder to meet others in
    }
    const auto giveUp = std::chrono::steady_clock::now() + kRoleWait;
    while (true) {
        if (const auto code = HandElsewhere(command, runtimeDir, app.mutexName)) return *code;
        // Nobody plays effects now: this process becomes the command line's player.
        platform::FileLock role;
        if (role.TryLock(PlayerLockPath(runtimeDir, app.mutexName))) {
            platform::LocalListener requests;
            const bool listening = requests.Listen(PlayerSocketPath(runtimeDir, app.mutexName));
            return loadAndPlay(listening ? &requests : nullptr);
        }
        // Another process is taking the part, or leaving it: ask again shortly.
        if (std::chrono::steady_clock::now() > giveUp) {
            cli::Error(CLI_TR("another command-line player does not answer", "另一个命令行播放进程没有应答"));
            return kPlayExitFailed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
