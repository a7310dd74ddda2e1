/*
 * Carries the sound choices of the command line, the output effects play to and the virtual
 * microphone, to where they take effect. ParseSoundCommand reads the arguments, and
 * RunSoundCommand sends each choice as one line of text to the instance socket of a running board.
 * There AnswerSoundRequestLater applies it and replies with words such as ok, bad or failed, which
 * the asker turns into messages and an exit code. When no board takes a request, the asker checks
 * and saves the choices itself. Request prefixes and reply words must change on both sides
 * together.
 */
#include "SoundCommand.h"

#include <QCoreApplication>
#include <algorithm>
#include <string_view>

#include "CliText.h"
#include "HidDevice/KnownDevices.h"
#include "app/MoodApp.h"
#include "audio/SoundRouting.h"
#include "platform/LocalSocket.h"
#include "platform/SingleInstance.h"

namespace {

// Bounds the direct listing of outputs, which happens only when no board took the request.
constexpr uint32_t kListTimeoutMs = 3000;
// How soon the running board must take the request; its answer may then take as long as the
// sound server does.
constexpr int kFirstAnswerMs = 10000;
// Written by the board and recognised by the asker as "not the answer yet", so no final reply may
// use this word.
constexpr char kSoundWaitingLine[] = "waiting";

// "default", then each output's name with what the user reads for it.
std::string OutputNames(const std::vector<SoundDevice>& outputs) {
    // Starting with "default" keeps the text useful when the server has no outputs: one output
    // gives "default, NAME (DESCRIPTION)".
    std::string text = "default";
    for (const SoundDevice& d : outputs) text += ", " + d.name + " (" + d.description + ")";
    return text;
}

// Exact, case-sensitive match on the name, not on the description the user reads beside it.
// "default" is handled by the callers before they get here.
bool Known(const std::vector<SoundDevice>& outputs, const std::string& name) {
    for (const SoundDevice& d : outputs)
        if (d.name == name) return true;
    return false;
}

std::string NeedsOutputName() {
    return CLI_TR("--output needs an output's name or default", "--output 需要一个输出的名称或 default");
}

// An empty value stands for a missing one, as in "--virtual-mic=" or the option as last argument,
// and gets the message that quotes nothing.
std::string TakesOnOrOff(const std::string& value) {
    if (value.empty()) return CLI_TR("--virtual-mic takes on or off", "--virtual-mic 只接受 on 或 off");
    return cli::Format(CLI_TR("--virtual-mic takes on or off, not '%s'", "--virtual-mic 只接受 on 或 off，而不是“%s”"),
                       value.c_str());
}

void UnknownOutput(const std::string& name, const std::string& outputs) {
    cli::Error(CLI_TR("no output named '%s'; the outputs are: %s", "没有名为“%s”的输出；现有的输出：%s"), name.c_str(),
               outputs.c_str());
}

}  // namespace

// Every known device gets the same name; only the vendor and product ids tell the entries apart.
std::vector<CardIdentity> CardIdentities() {
    std::vector<CardIdentity> cards;
    for (const KnownDevice& d : KnownDevices) cards.push_back({d.vendorId, d.productId, "KORVANE RUVO"});
    return cards;
}

// Accepts both "--output NAME" and "--output=NAME". Other arguments are passed over, a repeated
// option overwrites the earlier value, and the first bad value ends the parse with its message in
// error.
SoundCommand ParseSoundCommand(int argc, char** argv) {
    SoundCommand c;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        for (const std::string_view option : {std::string_view("--output"), std::string_view("--virtual-mic")}) {
            std::optional<std::string> value;
            if (arg == option) {
                if (i + 1 >= argc) {
                    c.error = option == "--output" ? NeedsOutputName() : TakesOnOrOff("");
                    return c;
                }
                // Moving i on keeps the value from being read as an option of its own; arg still
                // views the option, so the inner loop stays valid.
                value = argv[++i];
            } else if (arg.size() > option.size() && arg.substr(0, option.size()) == option && arg[option.size()] == '=') {
                value = std::string(arg.substr(option.size() + 1));
            } else {
                continue;
            }
            if (option == "--output") {
                if (value->empty()) {
                    c.error = NeedsOutputName();
                    return c;
                }
                c.output = *value;
            } else if (*value == "on" || *value == "off") {
                c.virtualMic = *value == "on";
            } else {
                c.error = TakesOnOrOff(*value);
                return c;
            }
        }
    }
    return c;
}

