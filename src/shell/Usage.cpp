/*
 * Holds the command line's texts in English and Chinese and turns them into the help screen, the
 * manual page and the short hint, and checks arguments against the options the program knows.
 * HelpText sends the long texts through Units and Wrap, which fit them to 80 columns in either
 * language, while ManPage escapes the English ones with Roff and leaves the line filling to the
 * roff formatter. InfoRequest, UnknownOption and HasOption scan the raw arguments. The option
 * table feeds only the printed texts; KnownOption and TakesValue keep their own lists, so a new
 * "--" option has to be entered in both places.
 */
#include "Usage.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#ifndef KORVANE_VERSION
#error "KORVANE_VERSION is set by the build"
#endif

namespace usage {
namespace {

constexpr std::string_view kProgram = "korvane-ruvo";

// A text in both languages of the command line.
struct Text {
    // Both views point at string literals, so a Text can be copied and kept freely.
    std::string_view en, zh;
    std::string_view In(bool chinese) const { return chinese ? zh : en; }
};

// Has no full stop: HelpText adds the one that fits the language, and ManPage puts the text on its
// NAME line, which takes none.
constexpr Text kSummary = {"sound effect board for the KORVANE RUVO USB sound card", "KORVANE RUVO USB 声卡的音效板"};
// The long texts are single paragraphs without line breaks. Units treats only a space as a gap,
// and Roff guards only the first character, so a newline inside a text would upset both.
constexpr Text kDescription = {
    "Plays 123 built-in mood effects and your own MP3 files, arranged on six tabs, by click "
    "or global hotkey, with volume, progress and stop, from a small window with a tray icon. "
    "Any effect can be loaded into the sound card's hardware keys A, B and C. Only one board "
    "runs per user: starting it again shows and raises the running one.",
    "用鼠标点击或全局热键播放 123 个内置音效和你自己的 MP3 文件（分在六个标签页上），可调音量、"
    "看进度、随时停止；一个小窗口加托盘图标。任何音效都能载入声卡的硬件按键 A、B、C。每个用户只"
    "运行一个音效板：再次启动会显示并前置正在运行的那个。"};

// One entry of the option list. The synopsis is shared by both languages and must stay ASCII,
// because HelpText takes its size in bytes as its width in columns.
struct Option {
    std::string_view synopsis;  // plain text; "ID", "MODEL"... are placeholders
    Text description;
};

// The order here is the order in which the help and the manual page print the options.
constexpr Option kOptions[] = {
    {"-hide",
     {"Start with only the tray icon. Found anywhere in the command line, letter case matters.",
      "启动时只显示托盘图标。写在命令行任意位置均可，区分大小写。"}},
    {"-onlydrv", {"Accepted and changes nothing.", "接受此参数，但不改变任何行为。"}},
    {"--simulate-card=MODEL",
     {"Talk to a simulated sound card instead of the hardware: MODEL is standard (keys A, B and C) "
      "or pro (keys A and B).",
      "使用模拟声卡代替硬件：MODEL 为 standard（按键 A、B、C）或 pro（按键 A、B）。"}},
    {"--play ID",
     {"Play an effect: a MoodId such as 3600, or a resource id such as zcr_ccyx in any letter "
      "case, or 6000 and up for your own effects. The running board plays it; without one this "
      "command plays it and exits once it has been heard to its end, and meanwhile a later --play "
      "replaces its effect and --stop silences it.",
      "播放一个音效：MoodId（如 3600）、资源 id（如 zcr_ccyx，不区分大小写），或 6000 起的自定义"
      "音效。由正在运行的音效板播放；没有音效板时由本命令播放，完整播完后退出，期间再次 --play 会"
      "替换它的音效，--stop 会让它停止。"}},
    {"--stop",
     {"Stop the effect that plays, on the running board or from an earlier --play.",
      "停止正在播放的音效：音效板上的，或之前的 --play 播放的。"}},
    {"--load ID --key A|B|C",
     {"Load an effect (a MoodId, a resource id or the path of an MP3 file) into a hardware key of "
      "the sound card. The running board shows its download window for it; without a board this "
      "command loads it without a window. Either way the command prints the progress and the "
      "result, and waits for no click. Loads asked for meanwhile wait their turn; a board started "
      "during a load without a window opens once the load has ended.",
      "把一个音效（MoodId、资源 id 或 MP3 文件的路径）载入声卡的硬件按键。正在运行的音效板会为此"
      "显示下载窗口；没有音效板时本命令不开窗口直接载入。两种情况下本命令都打印进度和结果，不等待"
      "任何点击。期间要求的其他载入依次排队；无窗口载入期间启动的音效板在载入结束后打开。"}},
    {"--list",
     {"Print every effect, built-in and your own, after a header line: one line each with the "
      "MoodId, the resource id (the file of your own effects), the tab, the name, the English "
      "name and the hotkey, separated by tabs. Bind --play with the MoodId in your desktop's "
      "shortcut settings.",
      "列出所有音效（内置的和自定义的）：先是一行表头，之后每个音效一行，依次为 MoodId、资源 id"
      "（自定义音效为其文件）、标签页、名称、英文名称和热键，以制表符分隔。可在桌面的快捷键设置中"
      "用 MoodId 绑定 --play。"}},
    {"--add FILE...",
     {"Add each file as a custom effect named after the file without its extension (cut to what "
      "a name can hold), with the checks of the board's + button: a file that is a custom effect "
      "already (in any letter case), a path over 259 characters, a line break in it, a missing "
      "file, a folder or a file the board cannot play is refused and named on stderr, the others "
      "are added. The running board shows them on its custom tab at once; without one they are "
      "saved for its next start. Each one added is printed with its MoodId and name. Exits 2 when "
      "any was refused. Files dropped on the board from a file manager are added the same way.",
      "把每个文件添加为自定义音效，以去掉扩展名的文件名命名（截到名称能容纳的长度），检查与音效板的 "
      "+ 按钮相同：已经是自定义音效的文件（不区分大小写）、超过 259 个字符的路径、含换行的路径、不存"
      "在的文件、文件夹或音效板无法播放的文件都会被拒绝并在标准错误中列出，其余的照常添加。正在运行"
      "的音效板立即在自定义标签页中显示它们；没有音效板时保存起来，下次启动时生效。每个添加的音效都"
      "会打印出它的 MoodId 和名称。有任何文件被拒绝时以 2 退出。从文件管理器拖放到音效板上的文件也"
      "以同样方式添加。"}},
    {"--output NAME|default",
     {"Play effects to the sound server's output NAME (as pactl list sinks names it), or to the "
      "system's default output. The running board switches at once; without one the choice is "
      "kept for its next start. An unknown name exits 2 and lists the outputs.",
      "把音效播放到声音服务器的输出 NAME（即 pactl list sinks 中的名称），或系统默认输出。正在运行"
      "的音效板立即切换；没有音效板时保存此选择，下次启动时生效。未知的名称以 2 退出并列出所有输出。"}},
    {"--virtual-mic on|off",
     {"Turn the virtual microphone korvane_ruvo_mic on or off: a capture source that carries every "
      "effect mixed with your microphone, for calls and streams, for as long as the board runs. "
      "The running board switches, and the command returns once the sound server shows the change "
      "(exit 1 with the reason when the server refuses it); without one the choice is kept for its "
      "next start.",
      "打开或关闭虚拟麦克风 korvane_ruvo_mic：一个录音源，在音效板运行期间把每个音效和你的麦克风"
      "混在一起，供通话和直播使用。正在运行的音效板切换，声音服务器完成后命令才返回（服务器拒绝时以 1 "
      "退出并给出原因）；没有音效板时保存此选择，下次启动时生效。"}},
    {"--preview LAYOUT:NAME [--lang en] [--screenshot FILE.png]",
     {"Open one layout, for instance LAYOUT:XML_MAINWND_CHINSES, in its window. With --screenshot "
      "it is rendered once into FILE.png and the program exits (offscreen without a display).",
      "在窗口中打开一个布局，例如 LAYOUT:XML_MAINWND_CHINSES。加 --screenshot 时只渲染一次到 "
      "FILE.png 后退出（没有显示器时在屏幕外渲染）。"}},
    {"--help", {"Print this help and exit.", "打印本帮助并退出。"}},
    {"--version", {"Print the version and exit.", "打印版本并退出。"}},
};

constexpr Text kExitStatus = {
    "0 when done, 1 when it failed (no sound server, an unplayable file, the card not reached), "
    "2 for an unknown effect, bad arguments, an unknown option, a key the card does not have or a file --add "
    "refused.",
    "0 表示完成；1 表示失败（没有声音服务器、文件无法播放、连不上声卡）；2 表示未知的音效、参数"
    "错误、未知的选项、声卡没有的按键或 --add 拒绝的文件。"};

constexpr Text kFiles = {
    "$XDG_DATA_HOME/KorvaneRuvo/ruvoconfig.ini (by default ~/.local/share/KorvaneRuvo): the "
    "settings, replaced on every change. keyloads.ini in the same folder: what each key of the "
    "card was last loaded with, and when. sound-routing in the same folder: the output effects "
    "play to and the virtual microphone's choices. After a crash the same folder holds a core file "
    "korvane-ruvo_YYYYMMDDhhmmss.dmp (local time) that gdb opens with the program, "
    "<prefix>/libexec/korvane-ruvo/korvane-ruvo (the korvane-ruvo command starts it). "
    "<prefix>/share/applications/invalid.korvane_ruvo.Board.desktop: the desktop entry, named by the application id "
    "under which the desktop's shortcut settings list the hotkeys.",
    "$XDG_DATA_HOME/KorvaneRuvo/ruvoconfig.ini（默认在 ~/.local/share/KorvaneRuvo）：设置，每次"
    "更改时整个替换。同一文件夹中的 keyloads.ini：声卡每个按键最近载入的音效和时间。同一文件夹"
    "中的 sound-routing：音效播放到的输出和虚拟麦克风的各项选择。程序崩溃后，该文件夹中有一个"
    "核心文件 korvane-ruvo_YYYYMMDDhhmmss.dmp（本地时间），可用 gdb 和程序一起"
    "打开，程序为 <prefix>/libexec/korvane-ruvo/korvane-ruvo（由 korvane-ruvo 命令启动）。"
    "<prefix>/share/applications/invalid.korvane_ruvo.Board.desktop：桌面启动项，以应用程序 ID 命名，桌面的快捷键"
    "设置在此 ID 下列出热键。"};

// Shared by the help and the usage hint; the manual page builds its own synopsis with roff fonts.
constexpr Text kUsageLine = {"Usage: korvane-ruvo [OPTION]...", "用法：korvane-ruvo [选项]..."};
constexpr Text kOptionsHeading = {"Options:", "选项："};
constexpr Text kExitHeading = {"Exit status:", "退出状态："};
constexpr Text kFilesHeading = {"Files:", "文件："};

// One piece of text that stays on one line: a word, or a single CJK character.
struct Unit {
    // A view into the text given to Units, which must outlive the unit.
    std::string_view text;
    // Width on a terminal, not bytes: a CJK character takes three bytes in UTF-8 but two columns.
    size_t columns = 0;
    // Whether spaces came before the unit. Wrap puts back a single one, and only inside a line.
    bool spaceBefore = false;
    bool wide = false;
};

// The code point starting at `at` and its length in bytes (bad bytes count as one each).
std::pair<char32_t, size_t> Decode(std::string_view s, size_t at) {
    const auto b = static_cast<unsigned char>(s[at]);
    // The high bits of the first byte give the length: 110 starts two bytes, 1110 three and 11110
    // four. A stray continuation byte falls through to 1.
    const size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is taken as a single byte, so the reads below stay
    // inside it and the caller always moves on.
    if (len == 1 || at + len > s.size()) return {b, 1};
    // The mask keeps the payload bits of the first byte. For EF BC 8C it leaves 0F, and the two
    // following bytes add six bits each, giving FF0C, the full-width comma.
    char32_t c = b & (0x7F >> len);
    for (size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
    return {c, len};
}

// CJK ideographs and punctuation, full-width forms: two columns, and a line may break
// before or after each.
bool IsWide(char32_t c) { return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFF60); }

// Punctuation that must not start a line, or end one.
bool NoLineStart(std::string_view unit) {
    for (std::string_view p : {"，", "。", "、", "；", "：", "！", "？", "）", "”", "」"})
        if (unit == p) return true;
    return false;
}
// Opening marks belong to what follows them, so Wrap does not break the line right after one.
bool NoLineEnd(std::string_view unit) { return unit == "（" || unit == "“" || unit == "「"; }

// Splits the text into the smallest pieces Wrap may move to another line. "载入 MP3，" gives 载, 入,
// MP3 with a space before it, and the comma as a unit of its own. Runs of spaces count as one, and
// trailing spaces disappear.
std::vector<Unit> Units(std::string_view text) {
    std::vector<Unit> units;
    bool space = false;
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            space = true;
            ++at;
            continue;
        }
        const auto [c, len] = Decode(text, at);
        if (IsWide(c)) {
            units.push_back({text.substr(at, len), 2, space, true});
            at += len;
        } else {
            // A word runs to the next space or wide character.
            size_t end = at, columns = 0;
            // Columns go up by one per code point, so an accented letter counts once although it
            // takes two bytes. The first character is known not to be wide, so a word is never
            // empty and the outer loop moves forward.
            while (end < text.size() && text[end] != ' ') {
                const auto [d, n] = Decode(text, end);
                if (IsWide(d)) break;
                end += n;
                ++columns;
            }
            units.push_back({text.substr(at, end - at), columns, space, false});
            at = end;
        }
        space = false;
    }
    return units;
}

