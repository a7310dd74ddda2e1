// The program as a desktop application: its desktop entry and AppStream file pass the
// validators, --help/--version answer without a display, the manual page carries the same
// options, and the windows' class is the one the desktop entry names.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

struct ShellResult {
    int exitCode = -1;
    std::string output;
};

ShellResult Shell(const std::string& command) {
    ShellResult run;
    if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
        std::array<char, 4096> buf;
        size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) run.output.append(buf.data(), n);
        const int status = ::pclose(p);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return run;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string DesktopKey(const std::string& key) {
    std::smatch m;
    const std::string text = ReadText(KORVANE_DESKTOP_FILE);
    const std::regex re("\n" + key + "=([^\n]*)");
    return std::regex_search(text, m, re) ? m[1].str() : std::string();
}

TEST(Packaging, DesktopEntryAndAppStreamFilePassTheValidators) {
    const ShellResult desktop = Shell("desktop-file-validate '" KORVANE_DESKTOP_FILE "'");
    EXPECT_EQ(desktop.exitCode, 0) << desktop.output;
    EXPECT_EQ(desktop.output, "") << "no hints either";
    const ShellResult appstream = Shell("appstream-util validate-relax --nonet '" KORVANE_METAINFO_FILE "'");
    EXPECT_EQ(appstream.exitCode, 0) << appstream.output;

    EXPECT_EQ(DesktopKey("Categories"), "AudioVideo;Audio;");
    EXPECT_EQ(DesktopKey("Icon"), "korvane-ruvo");
    EXPECT_EQ(DesktopKey("Exec"), "korvane-ruvo");
    EXPECT_FALSE(DesktopKey("Name\\[zh_CN\\]").empty());
    EXPECT_FALSE(DesktopKey("GenericName").empty());
    const std::string metainfo = ReadText(KORVANE_METAINFO_FILE);
    EXPECT_NE(metainfo.find("<modalias>usb:v"), std::string::npos) << "offered when the card is plugged in";
    EXPECT_EQ(metainfo.find('@'), std::string::npos) << "every placeholder filled";
}

// --help and --version print and exit 0 before any start-up: no display, no runtime folder,
// no instance, nothing written.
TEST(Packaging, HelpAndVersionNeedNothingAndMatchTheManualPage) {
    testsupport::TempDir home;
    const std::string env = "env -i HOME=" + home.Path().string() + " XDG_DATA_HOME=" + home.Path().string() +
                            " XDG_RUNTIME_DIR=" + (home / "no-runtime").string() + " ";
    const ShellResult help = Shell(env + "'" KORVANE_EXE "' --help");
    EXPECT_EQ(help.exitCode, 0) << help.output;
    const ShellResult version = Shell(env + "'" KORVANE_EXE "' -hide --version");
    EXPECT_EQ(version.exitCode, 0) << version.output;
    EXPECT_TRUE(std::regex_match(version.output, std::regex(R"(korvane-ruvo \d+\.\d+\.\d+\n)"))) << version.output;
    EXPECT_FALSE(std::filesystem::exists(home / "no-runtime")) << "no instance was started";

    const std::string man = ReadText(KORVANE_MANPAGE_FILE);
    const std::vector<std::string> options = {"-hide", "-onlydrv", "--simulate-card=MODEL", "--play ID", "--stop",
                                              "--load ID --key A|B|C", "--preview LAYOUT:NAME", "--help",
                                              "--version"};
    for (const auto& o : options) {
        EXPECT_NE(help.output.find("  " + o), std::string::npos) << o << "\n" << help.output;
        EXPECT_NE(man.find(".B " + std::regex_replace(o, std::regex("-"), "\\-")), std::string::npos) << o;
    }
    for (const auto& line : {std::string("Exit status"), std::string("ruvoconfig.ini")})
        EXPECT_NE(help.output.find(line), std::string::npos) << line;
    // Rendered by man itself: no roff warnings, and the descriptions read the same.
    const ShellResult rendered = Shell("MANWIDTH=200 man --warnings -l -P cat '" KORVANE_MANPAGE_FILE "'");
    EXPECT_EQ(rendered.exitCode, 0) << rendered.output;
    EXPECT_EQ(rendered.output.find("warning"), std::string::npos) << rendered.output;
    EXPECT_NE(rendered.output.find("Stop the effect that plays, on the running board or from an earlier --play."),
              std::string::npos)
        << rendered.output;
    for (size_t at = 0; (at = help.output.find('\n', at)) != std::string::npos; ++at) {
        const size_t end = help.output.find('\n', at + 1);
        const std::string line = help.output.substr(at + 1, end - at - 1);
        if (line.size() > 80) ADD_FAILURE() << "help line over 80 columns: " << line;
    }
}

// A private X server on a display of its own.
class Xvfb {
public:
    Xvfb() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "800x600x24",
                              nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        char c;
        while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

TEST(Packaging, WindowsCarryTheClassTheDesktopEntryNames) {
    Xvfb x;
    ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
    testsupport::TempDir home;
    // Started under another name: the class must not depend on it.
    const auto exe = home / "renamed-board";
    std::filesystem::create_symlink(KORVANE_EXE, exe);
    const std::string env = "DISPLAY=" + x.Display() + " QT_QPA_PLATFORM=xcb HOME=" + home.Path().string() +
                            " XDG_RUNTIME_DIR=" + home.Path().string() + " ";
    pid_t pid = -1;
    {
        const std::string cmd = env + "exec '" + exe.string() + "' --preview LAYOUT:XML_MAINWND_CHINSES";
        const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
        ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    }
    std::set<std::string> classes;
    const auto end = std::chrono::steady_clock::now() + 20s;
    const std::regex pair(R"re(\("([^"]*)" "([^"]*)"\))re");
    while (classes.empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100ms);
        const std::string tree = Shell("DISPLAY=" + x.Display() + " xwininfo -root -tree").output;
        for (auto it = std::sregex_iterator(tree.begin(), tree.end(), pair); it != std::sregex_iterator(); ++it)
            classes.insert((*it)[2].str());
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(classes, std::set<std::string>{DesktopKey("StartupWMClass")});
}

}  // namespace
