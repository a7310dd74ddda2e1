#pragma once
// Where effects play and the virtual microphone, as the user chose them. Kept in a file of
// its own in the data folder ("sound-routing", one "key=value" a line), so the settings
// file stays exactly as it is; lines this version does not know are kept when it writes.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

struct SoundChoices {
    static constexpr char kFileName[] = "sound-routing";

    std::string output;          // a sink's name; empty: the system's default output
    bool virtualMic = false;     // "korvane_ruvo_mic" exists while the board runs
    bool mixMicrophone = true;   // the user's microphone is mixed into it
    std::string microphone;      // a source's name; empty: the system's default input
    bool hearMyself = true;      // effects still play on the output
    bool useAsDefaultMic = false;  // the virtual microphone becomes the default input

    bool operator==(const SoundChoices&) const = default;

    // The defaults when there is no file; a line that cannot be read keeps its default.
    static SoundChoices Load(const std::filesystem::path& dataFolder);
    // Replaces the file atomically; false (with a diagnostic line) when it cannot be written.
    bool Save(const std::filesystem::path& dataFolder) const;

    // Lines of the file this version does not know, in their order.
    std::vector<std::pair<std::string, std::string>> unknown;
};
