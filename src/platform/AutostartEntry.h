#pragma once
// The desktop's autostart entry for this program: $XDG_CONFIG_HOME/autostart/<stem>.desktop
// (~/.config when XDG_CONFIG_HOME is unset or not absolute), which desktops following the
// freedesktop autostart rules start at login. An entry this program wrote carries a mark of
// its own; one the user (or anyone else) wrote is never replaced or removed.

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

class AutostartEntry {
public:
    // The key that marks an entry as written by this program.
    static constexpr char kMarkKey[] = "X-KorvaneRuvo-Autostart";

    AutostartEntry(std::string stem, std::string displayName);

    // Where the entry lives; empty when there is no home folder.
    std::filesystem::path Path() const;
    // The desktop starts the program at login: the entry is there and not hidden.
    bool IsEnabled() const;
    // The entry there was written by this program.
    bool IsOurs() const;

    enum class Result { Done, NotOurs, Failed };
    // Writes the entry to start `program` with `arguments`, replacing only an entry of ours
    // (atomically). An enabled entry of someone else's already does it: Done, untouched.
    Result Enable(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  std::string& why) const;
    // Removes our entry; someone else's stays (NotOurs). No entry: Done.
    Result Disable(std::string& why) const;

    // The Exec value for a command line, quoted and escaped as desktop entries require;
    // empty when an argument cannot be written there (a line break).
    static std::string ExecLine(const std::vector<std::string>& command);

private:
    struct Contents {
        bool present = false;
        bool hidden = false;
        bool ours = false;
    };
    Contents Read() const;

    std::string stem_;
    std::string displayName_;
};

}  // namespace platform
