#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "HidDevice/Device/HidBase/CHidBase.h"
#include "HidDevice/Device/HidBase/ReportDescriptor.h"
#include "HidDevice/DeviceManager/CDeviceManager.h"
#include "HidDevice/Protocol/CParameterController.h"
#include "platform/DiagLog.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Frame = CParameterController::Frame;

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

std::vector<uint8_t> Fixture(const std::string& name) {
    std::ifstream in(std::string(KORVANE_HID_FIXTURES) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// SOCK_SEQPACKET pairs stand in for the hidraw node: one datagram per report. Reports from
// the device come through one pair and reports to it through another, so that the
// transport's read and write descriptors have their own blocking modes as on a real node
// (descriptors duplicated from one socket would share them).
class SocketPairPlatform : public IHidPlatform {
public:
    explicit SocketPairPlatform(std::vector<uint8_t> descriptor) : descriptor(std::move(descriptor)) { OpenPairs(); }
    ~SocketPairPlatform() override {
        for (int fd : {local, peer, outLocal, outPeer})
            if (fd >= 0) close(fd);
    }

    int Open(const std::string& path, int flags) override {
        const bool forWrite = (flags & O_ACCMODE) == O_WRONLY;
        if (refused.count(path) || (forWrite && refuseWrite)) {
            errno = EACCES;
            return -1;
        }
        const int fd = fcntl(forWrite ? outLocal : local, F_DUPFD_CLOEXEC, 0);
        // writesBlock: as on a hidraw node, whose write() carries out the transfer whatever
        // the descriptor's mode.
        if ((flags & O_NONBLOCK) && !(forWrite && writesBlock))
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        return fd;
    }
    bool ReadReportDescriptor(int, std::vector<uint8_t>& out) override {
        if (!describable) return false;
        out = descriptor;
        return true;
    }
    bool ListNodes(std::vector<HidNodeInfo>& out) override {
        out = nodes;
        return true;
    }

    void Send(const std::vector<uint8_t>& report) const {
        ASSERT_EQ(send(peer, report.data(), report.size(), 0), static_cast<ssize_t>(report.size()));
    }
    std::vector<uint8_t> Receive() const { return Receive(outPeer); }
    static std::vector<uint8_t> Receive(int from) {
        std::vector<uint8_t> buf(512);
        const ssize_t n = recv(from, buf.data(), buf.size(), MSG_DONTWAIT);
        buf.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return buf;
    }
    // Reports to the device pile up until it has no room left, as for a card that stalls.
    void Stall() const {
        const std::vector<uint8_t> report(41, 0xEE);
        while (send(outLocal, report.data(), report.size(), MSG_DONTWAIT) > 0) {
        }
    }
    void Unplug() {
        close(peer);
        close(outPeer);
        peer = outPeer = -1;
    }
    // The card comes back on a fresh node: later opens get new pairs, while descriptors still
    // open on the old node keep it alive. Returns the old node's far end for reports to the
    // card; the caller owns it.
    int Replug() {
        const int old = outPeer;
        for (int fd : {local, peer, outLocal})
            if (fd >= 0) close(fd);
        OpenPairs();
        return old;
    }

    std::vector<uint8_t> descriptor;
    std::vector<HidNodeInfo> nodes;
    std::set<std::string> refused;
    bool refuseWrite = false;
    bool describable = true;
    bool writesBlock = false;
    int local = -1;
    int peer = -1;
    int outLocal = -1;
    int outPeer = -1;

private:
    // Reports from the card on one pair, reports to it on the other.
    void OpenPairs() {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
        local = sv[0];
        peer = sv[1];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
        outLocal = sv[0];
        outPeer = sv[1];
    }
};

// Drains a stalled node after 3 s unless dismissed first, so that a write that hangs makes
// the test fail instead of hang.
class Unstick {
public:
    explicit Unstick(int fd)
        : thread_([this, fd] {
              std::unique_lock lock(mutex_);
              if (dismissed_.wait_for(lock, 3s, [this] { return done_; })) return;
              while (!done_) {
                  lock.unlock();
                  while (!SocketPairPlatform::Receive(fd).empty()) {
                  }
                  std::this_thread::sleep_for(10ms);
                  lock.lock();
              }
          }) {}
    ~Unstick() { Dismiss(); }
    void Dismiss() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        dismissed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable dismissed_;
    bool done_ = false;
    std::thread thread_;
};

std::vector<uint8_t> Counting(size_t n, uint8_t start) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(start + i);
    return v;
}

TEST(ReportDescriptorTest, LengthsOfTypicalDevices) {
    struct Case {
        const char* file;
        int32_t input, output;
        bool numbered;
    };
    for (const Case& c : {Case{"vendor40.bin", 41, 41, false}, Case{"vendor40_numbered.bin", 41, 41, true},
                          Case{"generic64.bin", 65, 65, false}, Case{"keyboard.bin", 9, 2, false}}) {
        const auto d = Fixture(c.file);
        ASSERT_FALSE(d.empty()) << c.file;
        ReportLengths l;
        ASSERT_TRUE(ParseReportDescriptor(d, l)) << c.file;
        EXPECT_EQ(l.input, c.input) << c.file;
        EXPECT_EQ(l.output, c.output) << c.file;
        EXPECT_EQ(l.numbered, c.numbered) << c.file;
    }
    ReportLengths numbered;
    ASSERT_TRUE(ParseReportDescriptor(Fixture("vendor40_numbered.bin"), numbered));
    EXPECT_EQ(numbered.feature, 9);
}

TEST(ReportDescriptorTest, MalformedDescriptorsAreRefused) {
    ReportLengths l;
    EXPECT_FALSE(ParseReportDescriptor(std::vector<uint8_t>{0x06, 0x00}, l));  // item cut short
    EXPECT_FALSE(ParseReportDescriptor(std::vector<uint8_t>{0xB4}, l));        // pop without push
    EXPECT_FALSE(ParseReportDescriptor(std::vector<uint8_t>{0xFE, 0x05, 0x00}, l));
    // Report size and count large enough to overflow a naive sum.
    EXPECT_FALSE(ParseReportDescriptor(
        std::vector<uint8_t>{0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02}, l));
    // 2^33 bits, then (2^32 - 1)^2 more: the running count wraps past 2^64 to 1 bit.
    EXPECT_FALSE(ParseReportDescriptor(Fixture("wrapping_bit_count.bin"), l));
    ASSERT_TRUE(ParseReportDescriptor(std::vector<uint8_t>{}, l));
    EXPECT_EQ(l.input, 0);
    EXPECT_EQ(l.output, 0);
}

class HidBaseTest : public ::testing::Test {
protected:
    void Use(const std::string& fixture) { platform = std::make_unique<SocketPairPlatform>(Fixture(fixture)); }
    std::unique_ptr<SocketPairPlatform> platform = std::make_unique<SocketPairPlatform>(Fixture("vendor40.bin"));
};

TEST_F(HidBaseTest, OpensWithLengthsFromTheDescriptorAndReopensAfterClose) {
    CHidBase hid("/dev/hidraw7", platform.get());
    EXPECT_FALSE(hid.IsOpen());
    ASSERT_TRUE(hid.OpenDevice());
    EXPECT_TRUE(hid.IsOpen());
    EXPECT_EQ(hid.GetInputLength(), 40);
    EXPECT_EQ(hid.GetOutputLength(), 40);
    hid.CloseDevice();
    EXPECT_FALSE(hid.IsOpen());
    EXPECT_EQ(hid.GetOutputLength(), -1);
    EXPECT_TRUE(hid.OpenDevice());
}

TEST_F(HidBaseTest, WriteSendsReportIdZeroAndPadsToTheReportLength) {
    CHidBase hid("/dev/hidraw7", platform.get());
    ASSERT_TRUE(hid.OpenDevice());
    ASSERT_TRUE(hid.Write(std::vector<uint8_t>{0xA1, 0xA2, 0xA3}, 1000));
    auto report = platform->Receive();
    ASSERT_EQ(report.size(), 41u);
    EXPECT_EQ(report[0], 0);
    EXPECT_EQ(report[1], 0xA1);
    EXPECT_EQ(report[3], 0xA3);
    for (size_t i = 4; i < 41; ++i) EXPECT_EQ(report[i], 0) << i;

    const auto full = Counting(40, 1);
    ASSERT_TRUE(hid.Write(full, 1000));
    report = platform->Receive();
    ASSERT_EQ(report.size(), 41u);
    EXPECT_TRUE(std::equal(full.begin(), full.end(), report.begin() + 1));

    diag::Capture capture;
    EXPECT_FALSE(hid.Write(Counting(41, 1), 1000));
    EXPECT_FALSE(hid.Write({}, 1000));
    EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"41 bytes do not fit an output report (40 at most).",
                                                          "no data to write."}));
    EXPECT_TRUE(platform->Receive().empty());
}

