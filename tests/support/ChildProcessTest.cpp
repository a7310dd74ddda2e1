// The process helper the other tests stand on: a crash told from an exit code, a stopped child
// still ended gently, a shared log kept whole, a hung tool cut off.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::EnvironmentWith;

// A shell script with what Wait and TermSignal must give for it.
struct EndCase {
    const char* script;
    int code;
    int signal;
};

TEST(ChildProcess, TellsACrashFromAnExitWithTheSameCode) {
    // SIGSEGV is 11, so the first two both give 139 from Wait and only TermSignal tells them
    // apart.
    for (const EndCase& c :
         {EndCase{"exit 139", 139, 0}, EndCase{"kill -SEGV $$", 128 + SIGSEGV, SIGSEGV},
          EndCase{"exit 0", 0, 0}}) {
        ChildProcess child({"sh", "-c", c.script}, EnvironmentWith());
        EXPECT_EQ(child.Wait(10s), c.code) << c.script;
        EXPECT_EQ(child.TermSignal(), c.signal) << c.script;
        // The child is already reaped, so this answer has to come from the saved status.
        EXPECT_EQ(child.Wait(0ms), c.code) << "asked again: " << c.script;
    }
}

// A stopped server that handles SIGTERM itself: Kill continues it, so it ends by its own
// handler rather than by SIGKILL 2 s later.
TEST(ChildProcess, KillEndsAStoppedChildThroughItsOwnHandler) {
    testsupport::TempDir dir;
    const auto ready = dir / "ready";
    // The trap is set before the file appears, so once it exists SIGTERM reaches the handler. The
    // short sleeps matter because the shell runs a trap only after its foreground command ends.
    ChildProcess child(
        {"sh", "-c",
         "trap 'exit 7' TERM; : >'" + ready.string() + "'; while :; do sleep 0.05; done"},
        EnvironmentWith());
    ASSERT_TRUE(testsupport::WaitForPath(ready, 10s));
    child.Signal(SIGSTOP);
    const auto stat = "/proc/" + std::to_string(child.Pid()) + "/stat";
    // Signal may return before the stop has taken effect, so the state after the name in stat is
    // polled, for about 2 s (1000 times 2 ms).
    for (int i = 0; i < 1000 && testsupport::ReadText(stat).find(") T ") == std::string::npos; ++i)
        std::this_thread::sleep_for(2ms);
    ASSERT_NE(testsupport::ReadText(stat).find(") T "), std::string::npos) << "never stopped";
    const auto start = std::chrono::steady_clock::now();
    child.Kill();
    // Below the 2 s that Kill grants before SIGKILL, so taking that path would fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_EQ(child.Wait(0ms), 7);
}

TEST(ChildProcess, AppendedLogKeepsEveryWriter) {
    testsupport::TempDir dir;
    const auto log = dir / "log";
    // Wait ends each writer before the next starts, which fixes the order of the lines; replacing
    // instead of appending would lose the first writer's.
    for (const char* word : {"one", "two"})
        EXPECT_EQ(
            ChildProcess({"sh", "-c", std::string("echo ") + word + "; echo " + word + "-err >&2"},
                         EnvironmentWith(), log, log, testsupport::OutputFile::Append)
                .Wait(10s),
            0);
    EXPECT_EQ(testsupport::ReadText(log), "one\none-err\ntwo\ntwo-err\n");
    EXPECT_EQ(ChildProcess({"echo", "three"}, EnvironmentWith(), log).Wait(10s), 0);
    EXPECT_EQ(testsupport::ReadText(log), "three\n") << "replaced by default";
}

TEST(ChildProcess, RunCatchesBothStreamsAndCutsOffAHungTool) {
    const auto ran = testsupport::Run({"sh", "-c", "echo \"$A $B\"; echo err >&2; exit 3"},
                                      EnvironmentWith({"A=first", "B=second"}), 10s);
    EXPECT_EQ(ran.exitCode, 3);
    // Stdout and stderr share one file offset, so the lines stand in the order written.
    EXPECT_EQ(ran.output, "first second\nerr\n");

    const auto start = std::chrono::steady_clock::now();
    const auto hung = testsupport::Run({"sleep", "30"}, EnvironmentWith(), 200ms);
    EXPECT_FALSE(hung.exitCode.has_value());
    // Far below the 30 s of the sleep, with room for Kill's grace period.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(ChildProcess, EnvironmentWithReplacesByWholeName) {
    ::setenv("KORVANE_TEST_NAME", "old", 1);
    ::setenv("KORVANE_TEST_NAME_LONGER", "kept", 1);
    // One name is the start of the other, so comparing by prefix would drop the longer entry.
    const auto env = EnvironmentWith({"KORVANE_TEST_NAME=new"});
    const auto count = [&](const std::string& entry) {
        return std::count(env.begin(), env.end(), entry);
    };
    EXPECT_EQ(count("KORVANE_TEST_NAME=new"), 1);
    EXPECT_EQ(count("KORVANE_TEST_NAME=old"), 0);
    EXPECT_EQ(count("KORVANE_TEST_NAME_LONGER=kept"), 1);
}

}  // namespace
