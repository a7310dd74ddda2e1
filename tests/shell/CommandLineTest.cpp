/*
 * Exercises start-up parsing in-process, with no board or child process: switches are searched for
 * in one whole line, argv is joined into such a line, and the card model is checked from argv
 * itself.
 */
#include "shell/CommandLine.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandLine, SwitchesArePlainCaseSensitiveSubstrings) {
    struct Case {
        const char* line;
        bool hide, onlyDriver;
    };
    const Case cases[] = {
        {"korvane-ruvo", false, false},
        {"korvane-ruvo -hide", true, false},
        {"korvane-ruvo x-hidey", true, false},  // inside a longer word
        {"korvane-ruvo -Hide", false, false},
        {"korvane-ruvo -HIDE -onlydrv", false, true},
        {"korvane-ruvo -onlydrv -hide", true, true},
        {"/opt/my-hide/korvane-ruvo", true, false},  // the whole line counts, the path too
    };
    for (const Case& c : cases) {
        const StartOptions o = ParseStartOptions(c.line);
        // Both flags are compared on every row, so a switch that also set the other flag would
        // fail.
        EXPECT_EQ(o.hide, c.hide) << c.line;
        EXPECT_EQ(o.onlyDriver, c.onlyDriver) << c.line;
    }
}

TEST(CommandLine, ArgumentsJoinWithSingleSpaces) {
    // Writable arrays, because argv holds char* and string literals are const.
    char a0[] = "prog", a1[] = "-x", a2[] = "two words";
    char* argv[] = {a0, a1, a2, nullptr};
    // No quotes are added, so three arguments read back as four words.
    EXPECT_EQ(JoinCommandLine(3, argv), "prog -x two words");
}

}  // namespace

namespace {

TEST(CommandLine, SimulatedCardModelIsCheckedAsAnArgument) {
    char a0[] = "prog", ok[] = "--simulate-card=pro", bad[] = "--simulate-card=Pro";
    StartOptions options;
    std::string error;
    char* good[] = {a0, ok, nullptr};
    EXPECT_TRUE(ParseArguments(2, good, options, error));
    EXPECT_EQ(options.simulateCard, "pro");
    char* wrong[] = {a0, bad, nullptr};
    // Fresh options, so the "pro" accepted above cannot hide what the refused call leaves behind.
    StartOptions other;
    EXPECT_FALSE(ParseArguments(2, wrong, other, error));
    EXPECT_NE(error.find("Pro"), std::string::npos);
    EXPECT_TRUE(other.simulateCard.empty());
}

}  // namespace