TEST_F(HidBaseTest, ReadHandsUpTheBytesAfterTheReportId) {
    CHidBase hid("/dev/hidraw7", platform.get());
    ASSERT_TRUE(hid.OpenDevice());
    // hidraw delivers an unnumbered report without the ID byte.
    const auto frame = Counting(40, 0x10);
    platform->Send(frame);
    std::span<const uint8_t> out;
    ASSERT_TRUE(hid.Read(out, 1000));
    ASSERT_GE(out.size(), 40u);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), out.begin()));
    EXPECT_EQ(out[40], 0);
}

TEST_F(HidBaseTest, ReadTimesOutThenTheNextReadWorks) {
    CHidBase hid("/dev/hidraw7", platform.get());
    ASSERT_TRUE(hid.OpenDevice());
    std::span<const uint8_t> out;
    EXPECT_FALSE(hid.Read(out, 30));
    platform->Send(Counting(40, 5));
    ASSERT_TRUE(hid.Read(out, 1000));
    EXPECT_EQ(out[0], 5);
}

TEST_F(HidBaseTest, CancelReadWakesABlockedReadAndIsNotLostWhenEarly) {
    CHidBase hid("/dev/hidraw7", platform.get());
    ASSERT_TRUE(hid.OpenDevice());
    std::atomic<bool> result{false};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::span<const uint8_t> out;
        result = hid.Read(out, ICommunicateDevice::kInfinite);
        done = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(done.load());
    hid.CancelRead();
    reader.join();
    EXPECT_TRUE(result.load());

    // A cancel that comes just before the read still wakes it.
    hid.CancelRead();
    std::span<const uint8_t> out;
    EXPECT_TRUE(hid.Read(out, ICommunicateDevice::kInfinite));
    EXPECT_EQ(out[0], 0);
}

