#include "PlayCommand.h"

#include <poll.h>

#include <cstdio>
#include <string>

#include "MoodApp.h"
#include "platform/TextUtil.h"
#include "platform/Tick.h"

namespace {

// Plays as a hotkey would: through the main window once it exists, otherwise straight
// through the settings record. Any message shown on the way is also handed back.
bool PlayLikeHotKey(MoodApp& app, const ResolvedEffect& effect, std::u16string& message) {
    MoodSettings& s = app.settings;
    PlaybackReporter previous = s.Reporter();
    s.SetPlaybackReporter([&](std::u16string_view text, std::u16string_view caption) {
        message = text;
        if (previous) previous(text, caption);
    });
    const bool ok = app.playMood ? app.playMood(effect.moodId) : s.PlayEffect(effect.record);
    s.SetPlaybackReporter(std::move(previous));
    return ok;
}

void StopLikeStopButton(MoodApp& app) {
    if (app.stopPlayback) {
        app.stopPlayback();
    } else {
        app.settings.StopPlayback();
    }
}

std::string FailureText(const std::u16string& message) {
    return message.empty() ? std::string("the effect could not be played") : text::ToUtf8(message);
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
    std::u16string message;
    if (PlayLikeHotKey(app, effect, message)) return QByteArray("ok");
    return QByteArray("failed ") + QByteArray::fromStdString(FailureText(message));
}

int PlayHere(MoodApp& app, std::string_view id, int interruptFd) {
    MoodSettings& s = app.settings;
    const ResolvedEffect effect = ResolveEffectId(id, s.CustomEffects());
    if (effect.moodId == 0) {
        std::fprintf(stderr, "korvane-ruvo: no effect named '%.*s'\n", static_cast<int>(id.size()), id.data());
        return kPlayExitUnknown;
    }
    std::u16string message;
    s.SetPlaybackReporter([&](std::u16string_view text, std::u16string_view) { message = text; });
    const bool ok = s.PlayEffect(effect.record);
    s.SetPlaybackReporter({});
    if (!ok) {
        std::fprintf(stderr, "korvane-ruvo: %s\n", FailureText(message).c_str());
        return kPlayExitFailed;
    }
    // The clock alone says when the effect has ended, as in the main window.
    while (s.IsPlaying(platform::TickCount())) {
        const uint32_t left = s.playLengthMs - (platform::TickCount() - s.playStartTick);
        pollfd p{interruptFd, POLLIN, 0};
        if (::poll(&p, interruptFd >= 0 ? 1 : 0, static_cast<int>(std::min<uint32_t>(left, 1000) + 1)) > 0) {
            s.StopPlayback();
            return kPlayExitFailed;
        }
    }
    s.StopPlayback();
    return kPlayExitOk;
}

int RunPlayCommand(MoodApp& app, const PlayCommand& command, const std::filesystem::path& runtimeDir,
                   int interruptFd) {
    if (command.kind == PlayCommand::Invalid) {
        std::fprintf(stderr, "korvane-ruvo: use --play ID or --stop\n");
        return kPlayExitUnknown;
    }
    platform::SingleInstance probe(app.mutexName, runtimeDir);
    const bool running = !app.mutexName.empty() && !probe.Claim();
    if (!running) {
        probe.Release();  // this process only plays; it does not become the instance
        if (command.kind == PlayCommand::Stop) return kPlayExitOk;  // nothing plays
        app.settings.Load(app.dataFolder);
        return PlayHere(app, command.id, interruptFd);
    }
    const QByteArray request =
        command.kind == PlayCommand::Stop ? QByteArray("stop") : QByteArray("play ") + QByteArray::fromStdString(command.id);
    const auto reply = platform::SingleInstance::Ask(app.mutexName, runtimeDir, request);
    if (!reply) {
        std::fprintf(stderr, "korvane-ruvo: the running instance does not answer\n");
        return kPlayExitFailed;
    }
    if (*reply == "ok") return kPlayExitOk;
    if (*reply == "unknown") {
        std::fprintf(stderr, "korvane-ruvo: no effect named '%s'\n", command.id.c_str());
        return kPlayExitUnknown;
    }
    const QByteArray text = reply->startsWith("failed ") ? reply->mid(7) : *reply;
    std::fprintf(stderr, "korvane-ruvo: %s\n", text.constData());
    return kPlayExitFailed;
}