// Text wrapped at `width` columns, each line after `indent` spaces: at spaces, and between
// CJK characters.
std::string Wrap(std::string_view text, size_t indent, size_t width) {
    // Fills lines greedily: each unit joins the current line unless it no longer fits and a break
    // before it is allowed. When no break is allowed, or one word is wider than the line, the line
    // runs over the width instead of being split.
    const std::vector<Unit> units = Units(text);
    std::string out, line;
    size_t columns = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        const Unit& u = units[i];
        // The space counts towards the width only when something stands before it; at the start of
        // a line it is dropped.
        const bool gap = !line.empty() && u.spaceBefore;
        // What must stay on this line with the unit: closing punctuation after it.
        size_t needed = u.columns + (gap ? 1 : 0);
        // With 52 columns of text and 50 used, a CJK character alone would fit, but followed by a
        // full-width comma it needs 4. The line then breaks before the character, and the comma
        // does not end up at the start of the next one.
        for (size_t k = i + 1; k < units.size() && !units[k].spaceBefore && NoLineStart(units[k].text); ++k)
            needed += units[k].columns;
        // A nonempty line means that a unit came before this one, so units[i - 1] exists. Without
        // a space, a break is possible only next to a wide character, on either side of it.
        const bool canBreak = !line.empty() && (u.spaceBefore || u.wide || units[i - 1].wide) &&
                              !NoLineStart(u.text) && !NoLineEnd(units[i - 1].text);
        if (canBreak && indent + columns + needed > width) {
            out += std::string(indent, ' ') + line + "\n";
            line.clear();
            columns = 0;
        }
        // Asks for the line again instead of using gap, because the break above may just have
        // emptied it.
        if (!line.empty() && u.spaceBefore) {
            line += ' ';
            ++columns;
        }
        line += u.text;
        columns += u.columns;
    }
    // Writes the last, partly filled line. Empty text gives an empty string, without even a
    // newline.
    if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
    return out;
}