TEST_F(HidBaseTest, CloseDeviceEndsAPendingRead) {
    CHidBase hid("/dev/hidraw7", platform.get());
    ASSERT_TRUE(hid.OpenDevice());
    std::atomic<int> result{-1};
    std::thread reader([&] {
        std::span<const uint8_t> out;
        result = hid.Read(out, ICommunicateDevice::kInfinite) ? 1 : 0;
    });
    std::this_thread::sleep_for(30ms);
    hid.CloseDevice();
    reader.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(hid.IsOpen());
}

TEST_F(HidBaseTest, GoneDeviceFailsReadAndWrite) {
    CHidBase hid("/dev/hidraw7", platform.get());
    ASSERT_TRUE(hid.OpenDevice());
    platform->Unplug();
    std::span<const uint8_t> out;
    EXPECT_FALSE(hid.Read(out, 1000));
    diag::Capture capture;
    EXPECT_FALSE(hid.Write(Counting(40, 0), 1000));
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(capture.Lines()[0].text.rfind("error code ", 0), 0u);
    EXPECT_EQ(capture.Lines()[0].function, "CHidBase::Write");
}

TEST_F(HidBaseTest, ClosedObjectRefusesWithItsTexts) {
    CHidBase hid("/dev/hidraw7", platform.get());
    diag::Capture capture;
    std::span<const uint8_t> out;
    EXPECT_FALSE(hid.Read(out, 10));
    // Closed, the report length is 0, so any data is too long.
    EXPECT_FALSE(hid.Write(Counting(1, 0), 1000));
    ASSERT_TRUE(hid.OpenDevice());
    EXPECT_FALSE(hid.OpenDevice());
    EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"Please OpenDevice before Read.",
                                                          "1 bytes do not fit an output report (0 at most).",
                                                          "One device is already opened."}));
    EXPECT_EQ(capture.Lines()[0].source, "HidDevice\\Device\\HidBase");
    EXPECT_EQ(capture.Lines()[0].function, "CHidBase::Read");
}

