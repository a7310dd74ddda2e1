/*
 * Reads the start options and finds the effect a command line names. ParseStartOptions searches
 * the joined text from JoinCommandLine, while ParseArguments walks the separate arguments; both
 * fill StartOptions.
 */
#include "CommandLine.h"

#include <charconv>

#include "CliText.h"
#include "effects/MoodCatalogue.h"
#include "platform/TextUtil.h"

std::string JoinCommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i) line.push_back(' ');
        line += argv[i];
    }
    return line;
}

StartOptions ParseStartOptions(std::string_view commandLine) {
    StartOptions options;
    // A substring is enough, so `--hide` sets this as well.
    options.hide = commandLine.find("-hide") != std::string_view::npos;
    options.onlyDriver = commandLine.find("-onlydrv") != std::string_view::npos;
    return options;
}

bool ParseArguments(int argc, char** argv, StartOptions& options, std::string& error) {
    constexpr std::string_view kSimulate = "--simulate-card=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, kSimulate.size()) != kSimulate) continue;
        const std::string_view model = arg.substr(kSimulate.size());
        // An empty value is refused too. When the option is repeated, the last valid one stays.
        if (model != "standard" && model != "pro") {
            error = cli::Format(CLI_TR("unknown card model '%s' (use standard or pro)", "未知的声卡型号“%s”（可用 standard 或 pro）"),
                                std::string(model).c_str());
            return false;
        }
        options.simulateCard = model;
    }
    return true;
}

ResolvedEffect ResolveEffectId(std::string_view id, std::span<const MoodRecord> customEffects) {
    ResolvedEffect found;
    int32_t number = 0;
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), number);
    // The whole text must be a number that fits: `12` is an id, while `12abc` or an overflowing
    // number is looked up as a resource id.
    if (!id.empty() && ec == std::errc() && end == id.data() + id.size()) {
        if (!IsMoodId(number)) return {};
        found.record = LookupMood(number, customEffects);
        found.moodId = number;
    } else {
        const int row = FindCatalogueRowByResourceId(text::FromUtf8(id));
        if (row < 0) return {};
        found.moodId = MoodCatalogue()[static_cast<size_t>(row)].moodId;
        found.record = LookupMood(found.moodId, customEffects);
    }
    // A record without a source counts as not found, and the id already filled in is dropped with
    // it.
    if (found.record.Source().empty()) return {};
    return found;
}
