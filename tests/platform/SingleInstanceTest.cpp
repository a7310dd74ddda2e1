#include "platform/SingleInstance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <thread>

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
