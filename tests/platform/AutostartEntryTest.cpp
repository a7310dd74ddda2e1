// The autostart entry behind "start with the desktop": where it goes, what it starts, and
// that an entry someone else wrote is neither replaced nor removed.

#include "platform/AutostartEntry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "support/TempDir.h"

namespace {

using platform::AutostartEntry;
using Result = AutostartEntry::Result;

// Each test gets its own empty config folder through XDG_CONFIG_HOME, and the previous value is
// put back afterwards. The entry member is constructed before SetUp changes the variable, so these
// tests rely on AutostartEntry reading the environment when a method is called, not in its
// constructor.
class AutostartTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied because setenv may invalidate the pointer getenv returned. The
        // optional keeps "unset" apart from "set but empty", so TearDown can restore either.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
        ::setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    }
    void TearDown() override {
        if (old_) ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
    }
    std::filesystem::path EntryPath() const { return config.Path() / "autostart" / "korvane-ruvo.desktop"; }
    // A missing file reads as an empty string, so tests that care about existence ask the
    // filesystem.
    std::string EntryText() const {
        std::ifstream in(EntryPath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void WriteEntry(const std::string& text) const {
        std::filesystem::create_directories(EntryPath().parent_path());
        // The temporary stream truncates the old text and closes at the end of this statement, so
        // the next reader sees the complete new entry.
        std::ofstream(EntryPath()) << text;
    }

    testsupport::TempDir config;
    AutostartEntry entry{"korvane-ruvo", "KORVANE RUVO"};
    std::string why;

private:
    std::optional<std::string> old_;
};

TEST_F(AutostartTest, WritesAnEntryThatStartsTheProgramHiddenAndRemovesIt) {
    EXPECT_EQ(entry.Path(), EntryPath());
    EXPECT_FALSE(entry.IsEnabled());
    ASSERT_EQ(entry.Enable("/opt/korvane/bin/korvane-ruvo", {"-hide"}, why), Result::Done) << why;
    EXPECT_TRUE(entry.IsEnabled());
    EXPECT_TRUE(entry.IsOurs());
    const std::string text = EntryText();
    // rfind with position 0 can only match at the very start, which makes this a "begins with"
    // check: the group header must be the first line.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=/opt/korvane/bin/korvane-ruvo -hide\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nX-KorvaneRuvo-Autostart=true\n"), std::string::npos) << text;
    // Nothing left beside it.
    size_t files = 0;
    for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(EntryPath().parent_path())) ++files;
    EXPECT_EQ(files, 1u);

    // Ours is rewritten in place when the program moved.
    ASSERT_EQ(entry.Enable("/usr/bin/korvane-ruvo", {"-hide"}, why), Result::Done) << why;
    EXPECT_NE(EntryText().find("\nExec=/usr/bin/korvane-ruvo -hide\n"), std::string::npos);

    ASSERT_EQ(entry.Disable(why), Result::Done) << why;
    EXPECT_FALSE(std::filesystem::exists(EntryPath()));
    EXPECT_FALSE(entry.IsEnabled());
    EXPECT_EQ(entry.Disable(why), Result::Done) << "nothing to remove";
}

TEST_F(AutostartTest, AnEntrySomeoneElseWroteIsNeverReplacedOrRemoved) {
    // It starts the same program from the same file name but lacks the X-KorvaneRuvo-Autostart
    // line, so ownership has to be decided by that mark and not by the path or Exec.
    const std::string theirs = "[Desktop Entry]\nType=Application\nName=Mine\nExec=korvane-ruvo -hide --output headset\n";
    WriteEntry(theirs);
    EXPECT_TRUE(entry.IsEnabled());
    EXPECT_FALSE(entry.IsOurs());
    EXPECT_EQ(entry.Disable(why), Result::NotOurs);
    EXPECT_NE(why.find(EntryPath().string()), std::string::npos) << why;
    // Enable reports Done without writing, since what the caller wants already holds. The hidden
    // entry below starts nothing, so there the same call has to answer NotOurs.
    EXPECT_EQ(entry.Enable("/usr/bin/korvane-ruvo", {"-hide"}, why), Result::Done) << "it starts already";
    EXPECT_EQ(EntryText(), theirs);

    // Hidden: the desktop skips it, and it is still the user's.
    const std::string hidden = theirs + "Hidden=true\n";
    WriteEntry(hidden);
    EXPECT_FALSE(entry.IsEnabled());
    EXPECT_EQ(entry.Enable("/usr/bin/korvane-ruvo", {"-hide"}, why), Result::NotOurs);
    EXPECT_EQ(EntryText(), hidden);
    // The mark counts only in the entry's own group.
    WriteEntry("[Desktop Action x]\nX-KorvaneRuvo-Autostart=true\n[Desktop Entry]\nExec=x\n");
    EXPECT_FALSE(entry.IsOurs());
}

TEST_F(AutostartTest, ExecQuotesAndEscapesAsDesktopEntriesRequire) {
    struct Case {
        std::vector<std::string> command;
        const char* exec;
    } const cases[] = {
        {{"/usr/bin/korvane-ruvo", "-hide"}, "/usr/bin/korvane-ruvo -hide"},
        {{"/home/li lei/bin/korvane-ruvo", "-hide"}, "\"/home/li lei/bin/korvane-ruvo\" -hide"},
        {{"/opt/a$b`c\"d/x", "-hide"}, "\"/opt/a\\\\$b\\\\`c\\\\\"d/x\" -hide"},
        {{"/opt/back\\slash/x"}, "\"/opt/back\\\\\\\\slash/x\""},
        {{"/opt/100%/x"}, "/opt/100%%/x"},
        {{"/opt/音效/x"}, "/opt/音效/x"},
        {{"/opt/line\nbreak/x"}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(AutostartEntry::ExecLine(c.command), c.exec) << c.command[0];
    // The command without an Exec line has to stop Enable before it creates a file.
    EXPECT_EQ(entry.Enable("/opt/line\nbreak/x", {"-hide"}, why), Result::Failed);
    EXPECT_FALSE(std::filesystem::exists(EntryPath()));
}

TEST_F(AutostartTest, FollowsXdgConfigHomeElseHome) {
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    testsupport::TempDir home;
    // HOME is copied before it is overwritten. XDG_CONFIG_HOME needs no such care here, because
    // TearDown restores it.
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.Path().c_str(), 1);
    EXPECT_EQ(entry.Path(), home.Path() / ".config" / "autostart" / "korvane-ruvo.desktop");
    ::setenv("HOME", oldHome.c_str(), 1);
}

}  // namespace