TEST_F(HidBaseTest, OpenFailures) {
    struct Case {
        std::vector<uint8_t> descriptor;
        std::string path;
        bool refuse, refuseWrite, describable;
        std::string text;
    };
    // Vendor page with 128-byte output (129 with the ID byte), and one with no output report.
    const std::vector<uint8_t> output128{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x28, 0x81,
                                         0x02, 0x96, 0x80, 0x00, 0x91, 0x02, 0xC0};
    const std::vector<uint8_t> inputOnly{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75,
                                         0x08, 0x95, 0x28, 0x81, 0x02, 0xC0};
    const auto vendor = Fixture("vendor40.bin");
    const std::vector<Case> cases = {
        {output128, "/dev/hidraw1", false, false, true, "invalide device report byte length."},
        {inputOnly, "/dev/hidraw1", false, false, true, "invalide device report byte length."},
        {vendor, "/dev/hidraw1", false, false, false, "HidD_GetPreparsedData failed."},
        {vendor, "/dev/hidraw1", false, true, true, "cannot open /dev/hidraw1 for writing: Permission denied"},
        {vendor, "/dev/hidraw1", true, false, true, "cannot open /dev/hidraw1: Permission denied"},
        {vendor, "/dev/" + std::string(260, 'x'), false, false, true,
         "device path longer than 259 characters refused."},
        // Our report ID 0 would go out with the frame's first byte as the ID on such a device.
        {Fixture("vendor40_numbered.bin"), "/dev/hidraw1", false, false, true,
         "/dev/hidraw1 uses numbered reports; refused."},
    };
    for (const auto& c : cases) {
        SocketPairPlatform p(c.descriptor);
        if (c.refuse) p.refused.insert(c.path);
        p.refuseWrite = c.refuseWrite;
        p.describable = c.describable;
        CHidBase hid(c.path, &p);
        diag::Capture capture;
        EXPECT_FALSE(hid.OpenDevice()) << c.text;
        EXPECT_FALSE(hid.IsOpen());
        EXPECT_EQ(capture.Texts(), std::vector<std::string>{c.text});
    }
}

// A reader that loops on Read until the device says it is closed, as a receive loop might.
TEST_F(HidBaseTest, CloseDeviceIsNotHeldUpByAReaderThatReadsAgain) {
    for (int round = 0; round < 20; ++round) {
        CHidBase hid("/dev/hidraw7", platform.get());
        ASSERT_TRUE(hid.OpenDevice());
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            std::span<const uint8_t> out;
            while (!stop && hid.IsOpen()) hid.Read(out, ICommunicateDevice::kInfinite);
        });
        std::this_thread::sleep_for(2ms);
        auto closing = std::async(std::launch::async, [&] { hid.CloseDevice(); });
        const bool closed = closing.wait_for(2s) == std::future_status::ready;
        // Free a hung close so the test can end: let the reader go and wake it.
        stop = true;
        while (closing.wait_for(10ms) != std::future_status::ready) hid.CancelRead();
        reader.join();
        ASSERT_TRUE(closed) << "round " << round;
        EXPECT_FALSE(hid.IsOpen());
    }
}

// A report the device does not take (here: nobody drains the other end) must not hold the
// writer, or Disconnect behind it, longer than the try's time.
TEST_F(HidBaseTest, AWriteTheDeviceDoesNotTakeEndsWithinItsTime) {
    CHidBase hid("/dev/hidraw7", platform.get());
    ASSERT_TRUE(hid.OpenDevice());
    platform->Stall();
    // Drains the pipe if a write hangs, so that a failing run still ends.
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 300 && !finished; ++i) std::this_thread::sleep_for(10ms);
        while (!finished && !platform->Receive().empty()) {
        }
    });

    diag::Capture capture;
    auto start = Clock::now();
    EXPECT_FALSE(hid.Write(Counting(40, 1), 100));
    EXPECT_GE(MsSince(start), 90);
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_TRUE(capture.Contains("the device took no report within 100 ms."));

    // A write without a time limit ends when the device is closed.
    std::atomic<bool> result{true};
    std::thread writer([&] { result = hid.Write(Counting(40, 2), ICommunicateDevice::kInfinite); });
    std::this_thread::sleep_for(30ms);
    start = Clock::now();
    hid.CloseDevice();
    writer.join();
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_FALSE(result.load());
    finished = true;
    watchdog.join();

    // Room again: a reopened device writes as before.
    while (!platform->Receive().empty()) {
    }
    ASSERT_TRUE(hid.OpenDevice());
    EXPECT_TRUE(hid.Write(Counting(40, 3), 100));
}