// Returns true once the request is recognised, even when it is refused, because the reply is then
// finished here or by a later callback. The callbacks hold their own copy of the reply pointer,
// which keeps it alive after this returns.
bool AnswerSoundRequestLater(MoodApp& app, const QByteArray& request, std::shared_ptr<platform::PendingReply> reply) {
    const bool output = request.startsWith("output "), mic = request.startsWith("virtual-mic ");
    if (!output && !mic) return false;
    if (!app.soundRouting) {
        reply->Finish("no-routing");
        return true;
    }
    SoundRouting& routing = *app.soundRouting;
    // 7 and 12 are the lengths of "output " and "virtual-mic " with their space, so "output
    // default" leaves "default".
    const QByteArray value = request.mid(output ? 7 : 12);
    if (mic && value != "on" && value != "off") {
        reply->Finish("bad");
        return true;
    }
    // The asker waits for the server's word, for as long as the board is there.
    reply->WriteLine(kSoundWaitingLine);
    // Queues the work on the application object's thread, where it runs from the event loop after
    // this function has returned. With no application object left the work is dropped.
    const UiPoster post = [](std::function<void()> work) {
        if (QCoreApplication* qapp = QCoreApplication::instance())
            QMetaObject::invokeMethod(qapp, std::move(work), Qt::QueuedConnection);
    };
    // Also runs from a queued callback, so it looks at app.soundRouting again instead of relying
    // on the check above.
    const auto save = [&app] {
        if (app.soundRouting) app.soundRouting->Choices().Save(app.dataFolder);
    };
    if (mic) {
        const bool on = value == "on";
        routing.SetVirtualMic(on);
        save();
        routing.WhenSettled(post, [reply, on](const SoundRouting::Status& status) {
            // Only a request to turn the microphone on can be answered with a failure; turning it
            // off reports ok whatever state is found.
            if (on && status.mic == SoundRouting::MicState::Failed)
                reply->Finish(QByteArray("failed ") + QByteArray::fromStdString(status.error));
            else
                reply->Finish("ok");
        });
        return true;
    }
    const std::string name = value.toStdString();
    if (name == "default") {
        // An empty name means the system's default output. There is nothing to look up, so the
        // reply does not wait for the routing to settle.
        routing.SetOutput({});
        save();
        reply->Finish("ok");
        return true;
    }
    // A name is checked against what the server has, once the routing has heard it.
    routing.WhenSettled(post, [&app, reply, name, save](const SoundRouting::Status&) {
        // The routing may be gone by the time this runs, which is why it goes through app and not
        // through the reference taken above.
        if (!app.soundRouting) return reply->Finish("no-routing");
        const auto outputs = app.soundRouting->Outputs();
        if (!Known(outputs, name)) return reply->Finish(QByteArray::fromStdString("unknown-output " + OutputNames(outputs)));
        app.soundRouting->SetOutput(name);
        save();
        reply->Finish("ok");
    });
    return true;
}

int RunSoundCommand(MoodApp& app, const SoundCommand& command) {
    if (!command.error.empty()) {
        cli::Error("%s", command.error.c_str());
        return 2;
    }
    const auto dir = platform::SingleInstance::DefaultRuntimeDir();
    // Sends one request to the running board and returns the exit code for its answer. No value
    // means that no board dealt with it, which lets the saving path below take over.
    const auto ask = [&](const std::string& request) -> std::optional<int> {
        if (app.mutexName.empty() || dir.empty()) return std::nullopt;
        std::optional<std::string> answer;
        const platform::LocalTalk talk = platform::TalkLocal(
            platform::SingleInstance::SocketPath(dir, app.mutexName), request, kFirstAnswerMs, -1,
            [&](std::string_view line) {
                if (line == kSoundWaitingLine) return false;
                answer = std::string(line);
                return true;
            });
        // A lost connection counts as a failure, not as "no board", so the choice is not written
        // to disk behind a board that may already have applied it.
        if (talk == platform::LocalTalk::Closed) {
            cli::Error(CLI_TR("the running board ended before the sound server confirmed the choice",
                              "正在运行的音效板在声音服务器确认之前就结束了"));
            return 1;
        }
        if (!answer || *answer == "unknown" || *answer == "no-window") return std::nullopt;  // none, or one without routing
        if (*answer == "ok") return 0;
        if (answer->starts_with("unknown-output ")) {
            UnknownOutput(*command.output, answer->substr(15));
            return 2;
        }
        if (*answer == "no-routing") {
            cli::Error(CLI_TR("the running board has no sound routing", "正在运行的音效板没有声音路由"));
        } else if (answer->starts_with("failed ")) {
            cli::Error(CLI_TR("the virtual microphone could not be made: %s", "无法创建虚拟麦克风：%s"),
                       answer->substr(7).c_str());
        } else {
            cli::Error("%s", answer->c_str());
        }
        return 1;
    };
    int code = 0;
    // Stays true only if a board dealt with every choice given. If it takes the output but not the
    // microphone request, both choices go through the saving path below.
    bool handed = true;
    if (command.output) {
        if (const auto c = ask("output " + *command.output)) code = std::max(code, *c);
        else handed = false;
    }
    // A refused output ends the command with its own code, and the microphone is left as it was.
    if (command.virtualMic && code == 0) {
        if (const auto c = ask(std::string("virtual-mic ") + (*command.virtualMic ? "on" : "off"))) code = std::max(code, *c);
        else handed = false;
    }
    if (handed || code != 0) return code;

    // No board: the choice is checked and kept for its next start.
    SoundChoices choices = SoundChoices::Load(app.dataFolder);
    if (command.output) {
        if (*command.output == "default") {
            choices.output.clear();
        } else {
            // An unreachable server gives 1 and an unknown name gives 2. Both return before Save,
            // so a microphone choice given along with it is not stored either.
            const auto outputs = ListSoundOutputs(CardIdentities(), kListTimeoutMs);
            if (!outputs) {
                cli::Error(CLI_TR("the sound server cannot be reached to check the output",
                                  "无法连接声音服务器来检查该输出"));
                return 1;
            }
            if (!Known(*outputs, *command.output)) {
                UnknownOutput(*command.output, OutputNames(*outputs));
                return 2;
            }
            choices.output = *command.output;
        }
    }
    // The stored choices were loaded first, so an option that was not given keeps its saved value.
    if (command.virtualMic) choices.virtualMic = *command.virtualMic;
    if (!choices.Save(app.dataFolder)) {
        cli::Error(CLI_TR("the choice cannot be saved in %s", "无法把该选择保存在 %s"), app.dataFolder.c_str());
        return 1;
    }
    return 0;
}
