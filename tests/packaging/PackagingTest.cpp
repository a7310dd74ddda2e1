// The program as a desktop application: its desktop entry and AppStream file pass the
// validators, --help/--version answer without a display, the manual page carries the same
// options, and the windows' class is the one the desktop entry names.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/AppId.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/XvfbServer.h"

namespace {

using namespace std::chrono_literals;
using testsupport::EnvironmentWith;
using testsupport::ReadText;

// Runs a tool to its end, its stdout and stderr together.
testsupport::RunResult RunTool(const std::vector<std::string>& args,
                               const std::vector<std::string>& env = EnvironmentWith()) {
    return testsupport::Run(args, env, 60s);
}

// Returns the value of the first line that starts with the key, whatever group it stands in. The
// key goes into the pattern unescaped, so a caller must escape regex characters itself. The
// leading newline in the pattern ties the match to the start of a line, so "Name" does not match
// inside "GenericName". A missing key and an empty value both come back as an empty string.
std::string DesktopKey(const std::string& key) {
    std::smatch m;
    const std::string text = ReadText(KORVANE_DESKTOP_FILE);
    const std::regex re("\n" + key + "=([^\n]*)");
    return std::regex_search(text, m, re) ? m[1].str() : std::string();
}

TEST(Packaging, DesktopEntryAndAppStreamFilePassTheValidators) {
    const auto desktop = RunTool({"desktop-file-validate", KORVANE_DESKTOP_FILE});
    EXPECT_EQ(desktop.exitCode, 0) << desktop.output;
    // The validator can exit with 0 and still print warnings or hints, so the exit code alone
    // would let them through.
    EXPECT_EQ(desktop.output, "") << "no hints either";
    // With --nonet the check does not depend on the network or on linked pages being reachable.
    const auto appstream =
        RunTool({"appstream-util", "validate-relax", "--nonet", KORVANE_METAINFO_FILE});
    EXPECT_EQ(appstream.exitCode, 0) << appstream.output;

    EXPECT_EQ(DesktopKey("Categories"), "AudioVideo;Audio;");
    EXPECT_EQ(DesktopKey("Icon"), "korvane-ruvo");
    EXPECT_EQ(DesktopKey("Exec"), "korvane-ruvo");
    // The brackets are escaped for DesktopKey's regex; bare, [zh_CN] would be a character class
    // that matches a single letter.
    EXPECT_FALSE(DesktopKey("Name\\[zh_CN\\]").empty());
    EXPECT_FALSE(DesktopKey("GenericName").empty());
    const std::string metainfo = ReadText(KORVANE_METAINFO_FILE);
    EXPECT_NE(metainfo.find("<modalias>usb:v"), std::string::npos) << "offered when the card is plugged in";
    // Any '@' in the file fails here, so the text cannot hold an e-mail address either.
    EXPECT_EQ(metainfo.find('@'), std::string::npos) << "every placeholder filled";

    // One application id names the desktop file, the AppStream component and its launchable.
    const std::string appId = platform::kAppId;
    EXPECT_EQ(std::filesystem::path(KORVANE_DESKTOP_FILE).filename(), appId + ".desktop");
    EXPECT_EQ(std::filesystem::path(KORVANE_METAINFO_FILE).filename(), appId + ".metainfo.xml");
    EXPECT_NE(metainfo.find("<id>" + appId + "</id>"), std::string::npos);
    EXPECT_NE(metainfo.find("<launchable type=\"desktop-id\">" + appId + ".desktop</launchable>"), std::string::npos);
}

// --help and --version print and exit 0 before any start-up: no display, no runtime folder,
// no instance, nothing written.
TEST(Packaging, HelpAndVersionNeedNothingAndMatchTheManualPage) {
    testsupport::TempDir home;
    // Nothing but these: no DISPLAY, no PATH.
    const std::vector<std::string> env = {"HOME=" + home.Path().string(),
                                          "XDG_DATA_HOME=" + home.Path().string(),
                                          "XDG_RUNTIME_DIR=" + (home / "no-runtime").string()};
    const auto help = RunTool({KORVANE_EXE, "--help"}, env);
    EXPECT_EQ(help.exitCode, 0) << help.output;
    // --version comes second here, so it has to be found behind another option and win over it.
    const auto version = RunTool({KORVANE_EXE, "-hide", "--version"}, env);
    EXPECT_EQ(version.exitCode, 0) << version.output;
    // regex_match must cover the whole output, and RunTool joins stderr to it, so one stray
    // warning line fails the test as well as a version such as "1.2".
    EXPECT_TRUE(std::regex_match(version.output, std::regex(R"(korvane-ruvo \d+\.\d+\.\d+\n)"))) << version.output;
    // The test only names this folder and does not create it, so if it exists the program made it.
    EXPECT_FALSE(std::filesystem::exists(home / "no-runtime")) << "no instance was started";

    const std::string man = ReadText(KORVANE_MANPAGE_FILE);
    const std::vector<std::string> options = {"-hide", "-onlydrv", "--simulate-card=MODEL", "--play ID", "--stop",
                                              "--load ID --key A|B|C", "--list", "--add FILE...", "--preview LAYOUT:NAME", "--help",
                                              "--version"};
    for (const auto& o : options) {
        // The two spaces require the option to be listed with an indent; a mention in running text
        // after a single space does not count.
        EXPECT_NE(help.output.find("  " + o), std::string::npos) << o << "\n" << help.output;
        // The page's source writes each hyphen as \-, so "--play ID" is looked up as ".B \-\-play
        // ID".
        EXPECT_NE(man.find(".B " + std::regex_replace(o, std::regex("-"), "\\-")), std::string::npos) << o;
    }
    for (const auto& line : {std::string("Exit status"), std::string("ruvoconfig.ini")})
        EXPECT_NE(help.output.find(line), std::string::npos) << line;
    // Rendered by man itself: no roff warnings, and the descriptions read the same.
    const auto rendered = RunTool({"man", "--warnings", "-l", "-P", "cat", KORVANE_MANPAGE_FILE},
                                  EnvironmentWith({"MANWIDTH=200"}));
    EXPECT_EQ(rendered.exitCode, 0) << rendered.output;
    // man's complaints on stderr are in this output too. The page's own text must therefore not
    // use the word "warning".
    EXPECT_EQ(rendered.output.find("warning"), std::string::npos) << rendered.output;
    // This sentence is searched for as one piece, which works because MANWIDTH=200 keeps man from
    // breaking it across two lines.
    EXPECT_NE(rendered.output.find("Stop the effect that plays, on the running board or from an earlier --play."),
              std::string::npos)
        << rendered.output;
    for (size_t at = 0; (at = help.output.find('\n', at)) != std::string::npos; ++at) {
        // On the last line there is no further newline and end is npos; the length then comes out
        // huge and substr cuts it to what is left.
        const size_t end = help.output.find('\n', at + 1);
        const std::string line = help.output.substr(at + 1, end - at - 1);
        if (line.size() > 80) ADD_FAILURE() << "help line over 80 columns: " << line;
    }
}

TEST(Packaging, WindowsCarryTheClassTheDesktopEntryNames) {
    testsupport::XvfbServer x;
    ASSERT_TRUE(x.Running()) << "Xvfb did not start";
    testsupport::TempDir home;
    // Started under another name: the class must not depend on it.
    const auto exe = home / "renamed-board";
    std::filesystem::create_symlink(KORVANE_EXE, exe);
    // QT_QPA_PLATFORM=xcb makes Qt open X11 windows even when the tests run inside a Wayland
    // session; otherwise nothing might appear on this Xvfb.
    testsupport::ChildProcess preview(
        {exe.string(), "--preview", "LAYOUT:XML_MAINWND_CHINSES"},
        EnvironmentWith({"DISPLAY=" + x.Display(), "QT_QPA_PLATFORM=xcb",
                         "HOME=" + home.Path().string(),
                         "XDG_RUNTIME_DIR=" + home.Path().string()}));
    ASSERT_TRUE(preview.Started());
    std::set<std::string> classes;
    // If no window shows within 20 s the set stays empty and the comparison at the end fails, even
    // without a StartupWMClass, because that would give a set holding one empty string.
    const auto end = std::chrono::steady_clock::now() + 20s;
    // xwininfo prints a window's class as ("instance" "class"). The instance may follow the name
    // the program was started under, so only the second part is collected: ("renamed-board" "Foo")
    // gives Foo.
    const std::regex pair(R"re(\("([^"]*)" "([^"]*)"\))re");
    while (classes.empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100ms);
        const std::string tree =
            RunTool({"xwininfo", "-root", "-tree"}, EnvironmentWith({"DISPLAY=" + x.Display()}))
                .output;
        for (auto it = std::sregex_iterator(tree.begin(), tree.end(), pair); it != std::sregex_iterator(); ++it)
            classes.insert((*it)[2].str());
    }
    preview.Kill();
    // Comparing whole sets also fails when a second window carries a different class.
    EXPECT_EQ(classes, std::set<std::string>{DesktopKey("StartupWMClass")});
}

}  // namespace
