#include "HidDevice/DeviceManager/CDeviceManager.h"

#include <algorithm>
#include <cstring>

#include "HidDevice/Device/ICommunicateDevice.h"
#include "HidDevice/HidDiag.h"
#include "HidDevice/Protocol/ICommProtocol.h"

namespace {
}

CDeviceManager::CDeviceManager() {
    recvThread_ = std::make_unique<CDataRecvThread>();
    if (!recvThread_->StartThread(this)) {
        HID_DIAG("CDeviceManager::CDeviceManager", "cannot start the receive thread");
        recvThread_.reset();
    }
}

CDeviceManager::~CDeviceManager() {
    // Stops the receive thread; closing the device is the owner's business. The protocol
    // object outlives us and must not keep pointing here.
    recvThread_.reset();
    if (protocol_) protocol_->Detach();
}

bool CDeviceManager::IsOpen() {
    std::lock_guard io(ioMutex_);
    return device_ && device_->IsOpen();
}

bool CDeviceManager::Connect(ICommunicateDevice* device, ICommProtocol* protocol) {
    if (!device || !protocol || !recvThread_) return false;
    bool holding;
    {
        std::lock_guard io(ioMutex_);
        holding = device_ != nullptr;
    }
    if (holding) Disconnect();
    {
        std::lock_guard io(ioMutex_);
        device_ = device;
        protocol_ = protocol;
    }
    if (!device->IsOpen() && !device->OpenDevice()) {
        std::lock_guard io(ioMutex_);
        device_ = nullptr;
        protocol_ = nullptr;
        return false;
    }
    // The output report must carry exactly one frame after its report ID.
    if (device->GetOutputLength() != protocol->GetFrameLength()) {
        Disconnect();
        return false;
    }
    recvStop_.Reset();
    recvEnded_.Reset();
    run_.store(1);
    if (!recvThread_->WakeReceiver()) {
        // The thread is still busy with an earlier loop. It is not restarted under the new
        // device (that would cancel reads on the wrong one): the open is refused instead.
        run_.store(0);
        std::lock_guard io(ioMutex_);
        device_->CloseDevice();
        device_ = nullptr;
        protocol_ = nullptr;
        ++generation_;
        return false;
    }
    loopStarted_ = true;
    protocol->Attach(this);
    return true;
}

void CDeviceManager::Disconnect() {
    // recvEnded_ was reset when the loop started (Connect); it may be set already by a loop
    // that ended on its own when the device went away.
    run_.store(0);
    recvStop_.Set();
    // Only this thread (the opener and closer) changes device_, so it may read it without the
    // lock, which a writer waiting for the device may hold: the cancels wake both.
    ICommunicateDevice* device = device_;
    if (device) {
        device->CancelWrite();
        device->CancelRead();
    }
    // Without a receive loop there is nothing to wait for.
    if (loopStarted_) {
        if (!recvEnded_.Wait(kDisconnectWaitMs)) {
            HID_DIAG("CDeviceManager::Disconnect", "receive loop still reading; closing the device under it");
            // Closing ends the read; the loop then sees the cleared run flag and leaves.
            if (device) device->CloseDevice();
            recvEnded_.Wait(ZelEvent::kInfinite);
        }
        loopStarted_ = false;
    }
    {
        std::lock_guard io(ioMutex_);
        if (device_) device_->CloseDevice();
        device_ = nullptr;
        if (protocol_) protocol_->Detach();
        protocol_ = nullptr;
        ++generation_;
    }
    ForgetOwedReplies();
    // A request still waiting for its reply gives up now.
    std::lock_guard pending(lock_);
    if (pendingEvent_) pendingEvent_->Set();
}

void CDeviceManager::StopReceiveLoop() {
    run_.store(0);
    recvStop_.Set();
    std::lock_guard io(ioMutex_);
    if (device_) device_->CancelRead();
}

bool CDeviceManager::HoldsDevice() {
    std::lock_guard io(ioMutex_);
    return device_ != nullptr;
}

void CDeviceManager::DropLostDevice(ICommunicateDevice* device) {
    {
        std::lock_guard io(ioMutex_);
        if (device_ != device) return;
        device->CloseDevice();
        ++generation_;  // a request in flight fails now
    }
    ForgetOwedReplies();
    std::lock_guard pending(lock_);
    if (pendingEvent_) pendingEvent_->Set();
}

void CDeviceManager::ForgetOwedReplies() {
    {
        std::lock_guard pending(lock_);
        owed_.fill(0);
    }
    owedArrived_.Set();
}

void CDeviceManager::AwaitOwedReplies(uint8_t code, uint32_t quietMs) {
    std::unique_lock pending(lock_);
    while (owed_[code] > 0) {
        owedArrived_.Reset();
        pending.unlock();
        const bool arrived = owedArrived_.Wait(quietMs);
        pending.lock();
        if (!arrived && owed_[code] > 0) {
            HID_DIAG("CDeviceManager::SendAndReceive", "%u earlier replies 0x%02x did not come; going on without them",
                     owed_[code], code);
            owed_[code] = 0;
        }
    }
}

void CDeviceManager::OweReply(uint8_t code, int change) {
    std::lock_guard pending(lock_);
    if (change > 0) ++owed_[code];
    else if (owed_[code] > 0) --owed_[code];
}

