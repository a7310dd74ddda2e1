#include "platform/SingleInstance.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/DiagLog.h"
#include "platform/UniqueFd.h"
#include "support/DescriptorLimit.h"
#include "support/TempDir.h"

namespace {

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs a blocking Ask on another thread while this thread serves the event loop.
std::optional<QByteArray> AskWhileServing(const std::string& name, const std::filesystem::path& dir,
                                          const QByteArray& request) {
    std::optional<QByteArray> reply;
    std::atomic<bool> done{false};
    std::thread client([&] {
        reply = platform::SingleInstance::Ask(name, dir, request, 2000);
        done = true;
    });
    while (!done) App().processEvents(QEventLoop::AllEvents, 10);
    client.join();
    return reply;
}

TEST(SingleInstance, SecondClaimFailsUntilTheFirstReleases) {
    App();
    testsupport::TempDir dir;
    platform::SingleInstance first("{264F6D43-436A-43F4-BB0E-E0B1FD683E75}", dir.Path());
    platform::SingleInstance second("{264F6D43-436A-43F4-BB0E-E0B1FD683E75}", dir.Path());
    ASSERT_TRUE(first.Claim());
    EXPECT_TRUE(first.IsHeld());
    EXPECT_FALSE(second.Claim());
    first.Release();
    EXPECT_TRUE(second.Claim());
    EXPECT_FALSE(platform::SingleInstance("", dir.Path()).Claim()) << "an empty name is unusable";
}

TEST(SingleInstance, RequestsReachTheRunningInstance) {
    App();
    testsupport::TempDir dir;
    platform::SingleInstance instance("inst", dir.Path());
    ASSERT_TRUE(instance.Claim());
    std::vector<QByteArray> seen;
    instance.SetHandler([&](const QByteArray& r) {
        seen.push_back(r);
        return QByteArray("ok");
    });
    EXPECT_EQ(AskWhileServing("inst", dir.Path(), "show"), QByteArray("ok"));
    EXPECT_EQ(AskWhileServing("inst", dir.Path(), "play 3600"), QByteArray("ok"));
    EXPECT_EQ(seen, (std::vector<QByteArray>{"show", "play 3600"}));

    struct stat st{};
    ASSERT_EQ(::stat(instance.SocketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "only this user may connect";

    instance.Release();
    EXPECT_EQ(platform::SingleInstance::Ask("inst", dir.Path(), "show", 200), std::nullopt);
}

// A handler that shows something modal runs a loop of its own; a client that gives up
// meanwhile must not take the instance down when the handler returns.
TEST(SingleInstance, AClientGoneDuringItsRequestIsNotAnswered) {
    App();
    testsupport::TempDir dir;
    platform::SingleInstance instance("inst", dir.Path());
    ASSERT_TRUE(instance.Claim());
    int handled = 0;
    instance.SetHandler([&](const QByteArray&) {
        QEventLoop modal;
        QTimer::singleShot(300, &modal, &QEventLoop::quit);
        modal.exec();
        ++handled;
        return QByteArray("ok");
    });
    EXPECT_EQ(platform::SingleInstance::Ask("inst", dir.Path(), "show", 100), std::nullopt);
    for (int i = 0; i < 60 && handled == 0; ++i) App().processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(handled, 1);
    // Still serving.
    instance.SetHandler([](const QByteArray&) { return QByteArray("here"); });
    EXPECT_EQ(AskWhileServing("inst", dir.Path(), "show"), QByteArray("here"));
}

// A client that connects and sends `bytes`, then holds on.
platform::UniqueFd Connect(const std::filesystem::path& path, const std::string& bytes) {
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};
    if (!bytes.empty()) [[maybe_unused]] const ssize_t n = ::send(fd.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return fd;
}

size_t OpenDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Serves the event loop until `fd` has a whole reply line or was closed; what came.
std::string ReplyWhileServing(int fd) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        App().processEvents(QEventLoop::AllEvents, 10);
        char buffer[64];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) break;
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// Out of descriptors the instance keeps its socket: it drops the oldest client that has
// not sent its line to take a waiting one, or with none to drop, pauses and takes it later.
// (Qt's own local server closes for good on a failed accept.)
TEST(SingleInstance, KeepsListeningWhenOutOfDescriptors) {
    App();
    testsupport::TempDir dir;
    platform::SingleInstance instance("inst", dir.Path());
    ASSERT_TRUE(instance.Claim());
    instance.SetHandler([](const QByteArray& r) { return "ok " + r; });
    diag::Capture capture;
    const auto path = instance.SocketPath();
    // UBSan's type check needs descriptors of its own the first time it meets a class at a
    // call site, and reports a false fault without them: the calls made below while none is
    // left are made once here first (a whole request, and the pause's notifier switch).
    EXPECT_EQ(AskWhileServing("inst", dir.Path(), "first"), QByteArray("ok first"));
    {
        const platform::UniqueFd any(::eventfd(0, EFD_CLOEXEC));
        QSocketNotifier warm(any.Get(), QSocketNotifier::Read);
        warm.setEnabled(false);
    }

    // Until this process holds `count` descriptors.
    const auto serveUntil = [](size_t count) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (OpenDescriptors() != count && std::chrono::steady_clock::now() < end)
            App().processEvents(QEventLoop::AllEvents, 10);
        return OpenDescriptors() == count;
    };
    App().processEvents(QEventLoop::AllEvents, 10);
    const size_t before = OpenDescriptors();
    const platform::UniqueFd silent1 = Connect(path, "");
    platform::UniqueFd silent2 = Connect(path, "");
    ASSERT_TRUE(serveUntil(before + 4)) << "taken in: two descriptors here, two there";
    const platform::UniqueFd asker = Connect(path, "show\n");
    {
        testsupport::NoDescriptorsLeft none;
        ASSERT_TRUE(none.Active());
        EXPECT_EQ(ReplyWhileServing(asker.Get()), "ok show\n");
    }
    char byte;
    EXPECT_EQ(::recv(silent1.Get(), &byte, 1, MSG_DONTWAIT), 0) << "the oldest silent client was dropped";
    EXPECT_EQ(::recv(silent2.Get(), &byte, 1, MSG_DONTWAIT), -1) << "the other one still waits";
    EXPECT_TRUE(capture.Contains("dropped the oldest client")) << testing::PrintToString(capture.Texts());

    // Nobody silent left to drop: the next one waits until descriptors are free again.
    const size_t withSilent2 = OpenDescriptors();
    silent2.Reset();
    ASSERT_TRUE(serveUntil(withSilent2 - 2)) << "both ends of the silent client closed";
    const platform::UniqueFd later = Connect(path, "later\n");
    {
        testsupport::NoDescriptorsLeft none;
        ASSERT_TRUE(none.Active());
        for (int i = 0; i < 5; ++i) App().processEvents(QEventLoop::AllEvents, 10);
        char none1;
        EXPECT_EQ(::recv(later.Get(), &none1, 1, MSG_DONTWAIT), -1) << "no answer without a descriptor";
    }
    EXPECT_TRUE(capture.Contains("new clients wait")) << testing::PrintToString(capture.Texts());
    EXPECT_EQ(ReplyWhileServing(later.Get()), "ok later\n");
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(AskWhileServing("inst", dir.Path(), "show"), QByteArray("ok show"));
}

TEST(SingleInstance, AStaleSocketFileDoesNotBlockANewStart) {
    App();
    testsupport::TempDir dir;
    {
        std::FILE* f = std::fopen((dir.Path() / "inst.sock").c_str(), "w");
        std::fclose(f);
    }
    platform::SingleInstance instance("inst", dir.Path());
    ASSERT_TRUE(instance.Claim());
    instance.SetHandler([](const QByteArray&) { return QByteArray("here"); });
    EXPECT_EQ(AskWhileServing("inst", dir.Path(), "show"), QByteArray("here"));
}

// Without $XDG_RUNTIME_DIR the folder in /tmp has a name anyone can take first.
TEST(SingleInstance, AFolderTakenByAnotherUserFallsBackToTheDataFolder) {
    App();
    testsupport::TempDir tmp;
    testsupport::TempDir data;
    const auto squatted = tmp.Path() / ("korvane-ruvo-" + std::to_string(::getuid()));
    ASSERT_EQ(::mkdir(squatted.c_str(), 0777), 0);
    ::chmod(squatted.c_str(), 0777);
    if (::getuid() == 0) {
        ASSERT_EQ(::chown(squatted.c_str(), 65534, 65534), 0);  // as another user made it
    }
    int asked = 0;
    const auto dataFolder = [&] {
        ++asked;
        return data.Path();
    };

    const auto dir = platform::SingleInstance::ChooseRuntimeDir(nullptr, tmp.Path(), dataFolder);
    ASSERT_EQ(dir, data.Path() / "run");
    struct stat st{};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    platform::SingleInstance first("inst", dir);
    platform::SingleInstance second("inst", platform::SingleInstance::ChooseRuntimeDir(nullptr, tmp.Path(), dataFolder));
    ASSERT_TRUE(first.Claim());
    EXPECT_FALSE(second.Claim()) << "every start makes the same choice";

    // A private runtime folder is used as it is; one that others can write to is not.
    EXPECT_EQ(platform::SingleInstance::ChooseRuntimeDir(data.Path().c_str(), tmp.Path(), dataFolder), data.Path());
    EXPECT_EQ(platform::SingleInstance::ChooseRuntimeDir(squatted.c_str(), tmp.Path(), dataFolder), dir);
    // A free /tmp name is made private and taken without asking for the data folder.
    testsupport::TempDir freeTmp;
    asked = 0;
    EXPECT_EQ(platform::SingleInstance::ChooseRuntimeDir("relative", freeTmp.Path(), dataFolder),
              freeTmp.Path() / ("korvane-ruvo-" + std::to_string(::getuid())));
    EXPECT_EQ(asked, 0);
    // With no data folder either there is nothing private left.
    EXPECT_TRUE(platform::SingleInstance::ChooseRuntimeDir(nullptr, tmp.Path(), [] { return std::filesystem::path(); })
                    .empty());
}

}  // namespace
