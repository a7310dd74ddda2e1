#include "HidDevice/Device/HidBase/CHidBase.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "HidDevice/Device/HidBase/ReportDescriptor.h"
#include "HidDevice/HidDiag.h"

namespace {



bool FitsPathField(const std::string& path) { return path.size() < CHidBase::kMaxPathUnits; }

}  // namespace

CHidBase::CHidBase(std::string path, IHidPlatform* platform)
    : path_(std::move(path)), platform_(platform ? *platform : LinuxHidPlatform()) {}

CHidBase::~CHidBase() {
    // The owner closes through the device manager first; this only keeps descriptors from
    // leaking when it did not.
    CloseDevice();
}

bool CHidBase::IsOpen() const {
    std::lock_guard lock(stateMutex_);
    return node_ && !gone_;
}

int32_t CHidBase::GetInputLength() const {
    std::lock_guard lock(stateMutex_);
    return inputLength_ - 1;
}

int32_t CHidBase::GetOutputLength() const {
    std::lock_guard lock(stateMutex_);
    return outputLength_ - 1;
}

bool CHidBase::OpenDevice() {
    std::lock_guard wlock(writeMutex_);
    std::lock_guard lock(stateMutex_);
    if (node_) {
        HID_DIAG("CHidBase::OpenDevice", "One device is already opened.");
        return false;
    }
    if (!FitsPathField(path_)) {
        // Never open a shortened name: it could be another device.
        HID_DIAG("CHidBase::OpenDevice", "device path longer than %zu characters refused.",
                 kMaxPathUnits - 1);
        return false;
    }

    platform::UniqueFd probe(platform_.Open(path_, O_RDWR | O_CLOEXEC | O_NONBLOCK));
    if (!probe.Valid()) {
        const int err = errno;
        HID_DIAG("CHidBase::OpenDevice", "cannot open %s: %s", path_.c_str(), std::strerror(err));
        return false;
    }
    std::vector<uint8_t> descriptor;
    ReportLengths lengths;
    const bool described = platform_.ReadReportDescriptor(probe.Get(), descriptor) &&
                           ParseReportDescriptor(descriptor, lengths);
    probe.Reset();
    if (!described) {
        HID_DIAG("CHidBase::OpenDevice", "HidD_GetPreparsedData failed.");
        return false;
    }
    if (lengths.input < 1 || lengths.input > kBufferSize || lengths.output < 1 ||
        lengths.output > kBufferSize) {
        HID_DIAG("CHidBase::OpenDevice", "invalide device report byte length.");
        return false;
    }
    if (lengths.numbered) {
        // Our reports start with ID 0, which the kernel would replace by the frame's first
        // byte on such a device; the card's control interface has no report IDs.
        HID_DIAG("CHidBase::OpenDevice", "%s uses numbered reports; refused.",
                 path_.c_str());
        return false;
    }

    cancelFd_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!cancelFd_.Valid()) {
        HID_DIAG("CHidBase::OpenDevice", "CreateEvent failed.");
        CloseLocked();
        return false;
    }
    platform::UniqueFd writeFd(platform_.Open(path_, O_WRONLY | O_CLOEXEC | O_NONBLOCK));
    if (!writeFd.Valid()) {
        const int err = errno;
        HID_DIAG("CHidBase::OpenDevice", "cannot open %s for writing: %s", path_.c_str(), std::strerror(err));
        CloseLocked();
        return false;
    }
    platform::UniqueFd readFd(platform_.Open(path_, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!readFd.Valid()) {
        CloseLocked();
        return false;
    }
    node_ = std::make_shared<const HidNode>(std::move(writeFd), std::move(readFd));
    writer_ = CHidWriter::Start(node_);
    if (!writer_) {
        HID_DIAG("CHidBase::OpenDevice", "CreateEvent failed.");
        CloseLocked();
        return false;
    }
    inputLength_ = lengths.input;
    outputLength_ = lengths.output;
    gone_ = false;
    readBuffer_.fill(0);
    writeBuffer_.fill(0);
    return true;
}

void CHidBase::CloseDevice() {
    {
        // From here on Read refuses, so a reader that calls Read again right after being woken
        // cannot slip back into poll() before the descriptors are closed; a writer waiting for
        // the device to take its report gives up.
        std::lock_guard lock(stateMutex_);
        closing_ = true;
        if (writer_) writer_->Cancel();
        if (readerActive_) SignalLocked(cancelFd_.Get());
    }
    std::lock_guard wlock(writeMutex_);
    std::unique_lock lock(stateMutex_);
    readerLeft_.wait(lock, [this] { return !readerActive_; });
    CloseLocked();
    closing_ = false;
}

