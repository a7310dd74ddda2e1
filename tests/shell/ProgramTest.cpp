// Starts the real program (through the `korvane-ruvo` command) in private folders: the
// second start must hand over to the first and exit 0, the first must start with a fresh
// settings file, and a command-line play must never keep a normal start from running.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::WaitForPath;

constexpr char kSocketName[] = "{264F6D43-436A-43F4-BB0E-E0B1FD683E75}.sock";

struct Folders {
    testsupport::TempDir data, runtime;
    Folders() { std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all); }
    // Private folders, no sound server, and the offscreen display unless `display` is false.
    std::vector<std::string> Env(bool display = true) const {
        std::vector<std::string> env = {"XDG_DATA_HOME=" + data.Path().string(),
                                        "XDG_RUNTIME_DIR=" + runtime.Path().string(),
                                        "HOME=" + data.Path().string(),
                                        "PULSE_SERVER=unix:" + (data.Path() / "no-server").string()};
        if (display) env.push_back("QT_QPA_PLATFORM=offscreen");
        return env;
    }
    std::filesystem::path Socket() const { return runtime.Path() / kSocketName; }
};

TEST(Program, ASecondStartHandsOverToTheFirstAndExits) {
    Folders f;
    const auto env = f.Env(), noDisplay = f.Env(false);

    // Without a display there is no window to run: a clear failure, no instance left.
    EXPECT_EQ(ChildProcess({KORVANE_EXE}, noDisplay).Wait(10s), 1);
    EXPECT_FALSE(std::filesystem::exists(f.Socket()));

    ChildProcess first({KORVANE_EXE, "-hide"}, env);
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(WaitForPath(f.Socket(), 10s)) << "the first start never listened";
    EXPECT_TRUE(WaitForPath(f.data.Path() / "KorvaneRuvo" / "ruvoconfig.ini", 10s)) << "a fresh start writes its settings";

    ChildProcess second({KORVANE_EXE}, env);
    EXPECT_EQ(second.Wait(10s), 0);
    // Handing over needs no display.
    EXPECT_EQ(ChildProcess({KORVANE_EXE}, noDisplay).Wait(10s), 0);
    EXPECT_EQ(first.Wait(200ms), std::nullopt) << "the first instance keeps running";

    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(10s), 0);
    EXPECT_FALSE(std::filesystem::exists(f.Socket())) << "the socket goes with the instance";

    // With the first gone, a new start becomes the running instance.
    ChildProcess third({KORVANE_EXE, "-onlydrv"}, env);
    ASSERT_TRUE(WaitForPath(f.Socket(), 10s));
    third.Signal(SIGINT);
    EXPECT_EQ(third.Wait(10s), 0);
}

// Command-line play: answered by the running instance when there is one, else by this start.
TEST(Program, PlayAndStopFromTheCommandLine) {
    Folders f;
    const auto env = f.Env();
    EXPECT_EQ(ChildProcess({KORVANE_EXE, "--play", "no_such_effect"}, env).Wait(10s), 2);
    EXPECT_EQ(ChildProcess({KORVANE_EXE, "--play"}, env).Wait(10s), 2);
    EXPECT_EQ(ChildProcess({KORVANE_EXE, "--play", "36\n00"}, env).Wait(10s), 2) << "an id of two lines";
    EXPECT_EQ(ChildProcess({KORVANE_EXE, "--stop"}, env).Wait(10s), 0);
    EXPECT_EQ(ChildProcess({KORVANE_EXE, "--play", "3600"}, env).Wait(10s), 1) << "no sound server";
    EXPECT_FALSE(std::filesystem::exists(f.Socket())) << "a command-line play does not become the instance";

    ChildProcess first({KORVANE_EXE, "-hide"}, env);
    ASSERT_TRUE(WaitForPath(f.Socket(), 10s));
    EXPECT_EQ(ChildProcess({KORVANE_EXE, "--play", "NO_SUCH"}, env).Wait(10s), 2);
    EXPECT_EQ(ChildProcess({KORVANE_EXE, "--play", "3600"}, env).Wait(10s), 1);
    EXPECT_EQ(ChildProcess({KORVANE_EXE, "--play", "36\n00"}, env).Wait(10s), 2);
    EXPECT_EQ(ChildProcess({KORVANE_EXE, "--stop"}, env).Wait(10s), 0);
    EXPECT_EQ(first.Wait(100ms), std::nullopt);
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(10s), 0);
}

// A "--play" started together with the program must never take the program's place: the
// normal start always becomes the running instance.
TEST(Program, ANormalStartNeverLosesToACommandLinePlay) {
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Folders f;
        const auto env = f.Env();
        ChildProcess play({KORVANE_EXE, "--play", "3600"}, env);
        ChildProcess normal({KORVANE_EXE, "-hide"}, env);
        EXPECT_TRUE(WaitForPath(f.Socket(), 10s)) << "the normal start did not become the instance";
        EXPECT_EQ(normal.Wait(100ms), std::nullopt) << "the normal start gave up";
        EXPECT_TRUE(play.Wait(10s).has_value());
        normal.Signal(SIGTERM);
        EXPECT_EQ(normal.Wait(10s), 0);
        if (HasFailure()) break;
    }
}

}  // namespace
