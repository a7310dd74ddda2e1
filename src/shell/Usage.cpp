#include "Usage.h"

#include <algorithm>
#include <span>
#include <string_view>

#ifndef KORVANE_VERSION
#error "KORVANE_VERSION is set by the build"
#endif

namespace usage {
namespace {

constexpr std::string_view kProgram = "korvane-ruvo";
constexpr std::string_view kSummary = "sound effect board for the KORVANE RUVO USB sound card";
constexpr std::string_view kDescription =
    "Plays 123 built-in mood effects and your own MP3 files, arranged on six tabs, by click "
    "or global hotkey, with volume, progress and stop, from a small window with a tray icon. "
    "Any effect can be loaded into the sound card's hardware keys A, B and C. Only one board "
    "runs per user: starting it again shows and raises the running one.";

struct Option {
    std::string_view synopsis;     // plain text; "ID", "MODEL"... are placeholders
    std::string_view description;
};

constexpr Option kOptions[] = {
    {"-hide", "Start with only the tray icon. Found anywhere in the command line, letter case matters."},
    {"-onlydrv", "Accepted and changes nothing."},
    {"--simulate-card=MODEL",
     "Talk to a simulated sound card instead of the hardware: MODEL is standard (keys A, B and C) "
     "or pro (keys A and B)."},
    {"--play ID",
     "Play an effect: a MoodId such as 3600, or a resource id such as zcr_ccyx in any letter "
     "case, or 6000 and up for your own effects. The running board plays it; without one this "
     "command plays it and exits once it has been heard to its end, and meanwhile a later --play "
     "replaces its effect and --stop silences it."},
    {"--stop", "Stop the effect that plays, on the running board or from an earlier --play."},
    {"--load ID --key A|B|C",
     "Load an effect (a MoodId, a resource id or the path of an MP3 file) into a hardware key of "
     "the sound card. The running board shows its download window for it; without a board this "
     "command loads it without a window. Either way the command prints the progress and the "
     "result. Loads asked for meanwhile wait their turn; a board started during a load without "
     "a window opens once the load has ended."},
    {"--output NAME|default",
     "Play effects to the sound server's output NAME (as pactl list sinks names it), or to the "
     "system's default output. The running board switches at once; without one the choice is "
     "kept for its next start. An unknown name exits 2 and lists the outputs."},
    {"--virtual-mic on|off",
     "Turn the virtual microphone korvane_ruvo_mic on or off: a capture source that carries every "
     "effect mixed with your microphone, for calls and streams, for as long as the board runs."},
    {"--preview LAYOUT:NAME [--lang en] [--screenshot FILE.png]",
     "Open one layout, for instance LAYOUT:XML_MAINWND_CHINSES, in its window. With --screenshot "
     "it is rendered once into FILE.png and the program exits (offscreen without a display)."},
    {"--help", "Print this help and exit."},
    {"--version", "Print the version and exit."},
};

constexpr std::string_view kExitStatus =
    "0 when done, 1 when it failed (no sound server, an unplayable file, the card not reached), "
    "2 for an unknown effect, bad arguments or a key the card does not have.";

constexpr std::string_view kFiles =
    "$XDG_DATA_HOME/KorvaneRuvo/ruvoconfig.ini (by default ~/.local/share/KorvaneRuvo): the "
    "settings, replaced on every change. After a crash the same folder holds a core file "
    "korvane-ruvo_YYYYMMDDhhmmss.dmp (local time) that gdb opens with the program, "
    "<prefix>/libexec/korvane-ruvo/korvane-ruvo (the korvane-ruvo command starts it).";

// Words of `text` wrapped at `width` columns, each line after `indent` spaces.
std::string Wrap(std::string_view text, size_t indent, size_t width) {
    std::string out, line;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            out += std::string(indent, ' ') + line + "\n";
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
        at = end + 1;
    }
    if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
    return out;
}

// Text for roff: backslashes and hyphens escaped, no control line at the start.
std::string Roff(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

}  // namespace

std::string HelpText() {
    constexpr size_t kColumn = 28;
    std::string out = "Usage: " + std::string(kProgram) + " [OPTION]...\n";
    out += "KORVANE RUVO: " + std::string(kSummary) + ".\n\n";
    out += Wrap(kDescription, 0, 80) + "\nOptions:\n";
    for (const Option& o : kOptions) {
        std::string first = "  " + std::string(o.synopsis);
        std::string text = Wrap(o.description, kColumn, 80);
        if (first.size() + 2 <= kColumn) {
            first.resize(kColumn, ' ');
            out += first + text.substr(kColumn);
        } else {
            out += first + "\n" + text;
        }
    }
    out += "\nExit status:\n" + Wrap(kExitStatus, 2, 80);
    out += "\nFiles:\n" + Wrap(kFiles, 2, 80);
    return out;
}

std::string VersionText() { return std::string(kProgram) + " " + KORVANE_VERSION + "\n"; }

std::string ManPage() {
    std::string out = ".TH KORVANE\\-RUVO 1 \"\" \"" + Roff(kProgram) + " " + KORVANE_VERSION + "\" \"User Commands\"\n";
    out += ".SH NAME\n" + Roff(kProgram) + " \\- " + Roff(kSummary) + "\n";
    out += ".SH SYNOPSIS\n.B " + Roff(kProgram) + "\n[\\fIOPTION\\fR]...\n";
    out += ".SH DESCRIPTION\n" + Roff(kDescription) + "\n";
    out += ".SH OPTIONS\n";
    for (const Option& o : kOptions) out += ".TP\n.B " + Roff(o.synopsis) + "\n" + Roff(o.description) + "\n";
    out += ".SH \"EXIT STATUS\"\n" + Roff(kExitStatus) + "\n";
    out += ".SH FILES\n" + Roff(kFiles) + "\n";
    return out;
}

std::optional<std::string> InfoRequest(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") return HelpText();
        if (arg == "--version") return VersionText();
    }
    return std::nullopt;
}

}  // namespace usage
