#pragma once
// What each hardware key of the card was last loaded with, and when: "keyloads.ini" in the
// data folder, a file of its own so that the settings file stays as it was. It says what
// this computer sent; a key loaded elsewhere is not known.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

struct KeyLoad {
    std::u16string effect;  // the MoodId, or the file loaded from the command line
    std::u16string name;    // the effect's name at the time (Chinese for a built-in)
    std::u16string time;    // local time, "YYYY-MM-DD hh:mm:ss"
    bool complete = true;   // false: the transfer stopped after the card had begun to take it
};

class KeyLoads {
public:
    static constexpr char kFileName[] = "keyloads.ini";

    // The last load of key 1 (A) to 3 (C), if one is known.
    static std::optional<KeyLoad> Read(const std::filesystem::path& dataFolder, int32_t key);
    // Records a load, replacing the file atomically; `when` fills the time. False when the
    // file could not be written (the load itself stands).
    static bool Remember(const std::filesystem::path& dataFolder, int32_t key, KeyLoad load, std::time_t when);
};
