// Starts the real program twice in private folders: the second start must hand over to the
// first and exit 0, and the first must start with a fresh settings file.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

using Process = testsupport::ChildProcess;

bool WaitFor(const std::filesystem::path& p, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (std::filesystem::exists(p)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(Program, ASecondStartHandsOverToTheFirstAndExits) {
    testsupport::TempDir data, runtime;
    std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
    const std::vector<std::string> noDisplay = {"XDG_DATA_HOME=" + data.Path().string(),
                                                "XDG_RUNTIME_DIR=" + runtime.Path().string(),
                                                "HOME=" + data.Path().string()};
    std::vector<std::string> env = noDisplay;
    env.push_back("QT_QPA_PLATFORM=offscreen");
    const auto socket = runtime.Path() / "{264F6D43-436A-43F4-BB0E-E0B1FD683E75}.sock";

    // Without a display there is no window to run: a clear failure, no instance left.
    EXPECT_EQ(Process({KORVANE_EXE}, noDisplay).Wait(10s), 1);
    EXPECT_FALSE(std::filesystem::exists(socket));

    Process first({KORVANE_EXE, "-hide"}, env);
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(WaitFor(socket, 10s)) << "the first start never listened";
    EXPECT_TRUE(WaitFor(data.Path() / "KorvaneRuvo" / "ruvoconfig.ini", 10s)) << "a fresh start writes its settings";

    Process second({KORVANE_EXE}, env);
    EXPECT_EQ(second.Wait(10s), 0);
    // Handing over needs no display.
    EXPECT_EQ(Process({KORVANE_EXE}, noDisplay).Wait(10s), 0);
    EXPECT_EQ(first.Wait(200ms), std::nullopt) << "the first instance keeps running";

    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(10s), 0);
    EXPECT_FALSE(std::filesystem::exists(socket)) << "the socket goes with the instance";

    // With the first gone, a new start becomes the running instance.
    Process third({KORVANE_EXE, "-onlydrv"}, env);
    ASSERT_TRUE(WaitFor(socket, 10s));
    third.Signal(SIGINT);
    EXPECT_EQ(third.Wait(10s), 0);
}

// Command-line play: answered by the running instance when there is one, else by this start.
TEST(Program, PlayAndStopFromTheCommandLine) {
    testsupport::TempDir data, runtime;
    std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
    const std::vector<std::string> env = {"XDG_DATA_HOME=" + data.Path().string(),
                                          "XDG_RUNTIME_DIR=" + runtime.Path().string(),
                                          "HOME=" + data.Path().string(),
                                          "PULSE_SERVER=unix:" + (data.Path() / "no-server").string(),
                                          "QT_QPA_PLATFORM=offscreen"};
    const auto socket = runtime.Path() / "{264F6D43-436A-43F4-BB0E-E0B1FD683E75}.sock";

    EXPECT_EQ(Process({KORVANE_EXE, "--play", "no_such_effect"}, env).Wait(10s), 2);
    EXPECT_EQ(Process({KORVANE_EXE, "--play"}, env).Wait(10s), 2);
    EXPECT_EQ(Process({KORVANE_EXE, "--stop"}, env).Wait(10s), 0);
    EXPECT_EQ(Process({KORVANE_EXE, "--play", "3600"}, env).Wait(10s), 1) << "no sound server";
    EXPECT_FALSE(std::filesystem::exists(socket)) << "a command-line play does not become the instance";

    Process first({KORVANE_EXE, "-hide"}, env);
    ASSERT_TRUE(WaitFor(socket, 10s));
    EXPECT_EQ(Process({KORVANE_EXE, "--play", "NO_SUCH"}, env).Wait(10s), 2);
    EXPECT_EQ(Process({KORVANE_EXE, "--play", "3600"}, env).Wait(10s), 1);
    EXPECT_EQ(Process({KORVANE_EXE, "--stop"}, env).Wait(10s), 0);
    EXPECT_EQ(first.Wait(100ms), std::nullopt);
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(10s), 0);
}

}  // namespace
