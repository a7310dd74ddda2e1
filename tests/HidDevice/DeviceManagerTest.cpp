#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "HidDevice/DeviceManager/CDeviceManager.h"
#include "HidDevice/Protocol/CParameterController.h"
#include "HidDevice/Simulated/CSimulatedCard.h"
#include "platform/DiagLog.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Frame = CParameterController::Frame;
using Fault = CSimulatedCard::Fault;

// The card's protocol, but keeping what arrives unasked.
class RecordingProtocol : public CParameterController {
public:
    void OnReceive(std::span<const uint8_t> frame) override {
        std::lock_guard lock(mutex_);
        unsolicited_.push_back(frame[0]);
    }
    std::vector<uint8_t> Unsolicited() const {
        std::lock_guard lock(mutex_);
        return unsolicited_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<uint8_t> unsolicited_;
};

Frame Sealed(Frame f) {
    f.back() = CProtocol::Checksum(std::span<const uint8_t>(f).first(39));
    return f;
}

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

class DeviceManagerTest : public ::testing::Test {
protected:
    void Connect(CSimulatedCard& c) { ASSERT_TRUE(manager.Connect(&c, &protocol)); }
    bool Switch(uint32_t tries, uint32_t waitMs) {
        Frame request = CParameterController::BuildRemoteSwitch(true);
        return manager.SendAndReceive(request, reply, tries, waitMs);
    }
    void TearDown() override { manager.Disconnect(); }

