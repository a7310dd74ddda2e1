#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "PlayRequest.h"  // "--play ID" and "--stop"
#include "effects/MoodRecord.h"

struct StartOptions {
    bool hide = false;       // "-hide": only the tray icon at start
    bool onlyDriver = false; // "-onlydrv": accepted, changes nothing
    // "--simulate-card=standard|pro": talk to a simulated card instead of the hardware.
    std::string simulateCard;
};

// The whole command line as one text: the arguments joined by single spaces.
std::string JoinCommandLine(int argc, char** argv);

// Both switches are plain, case-sensitive substrings of the whole command line.
StartOptions ParseStartOptions(std::string_view commandLine);

// Options given as separate arguments ("--simulate-card=pro"). Fills `error` and answers
// false for a value it does not know.
bool ParseArguments(int argc, char** argv, StartOptions& options, std::string& error);

// An effect named on the command line: a MoodId in decimal, or a built-in resource id in
// any letter case. moodId 0 and an empty record when it names no effect.
struct ResolvedEffect {
    int32_t moodId = 0;
    MoodRecord record;
};
ResolvedEffect ResolveEffectId(std::string_view id, std::span<const MoodRecord> customEffects);
