#include "SoundCommand.h"

#include <cstdio>
#include <string_view>

#include "HidDevice/KnownDevices.h"
#include "app/MoodApp.h"
#include "audio/SoundRouting.h"
#include "platform/SingleInstance.h"

namespace {

constexpr uint32_t kListTimeoutMs = 3000;

std::string OutputNames(const std::vector<SoundDevice>& outputs) {
    std::string text = "default";
    for (const SoundDevice& d : outputs) text += ", " + d.name + " (" + d.description + ")";
    return text;
}

bool Known(const std::vector<SoundDevice>& outputs, const std::string& name) {
    for (const SoundDevice& d : outputs)
        if (d.name == name) return true;
    return false;
}

}  // namespace

std::vector<CardIdentity> CardIdentities() {
    std::vector<CardIdentity> cards;
    for (const KnownDevice& d : KnownDevices) cards.push_back({d.vendorId, d.productId, "KORVANE RUVO"});
    return cards;
}

SoundCommand ParseSoundCommand(int argc, char** argv) {
    SoundCommand c;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        for (const std::string_view option : {std::string_view("--output"), std::string_view("--virtual-mic")}) {
            std::optional<std::string> value;
            if (arg == option) {
                if (i + 1 >= argc) {
                    c.error = std::string(option) + (option == "--output" ? " needs an output's name or default"
                                                                           : " takes on or off");
                    return c;
                }
                value = argv[++i];
            } else if (arg.size() > option.size() && arg.substr(0, option.size()) == option && arg[option.size()] == '=') {
                value = std::string(arg.substr(option.size() + 1));
            } else {
                continue;
            }
            if (option == "--output") {
                if (value->empty()) {
                    c.error = "--output needs an output's name or default";
                    return c;
                }
                c.output = *value;
            } else if (*value == "on" || *value == "off") {
                c.virtualMic = *value == "on";
            } else {
                c.error = "--virtual-mic takes on or off, not '" + *value + "'";
                return c;
            }
        }
    }
    return c;
}

std::optional<QByteArray> AnswerSoundRequest(MoodApp& app, const QByteArray& request) {
    const bool output = request.startsWith("output "), mic = request.startsWith("virtual-mic ");
    if (!output && !mic) return std::nullopt;
    if (!app.soundRouting) return QByteArray("failed the board has no sound routing");
    SoundRouting& routing = *app.soundRouting;
    if (output) {
        const std::string name = request.mid(7).toStdString();
        if (name != "default") {
            const auto outputs = routing.Outputs();
            if (!Known(outputs, name)) return QByteArray::fromStdString("unknown-output " + OutputNames(outputs));
        }
        routing.SetOutput(name == "default" ? std::string() : name);
    } else {
        const QByteArray value = request.mid(12);
        if (value != "on" && value != "off") return QByteArray("bad");
        routing.SetVirtualMic(value == "on");
    }
    routing.Choices().Save(app.dataFolder);
    return QByteArray("ok");
}

int RunSoundCommand(MoodApp& app, const SoundCommand& command) {
    if (!command.error.empty()) {
        std::fprintf(stderr, "korvane-ruvo: %s\n", command.error.c_str());
        return 2;
    }
    const auto dir = platform::SingleInstance::DefaultRuntimeDir();
    const auto ask = [&](const std::string& request) -> std::optional<int> {
        if (app.mutexName.empty() || dir.empty()) return std::nullopt;
        const auto reply = platform::SingleInstance::Ask(app.mutexName, dir, QByteArray::fromStdString(request));
        if (!reply || *reply == "unknown" || *reply == "no-window") return std::nullopt;  // none, or one without routing
        if (*reply == "ok") return 0;
        if (reply->startsWith("unknown-output ")) {
            std::fprintf(stderr, "korvane-ruvo: no output named '%s'; the outputs are: %s\n",
                         command.output->c_str(), reply->mid(15).constData());
            return 2;
        }
        std::fprintf(stderr, "korvane-ruvo: %s\n", reply->startsWith("failed ") ? reply->mid(7).constData() : reply->constData());
        return 1;
    };
    int code = 0;
    bool handed = true;
    if (command.output) {
        if (const auto c = ask("output " + *command.output)) code = std::max(code, *c);
        else handed = false;
    }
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
            const auto outputs = ListSoundOutputs(CardIdentities(), kListTimeoutMs);
            if (!outputs) {
                std::fprintf(stderr, "korvane-ruvo: the sound server cannot be reached to check the output\n");
                return 1;
            }
            if (!Known(*outputs, *command.output)) {
                std::fprintf(stderr, "korvane-ruvo: no output named '%s'; the outputs are: %s\n",
                             command.output->c_str(), OutputNames(*outputs).c_str());
                return 2;
            }
            choices.output = *command.output;
        }
    }
    if (command.virtualMic) choices.virtualMic = *command.virtualMic;
    if (!choices.Save(app.dataFolder)) {
        std::fprintf(stderr, "korvane-ruvo: the choice cannot be saved in %s\n", app.dataFolder.c_str());
        return 1;
    }
    return 0;
}