    RecordingProtocol protocol;
    CDeviceManager manager;
    CSimulatedCard card;
    Frame reply{};
};

TEST_F(DeviceManagerTest, RequestGetsItsReply) {
    EXPECT_FALSE(Switch(1, 100));  // nothing open: fails at once
    Connect(card);
    EXPECT_TRUE(manager.IsOpen());
    EXPECT_TRUE(protocol.IsConnected());
    EXPECT_EQ(protocol.Manager(), &manager);
    diag::Capture capture;
    ASSERT_TRUE(Switch(5, 100));
    EXPECT_EQ(reply[0], 0x33);
    EXPECT_EQ(reply[3], 0xFF);
    EXPECT_EQ(card.BadRequests(), 0);  // the manager added the checksum
    EXPECT_EQ(card.RemoteSwitch(), 1);
    EXPECT_TRUE(protocol.SendRemoteSwitch(false));
    EXPECT_EQ(card.RemoteSwitch(), 0);
    EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(DeviceManagerTest, TriesAreCountedThroughTheLog) {
    Connect(card);
    struct Case {
        Fault fault;
        uint32_t tries;
        const char* reason;
    };
    for (const Case& c : {Case{Fault::BadChecksum, 3, "reply crc"}, Case{Fault::Refuse, 5, "reply falg 0x00"},
                          Case{Fault::Silent, 2, nullptr}}) {
        card.SetFault(c.fault);
        const int before = card.Writes();
        diag::Capture capture;
        EXPECT_FALSE(Switch(c.tries, 60));
        EXPECT_EQ(card.Writes() - before, static_cast<int>(c.tries));
        EXPECT_EQ(capture.Count("WaitTimeout. cmd=0x32"), c.tries);
        if (c.reason) {
            size_t reasons = 0;
            for (const auto& t : capture.Texts()) reasons += t.find(c.reason) != std::string::npos;
            EXPECT_EQ(reasons, c.tries);
        }
        for (const auto& l : capture.Lines()) {
            if (l.text.rfind("WaitTimeout", 0) == 0) {
                EXPECT_EQ(l.function, "CDeviceManager::SendAndReceive");
            }
        }
    }
    card.SetFault(Fault::None);
    const int before = card.Writes();
    EXPECT_FALSE(Switch(0, 60));  // no tries: nothing written
    EXPECT_EQ(card.Writes(), before);
    EXPECT_TRUE(Switch(1, 100));
}

TEST_F(DeviceManagerTest, LateReplySatisfiesTheNextTry) {
    card.SetReplyDelay(150ms);
    Connect(card);
    diag::Capture capture;
    ASSERT_TRUE(Switch(3, 100));
    EXPECT_EQ(card.Writes(), 2);
    EXPECT_EQ(capture.Count("WaitTimeout. cmd=0x32"), 1u);
}

// The replies still owed to the tries of a request that has ended are not taken for the
// answer to the next request with the same reply code: here that one is refused, and the
// card's refusal, not an earlier acceptance, must decide it. Then one that the card accepts
// gets its own reply.
TEST_F(DeviceManagerTest, ALateReplyToAnEarlierRequestDoesNotAnswerTheNextOne) {
    card.SetReplyDelay(300ms);
    Connect(card);
    ASSERT_TRUE(Switch(8, 100));
    const int writes = card.Writes();
    EXPECT_GE(writes, 2) << "the first reply came after more tries were written";
    card.SetFault(Fault::Refuse, 1);
    diag::Capture capture;
    EXPECT_FALSE(Switch(1, 1000)) << "answered by a late acceptance of the request before";
    EXPECT_TRUE(capture.Contains("reply falg 0x00 != 0xff  cmd=0x33"));
    const auto late = protocol.Unsolicited();
    EXPECT_LE(late.size(), static_cast<size_t>(writes - 1));
    EXPECT_TRUE(std::all_of(late.begin(), late.end(), [](uint8_t code) { return code == 0x33; }))
        << "the late replies go where unasked frames go";
    ASSERT_TRUE(Switch(1, 1000));
    EXPECT_EQ(reply[3], 0xFF);

    // A reply that never comes holds nothing up for long: after a quiet while the next
    // request goes out.
    card.SetReplyDelay(0ms);
    card.SetFault(Fault::LoseRequest, 1);
    EXPECT_FALSE(Switch(1, 100));
    const auto start = Clock::now();
    EXPECT_TRUE(Switch(1, 100));
    EXPECT_LT(MsSince(start), CDeviceManager::kOwedReplyWaitMaxMs + 1000);
}

TEST_F(DeviceManagerTest, OtherFramesGoToOnReceiveWhileTheCallerKeepsWaiting) {
    card.SetReplyDelay(80ms);
    Connect(card);
    std::thread injector([&] {
        std::this_thread::sleep_for(20ms);
        Frame other{};
        other[0] = 0x95;  // not the awaited 0x33
        card.InjectFrame(Sealed(other));
    });
    const bool ok = Switch(1, 2000);
    injector.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(protocol.Unsolicited(), std::vector<uint8_t>{0x95});

    // A wrong reply code is routed the same way; the caller's next try succeeds.
    card.SetReplyDelay(0ms);
    card.SetFault(Fault::WrongReplyCode, 1);
    EXPECT_TRUE(Switch(2, 60));
    EXPECT_EQ(protocol.Unsolicited(), (std::vector<uint8_t>{0x95, 0x34}));

    // With nobody waiting, every frame goes there.
    Frame lone{};
    lone[0] = 0x40;
    card.InjectFrame(lone);
    for (int i = 0; i < 200 && protocol.Unsolicited().size() < 3; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(protocol.Unsolicited().back(), 0x40);
}

TEST_F(DeviceManagerTest, DisconnectDuringARequestFailsItPromptly) {
    auto transport = std::make_unique<CSimulatedCard>();
    transport->SetFault(Fault::Silent);
    ASSERT_TRUE(manager.Connect(transport.get(), &protocol));
    std::atomic<bool> result{true};
    std::atomic<long long> took{0};
    std::thread sender([&] {
        const auto start = Clock::now();
        Frame request = CParameterController::BuildRemoteSwitch(true);
        Frame answer{};
        result = manager.SendAndReceive(request, answer, 3, 10000);
        took = MsSince(start);
    });
    std::this_thread::sleep_for(50ms);
    manager.Disconnect();
    transport.reset();  // the owner frees the closed transport right away
    sender.join();
    EXPECT_FALSE(result.load());
    EXPECT_LT(took.load(), 2000);
    EXPECT_FALSE(manager.IsOpen());
    EXPECT_FALSE(protocol.IsConnected());
}

TEST_F(DeviceManagerTest, UnplugMidTransferFailsWithinThreeWaits) {
    Connect(card);
    std::vector<uint8_t> image(64 * 1024, 0x5A);
    ASSERT_TRUE(protocol.SendDownloadBegin(1, static_cast<uint32_t>(image.size())));
    card.UnplugAfterWrites(100);
    uint16_t sequence = 0;
    while (protocol.SendDownloadData(sequence, image)) ++sequence;
    EXPECT_EQ(sequence, 100);
    const auto start = Clock::now();
    EXPECT_FALSE(protocol.SendDownloadData(sequence, image));
    EXPECT_LT(MsSince(start), 300 + 100);

    // Card silent instead of gone: the three 100 ms waits bound the failure.
    CSimulatedCard silent;
    Connect(silent);
    ASSERT_TRUE(protocol.SendDownloadBegin(1, 64));
    silent.SetFault(Fault::Silent);
    const auto start2 = Clock::now();
    EXPECT_FALSE(protocol.SendDownloadData(0, image));
    const auto took = MsSince(start2);
    EXPECT_GE(took, 290);
    EXPECT_LT(took, 300 + 200);
    manager.Disconnect();  // before `silent` goes away
}

TEST_F(DeviceManagerTest, DownloadIsReassembledAndOrderChecked) {
    Connect(card);
    std::vector<uint8_t> image(100);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 3);
    ASSERT_TRUE(protocol.SendDownloadBegin(2, 100));
    for (uint16_t k = 0; k < 4; ++k) ASSERT_TRUE(protocol.SendDownloadData(k, image));
    const auto d = card.DownloadForKey(2);
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(d->complete);
    EXPECT_EQ(d->chunks, 4);
    EXPECT_EQ(d->byteCountLow, 100);
    ASSERT_EQ(d->data.size(), 128u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), d->data.begin()));
    EXPECT_EQ(d->sequenceErrors, 0);

