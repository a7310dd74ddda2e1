#include "platform/SingleInstance.h"

#include <sys/stat.h>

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

}  // namespace