void CHidBase::SignalLocked(int fd) {
    if (fd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

void CHidBase::CloseLocked() {
    // A report the kernel still holds keeps its writer, and the node, until it ends.
    writer_.reset();
    node_.reset();
    cancelFd_.Reset();
    inputLength_ = 0;
    outputLength_ = 0;
    gone_ = false;
}

bool CHidBase::Write(std::span<const uint8_t> data, uint32_t timeoutMs) {
    std::lock_guard wlock(writeMutex_);
    // Only this thread changes the writer and lengths while writeMutex_ is held.
    const int32_t outputLength = outputLength_;
    if (data.empty() || static_cast<int64_t>(data.size()) > int64_t{outputLength} - 1) {
        if (data.empty()) HID_DIAG("CHidBase::Write", "no data to write.");
        else HID_DIAG("CHidBase::Write", "%zu bytes do not fit an output report (%d at most).", data.size(),
                      std::max(outputLength - 1, 0));
        return false;
    }
    if (!writer_) {
        HID_DIAG("CHidBase::Write", "Please OpenDevice before Write.");
        return false;
    }
    writeBuffer_.fill(0);  // report ID 0, then the data, then zeros to the report length
    std::copy(data.begin(), data.end(), writeBuffer_.begin() + 1);

    int err = 0;
    switch (writer_->Send(std::span(writeBuffer_).first(static_cast<size_t>(outputLength)),
                          timeoutMs, err)) {
        case CHidWriter::Result::Written:
            return true;
        case CHidWriter::Result::TimedOut:
            HID_DIAG("CHidBase::Write", "the device took no report within %u ms.",
                     timeoutMs);
            return false;
        case CHidWriter::Result::Cancelled:
            HID_DIAG("CHidBase::Write", "write cancelled.");
            return false;
        case CHidWriter::Result::Failed:
            break;
    }
    if (err == ENODEV) {
        std::lock_guard lock(stateMutex_);
        gone_ = true;
    }
    HID_DIAG("CHidBase::Write", "error code %ld", static_cast<long>(err));
    return false;
}

bool CHidBase::Read(std::span<const uint8_t>& out, uint32_t timeoutMs) {
    int readFd;
    int cancelFd;
    {
        std::lock_guard lock(stateMutex_);
        if (closing_) return false;
        if (!node_) {
            HID_DIAG("CHidBase::Read", "Please OpenDevice before Read.");
            return false;
        }
        if (readerActive_) return false;  // one reader at a time
        readerActive_ = true;
        readFd = node_->readFd;  // the node stays open while a reader is active
        cancelFd = cancelFd_.Get();
    }

    readBuffer_.fill(0);
    bool ok = false;
    bool gone = false;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{readFd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    for (;;) {
        int wait = -1;
        if (timeoutMs != kInfinite) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            wait = static_cast<int>(std::max<int64_t>(0, left.count()));
        }
        const int n = ::poll(fds, 2, wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;  // timed out: nothing is left pending
        if (fds[1].revents & POLLIN) {
            uint64_t value = 0;
            [[maybe_unused]] const ssize_t r = ::read(cancelFd, &value, sizeof value);
            ok = true;  // cancelled: the caller judges the (zeroed) buffer by its own state
            break;
        }
        if (fds[0].revents & POLLIN) {
            // Unnumbered reports arrive without the report ID byte; keep offset 0 for it.
            const ssize_t r = ::read(readFd, readBuffer_.data() + 1, readBuffer_.size() - 1);
            if (r > 0) {
                ok = true;
                break;
            }
            if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // End of file, or hidraw's answer for a removed device.
            gone = r == 0 || errno == EIO || errno == ENODEV;
            break;
        }
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            gone = true;  // the node reports the device removed
            break;
        }
    }

    {
        std::lock_guard lock(stateMutex_);
        readerActive_ = false;
        if (gone) gone_ = true;
        if (closing_) ok = false;
    }
    readerLeft_.notify_all();
    out = std::span<const uint8_t>(readBuffer_.data() + 1, readBuffer_.size() - 1);
    return ok;
}

void CHidBase::CancelRead() {
    std::lock_guard lock(stateMutex_);
    // The count stays set until a Read takes it, so a cancel just before Read is not lost.
    SignalLocked(cancelFd_.Get());
}

void CHidBase::CancelWrite() {
    std::lock_guard lock(stateMutex_);
    if (writer_) writer_->Cancel();
}

int32_t CHidBase::EnumDevices(PathArray* paths, uint16_t vendorId, uint16_t productId) {
    return EnumDevices(LinuxHidPlatform(), paths, vendorId, productId);
}

int32_t CHidBase::EnumDevices(IHidPlatform& platform, PathArray* paths, uint16_t vendorId,
                              uint16_t productId) {
    std::vector<HidNodeInfo> nodes;
    if (!platform.ListNodes(nodes)) return 0;
    int32_t found = 0;
    for (const auto& node : nodes) {
        if (node.vendorId != vendorId || node.productId != productId) continue;
        if (!FitsPathField(node.path)) {
            HID_DIAG("CHidBase::EnumDevices",
                     "device path longer than %zu characters skipped.", kMaxPathUnits - 1);
            continue;
        }
        // An interface we cannot open (permissions, held exclusively) is not counted.
        const int fd = platform.Open(node.path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            const int err = errno;
            HID_DIAG("CHidBase::EnumDevices", "cannot open %s: %s", node.path.c_str(),
                     std::strerror(err));
            continue;
        }
        ::close(fd);
        if (paths && static_cast<size_t>(found) < kMaxPaths) (*paths)[static_cast<size_t>(found)] = node.path;
        ++found;
    }
    return found;
}