// A card that does not take a report holds a hidraw write() inside the kernel for up to 5 s,
// whatever the descriptor's mode. Neither the writer nor the close may wait for it, and when
// that report at last goes out or fails, the card opened again meanwhile must not notice.
TEST_F(HidBaseTest, AReportHeldInsideWriteHoldsNeitherTheWriterNorTheClose) {
    platform->writesBlock = true;
    CHidBase hid("/dev/hidraw7", platform.get());
    for (const bool lateFailure : {false, true}) {
        SCOPED_TRACE(lateFailure ? "the held report fails" : "the held report goes out");
        ASSERT_TRUE(hid.OpenDevice());
        platform->Stall();
        int oldNode = platform->outPeer;
        {
            Unstick unstick(oldNode);
            diag::Capture capture;
            // The writer starts a report within microseconds; the time leaves a loaded machine
            // room, as a report not started in time is withdrawn instead of held.
            auto start = Clock::now();
            EXPECT_FALSE(hid.Write(Counting(40, 1), 300));
            EXPECT_GE(MsSince(start), 290);
            EXPECT_LT(MsSince(start), 1300);
            EXPECT_TRUE(capture.Contains("the device took no report within 300 ms."));
            // The next try waits its own time for the held one.
            start = Clock::now();
            EXPECT_FALSE(hid.Write(Counting(40, 2), 50));
            EXPECT_LT(MsSince(start), 1000);

            start = Clock::now();
            hid.CloseDevice();
            EXPECT_LT(MsSince(start), 1000);
            EXPECT_FALSE(hid.IsOpen());
            EXPECT_FALSE(CHidBase::JoinLateWriters(0)) << "the first report was not held";

            // The card opened again (on a fresh node) works while the old report is held.
            oldNode = platform->Replug();
            ASSERT_TRUE(hid.OpenDevice());
            EXPECT_TRUE(hid.Write(Counting(40, 3), 1000));
            const auto report = platform->Receive();
            ASSERT_EQ(report.size(), 41u);
            EXPECT_EQ(report[1], 3);
            unstick.Dismiss();
        }

        std::vector<uint8_t> last;  // what the old node took last
        const auto drain = [&] {
            for (auto r = SocketPairPlatform::Receive(oldNode); !r.empty();
                 r = SocketPairPlatform::Receive(oldNode))
                last = r;
        };
        if (lateFailure) {
            close(oldNode);  // the held write fails
        } else {
            drain();  // room: it goes out
        }
        EXPECT_TRUE(CHidBase::JoinLateWriters(2000));
        if (!lateFailure) {
            // It went out late, on its own node, and only the report of the first try did:
            // the second one was never started.
            drain();
            ASSERT_EQ(last.size(), 41u);
            EXPECT_EQ(last[1], 1);
            close(oldNode);
        }

        EXPECT_TRUE(hid.IsOpen());
        EXPECT_TRUE(platform->Receive().empty());
        EXPECT_TRUE(hid.Write(Counting(40, 4), 1000));
        EXPECT_EQ(platform->Receive().at(1), 4);
        platform->Send(Counting(40, 5));
        std::span<const uint8_t> out;
        ASSERT_TRUE(hid.Read(out, 1000));
        EXPECT_EQ(out[0], 5);
        hid.CloseDevice();
    }
}

TEST_F(HidBaseTest, AnUnpluggedDeviceNoLongerCountsAsOpen) {
    CHidBase hid("/dev/hidraw7", platform.get());
    ASSERT_TRUE(hid.OpenDevice());
    platform->Unplug();  // the node hangs up
    std::span<const uint8_t> out;
    EXPECT_FALSE(hid.Read(out, ICommunicateDevice::kInfinite));
    EXPECT_FALSE(hid.IsOpen());
    hid.CloseDevice();
    EXPECT_FALSE(hid.IsOpen());
}

// The manager over the real transport: a stalled write, and a card pulled with no udev watch.
class HidManagerTest : public HidBaseTest {
protected:
    void TearDown() override { manager.Disconnect(); }
    CParameterController protocol;
    CDeviceManager manager;
};

