// Work on other threads reaching the UI thread: posted messages through the filters, and
// work posted to a window.

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <thread>

#include "KitTestEnv.h"
#include "kit/MessageLoop.h"

namespace {

using kittest::RecordingHost;

struct Filter : IMessageFilter {
    std::vector<KitMessage> seen;
    uint32_t consume = 0;
    bool PreTranslateMessage(KitMessage& msg) override {
        seen.push_back(msg);
        return msg.message == consume;
    }
};

TEST(ThreadTest, MessageFiltersSeeHotkeysAndKeysFirst) {
    RecordingHost host("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(host.Create());
    host.show();
    kittest::Pump();
    Filter filter;
    filter.consume = kMsgHotKey;
    SMessageLoop::Instance().AddMessageFilter(&filter);
    // Posted from another thread, delivered on the UI thread through the filter.
    std::thread poster([&] { SMessageLoop::Instance().PostMessage(&host, kMsgHotKey, 3605, 0); });
    poster.join();
    SMessageLoop::Instance().PostMessage(&host, kMsgUser + 1, 7, 0);
    kittest::Pump(10);
    ASSERT_GE(filter.seen.size(), 2u);
    EXPECT_EQ(filter.seen[0].message, kMsgHotKey);
    EXPECT_EQ(filter.seen[0].wParam, 3605u);
    // The consumed hotkey never reaches the window; the other message does.
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].message, kMsgUser + 1);

    // Key-downs: seen once, with the virtual-key code.
    filter.seen.clear();
    filter.consume = kMsgKeyDown;
    host.activateWindow();
    host.FindChildByID(7102)->setFocus();
    QTest::keyPress(QApplication::focusWidget() ? QApplication::focusWidget() : &host, Qt::Key_Space);
    ASSERT_EQ(filter.seen.size(), 1u);
    EXPECT_EQ(filter.seen[0].message, kMsgKeyDown);
    EXPECT_EQ(filter.seen[0].wParam, 0x20u);
    EXPECT_FALSE(host.FindChildByID(7102)->IsChecked());  // consumed before the check box saw it
    SMessageLoop::Instance().RemoveMessageFilter(&filter);

    // A message posted to a window destroyed meanwhile is dropped.
    auto* doomed = new RecordingHost("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(doomed->Create());
    SMessageLoop::Instance().PostMessage(doomed, kMsgUser + 2);
    delete doomed;
    kittest::Pump(5);
}

TEST(ThreadTest, PostedMessagesNeverReachAWindowBuiltWhereADeadOneWas) {
    // The same storage for two windows in turn: the second lives at the first one's address.
    alignas(RecordingHost) unsigned char storage[sizeof(RecordingHost)];
    for (int round = 0; round < 3; ++round) {
        auto* first = new (storage) RecordingHost("LAYOUT:XML_TOOLTIP");
        ASSERT_TRUE(first->Create());
        const uint64_t firstId = first->HostId();
        EXPECT_NE(firstId, 0u);
        std::thread poster([&] {
            SMessageLoop::Instance().PostMessage(first, kMsgClose);
            SMessageLoop::Instance().PostMessage(first, kMsgHotKey, 3605, 0);
            //X
        });
        poster.join();
        first->~RecordingHost();
        auto* second = new (storage) RecordingHost("LAYOUT:XML_TOOLTIP");
        ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(storage));
        ASSERT_TRUE(second->Create());
        EXPECT_NE(second->HostId(), firstId);
        // Posted after the swap: these are for the second window and reach it.
        SMessageLoop::Instance().PostMessageToHost(second->HostId(), kMsgUser + 8, 1, 0);
        kittest::Pump(5);
        EXPECT_EQ(second->closes, 0) << round;
        ASSERT_EQ(second->messages.size(), 1u) << round;
        EXPECT_EQ(second->messages[0].message, kMsgUser + 8);
        // A window that is gone when the message is posted gets nothing either.
        SMessageLoop::Instance().PostMessageToHost(firstId, kMsgUser + 9);
        kittest::Pump(2);
        EXPECT_EQ(second->messages.size(), 1u);
        second->~RecordingHost();
    }
    kittest::Pump(2);
}

TEST(ThreadTest, WorkPostedToAWindowRunsOnTheUiThreadWhileItLives) {
    auto* host = new RecordingHost("LAYOUT:XML_TOOLTIP");
    ASSERT_TRUE(host->Create());
    const uint64_t id = host->HostId();
    std::vector<int> done;
    std::vector<std::thread::id> ranOn;
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&, i] {
            SMessageLoop::Instance().PostToHost(id, [&, i] {
                done.push_back(i);
                ranOn.push_back(std::this_thread::get_id());
            });
        });
    for (auto& w : workers) w.join();
    kittest::Pump(10);
    EXPECT_EQ(done.size(), 4u);
    for (const auto& t : ranOn) EXPECT_EQ(t, std::this_thread::get_id());

    // Posted while the window lives, run after it is gone: dropped; posted afterwards too.
    SMessageLoop::Instance().PostToHost(id, [&] { done.push_back(99); });
    delete host;
    SMessageLoop::Instance().PostToHost(id, [&] { done.push_back(98); });
    kittest::Pump(5);
    EXPECT_EQ(done.size(), 4u);
}

}  // namespace