// Text for roff: backslashes and hyphens escaped, no control line at the start.
std::string Roff(std::string_view text) {
    std::string out;
    for (char c : text) {
        // A plain backslash would start a roff escape, and a plain hyphen may be set as a
        // typographic one that cannot be copied into a shell as an option.
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    // A line that begins with a dot or an apostrophe is a roff request; the zero-width \& in front
    // makes it ordinary text.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// Options that take the next argument as their value.
bool TakesValue(std::string_view arg) {
    // Covers only the form with a separate value. "--play=3600" is a single argument and does not
    // match, so the scans below skip nothing after it. "--add" is absent because it takes a list
    // of files, not one value.
    return arg == "--play" || arg == "--load" || arg == "--key" || arg == "--output" || arg == "--virtual-mic";
}

// Checks the spelling only, not the value: "--key=" with anything after it is known.
// "--simulate-card" is known only with its equals sign. "--preview" is missing here because
// UnknownOption stops at it first.
bool KnownOption(std::string_view arg) {
    for (std::string_view plain : {"--stop", "--list", "--add", "--help", "--version"})
        if (arg == plain) return true;
    for (std::string_view prefix : {"--play=", "--load=", "--key=", "--simulate-card=", "--output=", "--virtual-mic=", "--add="})
        if (arg.substr(0, prefix.size()) == prefix) return true;
    return TakesValue(arg);
}

}  // namespace

std::string HelpText(bool chinese) {
    // Descriptions start at this column and end at 80, which leaves them 52 columns.
    constexpr size_t kColumn = 28;
    std::string out = std::string(kUsageLine.In(chinese)) + "\n";
    out += "KORVANE RUVO: " + std::string(kSummary.In(chinese)) + (chinese ? "。\n\n" : ".\n\n");
    out += Wrap(kDescription.In(chinese), 0, 80) + "\n" + std::string(kOptionsHeading.In(chinese)) + "\n";
    for (const Option& o : kOptions) {
        std::string first = "  " + std::string(o.synopsis);
        std::string text = Wrap(o.description.In(chinese), kColumn, 80);
        // A synopsis shares the first line of its description if at least two spaces remain
        // between them. "--simulate-card=MODEL" makes 23 characters with its indent and fits; the
        // "--preview" one is too long and gets a line to itself.
        if (first.size() + 2 <= kColumn) {
            first.resize(kColumn, ' ');
            // Cuts off the indent Wrap gave the first line, since the padded synopsis fills that
            // space. This needs a description that is not empty: substr throws when the text is
            // shorter than the column.
            out += first + text.substr(kColumn);
        } else {
            out += first + "\n" + text;
        }
    }
    out += "\n" + std::string(kExitHeading.In(chinese)) + "\n" + Wrap(kExitStatus.In(chinese), 2, 80);
    out += "\n" + std::string(kFilesHeading.In(chinese)) + "\n" + Wrap(kFiles.In(chinese), 2, 80);
    return out;
}

// KORVANE_VERSION has to be a string literal, as it is joined to the text here and in ManPage.
std::string VersionText() { return std::string(kProgram) + " " + KORVANE_VERSION + "\n"; }

std::string UsageHint(bool chinese) {
    return std::string(kUsageLine.In(chinese)) + "\n" +
           (chinese ? "运行“korvane-ruvo --help”查看更多信息。\n" : "Try 'korvane-ruvo --help' for more information.\n");
}

std::string ManPage() {
    // In() asks whether to use Chinese, so false selects the English text.
    constexpr bool en = false;
    // The empty field after the section number is the date. The program name in capitals is
    // escaped by hand, as it does not pass through Roff.
    std::string out = ".TH KORVANE\\-RUVO 1 \"\" \"" + Roff(kProgram) + " " + KORVANE_VERSION + "\" \"User Commands\"\n";
    out += ".SH NAME\n" + Roff(kProgram) + " \\- " + Roff(kSummary.In(en)) + "\n";
    out += ".SH SYNOPSIS\n.B " + Roff(kProgram) + "\n[\\fIOPTION\\fR]...\n";
    out += ".SH DESCRIPTION\n" + Roff(kDescription.In(en)) + "\n";
    out += ".SH OPTIONS\n";
    // .TP takes the next line as the tag and what follows as its indented description, so the
    // synopsis must stay on one line.
    for (const Option& o : kOptions) out += ".TP\n.B " + Roff(o.synopsis) + "\n" + Roff(o.description.In(en)) + "\n";
    out += ".SH \"EXIT STATUS\"\n" + Roff(kExitStatus.In(en)) + "\n";
    out += ".SH FILES\n" + Roff(kFiles.In(en)) + "\n";
    return out;
}

// The first of the two found decides. Values are not skipped here, so "--play --help" prints the
// help.
std::optional<std::string> InfoRequest(int argc, char** argv, bool chinese) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") return HelpText(chinese);
        if (arg == "--version") return VersionText();
    }
    return std::nullopt;
}

// Returns the argument as it was typed, including anything after an equals sign, so that a message
// can quote it.
std::optional<std::string> UnknownOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A designer's preview takes the rest of the line as its own.
        if (arg == "--preview") return std::nullopt;
        if (arg.substr(0, 2) != "--") continue;  // plain words and "-hide" stay as they were
        if (!KnownOption(arg)) return std::string(arg);
        // The value may look like an option itself: in "--play --boo" the second word is the ID
        // and is not reported. A missing value at the end just ends the loop.
        if (TakesValue(arg)) ++i;
    }
    return std::nullopt;
}

// Finds whole arguments only, so asking for "--output" does not match "--output=NAME". In "--play
// --list" the second word is a value, and asking for "--list" gives false.
bool HasOption(int argc, char** argv, std::string_view option) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // What follows belongs to the preview, as in UnknownOption; options before it are still
        // found.
        if (arg == "--preview") return false;
        if (arg == option) return true;
        if (TakesValue(arg)) ++i;
    }
    return false;
}

}  // namespace usage