void CDeviceManager::Disarm() {
    std::lock_guard pending(lock_);
    pendingCommand_ = 0;
    pendingReply_ = nullptr;
    pendingEvent_ = nullptr;
    pendingLength_ = 0;
}

bool CDeviceManager::SendAndReceive(std::span<uint8_t> request, std::span<uint8_t> reply,
                                    uint32_t tries, uint32_t timeoutMs) {
    std::lock_guard oneAtATime(sendMutex_);
    std::unique_lock io(ioMutex_);
    if (!protocol_ || !device_ || !device_->IsOpen()) return false;
    ICommProtocol* protocol = protocol_;
    ICommunicateDevice* device = device_;
    const uint64_t generation = generation_;
    const auto length = static_cast<size_t>(std::max(protocol->GetFrameLength(), 1));
    if (request.size() < length || reply.size() < length) {
        HID_DIAG("CDeviceManager::SendAndReceive", "frame buffer shorter than %zu bytes", length);
        return false;
    }

    protocol->Encrypt(request);
    protocol->AppendChecksum(request);
    const uint8_t command = request[0];
    const auto expected = static_cast<uint8_t>(command + 1);
    io.unlock();
    if (tries > 0) AwaitOwedReplies(expected, std::clamp(timeoutMs, kOwedReplyWaitMinMs, kOwedReplyWaitMaxMs));
    {
        // Armed before the first write, so that a fast reply is not lost.
        std::lock_guard pending(lock_);
        std::fill_n(reply.begin(), length, uint8_t{0});
        replyEvent_.Reset();
        pendingCommand_ = expected;
        pendingReply_ = reply.data();
        pendingLength_ = length;
        pendingEvent_ = &replyEvent_;
    }

    for (uint32_t attempt = 0; attempt < tries; ++attempt) {
        {
            std::lock_guard ioWrite(ioMutex_);
            if (generation != generation_) break;  // the device was closed
            // Owed before the write: the reply may be read before Write returns.
            OweReply(expected, +1);
            if (!device->Write(request.first(length), timeoutMs)) {
                OweReply(expected, -1);
                HID_DIAG("CDeviceManager::SendAndReceive", "Send failed. cmd=0x%02x", command);
                continue;
            }
        }
        const bool signalled = replyEvent_.Wait(timeoutMs, kReplySpin);
        {
            std::lock_guard ioCheck(ioMutex_);
            if (generation != generation_) break;
            if (signalled) {
                std::unique_lock pending(lock_);
                if (protocol->CheckReply(reply.first(length), expected)) {
                    pendingCommand_ = 0;
                    pendingReply_ = nullptr;
                    pendingEvent_ = nullptr;
                    pendingLength_ = 0;
                    pending.unlock();
                    protocol->Encrypt(reply);
                    return true;
                }
            }
        }
        HID_DIAG("CDeviceManager::SendAndReceive", "WaitTimeout. cmd=0x%02x", command);
    }
    Disarm();
    return false;
}

bool CDeviceManager::SendNotReceive(std::span<uint8_t> request) {
    std::lock_guard io(ioMutex_);
    if (!protocol_ || !device_) return false;
    const auto length = static_cast<size_t>(std::max(protocol_->GetFrameLength(), 1));
    if (request.size() < length) return false;
    protocol_->Encrypt(request);
    protocol_->AppendChecksum(request);
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (device_->Write(request.first(length), kSendNotReceiveWriteMs)) return true;
        HID_DIAG("CDeviceManager::SendNotReceive", "send failed. cmd=0x%02x", request[0]);
    }
    return false;
}

void CDeviceManager::RecvThreadProc() {
    ICommunicateDevice* device;
    ICommProtocol* protocol;
    {
        std::lock_guard io(ioMutex_);
        device = device_;
        protocol = protocol_;
    }
    while (device && protocol && run_.load() == 1) {
        std::span<const uint8_t> frame;
        const bool ok = device->Read(frame, ICommunicateDevice::kInfinite);
        if (run_.load() == 0) break;  // woken by Disconnect
        if (!ok && !device->IsOpen()) {
            // Unplugged, and no udev watch has told the UI thread yet (or none exists): close
            // it once here, so the manager counts as closed and takes the card again on its
            // next arrival, instead of failing a read five times a second.
            HID_DIAG("CDeviceManager::RecvThreadProc",
                     " CDeviceManager::RecvThreadProc() -- device removed");
            DropLostDevice(device);
            break;
        }
        if (!ok || frame.empty()) {
            HID_DIAG("CDeviceManager::RecvThreadProc", "%s; reading again in %d ms",
                     ok ? "the read returned no frame" : "the read failed", static_cast<int>(kReadRetryMs));
            recvStop_.Wait(kReadRetryMs);
            continue;
        }
        bool handed = false;
        {
            std::lock_guard pending(lock_);
            if (owed_[frame[0]] > 0) {
                --owed_[frame[0]];
                owedArrived_.Set();
            }
            if (pendingCommand_ != 0 && pendingCommand_ == frame[0] && pendingReply_ &&
                frame.size() >= pendingLength_) {
                std::memcpy(pendingReply_, frame.data(), pendingLength_);
                pendingEvent_->Set();
                handed = true;
            }
        }
        if (!handed) protocol->OnReceive(frame);
    }
    recvEnded_.Set();
}
