// Starts the real program (through the `korvane-ruvo` command) in private folders: the
// second start must hand over to the first and exit 0, the first must start with a fresh
// settings file, and a command-line play must never keep a normal start from running.

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <cstdlib>
#include <thread>

#include "platform/LocalSocket.h"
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

// The board raises its soft open-file limit to the hard one, and a flood of connections
// that never say anything costs it neither its socket nor its answers.
TEST(Program, AFloodOfSilentConnectionsLeavesTheInstanceAnswering) {
    Folders f;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max <= 256) GTEST_SKIP() << "the hard open-file limit is too low to tell";
    rlimit low = saved;
    low.rlim_cur = 256;  // inherited by the program
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    ChildProcess board({KORVANE_EXE, "-hide"}, f.Env());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(board.Started());
    ASSERT_TRUE(WaitForPath(f.Socket(), 10s));

    std::string limits = testsupport::ReadText("/proc/" + std::to_string(board.Pid()) + "/limits");
    const std::string open = limits.substr(limits.find("Max open files"));
    std::istringstream fields(open.substr(std::string("Max open files").size()));
    unsigned long long soft = 0, hard = 0;
    fields >> soft >> hard;
    EXPECT_EQ(soft, hard) << open;

    // Far more connections than the old limit allowed, each holding on without a word.
    std::vector<platform::UniqueFd> held;
    for (int i = 0; i < 1100; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        held.emplace_back(fd);
        const timeval wait{10, 0};  // a full queue makes connect wait for the board
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, f.Socket().c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0)
            << "connection " << i << ": " << std::strerror(errno);
    }
    const auto reply = platform::AskLocal(f.Socket(), "ping", 10000);
    EXPECT_EQ(reply.kind, platform::LocalReply::Answered);
    EXPECT_EQ(reply.line, "unknown");
    held.clear();
    EXPECT_EQ(platform::AskLocal(f.Socket(), "ping", 10000).kind, platform::LocalReply::Answered);
    EXPECT_EQ(board.Wait(100ms), std::nullopt);
    board.Signal(SIGTERM);
    EXPECT_EQ(board.Wait(10s), 0);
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
