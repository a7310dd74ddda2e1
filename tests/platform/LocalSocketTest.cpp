#include "platform/LocalSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "platform/DiagLog.h"
#include "platform/FileLock.h"
#include "support/DescriptorLimit.h"
#include "support/TempDir.h"

namespace {

using platform::AskLocal;
using platform::LocalListener;
using platform::LocalReply;

// Serves until `stop` is set, answering "echo <request>".
void Serve(LocalListener& listener, const std::atomic<bool>& stop, int lineTimeoutMs = 1000) {
    while (!stop) {
        pollfd p{listener.Fd(), POLLIN, 0};
        if (::poll(&p, 1, 10) > 0)
            listener.ServePending([](std::string_view r) { return "echo " + std::string(r); }, lineTimeoutMs);
    }
}

// A raw client that connects and sends `bytes` (no newline unless given), then holds on.
int RawClient(const std::filesystem::path& path, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    if (!bytes.empty()) [[maybe_unused]] const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return fd;
}

TEST(LocalSocket, NobodyListeningIsToldApartFromNoAnswer) {
    testsupport::TempDir dir;
    EXPECT_EQ(AskLocal(dir / "none.sock", "stop", 200).kind, LocalReply::NoListener);
    std::ofstream(dir / "file.sock") << "not a socket";
    EXPECT_EQ(AskLocal(dir / "file.sock", "stop", 200).kind, LocalReply::NoListener);
    EXPECT_EQ(AskLocal(dir / std::string(200, 'x'), "stop", 200).kind, LocalReply::NoListener) << "path too long";

    // Listening, but never answering: no answer within the timeout.
    LocalListener listener;
    ASSERT_TRUE(listener.Listen(dir / "mute.sock"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(AskLocal(dir / "mute.sock", "stop", 200).kind, LocalReply::NoAnswer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    listener.Close();
    EXPECT_FALSE(std::filesystem::exists(dir / "mute.sock"));
    EXPECT_EQ(AskLocal(dir / "mute.sock", "stop", 200).kind, LocalReply::NoListener);
}

TEST(LocalSocket, ListenerAnswersOneLineEachAndOnlyThisUser) {
    testsupport::TempDir dir;
    std::ofstream(dir / "p.sock") << "stale";  // left behind by a process that died
    LocalListener listener;
    ASSERT_TRUE(listener.Listen(dir / "p.sock"));
    struct stat st{};
    ASSERT_EQ(::stat((dir / "p.sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);

    std::atomic<bool> stop{false};
    std::thread server([&] { Serve(listener, stop); });
    for (const std::string request : {"play 3600", "stop", ""}) {
        const LocalReply r = AskLocal(dir / "p.sock", request, 2000);
        EXPECT_EQ(r.kind, LocalReply::Answered);
        EXPECT_EQ(r.line, "echo " + request);
    }
    stop = true;
    server.join();
}

// Hostile clients: one that never finishes its line, one that sends more than a line may
// hold. Neither gets an answer, and neither keeps the next client from being served.
TEST(LocalSocket, ClientsThatNeverFinishALineAreDropped) {
    testsupport::TempDir dir;
    LocalListener listener;
    ASSERT_TRUE(listener.Listen(dir / "p.sock"));
    std::atomic<bool> stop{false};
    std::thread server([&] { Serve(listener, stop, 200); });

    const int silent = RawClient(dir / "p.sock", "play 36");
    const int flood = RawClient(dir / "p.sock", std::string(platform::kMaxLineBytes + 100, 'a'));
    ASSERT_GE(silent, 0);
    ASSERT_GE(flood, 0);
    const LocalReply r = AskLocal(dir / "p.sock", "stop", 3000);
    EXPECT_EQ(r.kind, LocalReply::Answered);
    EXPECT_EQ(r.line, "echo stop");
    char byte;
    EXPECT_LE(::recv(silent, &byte, 1, 0), 0) << "dropped without an answer";
    EXPECT_LE(::recv(flood, &byte, 1, 0), 0);
    ::close(silent);
    ::close(flood);
    stop = true;
    server.join();
}

// Clients are served side by side: silent ones hold up neither an answer nor each other's
// end, and past the limit the oldest waiting client makes room.
TEST(LocalSocket, SilentClientsDelayNobody) {
    testsupport::TempDir dir;
    LocalListener listener;
    ASSERT_TRUE(listener.Listen(dir / "p.sock"));
    std::atomic<bool> stop{false};
    std::thread server([&] { Serve(listener, stop, 1500); });

    std::vector<int> silent;
    for (int i = 0; i < 3; ++i) silent.push_back(RawClient(dir / "p.sock", i == 0 ? "" : "play 36"));
    const auto start = std::chrono::steady_clock::now();
    // Answered before the silent ones' time is up: they were not waited for first.
    const LocalReply r = AskLocal(dir / "p.sock", "stop", 1400);
    EXPECT_EQ(r.kind, LocalReply::Answered) << "behind three silent clients";
    EXPECT_EQ(r.line, "echo stop");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    // Each is dropped once its own time is up, all at about the same moment.
    for (const int fd : silent) {
        char byte;
        EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
        ::close(fd);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500 + 1500));

    std::vector<int> crowd;
    for (size_t i = 0; i < LocalListener::kMaxClients + 4; ++i) crowd.push_back(RawClient(dir / "p.sock", ""));
    const LocalReply late = AskLocal(dir / "p.sock", "play 3600", 5000);
    EXPECT_EQ(late.kind, LocalReply::Answered) << "a full house drops its oldest";
    for (const int fd : crowd) ::close(fd);
    stop = true;
    server.join();
}

// Out of descriptors the listener keeps listening: it drops its oldest client to take a
// waiting one, and with no client to drop it stops watching the socket for a moment rather
// than wake its owner again and again, then takes the connection.
TEST(LocalSocket, ListenerLivesThroughRunningOutOfDescriptors) {
    testsupport::TempDir dir;
    const auto path = dir / "p.sock";
    const auto echo = [](std::string_view r) { return "echo " + std::string(r); };
    const auto readReply = [](int fd) {
        std::string got;
        char buffer[64];
        pollfd p{fd, POLLIN, 0};
        while (got.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    };
    diag::Capture capture;
    LocalListener listener;
    ASSERT_TRUE(listener.Listen(path));
    const platform::UniqueFd silent1(RawClient(path, "")), silent2(RawClient(path, ""));
    listener.ServePending(echo, 60000);  // both taken, both waiting for their line
    const platform::UniqueFd asker(RawClient(path, "show\n"));
    {
        testsupport::NoDescriptorsLeft none;
        ASSERT_TRUE(none.Active());
        listener.ServePending(echo, 60000);
    }
    EXPECT_EQ(readReply(asker.Get()), "echo show\n");
    char byte;
    EXPECT_EQ(::recv(silent1.Get(), &byte, 1, MSG_DONTWAIT), 0) << "the oldest client was dropped";
    EXPECT_EQ(::recv(silent2.Get(), &byte, 1, MSG_DONTWAIT), -1) << "the other one still waits";
    EXPECT_TRUE(capture.Contains("dropping the oldest client")) << testing::PrintToString(capture.Texts());

    // No client left to drop.
    LocalListener alone;
    ASSERT_TRUE(alone.Listen(dir / "q.sock"));
    const platform::UniqueFd waiting(RawClient(dir / "q.sock", "later\n"));
    {
        testsupport::NoDescriptorsLeft none;
        ASSERT_TRUE(none.Active());
        alone.ServePending(echo);
        pollfd p{alone.Fd(), POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0) << "the waiting connection no longer wakes the owner";
    }
    EXPECT_TRUE(capture.Contains("new ones wait")) << testing::PrintToString(capture.Texts());
    std::atomic<bool> stop{false};
    std::thread server([&] { Serve(alone, stop); });
    EXPECT_EQ(readReply(waiting.Get()), "echo later\n");
    stop = true;
    server.join();
}

// A listener whose queue is full (its owner busy) is waited for, not taken for gone.
TEST(LocalSocket, AskingAListenerWithAFullQueueWaitsForIt) {
    testsupport::TempDir dir;
    LocalListener listener;
    ASSERT_TRUE(listener.Listen(dir / "p.sock"));
    std::vector<platform::UniqueFd> queued;
    for (;;) {
        platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, (dir / "p.sock").c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            ASSERT_EQ(errno, EAGAIN);
            break;
        }
        queued.push_back(std::move(fd));
    }
    auto asked = std::async(std::launch::async, [&] { return AskLocal(dir / "p.sock", "stop", 10000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the owner is busy a while
    std::atomic<bool> stop{false};
    std::thread server([&] { Serve(listener, stop); });
    const LocalReply r = asked.get();
    EXPECT_EQ(r.kind, LocalReply::Answered);
    EXPECT_EQ(r.line, "echo stop");
    stop = true;
    server.join();
}

TEST(FileLock, OneHolderAtATime) {
    testsupport::TempDir dir;
    platform::FileLock first, second;
    ASSERT_TRUE(first.TryLock(dir / "role.lock"));
    EXPECT_FALSE(second.TryLock(dir / "role.lock"));
    first.Unlock();
    EXPECT_TRUE(second.TryLock(dir / "role.lock"));
    std::filesystem::create_symlink(dir / "elsewhere", dir / "link.lock");
    EXPECT_FALSE(first.TryLock(dir / "link.lock")) << "a symlink is not followed";
}

}  // namespace
