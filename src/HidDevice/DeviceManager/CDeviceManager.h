#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "HidDevice/DeviceManager/CDataRecvThread.h"
#include "HidDevice/DeviceManager/ICommDeviceMgmt.h"
#include "HidDevice/DeviceManager/ZelEvent.h"
#include "HidDevice/DeviceManager/ZelLock.h"

class ICommunicateDevice;
class ICommProtocol;

// Request/reply over one transport, with one receive thread per process.
//
// Closing against a request in flight: the request holds ioMutex_ around each write and
// each reply check, and re-checks the connection generation each time it takes it.
// Disconnect closes the transport and forgets it under the same mutex, bumps the
// generation and wakes the waiting request, which then fails at once without touching the
// transport again. So the transport may be destroyed as soon as Disconnect returns.
class CDeviceManager : public ICommDeviceMgmt {
public:
    CDeviceManager();
    ~CDeviceManager() override;
    CDeviceManager(const CDeviceManager&) = delete;
    CDeviceManager& operator=(const CDeviceManager&) = delete;

    bool IsOpen() override;
    bool Connect(ICommunicateDevice* device, ICommProtocol* protocol) override;
    void Disconnect() override;
    bool SendAndReceive(std::span<uint8_t> request, std::span<uint8_t> reply, uint32_t tries,
                        uint32_t timeoutMs) override;
    bool SendNotReceive(std::span<uint8_t> request) override;
    void RecvThreadProc() override;

    // Ends a running receive loop (its blocked read is cancelled); used when the receive
    // thread itself is stopped.
    void StopReceiveLoop();
    // Lets the next receive loop run again after the thread was restarted under a Connect.
    void RearmReceiveLoop();
    bool HasReceiveThread() const { return recvThread_ != nullptr; }

    static constexpr uint32_t kDisconnectWaitMs = 3000;
    static constexpr uint32_t kReadRetryMs = 200;
    // A card answers a report in about a millisecond; a simulated or very fast one within
    // microseconds, which a short yield loop catches without sleeping.
    static constexpr std::chrono::microseconds kReplySpin{20};

private:
    void Disarm();

    std::unique_ptr<CDataRecvThread> recvThread_;

    // There is one pending record, so requests are taken one at a time; callers are not
    // meant to overlap, and if they do the second one waits instead of corrupting the first.
    std::mutex sendMutex_;

    std::mutex ioMutex_;  // device_, protocol_, generation_; taken before lock_
    ICommunicateDevice* device_ = nullptr;
    ICommProtocol* protocol_ = nullptr;
    uint64_t generation_ = 0;

    ZelLock lock_;  // the pending-request record
    uint8_t pendingCommand_ = 0;
    ZelEvent* pendingEvent_ = nullptr;
    uint8_t* pendingReply_ = nullptr;
    size_t pendingLength_ = 0;

    ZelEvent recvEnded_{true, false};
    ZelEvent replyEvent_{false, false};
    ZelEvent recvStop_{true, false};  // cuts the pause after a failed read short
    std::atomic<int> run_{0};
    bool loopStarted_ = false;  // opener/closer thread only
};
