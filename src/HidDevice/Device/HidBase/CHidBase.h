#pragma once
#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "HidDevice/Device/HidBase/CHidWriter.h"
#include "HidDevice/Device/HidBase/HidPlatform.h"
#include "HidDevice/Device/ICommunicateDevice.h"

// One hidraw interface. Reading and writing use separate descriptors and buffers, so the
// receive thread can wait in Read while another thread writes. A blocked Read waits in
// poll() on the node and an eventfd; CancelRead and CloseDevice wake it through the eventfd.
// Reports go out through the node's writer thread (CHidWriter): a device that does not take
// a report holds Write for at most its time limit, CancelWrite or CloseDevice end that wait
// at once, and a report the kernel still holds after the close ends on its own.
// Only devices without report IDs are opened: the control interface sends report ID 0.
class CHidBase : public ICommunicateDevice {
public:
    static constexpr size_t kMaxPathUnits = 260;  // including the terminating NUL
    static constexpr size_t kMaxPaths = 10;
    static constexpr int32_t kBufferSize = 128;
    using PathArray = std::array<std::string, kMaxPaths>;

    // platform: null for the real hidraw/udev one.
    explicit CHidBase(std::string path, IHidPlatform* platform = nullptr);
    ~CHidBase() override;
    CHidBase(const CHidBase&) = delete;
    CHidBase& operator=(const CHidBase&) = delete;

    bool IsOpen() const override;
    bool OpenDevice() override;
    void CloseDevice() override;
    bool Write(std::span<const uint8_t> data, uint32_t timeoutMs) override;
    bool Read(std::span<const uint8_t>& out, uint32_t timeoutMs) override;
    void CancelRead() override;
    void CancelWrite() override;
    int32_t GetInputLength() const override;
    int32_t GetOutputLength() const override;

    const std::string& Path() const { return path_; }

    // Waits at most timeoutMs for reports that closed devices' writers still hold, and joins
    // those writers; true when none is left.
    static bool JoinLateWriters(uint32_t timeoutMs) { return CHidWriter::JoinLingering(timeoutMs); }

    // Counts the present interfaces with these ids and stores the first 10 paths (paths
    // may be null: count only). Paths that do not fit a 260-unit field are skipped.
    static int32_t EnumDevices(PathArray* paths, uint16_t vendorId, uint16_t productId);
    static int32_t EnumDevices(IHidPlatform& platform, PathArray* paths, uint16_t vendorId,
                               uint16_t productId);

private:
    void CloseLocked();
    void SignalLocked(int fd);

    const std::string path_;
    IHidPlatform& platform_;

    // writeMutex_ is taken before stateMutex_. The node, the writer and the lengths change
    // only under both.
    std::mutex writeMutex_;
    mutable std::mutex stateMutex_;
    std::condition_variable readerLeft_;
    bool readerActive_ = false;
    bool closing_ = false;  // from the start of CloseDevice: Read refuses
    bool gone_ = false;     // the node reported the device removed

    std::shared_ptr<const HidNode> node_;  // null when closed
    std::unique_ptr<CHidWriter> writer_;
    platform::UniqueFd cancelFd_;  // counts read cancels; Read takes them
    int32_t inputLength_ = 0;
    int32_t outputLength_ = 0;

    std::array<uint8_t, kBufferSize> readBuffer_{};
    std::array<uint8_t, kBufferSize> writeBuffer_{};
};
