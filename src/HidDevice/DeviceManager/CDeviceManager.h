#pragma once
#include <array>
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
// Disconnect first cancels a write that waits for the device, then closes the transport and
// forgets it under the same mutex, bumps the generation and wakes the waiting request, which
// then fails at once without touching the transport again. So the transport may be
// destroyed as soon as Disconnect returns.
//
// Late replies: the card answers every request in order, but its replies do not say which
// request they answer. A reply that comes after its try timed out still answers a later try
// of the same request; once the request has ended, the replies still owed to its tries would
// look like answers to the next request with the same reply code. So the manager counts the
// replies owed for each code, and a new request first lets those arrive (dropping them), or
// gives up on them after a quiet while, before it writes.
//
// A device that goes away while open (its read fails and it no longer reports itself open)
// is closed by the receive loop, which then ends; the manager then counts as closed but keeps
// holding the transport until Disconnect, as after any other removal.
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
    bool HasReceiveThread() const { return recvThread_ != nullptr; }
    // A transport was connected and not disconnected since; it may have gone away meanwhile
    // (then IsOpen is false).
    bool HoldsDevice();

    static constexpr uint32_t kDisconnectWaitMs = 3000;
    static constexpr uint32_t kReadRetryMs = 200;
    static constexpr uint32_t kSendNotReceiveWriteMs = 1000;  // per attempt
    // A card answers a report in about a millisecond; a simulated or very fast one within
    // microseconds, which a short yield loop catches without sleeping.
    static constexpr std::chrono::microseconds kReplySpin{20};
    // How long a request waits for replies still owed to earlier ones (the time restarts
    // with each that comes): its own wait per try, within these bounds.
    static constexpr uint32_t kOwedReplyWaitMinMs = 500;
    static constexpr uint32_t kOwedReplyWaitMaxMs = 2000;

private:
    void Disarm();
    // Waits until no reply with `code` is owed to an earlier write, or none has come for
    // `quietMs`; those then count as lost.
    void AwaitOwedReplies(uint8_t code, uint32_t quietMs);
    void ForgetOwedReplies();  // a new device, or none
    void OweReply(uint8_t code, int change);
    // On the receive thread: closes a device that went away, if it is still ours.
    void DropLostDevice(ICommunicateDevice* device);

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
    std::array<uint32_t, 256> owed_{};  // by reply code: writes not answered yet
    ZelEvent owedArrived_{false, false};

    ZelEvent recvEnded_{true, false};
    ZelEvent replyEvent_{false, false};
    ZelEvent recvStop_{true, false};  // cuts the pause after a failed read short
    std::atomic<int> run_{0};
    bool loopStarted_ = false;  // opener/closer thread only
};