// A request whose report the device does not take, as a non-blocking node (no room) and as a
// hidraw node (held inside write()), holds up neither Disconnect nor a new connection.
TEST_F(HidManagerTest, DisconnectDoesNotWaitForAWriteTheDeviceDoesNotTake) {
    for (const bool heldInWrite : {false, true}) {
        SCOPED_TRACE(heldInWrite ? "held inside write()" : "no room");
        Use("vendor40.bin");
        platform->writesBlock = heldInWrite;
        CHidBase hid("/dev/hidraw7", platform.get());
        ASSERT_TRUE(manager.Connect(&hid, &protocol));
        platform->Stall();
        int oldNode = platform->outPeer;
        Unstick unstick(oldNode);
        std::atomic<bool> result{true};
        std::atomic<long long> took{0};
        std::thread sender([&] {
            const auto start = Clock::now();
            result = protocol.SendDownloadBegin(1, 100);  // waits up to 10 s a try
            took = MsSince(start);
        });
        std::this_thread::sleep_for(50ms);
        const auto start = Clock::now();
        manager.Disconnect();
        const long long disconnectMs = MsSince(start);
        sender.join();
        EXPECT_LT(disconnectMs, 1000);
        EXPECT_FALSE(result.load());
        EXPECT_LT(took.load(), 1000);

        // The card taken again on a fresh node, with the old report possibly still held.
        oldNode = platform->Replug();
        ASSERT_TRUE(manager.Connect(&hid, &protocol));
        Frame request = CParameterController::BuildRemoteSwitch(true);
        EXPECT_TRUE(manager.SendNotReceive(request));
        EXPECT_EQ(platform->Receive().size(), 41u);
        unstick.Dismiss();
        while (!SocketPairPlatform::Receive(oldNode).empty()) {
        }
        EXPECT_TRUE(CHidBase::JoinLateWriters(2000));
        close(oldNode);
        EXPECT_TRUE(manager.IsOpen());
        request = CParameterController::BuildRemoteSwitch(false);
        EXPECT_TRUE(manager.SendNotReceive(request));
        EXPECT_EQ(platform->Receive().size(), 41u);
        manager.Disconnect();
    }
}

TEST_F(HidManagerTest, ACardPulledWithoutAWatchIsClosedOnceAndTakenAgainLater) {
    {
        CHidBase hid("/dev/hidraw7", platform.get());
        ASSERT_TRUE(manager.Connect(&hid, &protocol));
        diag::Capture capture;
        platform->Unplug();
        for (int i = 0; i < 200 && manager.IsOpen(); ++i) std::this_thread::sleep_for(5ms);
        EXPECT_FALSE(manager.IsOpen());
        EXPECT_TRUE(manager.HoldsDevice());
        std::this_thread::sleep_for(450ms);  // a failing loop would log twice more by now
        EXPECT_EQ(capture.Texts(),
                  std::vector<std::string>{" CDeviceManager::RecvThreadProc() -- device removed"});
        Frame request = CParameterController::BuildRemoteSwitch(true);
        Frame reply{};
        EXPECT_FALSE(manager.SendAndReceive(request, reply, 3, 100));
        EXPECT_EQ(capture.Texts().size(), 1u) << "a closed card is not written to";
        manager.Disconnect();
        EXPECT_FALSE(manager.HoldsDevice());
    }
    // Plugged in again: a new node opens as usual.
    Use("vendor40.bin");
    CHidBase again("/dev/hidraw8", platform.get());
    ASSERT_TRUE(manager.Connect(&again, &protocol));
    EXPECT_TRUE(manager.IsOpen());
    manager.Disconnect();  // before the transport goes
}

TEST(HidEnumTest, CountsEveryMatchStoresTenAndSkipsWhatCannotBeOpened) {
    SocketPairPlatform p({});
    for (int i = 0; i < 12; ++i) {
        p.nodes.push_back({"/dev/hidraw" + std::to_string(i), 0x1234, 0x5678});
        p.nodes.push_back({"/dev/other" + std::to_string(i), 0x1234, 0x0001});
    }
    CHidBase::PathArray paths;
    EXPECT_EQ(CHidBase::EnumDevices(p, &paths, 0x1234, 0x5678), 12);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(paths[i], "/dev/hidraw" + std::to_string(i));
    EXPECT_EQ(CHidBase::EnumDevices(p, nullptr, 0x1234, 0x5678), 12);

    p.refused.insert("/dev/hidraw0");
    p.nodes.insert(p.nodes.begin(), {"/dev/" + std::string(300, 'y'), 0x1234, 0x5678});
    diag::Capture capture;
    paths.fill({});
    EXPECT_EQ(CHidBase::EnumDevices(p, &paths, 0x1234, 0x5678), 11);
    EXPECT_EQ(paths[0], "/dev/hidraw1");
    EXPECT_TRUE(capture.Contains("cannot open /dev/hidraw0: Permission denied"));
    EXPECT_TRUE(capture.Contains("device path longer than 259 characters skipped."));
}

TEST(HidEnumTest, ParsesUdevHidIds) {
    uint16_t vid = 0, pid = 0;
    EXPECT_TRUE(ParseHidId("0003:00003554:0000F508", vid, pid));
    EXPECT_EQ(vid, 0x3554);
    EXPECT_EQ(pid, 0xF508);
    for (const char* bad : {"", "0003:00003554", "0003:0001FFFF0:00000001", "0003:zz:0001", "0003:00010000:0001"})
        EXPECT_FALSE(ParseHidId(bad, vid, pid)) << bad;
}

}  // namespace
