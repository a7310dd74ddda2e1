#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "HidDevice/Device/HidBase/CHidBase.h"
#include "HidDevice/Device/HidBase/ReportDescriptor.h"
#include "platform/DiagLog.h"

namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> Fixture(const std::string& name) {
    std::ifstream in(std::string(KORVANE_HID_FIXTURES) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A SOCK_SEQPACKET pair stands in for the hidraw node: one datagram per report, and the
// transport's descriptors are duplicates of our end.
class SocketPairPlatform : public IHidPlatform {
public:
    explicit SocketPairPlatform(std::vector<uint8_t> descriptor) : descriptor(std::move(descriptor)) {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
        local = sv[0];
        peer = sv[1];
    }
    ~SocketPairPlatform() override {
        if (local >= 0) close(local);
        if (peer >= 0) close(peer);
    }

    int Open(const std::string& path, int flags) override {
        if (refused.count(path) || ((flags & O_ACCMODE) == O_WRONLY && refuseWrite)) {
            errno = EACCES;
            return -1;
        }
        const int fd = fcntl(local, F_DUPFD_CLOEXEC, 0);
        if (flags & O_NONBLOCK) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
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
    std::vector<uint8_t> Receive() const {
        std::vector<uint8_t> buf(512);
        const ssize_t n = recv(peer, buf.data(), buf.size(), MSG_DONTWAIT);
        buf.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return buf;
    }

    std::vector<uint8_t> descriptor;
    std::vector<HidNodeInfo> nodes;
    std::set<std::string> refused;
    bool refuseWrite = false;
    bool describable = true;
    int local = -1;
    int peer = -1;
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
    ASSERT_TRUE(hid.Write(std::vector<uint8_t>{0xA1, 0xA2, 0xA3}));
    auto report = platform->Receive();
    ASSERT_EQ(report.size(), 41u);
    EXPECT_EQ(report[0], 0);
    EXPECT_EQ(report[1], 0xA1);
    EXPECT_EQ(report[3], 0xA3);
    for (size_t i = 4; i < 41; ++i) EXPECT_EQ(report[i], 0) << i;

    const auto full = Counting(40, 1);
    ASSERT_TRUE(hid.Write(full));
    report = platform->Receive();
    ASSERT_EQ(report.size(), 41u);
    EXPECT_TRUE(std::equal(full.begin(), full.end(), report.begin() + 1));

    diag::Capture capture;
    EXPECT_FALSE(hid.Write(Counting(41, 1)));
    EXPECT_FALSE(hid.Write({}));
    EXPECT_EQ(capture.Count("invalide parameter."), 2u);
    EXPECT_TRUE(platform->Receive().empty());
}

TEST_F(HidBaseTest, ReadHandsUpTheBytesAfterTheReportId) {
    {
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
    Use("vendor40_numbered.bin");
    CHidBase hid("/dev/hidraw7", platform.get());
    ASSERT_TRUE(hid.OpenDevice());
    auto report = Counting(41, 0x20);
    report[0] = 1;  // numbered reports keep their ID byte
    platform->Send(report);
    std::span<const uint8_t> out;
    ASSERT_TRUE(hid.Read(out, 1000));
    EXPECT_TRUE(std::equal(report.begin() + 1, report.end(), out.begin()));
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
    close(platform->peer);
    platform->peer = -1;
    std::span<const uint8_t> out;
    EXPECT_FALSE(hid.Read(out, 1000));
    diag::Capture capture;
    EXPECT_FALSE(hid.Write(Counting(40, 0)));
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
    EXPECT_FALSE(hid.Write(Counting(1, 0)));
    ASSERT_TRUE(hid.OpenDevice());
    EXPECT_FALSE(hid.OpenDevice());
    EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"Please OpenDevice before Read.", "invalide parameter.",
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
        {vendor, "/dev/hidraw1", false, true, true, "CreateFile for write error."},
        {vendor, "/dev/hidraw1", true, false, true, "cannot open /dev/hidraw1: Permission denied"},
        {vendor, "/dev/" + std::string(260, 'x'), false, false, true, "device path longer than 259 characters refused."},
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
