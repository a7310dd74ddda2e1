#pragma once
// What was measured of each custom effect's loudness, kept in a file of its own in the data
// folder ("effect-loudness"), never in the settings file. An entry holds for the file only
// while its size and modification time are what they were when it was measured. The file
// is a cache: one that cannot be read costs measuring again, nothing else.
//
// Beside it, "loudness-matching" keeps whether effects are matched at all ("match=on|off"),
// apart from the cache so that clearing the cache never loses the choice.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

struct LoudnessEntry {
    uint64_t size = 0;
    int64_t modifiedNs = 0;       // since the epoch, as the file system gives it
    double integratedLufs = 0;    // -inf (written "-inf") for a file that is silent throughout
    double truePeakDbtp = 0;

    bool operator==(const LoudnessEntry&) const = default;
};

// The size and modification time the file has now; none when it cannot be stat'ed.
std::optional<LoudnessEntry> StatForLoudness(const std::filesystem::path& file);

class LoudnessCache {
public:
    static constexpr char kFileName[] = "effect-loudness";

    // Empty when there is no file or it cannot be read; unreadable lines are skipped.
    static LoudnessCache Load(const std::filesystem::path& dataFolder);
    // Replaces the file atomically; false (with a diagnostic line) when it cannot be written.
    bool Save(const std::filesystem::path& dataFolder) const;

    // The entry for `file`, whatever the file is now.
    const LoudnessEntry* Find(const std::string& file) const;
    void Put(const std::string& file, const LoudnessEntry& entry) { entries_[file] = entry; }
    void Erase(const std::string& file) { entries_.erase(file); }
    const std::map<std::string, LoudnessEntry>& Entries() const { return entries_; }

private:
    std::map<std::string, LoudnessEntry> entries_;  // by the path as the settings hold it (UTF-8)
};

namespace loudnesschoice {
inline constexpr char kFileName[] = "loudness-matching";
// On when there is no file, or it says nothing this version can read.
bool Load(const std::filesystem::path& dataFolder);
bool Save(const std::filesystem::path& dataFolder, bool match);
}  // namespace loudnesschoice
