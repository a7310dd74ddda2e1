#pragma once
#include <filesystem>
#include <string>

namespace platform {

inline constexpr char kDataFolderName[] = "KorvaneRuvo";

// The per-user data folder: $XDG_DATA_HOME/KorvaneRuvo, or ~/.local/share/KorvaneRuvo when
// XDG_DATA_HOME is unset or not absolute. Creates the folder if it is missing; the base
// folder is created too (mode 0700), since a fresh account may not have ~/.local/share yet.
// Returns an empty path when no home folder can be found.
std::filesystem::path ResolveDataFolder();

// The user's home folder: $HOME when absolute, else the password database's; empty if none.
std::string HomeFolder();

}  // namespace platform
