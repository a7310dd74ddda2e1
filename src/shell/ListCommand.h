#pragma once
// "--list": every effect, built-in and custom, one line each, so that desktop key bindings
// can name them with "--play ID". Reads the settings file and never writes it.

#include <cstdio>
#include <filesystem>

class MoodSettings;

// Tab-separated, after a header line: MoodId, resource id (a custom effect's file), tab,
// name, English name, hotkey. Headers and tab names in the user's language.
void PrintEffectList(const MoodSettings& settings, std::FILE* out);

// The command: the settings of `dataFolder`, read as they are; the exit code.
int RunListCommand(const std::filesystem::path& dataFolder, std::FILE* out);