    // A skipped chunk is refused by the card.
    ASSERT_TRUE(protocol.SendDownloadBegin(3, 100));
    diag::Capture capture;
    EXPECT_FALSE(protocol.SendDownloadData(1, image));
    EXPECT_TRUE(capture.Contains("reply falg 0x00 != 0xff  cmd=0x95"));
    EXPECT_GT(card.DownloadForKey(3)->sequenceErrors, 0);
}

TEST_F(DeviceManagerTest, ConnectRefusesAReportThatIsNotOneFrame) {
    CSimulatedCard::Options options;
    options.outputLength = 64;
    CSimulatedCard wide(options);
    EXPECT_FALSE(manager.Connect(&wide, &protocol));
    EXPECT_FALSE(manager.IsOpen());
    EXPECT_FALSE(wide.IsOpen());
    EXPECT_FALSE(protocol.IsConnected());
    EXPECT_FALSE(Switch(1, 50));

    CSimulatedCard::Options broken;
    broken.openFails = true;
    CSimulatedCard dead(broken);
    EXPECT_FALSE(manager.Connect(&dead, &protocol));
    EXPECT_FALSE(manager.IsOpen());
}

TEST_F(DeviceManagerTest, ReconnectingReusesTheIdleReceiveThread) {
    diag::Capture capture;
    for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        Connect(card);
        manager.Disconnect();
        EXPECT_LT(MsSince(start), 1000);
        EXPECT_FALSE(card.IsOpen());
    }
    const auto start = Clock::now();
    manager.Disconnect();  // already closed
    EXPECT_LT(MsSince(start), 1000);
    Connect(card);
    EXPECT_TRUE(Switch(1, 100));
    EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(DeviceManagerTest, AnUnpluggedCardEndsTheReceiveLoopWithOneLine) {
    Connect(card);
    diag::Capture capture;
    card.Unplug();
    for (int i = 0; i < 200 && manager.IsOpen(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(manager.IsOpen());
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(capture.Texts(),
              std::vector<std::string>{" CDeviceManager::RecvThreadProc() -- device removed"});
    const auto start = Clock::now();
    manager.Disconnect();
    EXPECT_LT(MsSince(start), 1000);
}

TEST_F(DeviceManagerTest, SendNotReceiveWritesOnceOrGivesUpAfterFiveTries) {
    Connect(card);
    Frame request = CParameterController::BuildRemoteSwitch(true);
    ASSERT_TRUE(manager.SendNotReceive(request));
    EXPECT_EQ(card.Writes(), 1);
    EXPECT_EQ(card.BadRequests(), 0);
    card.Unplug();
    diag::Capture capture;
    EXPECT_FALSE(manager.SendNotReceive(request));
    EXPECT_EQ(capture.Count("send failed. cmd=0x32"), 5u);
}

// A receive loop that is slow to return after Disconnect (a slow protocol handler, say): it
// returns only when the test lets it.
class SlowExitManager : public CDeviceManager {
public:
    explicit SlowExitManager(ZelEvent& release) : release_(release) {}
    void RecvThreadProc() override {
        CDeviceManager::RecvThreadProc();
        if (slowExit.exchange(false)) release_.Wait(ZelEvent::kInfinite);
    }
    std::atomic<bool> slowExit{false};

private:
    ZelEvent& release_;
};

TEST(DeviceManagerRestartTest, ABusyReceiveThreadIsNotRestartedUnderTheNextCard) {
    RecordingProtocol protocol;
    ZelEvent release{true, false};
    SlowExitManager manager(release);
    struct ReleaseAtEnd {
        ZelEvent& e;
        ~ReleaseAtEnd() { e.Set(); }
    } releaseAtEnd{release};  // however the test ends, the thread can be stopped
    CSimulatedCard first;
    CSimulatedCard second;
    ASSERT_TRUE(manager.Connect(&first, &protocol));
    manager.slowExit = true;
    manager.Disconnect();
    {
        diag::Capture capture;
        // The loop is held for as long as the thread may take to go idle, and longer.
        EXPECT_FALSE(manager.Connect(&second, &protocol));
        EXPECT_FALSE(second.IsOpen());
        EXPECT_FALSE(protocol.IsConnected());
        EXPECT_TRUE(capture.Contains("receive thread did not go idle"));
    }

    // Once the loop has returned, the thread is idle again and takes the card.
    release.Set();
    ASSERT_TRUE(manager.Connect(&second, &protocol));
    Frame request = CParameterController::BuildRemoteSwitch(true);
    Frame reply{};
    // One try: the reply to it, not a later one, must reach the caller.
    EXPECT_TRUE(manager.SendAndReceive(request, reply, 1, 2000));
    // A cancel left pending on this card would have handed up a zeroed frame from the loop's
    // first read, which came before the reply's.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(protocol.Unsolicited().empty()) << "a cancelled read was handed up as a frame";
    manager.Disconnect();
}

TEST(DeviceManagerLifetimeTest, DestroyingAnOpenManagerStopsItsThread) {
    CSimulatedCard card;
    RecordingProtocol protocol;
    {
        CDeviceManager manager;
        ASSERT_TRUE(manager.Connect(&card, &protocol));
    }
    EXPECT_TRUE(card.IsOpen());  // the owner closes the transport, not the manager
}

}  // namespace
