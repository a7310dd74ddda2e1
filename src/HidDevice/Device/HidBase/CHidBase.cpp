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

constexpr char kSource[] = "HidDevice\\Device\\HidBase";

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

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
    return writeFd_ >= 0 && readFd_ >= 0;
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
    if (writeFd_ >= 0 || readFd_ >= 0) {
        HID_DIAG(kSource, "CHidBase::OpenDevice", "One device is already opened.");
        return false;
    }
    if (!FitsPathField(path_)) {
        // Never open a shortened name: it could be another device.
        HID_DIAG(kSource, "CHidBase::OpenDevice", "device path longer than %zu characters refused.",
                 kMaxPathUnits - 1);
        return false;
    }

    int probe = platform_.Open(path_, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (probe < 0) {
        const int err = errno;
        HID_DIAG(kSource, "CHidBase::OpenDevice", "cannot open %s: %s", path_.c_str(), std::strerror(err));
        return false;
    }
    std::vector<uint8_t> descriptor;
    ReportLengths lengths;
    const bool described = platform_.ReadReportDescriptor(probe, descriptor) &&
                           ParseReportDescriptor(descriptor, lengths);
    CloseFd(probe);
    if (!described) {
        HID_DIAG(kSource, "CHidBase::OpenDevice", "HidD_GetPreparsedData failed.");
        return false;
    }
    if (lengths.input < 1 || lengths.input > kBufferSize || lengths.output < 1 ||
        lengths.output > kBufferSize) {
        HID_DIAG(kSource, "CHidBase::OpenDevice", "invalide device report byte length.");
        return false;
    }

    cancelFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cancelFd_ < 0) {
        HID_DIAG(kSource, "CHidBase::OpenDevice", "CreateEvent failed.");
        return false;
    }
    writeFd_ = platform_.Open(path_, O_WRONLY | O_CLOEXEC);
    if (writeFd_ < 0) {
        HID_DIAG(kSource, "CHidBase::OpenDevice", "CreateFile for write error.");
        CloseFd(cancelFd_);
        return false;
    }
    readFd_ = platform_.Open(path_, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (readFd_ < 0) {
        CloseFd(writeFd_);
        CloseFd(cancelFd_);
        return false;
    }
    inputLength_ = lengths.input;
    outputLength_ = lengths.output;
    numbered_ = lengths.numbered;
    readBuffer_.fill(0);
    writeBuffer_.fill(0);
    return true;
}

void CHidBase::CloseDevice() {
    std::lock_guard wlock(writeMutex_);
    std::unique_lock lock(stateMutex_);
    if (readerActive_) {
        // Wake the reader and let it leave poll() before its descriptors go away.
        closing_ = true;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(cancelFd_, &one, sizeof one);
        readerLeft_.wait(lock, [this] { return !readerActive_; });
        closing_ = false;
    }
    CloseLocked();
}

void CHidBase::CloseLocked() {
    CloseFd(writeFd_);
    CloseFd(readFd_);
    CloseFd(cancelFd_);
    inputLength_ = 0;
    outputLength_ = 0;
    numbered_ = false;
}

bool CHidBase::Write(std::span<const uint8_t> data) {
    std::lock_guard wlock(writeMutex_);
    // Only this thread changes the descriptor and lengths while writeMutex_ is held.
    const int32_t outputLength = outputLength_;
    if (data.empty() || static_cast<int64_t>(data.size()) > int64_t{outputLength} - 1) {
        HID_DIAG(kSource, "CHidBase::Write", "invalide parameter.");
        return false;
    }
    if (writeFd_ < 0) {
        HID_DIAG(kSource, "CHidBase::Write", "Please OpenDevice before Write.");
        return false;
    }
    writeBuffer_.fill(0);  // report ID 0, then the data, then zeros to the report length
    std::copy(data.begin(), data.end(), writeBuffer_.begin() + 1);
    ssize_t n;
    do {
        n = ::write(writeFd_, writeBuffer_.data(), static_cast<size_t>(outputLength));
    } while (n < 0 && errno == EINTR);
    if (n != outputLength) {
        HID_DIAG(kSource, "CHidBase::Write", "error code %ld", static_cast<long>(n < 0 ? errno : EIO));
        return false;
    }
    return true;
}

bool CHidBase::Read(std::span<const uint8_t>& out, uint32_t timeoutMs) {
    int readFd;
    int cancelFd;
    bool numbered;
    {
        std::lock_guard lock(stateMutex_);
        if (readFd_ < 0) {
            HID_DIAG(kSource, "CHidBase::Read", "Please OpenDevice before Read.");
            return false;
        }
        if (readerActive_) return false;  // one reader at a time
        readerActive_ = true;
        readFd = readFd_;
        cancelFd = cancelFd_;
        numbered = numbered_;
    }

    readBuffer_.fill(0);
    bool ok = false;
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
            uint8_t* dst = numbered ? readBuffer_.data() : readBuffer_.data() + 1;
            const size_t room = numbered ? readBuffer_.size() : readBuffer_.size() - 1;
            const ssize_t r = ::read(readFd, dst, room);
            if (r > 0) {
                ok = true;
                break;
            }
            if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            break;  // end of file or a read error (device gone)
        }
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) break;
    }

    {
        std::lock_guard lock(stateMutex_);
        readerActive_ = false;
        if (closing_) ok = false;
    }
    readerLeft_.notify_all();
    out = std::span<const uint8_t>(readBuffer_.data() + 1, readBuffer_.size() - 1);
    return ok;
}

void CHidBase::CancelRead() {
    std::lock_guard lock(stateMutex_);
    if (cancelFd_ < 0) return;
    // The count stays set until a Read takes it, so a cancel just before Read is not lost.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(cancelFd_, &one, sizeof one);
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
            HID_DIAG(kSource, "CHidBase::EnumDevices",
                     "device path longer than %zu characters skipped.", kMaxPathUnits - 1);
            continue;
        }
        // An interface we cannot open (permissions, held exclusively) is not counted.
        const int fd = platform.Open(node.path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            const int err = errno;
            HID_DIAG(kSource, "CHidBase::EnumDevices", "cannot open %s: %s", node.path.c_str(),
                     std::strerror(err));
            continue;
        }
        ::close(fd);
        if (paths && static_cast<size_t>(found) < kMaxPaths) (*paths)[static_cast<size_t>(found)] = node.path;
        ++found;
    }
    return found;
}
